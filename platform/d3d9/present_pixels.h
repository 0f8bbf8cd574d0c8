// present_pixels.h - the back buffer as the 32-bit XRGB rows every presentation path shows.
//
// 16-bit back buffers are widened here by the device's own rule (bit replication), not by SDL or
// OpenGL, whose conversions differ from it and from each other: every path then shows the same
// values the device reads back.
#pragma once

#include "pixel_format.h"
#include "resource.h"

#include <cstdint>
#include <vector>

namespace plat::d3d9 {

struct PresentRows {
    const void* pixels;
    int pitch; // bytes
};

// Rows of 0xXXRRGGBB values for `bb`: its own bytes for a 32-bit format, else widened into
// `scratch` (kept by the caller between frames to save the allocation).
inline PresentRows present_rows(const PixelStore& bb, std::vector<uint32_t>& scratch)
{
    if (bb.format != D3DFMT_R5G6B5)
        return {bb.bytes.get(), static_cast<int>(bb.pitch)};
    scratch.resize(size_t{bb.width} * bb.height);
    for (uint32_t y = 0; y < bb.height; ++y) {
        const auto* src = reinterpret_cast<const uint16_t*>(bb.row(y));
        uint32_t* dst = scratch.data() + size_t{y} * bb.width;
        for (uint32_t x = 0; x < bb.width; ++x)
            dst[x] = rgb565_to_argb(src[x]);
    }
    return {scratch.data(), static_cast<int>(bb.width * 4)};
}

} // namespace plat::d3d9
