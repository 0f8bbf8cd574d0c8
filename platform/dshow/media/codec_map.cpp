/*
 * Translates between the Codec enum, libavcodec ids and printable names through one constant
 * table. Each function scans the table in order and returns the first matching row. A value with
 * no row gives Codec::Unknown, AV_CODEC_ID_NONE or "unknown", so the callers never get a null
 * result.
 */
#include "codec_map.h"

#include <iterator>

namespace plat::dshow::media {
namespace {

// One row pairs our codec with its libavcodec id and a name for display.
struct CodecEntry {
    Codec codec;
    AVCodecID id;
    const char* name;
};

// Each codec and each id appears in only one row, so converting either way and back gives the
// original value; a duplicate would be hidden by the earlier row.
constexpr CodecEntry kCodecs[] = {
    {Codec::Mpeg1Video, AV_CODEC_ID_MPEG1VIDEO, "mpeg1video"},
    {Codec::Mpeg2Video, AV_CODEC_ID_MPEG2VIDEO, "mpeg2video"},
    {Codec::Mpeg4Part2, AV_CODEC_ID_MPEG4, "mpeg4"},
    {Codec::Mjpeg, AV_CODEC_ID_MJPEG, "mjpeg"},
    {Codec::H264, AV_CODEC_ID_H264, "h264"},
    {Codec::RawVideo, AV_CODEC_ID_RAWVIDEO, "rawvideo"},
    {Codec::Mp1, AV_CODEC_ID_MP1, "mp1"},
    {Codec::Mp2, AV_CODEC_ID_MP2, "mp2"},
    {Codec::Mp3, AV_CODEC_ID_MP3, "mp3"},
    {Codec::Ac3, AV_CODEC_ID_AC3, "ac3"},
    {Codec::AdpcmMs, AV_CODEC_ID_ADPCM_MS, "adpcm_ms"},
    {Codec::AdpcmImaWav, AV_CODEC_ID_ADPCM_IMA_WAV, "adpcm_ima_wav"},
    {Codec::PcmU8, AV_CODEC_ID_PCM_U8, "pcm_u8"},
    {Codec::PcmS16le, AV_CODEC_ID_PCM_S16LE, "pcm_s16le"},
    {Codec::PcmS16be, AV_CODEC_ID_PCM_S16BE, "pcm_s16be"},
    {Codec::PcmS24le, AV_CODEC_ID_PCM_S24LE, "pcm_s24le"},
    {Codec::PcmS32le, AV_CODEC_ID_PCM_S32LE, "pcm_s32le"},
    {Codec::PcmF32le, AV_CODEC_ID_PCM_F32LE, "pcm_f32le"},
    {Codec::PcmF64le, AV_CODEC_ID_PCM_F64LE, "pcm_f64le"},
    {Codec::PcmAlaw, AV_CODEC_ID_PCM_ALAW, "pcm_alaw"},
    {Codec::PcmMulaw, AV_CODEC_ID_PCM_MULAW, "pcm_mulaw"},
};

} // namespace

// Any libavcodec id not listed here, including AV_CODEC_ID_NONE, gives Codec::Unknown.
Codec CodecFromAv(AVCodecID id)
{
    for (const auto& entry : kCodecs)
        if (entry.id == id)
            return entry.codec;
    return Codec::Unknown;
}

// Codec::Unknown has no row, so it gives AV_CODEC_ID_NONE, which OpenDecoder reports as
// Unsupported.
AVCodecID CodecToAv(Codec codec)
{
    for (const auto& entry : kCodecs)
        if (entry.codec == codec)
            return entry.id;
    return AV_CODEC_ID_NONE;
}

// Returns a string literal, so the pointer stays valid for the whole program.
const char* CodecName(Codec codec)
{
    for (const auto& entry : kCodecs)
        if (entry.codec == codec)
            return entry.name;
    return "unknown";
}

} // namespace plat::dshow::media
