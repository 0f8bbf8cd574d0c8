// rast_sample.h - texel addressing and filtering shared by the fixed-function loops and the
// pixel-shader lanes.
//
// Texel centres sit at (i + 0.5) / size. Point sampling takes the texel under the coordinate.
// Bilinear filtering weighs the four texels around (coordinate * size - 0.5) with 8-bit
// fractions, as graphics hardware does: channel = (sum of texel * weight + 2^15) >> 16 with the
// weights (256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy and fx * fy.
#pragma once

#include "rast_state.h"

#include <cmath>
#include <cstdint>

namespace plat::d3d9 {

inline uint32_t wrap_coord(int64_t i, uint32_t size, uint32_t mode)
{
    int64_t n = size;
    switch (mode) {
    case D3DTADDRESS_CLAMP:
    case D3DTADDRESS_BORDER:
        return static_cast<uint32_t>(i < 0 ? 0 : i >= n ? n - 1 : i);
    case D3DTADDRESS_MIRROR: {
        int64_t p = ((i % (2 * n)) + 2 * n) % (2 * n);
        return static_cast<uint32_t>(p < n ? p : 2 * n - 1 - p);
    }
    default: // wrap
        if ((size & (size - 1)) == 0)
            return static_cast<uint32_t>(i & (n - 1));
        return static_cast<uint32_t>(((i % n) + n) % n);
    }
}

// Bilinear sample at texel-space position (su, sv) = coordinate * size - 0.5 in 24.8 fixed point.
inline uint32_t sample_bilinear(const TextureView& t, int64_t su8, int64_t sv8)
{
    const int64_t iu = su8 >> 8, iv = sv8 >> 8;
    const uint32_t fx = static_cast<uint32_t>(su8 & 255), fy = static_cast<uint32_t>(sv8 & 255);
    const uint32_t x0 = wrap_coord(iu, t.width, t.addressU), x1 = wrap_coord(iu + 1, t.width, t.addressU);
    const uint32_t y0 = wrap_coord(iv, t.height, t.addressV), y1 = wrap_coord(iv + 1, t.height, t.addressV);
    const uint32_t* r0 = t.texels + static_cast<size_t>(y0) * t.pitch;
    const uint32_t* r1 = t.texels + static_cast<size_t>(y1) * t.pitch;
    const uint32_t c00 = r0[x0], c10 = r0[x1], c01 = r1[x0], c11 = r1[x1];
    const uint32_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int s = 8 * k;
        uint32_t v = ((c00 >> s) & 255) * w00 + ((c10 >> s) & 255) * w10 + ((c01 >> s) & 255) * w01 +
                     ((c11 >> s) & 255) * w11;
        out |= ((v + 32768) >> 16) << s;
    }
    return out;
}

// A coordinate in texels (any finite double, clamped far out) to 24.8 fixed point, minus half
// a texel: the bilinear origin.
inline int64_t bilinear_origin(double texels)
{
    constexpr double kLimit = 1073741824.0;
    double v = texels - 0.5;
    if (!(v > -kLimit))
        v = -kLimit;
    if (v > kLimit)
        v = kLimit;
    return static_cast<int64_t>(std::floor(v * 256.0));
}

// Whether a texture is minified: more than one texel per pixel step along x or y, given the
// coordinate's texel steps per pixel.
inline bool minified(double dudx, double dvdx, double dudy, double dvdy)
{
    return dudx * dudx + dvdx * dvdx > 1.0 || dudy * dudy + dvdy * dvdy > 1.0;
}

} // namespace plat::d3d9
