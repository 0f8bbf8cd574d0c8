// format_tga.cpp - the TGA header probe. TGA files carry no signature, so the 18-byte header
// must be self-consistent (known image type, colour map fields that fit it, a pixel depth the
// type allows); it is tried after every format that has a signature. Decoding is libavcodec's.
#include "ImageFormats.h"
#include "LittleEndian.h"

namespace VEL::image {

bool ProbeTga(const StreamSpan& span, Header& header)
{
    const std::vector<uint8_t> h = ReadPrefix(span, 18);
    if (h.size() < 18)
        return false;
    const uint32_t mapType = h[1], imageType = h[2], mapLength = LE16(&h[5]), mapEntryBits = h[7];
    const uint32_t width = LE16(&h[12]), height = LE16(&h[14]), depth = h[16], descriptor = h[17];
    const uint32_t baseType = imageType & ~8u; // 9, 10, 11: run-length versions of 1, 2, 3
    if (mapType > 1 || (descriptor & 0xC0) != 0)
        return false;
    const bool entryBitsOk = mapEntryBits == 15 || mapEntryBits == 16 || mapEntryBits == 24 || mapEntryBits == 32;
    switch (baseType) {
    case 1: // colour-mapped
        if (mapType != 1 || mapLength == 0 || !entryBitsOk || depth != 8)
            return false;
        break;
    case 2: // true colour
        if (depth != 15 && depth != 16 && depth != 24 && depth != 32)
            return false;
        if (mapType == 1 && !entryBitsOk)
            return false;
        break;
    case 3: // grey
        if (depth != 8 || mapType != 0)
            return false;
        break;
    default:
        return false;
    }
    if (!AcceptableSize(width, height))
        return false;
    header = {Format::Tga, width, height, depth};
    return true;
}

} // namespace VEL::image
