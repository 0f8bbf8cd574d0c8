// The plain build of the shader lanes, and the choice between it and the AVX2 build.
#include "shade_lanes.h"

#define SHADE_NAMESPACE plain
#include "shade_lanes.inl"

namespace plat::d3d9 {

void shade_span_plain(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x, int32_t count,
                      int64_t z0, int64_t dz)
{
    plain::shade_span(d, s, t, y, x, count, z0, dz);
}

void shade_span(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x, int32_t count,
                int64_t z0, int64_t dz)
{
    if (d.vector)
        shade_span_avx2(d, s, t, y, x, count, z0, dz);
    else
        plain::shade_span(d, s, t, y, x, count, z0, dz);
}

} // namespace plat::d3d9
