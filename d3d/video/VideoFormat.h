// VideoFormat.h - what the video renderer takes from a media type: the source pixel format, the
// VIDEOINFOHEADER and the palette, read without trusting the format block's sizes.
#pragma once

#include "VideoFrameConversion.h"

#include "dshow.h"

namespace VEL {

struct VideoFormat {
    int32_t sourceFormat = kVideoFormatNone;
    VIDEOINFOHEADER header{};
    bool hasPalette = false;   // an 8-bit type: palette below is filled
    uint32_t palette[256] = {}; // bytes blue, green, red, reserved; entries not given are zero
};

// Major and format type: FORMAT_VideoInfo video, else VFW_E_TYPE_NOT_ACCEPTED; the subtype RGB32,
// RGB24 or RGB8, else E_INVALIDARG.
HRESULT CheckVideoType(const AM_MEDIA_TYPE& type);

// Reads a type CheckVideoType accepts. E_INVALIDARG for another subtype, a format block shorter
// than the header (or than the header and its palette), a width that is not positive or a height
// of 0 (or one whose magnitude does not fit). biClrUsed above 256 copies 256 entries.
HRESULT ReadVideoFormat(const AM_MEDIA_TYPE& type, VideoFormat* out);

// Width, height magnitude, and the bytes one frame of this format fills.
inline int32_t VideoWidth(const VideoFormat& f) { return f.header.bmiHeader.biWidth; }
inline int32_t VideoHeight(const VideoFormat& f)
{
    const LONG h = f.header.bmiHeader.biHeight;
    return h < 0 ? -h : h;
}
inline uint64_t VideoFrameBytes(const VideoFormat& f)
{
    return VideoSourceStride(f.sourceFormat, VideoWidth(f)) * uint64_t(VideoHeight(f));
}

} // namespace VEL
