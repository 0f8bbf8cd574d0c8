// The AVX2 build of the shader lanes (compiled with -mavx2, see CMakeLists.txt). Entered only
// when the processor has AVX2: the device checks before it sets ShaderDraw::lanes.
#include "shade_lanes.h"

#define SHADE_NAMESPACE avx2
#include "shade_lanes.inl"

namespace plat::d3d9 {

const ShadeBuild kShadeAvx2 = {avx2::shade_span, avx2::shade_rectangle};

} // namespace plat::d3d9
