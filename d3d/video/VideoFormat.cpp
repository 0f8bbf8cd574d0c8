// VideoFormat.cpp - reading a VIDEOINFOHEADER media type.
#include "VideoFormat.h"

#include <cstring>
#include <limits>

namespace VEL {

// ReadVideoFormat copies exactly this many bytes out of the format block.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "the video header is 88 bytes");

namespace {

int32_t SourceFormatOf(const GUID& subtype)
{
    if (subtype == MEDIASUBTYPE_RGB32)
        return kVideoFormat32;
    if (subtype == MEDIASUBTYPE_RGB24)
        return kVideoFormat24;
    if (subtype == MEDIASUBTYPE_RGB8)
        return kVideoFormat8;
    return kVideoFormatNone;
}

} // namespace

HRESULT CheckVideoType(const AM_MEDIA_TYPE& type)
{
    // A wrong major or format type is rejected before the subtype is looked at.
    if (!(type.formattype == FORMAT_VideoInfo) || !(type.majortype == MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return SourceFormatOf(type.subtype) != kVideoFormatNone ? S_OK : E_INVALIDARG;
}

HRESULT ReadVideoFormat(const AM_MEDIA_TYPE& type, VideoFormat* out)
{
    const int32_t sourceFormat = SourceFormatOf(type.subtype);
    if (sourceFormat == kVideoFormatNone)
        return E_INVALIDARG;
    // The length is checked before the fixed-size copy below.
    if (!type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
    VideoFormat format;
    format.sourceFormat = sourceFormat;
    std::memcpy(&format.header, type.pbFormat, sizeof(VIDEOINFOHEADER));
    const BITMAPINFOHEADER& bmi = format.header.bmiHeader;
    // A negative height means top-down rows; its magnitude is the size. A negative width has no
    // such meaning.
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biHeight == std::numeric_limits<LONG>::min())
        return E_INVALIDARG;
    if (bmi.biBitCount == 8) {
        // A biClrUsed of 0 means a full 256 entries. With 16 entries, 64 bytes must follow the
        // header.
        const uint32_t count = bmi.biClrUsed == 0 || bmi.biClrUsed > 256 ? 256 : bmi.biClrUsed;
        // The earlier size check keeps this subtraction from going below zero.
        if (type.cbFormat - sizeof(VIDEOINFOHEADER) < count * 4)
            return E_INVALIDARG;
        std::memcpy(format.palette, type.pbFormat + sizeof(VIDEOINFOHEADER), count * 4);
        format.hasPalette = true;
    }
    *out = format;
    return S_OK;
}

} // namespace VEL
