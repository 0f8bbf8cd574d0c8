// The AVX-512 build of the shader lanes (F, BW and VL; see CMakeLists.txt). Entered only when the
// processor has them: the device checks before it sets ShaderDraw::lanes.
#include "shade_lanes.h"

#define SHADE_NAMESPACE avx512
#include "shade_lanes.inl"

namespace plat::d3d9 {

const ShadeBuild kShadeAvx512 = {avx512::shade_span, avx512::shade_rectangle};

} // namespace plat::d3d9
