// The plain build of the shader lanes, and the choice between it and the vector builds.
#include "shade_lanes.h"

#define SHADE_NAMESPACE plain
#include "shade_lanes.inl"

namespace plat::d3d9 {

const ShadeBuild kShadePlain = {plain::shade_span, plain::shade_rectangle};

namespace {

const ShadeBuild& build_for(const ShaderDraw& d)
{
    return d.lanes == PLATCTL_D3D9_LANES_AVX512 ? kShadeAvx512 : d.lanes == PLATCTL_D3D9_LANES_AVX2 ? kShadeAvx2 : kShadePlain;
}

} // namespace

platctl_d3d9_shader_lanes shader_lanes_available()
{
    static const platctl_d3d9_shader_lanes widest = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
            return PLATCTL_D3D9_LANES_AVX512;
        return __builtin_cpu_supports("avx2") ? PLATCTL_D3D9_LANES_AVX2 : PLATCTL_D3D9_LANES_PLAIN;
    }();
    return widest;
}

void shade_span(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x, int32_t count,
                int64_t z0, int64_t dz)
{
    build_for(d).span(d, s, t, y, x, count, z0, dz);
}

void shade_rectangle(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t yFirst, int32_t yLast,
                     int32_t x, int32_t count, const FixedPlane& fz, int64_t dz)
{
    build_for(d).rectangle(d, s, t, yFirst, yLast, x, count, fz, dz);
}

} // namespace plat::d3d9
