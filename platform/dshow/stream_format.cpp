// stream_format.cpp - packing a StreamInfo into a format block and back. The block is a fixed
// header of plain integers followed by the codec's extradata; every field is checked on the way in.
#include "stream_format.h"

#include <cstring>
#include <vector>

namespace plat::dshow {

namespace {

// Lets ReadStreamMediaType reject format blocks that MakeStreamMediaType did not pack, even when
// they carry the same format type.
constexpr uint32_t kMagic = 0x49535450; // "PTSI"
// Upper bound in bytes on the codec extradata. Both packing and unpacking enforce it, so a block's
// declared extradataSize can never ask for more than this.
constexpr uint32_t kMaxExtradata = 1u << 20;

// Fixed header. Both functions copy it with memcpy, so its field order and layout are the block
// format itself.
struct PackedStream {
    uint32_t magic;
    int32_t index;
    int32_t kind;
    int32_t codec;
    uint32_t codecTag;
    int32_t bitsPerCodedSample;
    int64_t bitRate;
    int32_t width, height, frameRateNum, frameRateDen;
    int32_t sampleRate, channels, blockAlign;
    uint32_t extradataSize;
    int64_t duration;
};

// ReadStreamMediaType accepts every codec value from 1 up to this one, and nothing outside that
// range.
constexpr int32_t kLastCodec = static_cast<int32_t>(media::Codec::PcmMulaw);

} // namespace

bool MakeStreamMediaType(const media::StreamInfo& s, CMediaType* type)
{
    // Checking here also keeps the uint32_t cast of the size exact and keeps the packed size
    // within what the reader accepts.
    if (s.extradata.size() > kMaxExtradata)
        return false;
    PackedStream p{};
    p.magic = kMagic;
    p.index = s.index;
    // Any kind other than Video is stored as 1, which the reader turns back into Audio.
    p.kind = s.kind == media::StreamKind::Video ? 0 : 1;
    p.codec = static_cast<int32_t>(s.codec);
    p.codecTag = s.codecTag;
    p.bitsPerCodedSample = s.bitsPerCodedSample;
    p.bitRate = s.bitRate;
    p.width = s.width;
    p.height = s.height;
    p.frameRateNum = s.frameRateNum;
    p.frameRateDen = s.frameRateDen;
    p.sampleRate = s.sampleRate;
    p.channels = s.channels;
    p.blockAlign = s.blockAlign;
    p.extradataSize = static_cast<uint32_t>(s.extradata.size());
    p.duration = s.duration;
    // Header followed directly by extradata. For example, 40 bytes of extradata gives a block of
    // sizeof(PackedStream) + 40 bytes.
    std::vector<BYTE> block(sizeof(p) + s.extradata.size());
    std::memcpy(block.data(), &p, sizeof(p));
    if (!s.extradata.empty())
        std::memcpy(block.data() + sizeof(p), s.extradata.data(), s.extradata.size());

    const bool video = s.kind == media::StreamKind::Video;
    CMediaType made(video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
    made.SetSubtype(video ? &MEDIASUBTYPE_PlatCompressedVideo : &MEDIASUBTYPE_PlatCompressedAudio);
    made.SetFormatType(&FORMAT_PlatStreamInfo);
    made.SetTemporalCompression(video ? TRUE : FALSE);
    made.SetVariableSize();
    // On failure *type is left as it was.
    if (!made.SetFormat(block.data(), static_cast<ULONG>(block.size())))
        return false;
    *type = made;
    return true;
}

bool ReadStreamMediaType(const CMediaType* type, media::StreamInfo* s)
{
    // Everything checked here must hold before the header can be read at all.
    if (!type || !(type->formattype == FORMAT_PlatStreamInfo) || !type->pbFormat || type->cbFormat < sizeof(PackedStream))
        return false;
    PackedStream p;
    // Copying rather than casting pbFormat keeps the read independent of the block's alignment.
    std::memcpy(&p, type->pbFormat, sizeof(p));
    // The subtraction cannot underflow because cbFormat >= sizeof(p) was checked above. With 10
    // bytes after the header and extradataSize 12, the block is rejected.
    if (p.magic != kMagic || p.extradataSize > kMaxExtradata || type->cbFormat - sizeof(p) < p.extradataSize)
        return false;
    if ((p.kind != 0 && p.kind != 1) || p.codec <= 0 || p.codec > kLastCodec)
        return false;
    const bool video = p.kind == 0;
    // Rejects a header whose kind disagrees with the media type's major type, such as a video
    // header inside an audio type.
    if (!(type->majortype == (video ? MEDIATYPE_Video : MEDIATYPE_Audio)))
        return false;
    *s = media::StreamInfo{};
    s->index = p.index;
    s->kind = video ? media::StreamKind::Video : media::StreamKind::Audio;
    s->codec = static_cast<media::Codec>(p.codec);
    s->codecTag = p.codecTag;
    s->bitsPerCodedSample = p.bitsPerCodedSample;
    s->bitRate = p.bitRate;
    s->width = p.width;
    s->height = p.height;
    s->frameRateNum = p.frameRateNum;
    s->frameRateDen = p.frameRateDen;
    s->sampleRate = p.sampleRate;
    s->channels = p.channels;
    s->blockAlign = p.blockAlign;
    s->duration = p.duration;
    // Takes exactly extradataSize bytes after the header and ignores any bytes beyond them.
    s->extradata.assign(type->pbFormat + sizeof(p), type->pbFormat + sizeof(p) + p.extradataSize);
    return true;
}

} // namespace plat::dshow
