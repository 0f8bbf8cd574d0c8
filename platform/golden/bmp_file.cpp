// bmp_file.cpp - reading and writing the golden pictures (see bmp_file.h).
#include "bmp_file.h"

namespace plat::golden {

namespace {

// The top byte is widened to uint32_t before its shift, because p[3] on its own would be promoted
// to int and a value of 0x80 or more would land in the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Appends the value little-endian, low byte first: 0x00000036 appends 36 00 00 00.
void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// The 14-byte file header is followed by the info header, whose smallest accepted form is 40
// bytes.
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kRgb = 0, kBitFields = 3;

} // namespace

std::optional<Picture> ReadBmp(const uint8_t* bytes, size_t size)
{
    // The 54-byte minimum bounds every fixed-offset read below, up to the compression field at
    // info + 16.
    if (!bytes || size < kFileHeader + 40 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    const uint32_t pixelOffset = Le32(bytes + 10);
    const uint8_t* info = bytes + kFileHeader;
    const uint32_t infoSize = Le32(info);
    const int32_t width = int32_t(Le32(info + 4));
    const int32_t rawHeight = int32_t(Le32(info + 8));
    const uint16_t planes = Le16(info + 12);
    const uint16_t bits = Le16(info + 14);
    const uint32_t compression = Le32(info + 16);
    // With size at least 54, size - kFileHeader cannot wrap, so this rejects an info header
    // claiming more bytes than the file holds.
    if (infoSize < 40 || infoSize > size - kFileHeader || planes != 1 || (bits != 24 && bits != 32))
        return std::nullopt;
    if (compression == kBitFields) {
        // Only the masks a 32-bit X8R8G8B8 file carries (after a 40-byte header, or inside a longer one).
        if (bits != 32 || size < kFileHeader + 40 + 12)
            return std::nullopt;
        // The masks sit right after the first 40 info bytes whatever infoSize is, and the size
        // test above keeps these 12 bytes in range.
        const uint8_t* masks = info + 40;
        if (Le32(masks) != 0x00FF0000u || Le32(masks + 4) != 0x0000FF00u || Le32(masks + 8) != 0x000000FFu)
            return std::nullopt;
    } else if (compression != kRgb) {
        return std::nullopt;
    }
    const bool topDown = rawHeight < 0;
    // Negating in 64 bits keeps a height of INT32_MIN from overflowing.
    const int64_t height = topDown ? -int64_t(rawHeight) : rawHeight;
    if (width <= 0 || height <= 0 || uint32_t(width) > kMaxSide || height > kMaxSide)
        return std::nullopt;
    // Rows are padded to four bytes: width 3 at 24 bits is 9 bytes, stored as 12.
    const uint64_t rowBytes = (uint64_t(width) * bits / 8 + 3) & ~uint64_t(3);
    // Computed in 64 bits, so a large offset or row count cannot wrap past size.
    if (pixelOffset < kFileHeader + 40 || uint64_t(pixelOffset) + rowBytes * uint64_t(height) > size)
        return std::nullopt;

    Picture picture;
    picture.width = uint32_t(width);
    picture.height = uint32_t(height);
    picture.pixels.resize(size_t(width) * size_t(height));
    const uint32_t step = bits / 8;
    for (int64_t y = 0; y < height; ++y) {
        // A bottom-up file stores the picture's top row last, so output row 0 reads file row
        // height - 1.
        const int64_t fileRow = topDown ? y : height - 1 - y;
        const uint8_t* row = bytes + pixelOffset + rowBytes * uint64_t(fileRow);
        uint32_t* out = picture.pixels.data() + size_t(y) * size_t(width);
        for (int32_t x = 0; x < width; ++x, row += step)
            out[x] = 0xFF000000u | uint32_t(row[2]) << 16 | uint32_t(row[1]) << 8 | row[0];
    }
    return picture;
}

std::vector<uint8_t> WriteBmp(const uint32_t* pixels, uint32_t width, uint32_t height)
{
    // Width 5 gives 15 bytes per row, padded to 16.
    const uint32_t rowBytes = (width * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * height;
    std::vector<uint8_t> b = {'B', 'M'};
    b.reserve(kFileHeader + 40 + imageBytes);
    Put32(b, kFileHeader + 40 + imageBytes);
    Put32(b, 0);
    // Pixels start right after the two headers, at byte 54.
    Put32(b, kFileHeader + 40);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, height);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, kRgb);
    Put32(b, imageBytes);
    Put32(b, 2835); // 72 dots per inch
    Put32(b, 2835);
    // No palette counts, since a 24-bit file carries no palette.
    Put32(b, 0);
    Put32(b, 0);
    // Writes the bottom row first, matching the positive height above; the post-decrement test
    // stops after row 0 without wrapping.
    for (uint32_t y = height; y-- > 0;) {
        const uint32_t* row = pixels + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            b.push_back(uint8_t(row[x]));
            b.push_back(uint8_t(row[x] >> 8));
            b.push_back(uint8_t(row[x] >> 16));
        }
        // Zero bytes fill each row out to rowBytes.
        for (uint32_t pad = width * 3; pad < rowBytes; ++pad)
            b.push_back(0);
    }
    return b;
}

} // namespace plat::golden
