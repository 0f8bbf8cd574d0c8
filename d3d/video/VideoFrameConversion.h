// VideoFrameConversion.h - one decoded frame written into a locked texture: the row walk and the
// pixel rule of each (source format, texture format) pair.
#pragma once

#include <cstdint>

namespace VEL {

// Pixel-format codes shared by source frames and textures.
enum VideoPixelFormat : int32_t {
    kVideoFormat32 = 0,      // source RGB32; texture A8R8G8B8
    kVideoFormat24 = 1,      // source RGB24
    kVideoFormat16 = 2,      // texture A4R4G4B4
    kVideoFormat8 = 3,       // source RGB8 with a palette
    kVideoFormatNone = 4,
};

// Bytes of one source row: 32-bit rows are packed, 24- and 8-bit rows are padded to 4 bytes.
// 0 for a format that is not a source format.
uint64_t VideoSourceStride(int32_t sourceFormat, int32_t width);

// Converts `height` rows of `width` pixels. `bottomUp` rows (a positive biHeight) go from source
// row k to texture row height - 1 - k; top-down rows keep their order. `palette` holds 256
// entries of bytes blue, green, red, reserved (read only for the 8-bit source). An unknown pair
// writes nothing. The caller guarantees the source holds height × VideoSourceStride bytes and the
// texture height rows of at least width pixels.
void ConvertVideoFrame(int32_t sourceFormat, int32_t textureFormat, const uint8_t* source, int32_t width,
                       int32_t height, bool bottomUp, const uint32_t* palette, uint8_t* bits, int32_t pitch);

} // namespace VEL
