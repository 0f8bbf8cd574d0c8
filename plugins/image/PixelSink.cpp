/*
 * Row y lies at base plus y times the signed pitch. In format 0, rows are 4-byte pixels, with red
 * and blue swapped when the source is RGBA. In format 2, each pixel is packed into 16 bits,
 * keeping the top four bits of each channel. ClearRowsFrom zeroes the rows a decoder never
 * reached.
 */
#include "PixelSink.h"

#include "IGraphicsPlugin.h"

#include <cstring>

namespace VEL::image {

namespace {

inline uint16_t Pack4444(uint32_t b, uint32_t g, uint32_t r, uint32_t a)
{
    // Channels are truncated, not rounded: b=0xFF, g=0x80, r=0x10, a=0xFF packs to 0xF18F.
    return uint16_t((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | (b >> 4));
}

} // namespace

PixelSink::PixelSink(void* destination, int32_t pitch, uint32_t format, uint32_t width, uint32_t height)
    : base_(static_cast<uint8_t*>(destination)), pitch_(pitch), format_(format), width_(width), height_(height)
{
}

// Only 4-byte output can be written in place. Format 2 gets null, so its decoders must go through
// WriteRow.
uint8_t* PixelSink::InPlaceRow(uint32_t y) const { return format_ == PIXEL_FORMAT_A8R8G8B8 ? Row(y) : nullptr; }

void PixelSink::FinishInPlaceRow(uint32_t y, Channels channels) const
{
    if (channels == Channels::BGRA)
        return;
    // Red and blue trade places in each 32-bit pixel (a form the compiler vectorises).
    uint8_t* p = Row(y);
    for (uint32_t x = 0; x < width_; ++x, p += 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // This keeps bytes 1 and 3 and swaps bytes 0 and 2. On a little-endian host, bytes 11 22
        // 33 44 become 33 22 11 44.
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(p, &v, 4);
    }
}

void PixelSink::WriteRow(uint32_t y, const uint8_t* pixels, Channels channels) const
{
    uint8_t* out = Row(y);
    if (format_ == PIXEL_FORMAT_A8R8G8B8) {
        std::memcpy(out, pixels, size_t(width_) * 4);
        FinishInPlaceRow(y, channels);
        return;
    }
    // Blue is byte 0 in BGRA and byte 2 in RGBA; red takes the other slot.
    const int blue = channels == Channels::BGRA ? 0 : 2;
    const int red = 2 - blue;
    for (uint32_t x = 0; x < width_; ++x, pixels += 4) {
        const uint16_t v = Pack4444(pixels[blue], pixels[1], pixels[red], pixels[3]);
        std::memcpy(out + 2 * size_t(x), &v, 2); // any alignment (odd pitches)
    }
}

void PixelSink::ClearRowsFrom(uint32_t y) const
{
    // Only the image's width is cleared; any pitch padding past it is left untouched.
    const size_t bytes = size_t(width_) * (format_ == PIXEL_FORMAT_A8R8G8B8 ? 4 : 2);
    for (; y < height_; ++y)
        std::memset(Row(y), 0, bytes);
}

} // namespace VEL::image
