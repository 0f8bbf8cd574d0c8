// format_gif.cpp - the GIF header probe: the signature and the logical screen, whose size is
// the image's (the first frame is placed on it as its descriptor says). Decoding is
// libavcodec's.
#include "ImageFormats.h"
#include "LittleEndian.h"

#include <cstring>

namespace VEL::image {

bool ProbeGif(const StreamSpan& span, Header& header)
{
    const std::vector<uint8_t> h = ReadPrefix(span, 10);
    if (h.size() < 10 || (std::memcmp(h.data(), "GIF87a", 6) != 0 && std::memcmp(h.data(), "GIF89a", 6) != 0))
        return false;
    const uint32_t width = LE16(&h[6]), height = LE16(&h[8]);
    if (!AcceptableSize(width, height))
        return false;
    header = {Format::Gif, width, height, 8};
    return true;
}

} // namespace VEL::image
