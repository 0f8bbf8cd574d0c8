// The plain build of the shader lanes, and the choice between it and the vector builds.
#include "shade_lanes.h"

// The shared lane code is compiled here under the namespace SHADE_NAMESPACE names, so this build's
// shade_span and shade_rectangle live in plain.
#define SHADE_NAMESPACE plain
#include "shade_lanes.inl"

namespace plat::d3d9 {

const ShadeBuild kShadePlain = {plain::shade_span, plain::shade_rectangle};

namespace {

const ShadeBuild& build_for(const ShaderDraw& d)
{
    // Any lanes value other than kLanesAvx512 or kLanesAvx2 runs the plain build.
    return d.lanes == kLanesAvx512 ? kShadeAvx512 : d.lanes == kLanesAvx2 ? kShadeAvx2 : kShadePlain;
}

} // namespace

uint8_t shader_lanes_available()
{
    // The processor is queried once; later calls return the stored result.
    static const uint8_t widest = [] {
        __builtin_cpu_init();
        // The AVX-512 build needs all three of F, BW and VL; without them AVX2 is tried, then
        // plain.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
            return kLanesAvx512;
        return __builtin_cpu_supports("avx2") ? kLanesAvx2 : kLanesPlain;
    }();
    return widest;
}

void shade_span(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x, int32_t count,
                int64_t z0, int64_t dz)
{
    // The build comes from the lanes value stored in the draw, not from a new processor query.
    build_for(d).span(d, s, t, y, x, count, z0, dz);
}

void shade_rectangle(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t yFirst, int32_t yLast,
                     int32_t x, int32_t count, const FixedPlane& fz, int64_t dz)
{
    build_for(d).rectangle(d, s, t, yFirst, yLast, x, count, fz, dz);
}

} // namespace plat::d3d9
