// VideoRender.cpp - the video renderer filter: type checks, the texture per media type, and one
// locked pass per frame.
#include "VideoRender.h"

#include "VELD3D.h"

#include <cstring>

namespace VEL {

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
    return CheckVideoType(*type);
}

HRESULT CVideoRender::SetMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    VideoFormat format;
    const HRESULT hr = ReadVideoFormat(*type, &format);
    if (FAILED(hr))
        return hr;
    // The palette is replaced only by an 8-bit type.
    if (!format.hasPalette)
        std::memcpy(format.palette, format_.palette, sizeof(format.palette));
    format_ = format;

    // Through the interface, so the call stays virtual wherever this file is compiled.
    IVELD3D* root = root_;
    auto* texture = static_cast<ID3DTexture*>(root->CreateInterface(&IID_ID3DTexture));
    if (ID3DTexture* old = texture_.exchange(texture))
        old->Release();
    if (!texture)
        return E_POINTER;
    return texture->Create(static_cast<uint32_t>(VideoWidth(format_)), static_cast<uint32_t>(VideoHeight(format_)),
                           textureFormat_ != kVideoFormat32 ? 1 : 0, false)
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
    // A sample too small for its frame is dropped rather than read past its end.
    const LONG size = sample->GetSize();
    if (!source || size < 0 || uint64_t(size) < VideoFrameBytes(format_))
        return E_UNEXPECTED;
    D3DLockedRect locked{};
    if (!texture->Lock(&locked, true))
        return E_UNEXPECTED;
    ConvertVideoFrame(format_.sourceFormat, textureFormat_, source, VideoWidth(format_), VideoHeight(format_),
                      format_.header.bmiHeader.biHeight > 0, format_.palette, static_cast<uint8_t*>(locked.pBits),
                      locked.Pitch);
    texture->Unlock();
    return S_OK;
}

int32_t CVideoRender::GetVideoWidth() { return format_.header.bmiHeader.biWidth; }
int32_t CVideoRender::GetVideoHeight() { return format_.header.bmiHeader.biHeight; }
ID3DTexture* CVideoRender::GetTexture() { return texture_.load(); }

} // namespace VEL
