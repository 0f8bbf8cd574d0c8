// golden.cpp - comparing a captured frame with a stored golden picture (platctl_golden_*).
//
// The comparison is per channel with one tolerance, because the software rasterizer's results
// are exact on one machine but a game's golden pictures may come from another renderer or an
// older build whose rounding differs by a step or two. Alpha is ignored: back-buffer captures
// read it as opaque.
#include "bmp_file.h"

#include "control_golden.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

std::vector<uint8_t> ReadFile(const char* path)
{
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return bytes;
    uint8_t block[65536];
    size_t got;
    // Larger than any picture the reader takes.
    while ((got = std::fread(block, 1, sizeof block, f)) > 0 && bytes.size() < (1200u << 20))
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(f);
    return bytes;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

uint32_t ChannelDifference(uint32_t a, uint32_t b)
{
    uint32_t worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, uint32_t(std::abs(int((a >> shift) & 255) - int((b >> shift) & 255))));
    return worst;
}

// The difference picture's pixel: a matching pixel as a dim grey of the capture, so the scene
// stays recognisable; a differing one in red, brighter the larger the difference.
uint32_t DiffPixel(uint32_t captured, uint32_t difference, bool differs)
{
    if (differs)
        return 0xFF000000u | (128u + difference / 2) << 16;
    const uint32_t grey = (((captured >> 16) & 255) * 3 + ((captured >> 8) & 255) * 6 + (captured & 255)) / 40;
    return 0xFF000000u | grey << 16 | grey << 8 | grey;
}

} // namespace

PLATCTL_API int platctl_golden_compare(const uint32_t* pixels, uint32_t width, uint32_t height,
                                       const char* golden_path, uint32_t tolerance, const char* diff_path,
                                       platctl_golden_result* result)
{
    platctl_golden_result r{};
    if (!pixels || width == 0 || height == 0 || width > plat::golden::kMaxSide || height > plat::golden::kMaxSide ||
        !golden_path) {
        if (result)
            *result = r;
        return PLATCTL_GOLDEN_BAD_ARGUMENT;
    }
    const std::vector<uint8_t> bytes = ReadFile(golden_path);
    std::optional<plat::golden::Picture> golden = plat::golden::ReadBmp(bytes.data(), bytes.size());
    if (!golden) {
        if (result)
            *result = r;
        return PLATCTL_GOLDEN_MISSING;
    }
    r.golden_width = golden->width;
    r.golden_height = golden->height;
    std::vector<uint32_t> diff(size_t(width) * height);
    bool first = true;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t captured = pixels[size_t(y) * width + x];
            const bool inside = x < golden->width && y < golden->height;
            const uint32_t difference =
                inside ? ChannelDifference(captured, golden->pixels[size_t(y) * golden->width + x]) : 255u;
            const bool differs = difference > tolerance;
            r.worst_difference = std::max(r.worst_difference, difference);
            if (differs) {
                ++r.differing_pixels;
                if (first) {
                    r.first_x = x;
                    r.first_y = y;
                    first = false;
                }
            }
            diff[size_t(y) * width + x] = DiffPixel(captured, difference, differs);
        }
    const bool sameSize = golden->width == width && golden->height == height;
    const int outcome = !sameSize ? PLATCTL_GOLDEN_SIZE_DIFFERS
                        : r.differing_pixels ? PLATCTL_GOLDEN_DIFFERENT
                                             : PLATCTL_GOLDEN_MATCH;
    if (outcome != PLATCTL_GOLDEN_MATCH && diff_path)
        r.diff_written = WriteFile(diff_path, plat::golden::WriteBmp(diff.data(), width, height)) ? 1 : 0;
    if (result)
        *result = r;
    return outcome;
}

PLATCTL_API int platctl_golden_write_bmp(const uint32_t* pixels, uint32_t width, uint32_t height, const char* path)
{
    if (!pixels || !path || width == 0 || height == 0 || width > plat::golden::kMaxSide ||
        height > plat::golden::kMaxSide)
        return -1;
    return WriteFile(path, plat::golden::WriteBmp(pixels, width, height)) ? 0 : -1;
}
