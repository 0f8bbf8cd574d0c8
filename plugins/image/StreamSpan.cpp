#include "ImageFormats.h"

namespace VEL::image {

uint32_t ReadBytes(IDataStream* stream, void* destination, uint32_t count)
{
    // One element of `count` bytes: a stream delivers a short last element without counting it,
    // so the bytes delivered are measured by the position. (Element-wise reads of single bytes
    // would cost a host stream a call or a loop step per byte.)
    const uint32_t before = stream->GetPosition();
    stream->Read(destination, count, 1);
    const uint32_t after = stream->GetPosition();
    return after < before ? 0 : after - before < count ? after - before : count;
}

std::vector<uint8_t> ReadPrefix(const StreamSpan& span, uint32_t count)
{
    std::vector<uint8_t> bytes(count);
    // Origin 0 takes the position as an unsigned 32-bit value.
    span.stream->Seek(int32_t(span.start), 0);
    bytes.resize(count ? ReadBytes(span.stream, bytes.data(), count) : 0);
    return bytes;
}

std::vector<uint8_t> ReadAll(const StreamSpan& span)
{
    const uint32_t size = span.stream->GetSize();
    return ReadPrefix(span, size > span.start ? size - span.start : 0);
}

} // namespace VEL::image
