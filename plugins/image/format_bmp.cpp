// format_bmp.cpp - the BMP header probe. Accepts the information header sizes the published
// variants use (OS/2 1.x and 2.x, Windows 3 to 5 with their bit-field extensions); decoding,
// including run-length and bit-field files and 64-bit pixels, is libavcodec's.
#include "ImageFormats.h"
#include "LittleEndian.h"

namespace VEL::image {

bool ProbeBmp(const StreamSpan& span, Header& header)
{
    const std::vector<uint8_t> h = ReadPrefix(span, 30);
    if (h.size() < 30 || h[0] != 'B' || h[1] != 'M')
        return false;
    const uint32_t infoSize = LE32(&h[14]);
    uint64_t width, height;
    uint32_t bits;
    if (infoSize == 12) { // OS/2 1.x: 16-bit sizes
        width = LE16(&h[18]);
        height = LE16(&h[20]);
        bits = LE16(&h[24]);
    } else if (infoSize == 16 || infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 ||
               infoSize == 108 || infoSize == 124) {
        const int32_t w = int32_t(LE32(&h[18]));
        const int32_t hgt = int32_t(LE32(&h[22]));
        if (w <= 0 || hgt == INT32_MIN)
            return false;
        width = uint64_t(w);
        height = uint64_t(hgt < 0 ? -int64_t(hgt) : hgt); // negative: top-down rows
        bits = LE16(&h[28]);
    } else {
        return false;
    }
    if (!AcceptableSize(width, height))
        return false;
    header = {Format::Bmp, uint32_t(width), uint32_t(height), bits};
    return true;
}

} // namespace VEL::image
