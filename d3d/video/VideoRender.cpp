// VideoRender.cpp - the video renderer filter: type checks, the texture per media type, and one
// locked pass per frame.
#include "VideoRender.h"

#include "VELD3D.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace VEL {

static_assert(sizeof(VIDEOINFOHEADER) == 88, "the video header is copied as 88 bytes");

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

CVideoRender::CVideoRender(HRESULT* result, CVELD3D* root)
    : CBaseVideoRenderer(CLSID_VELVideoRender, "VideoRender", nullptr, result), root_(root)
{
    root_->AddRef();
}

CVideoRender::~CVideoRender()
{
    if (ID3DTexture* texture = texture_.exchange(nullptr))
        texture->Release();
    root_->Release();
}

HRESULT CVideoRender::CheckMediaType(const CMediaType* type)
{
    if (!type || !root_->Device())
        return E_POINTER;
    if (!(type->formattype == FORMAT_VideoInfo) || !(type->majortype == MEDIATYPE_Video))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return SourceFormatOf(type->subtype) != kVideoFormatNone ? S_OK : E_INVALIDARG;
}

HRESULT CVideoRender::SetMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    const int32_t sourceFormat = SourceFormatOf(type->subtype);
    if (sourceFormat == kVideoFormatNone)
        return E_INVALIDARG;
    // A block shorter than the header (or than its palette) is refused, never read past its end.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
    VIDEOINFOHEADER header;
    std::memcpy(&header, type->pbFormat, sizeof(header));
    const BITMAPINFOHEADER& bmi = header.bmiHeader;
    // A negative height means top-down rows; its magnitude is the size. A negative width has no
    // meaning and is refused, as is a height whose magnitude does not fit.
    if (bmi.biWidth <= 0 || bmi.biHeight == 0 || bmi.biHeight == std::numeric_limits<LONG>::min())
        return E_INVALIDARG;
    uint32_t palette[256] = {};
    if (bmi.biBitCount == 8) {
        const uint32_t count = bmi.biClrUsed == 0 || bmi.biClrUsed > 256 ? 256 : bmi.biClrUsed;
        if (type->cbFormat - sizeof(VIDEOINFOHEADER) < count * 4)
            return E_INVALIDARG;
        std::memcpy(palette, type->pbFormat + sizeof(VIDEOINFOHEADER), count * 4);
    }
    sourceFormat_ = sourceFormat;
    header_ = header;
    if (bmi.biBitCount == 8)
        std::memcpy(palette_, palette, sizeof(palette_));

    // Through the interface, so the call stays virtual wherever this file is compiled.
    IVELD3D* root = root_;
    auto* texture = static_cast<ID3DTexture*>(root->CreateInterface(&IID_ID3DTexture));
    if (ID3DTexture* old = texture_.exchange(texture))
        old->Release();
    if (!texture)
        return E_POINTER;
    const uint32_t height = static_cast<uint32_t>(std::abs(bmi.biHeight));
    return texture->Create(static_cast<uint32_t>(bmi.biWidth), height, textureFormat_ != kVideoFormat32 ? 1 : 0, false)
               ? S_OK
               : E_POINTER;
}

HRESULT CVideoRender::DoRenderSample(IMediaSample* sample)
{
    VELAutoLock rootLock(root_->RootLock());
    if (!sample)
        return E_POINTER;
    ID3DTexture* texture = texture_.load();
    if (!texture)
        return E_UNEXPECTED;
    BYTE* source = nullptr;
    sample->GetPointer(&source);
    const int32_t width = header_.bmiHeader.biWidth;
    const int32_t height = std::abs(header_.bmiHeader.biHeight);
    // A sample too small for its frame is dropped rather than read past its end.
    const uint64_t needed = VideoSourceStride(sourceFormat_, width) * uint64_t(height);
    const LONG size = sample->GetSize();
    if (!source || size < 0 || uint64_t(size) < needed)
        return E_UNEXPECTED;
    D3DLockedRect locked{};
    if (!texture->Lock(&locked, true))
        return E_UNEXPECTED;
    ConvertVideoFrame(sourceFormat_, textureFormat_, source, width, height, header_.bmiHeader.biHeight > 0,
                      palette_, static_cast<uint8_t*>(locked.pBits), locked.Pitch);
    texture->Unlock();
    return S_OK;
}

int32_t CVideoRender::GetVideoWidth() { return header_.bmiHeader.biWidth; }
int32_t CVideoRender::GetVideoHeight() { return header_.bmiHeader.biHeight; }
ID3DTexture* CVideoRender::GetTexture() { return texture_.load(); }

} // namespace VEL
