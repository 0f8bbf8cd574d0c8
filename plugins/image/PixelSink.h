// PixelSink.h - the destination of one Decode: width x height pixels in engine format 0
// (0xAARRGGBB) or 2 (0xARGB 4-4-4-4), rows top-down at the caller's pitch. Every format decoder
// hands its rows here, so that exactly the image's area is written whatever the file holds.
#pragma once

#include <cstdint>
#include <vector>

namespace VEL::image {

// Byte order of the 8-bit channels of a row handed to the sink.
enum class Channels { BGRA, RGBA };

class PixelSink {
public:
    PixelSink(void* destination, int32_t pitch, uint32_t format, uint32_t width, uint32_t height);

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

    // Format 0: the destination row itself, for decoders that write 4-byte pixels in place
    // (followed by FinishInPlaceRow); null for format 2.
    uint8_t* InPlaceRow(uint32_t y) const;
    // Puts a row written in place into engine order (a no-op for BGRA).
    void FinishInPlaceRow(uint32_t y, Channels channels) const;
    // Converts one row of Width() pixels of 8-bit channels into row y.
    void WriteRow(uint32_t y, const uint8_t* pixels, Channels channels) const;
    // Rows from y on that the file did not supply: transparent black.
    void ClearRowsFrom(uint32_t y) const;

private:
    uint8_t* Row(uint32_t y) const { return base_ + int64_t(y) * pitch_; }

    uint8_t* base_;
    int32_t pitch_;
    uint32_t format_;
    uint32_t width_;
    uint32_t height_;
};

} // namespace VEL::image
