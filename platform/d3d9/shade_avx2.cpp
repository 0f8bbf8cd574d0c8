// The AVX2 build of the shader lanes (compiled with -mavx2, see CMakeLists.txt). Entered only
// when the processor has AVX2: the device checks before it sets ShaderDraw::vector.
#include "shade_lanes.h"

#define SHADE_NAMESPACE avx2
#include "shade_lanes.inl"

namespace plat::d3d9 {

void shade_span_avx2(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x, int32_t count,
                     int64_t z0, int64_t dz)
{
    avx2::shade_span(d, s, t, y, x, count, z0, dz);
}

} // namespace plat::d3d9
