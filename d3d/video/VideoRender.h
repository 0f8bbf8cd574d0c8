// VideoRender.h - CVideoRender: the last filter of a movie's graph. It accepts uncompressed RGB
// frames (32, 24 or 8 bits with a palette) and writes each due frame into a texture it creates
// through the graphics root, as 32-bit A8R8G8B8 or 16-bit A4R4G4B4 texels.
#pragma once

#include "ID3DTexture.h"
#include "VideoFormat.h"

#include "dshow_base/renderer.h"

#include <atomic>

namespace VEL {

class CVELD3D;

// {8AC88FF2-4C71-4616-831E-468958FF29F3}
inline constexpr CLSID CLSID_VELVideoRender = {0x8AC88FF2, 0x4C71, 0x4616, {0x83, 0x1E, 0x46, 0x89, 0x58, 0xFF, 0x29, 0xF3}};

// Threads: CheckMediaType/SetMediaType run on the connecting thread (or a streaming thread for a
// format change) without a lock of their own; DoRenderSample runs on the upstream streaming
// thread and holds the root lock for the whole frame, so a device reset or a draw never sees a
// half-written texture. GetTexture reads the pointer without a lock.
class CVideoRender : public CBaseVideoRenderer {
public:
    CVideoRender(HRESULT* result, CVELD3D* root);
    ~CVideoRender() override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    virtual int32_t GetVideoWidth();
    virtual int32_t GetVideoHeight();
    // The current frame texture, not referenced for the caller; a format change replaces it.
    virtual ID3DTexture* GetTexture();

    // Written by the video texture right after construction: kVideoFormat32 or kVideoFormat16.
    void SetTextureFormat(int32_t format) { textureFormat_ = format; }

private:
    CVELD3D* root_;                          // counted
    std::atomic<ID3DTexture*> texture_{nullptr}; // counted
    int32_t textureFormat_ = kVideoFormatNone;
    VideoFormat format_; // of the current media type; the palette of the last 8-bit type
};

} // namespace VEL
