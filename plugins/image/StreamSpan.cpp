#include "ImageFormats.h"

namespace VEL::image {

std::vector<uint8_t> ReadPrefix(const StreamSpan& span, uint32_t count)
{
    std::vector<uint8_t> bytes(count);
    // Origin 0 takes the position as an unsigned 32-bit value.
    span.stream->Seek(int32_t(span.start), 0);
    // One-byte elements: the result counts the bytes delivered (clamped, for host streams).
    const uint32_t got = span.stream->Read(bytes.data(), 1, count);
    bytes.resize(got < count ? got : count);
    return bytes;
}

std::vector<uint8_t> ReadAll(const StreamSpan& span)
{
    const uint32_t size = span.stream->GetSize();
    return ReadPrefix(span, size > span.start ? size - span.start : 0);
}

} // namespace VEL::image
