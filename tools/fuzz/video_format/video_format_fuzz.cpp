// Input: byte 0 picks the subtype (RGB32, RGB24, RGB8 or another), byte 1 the texture format,
// the rest is the format block. A type that reads well converts one frame from a heap buffer of
// exactly VideoFrameBytes into a texture of exactly its rows, so any read or write outside them
// is caught by the sanitizers.
#include "VideoFormat.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB8,
                                            &MEDIASUBTYPE_PCM};
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.formattype = FORMAT_VideoInfo;
    type.subtype = *kSubtypes[data[0] & 3];
    const int32_t textureFormat = (data[1] & 1) ? VEL::kVideoFormat16 : VEL::kVideoFormat32;
    std::vector<uint8_t> block(data + 2, data + size); // its own allocation: over-reads show
    type.cbFormat = static_cast<ULONG>(block.size());
    type.pbFormat = block.empty() ? nullptr : block.data();
    if (VEL::CheckVideoType(type) != S_OK)
        return 0;
    VEL::VideoFormat format;
    if (FAILED(VEL::ReadVideoFormat(type, &format)))
        return 0;
    const int32_t w = VEL::VideoWidth(format), h = VEL::VideoHeight(format);
    if (w > 256 || h > 256) // a real texture would refuse it; keep the run small
        return 0;
    std::vector<uint8_t> frame(VEL::VideoFrameBytes(format));
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31);
    const int32_t pitch = w * (textureFormat == VEL::kVideoFormat16 ? 2 : 4);
    std::vector<uint8_t> texture(size_t(pitch) * h);
    VEL::ConvertVideoFrame(format.sourceFormat, textureFormat, frame.data(), w, h, format.header.bmiHeader.biHeight > 0,
                           format.palette, texture.data(), pitch);
    return 0;
}
