// bmp_file.h - the golden pictures' file format: uncompressed 24- and 32-bit BMP files, read
// and written as A8R8G8B8 pixels, rows top to bottom.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace plat::golden {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels; // width * height, alpha 0xFF
};

// Largest side the reader takes (a back buffer is far smaller).
inline constexpr uint32_t kMaxSide = 16384;

// Null unless `bytes` is a BMP with a 40-byte or longer info header, 1 plane, 24 or 32 bits per
// pixel, no compression (or 32-bit bit fields with the usual masks), bottom-up or top-down,
// whose pixel rows lie inside the file.
std::optional<Picture> ReadBmp(const uint8_t* bytes, size_t size);
// A bottom-up 24-bit BMP of the pixels (alpha dropped).
std::vector<uint8_t> WriteBmp(const uint32_t* pixels, uint32_t width, uint32_t height);

} // namespace plat::golden
