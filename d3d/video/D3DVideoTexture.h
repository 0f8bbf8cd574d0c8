// D3DVideoTexture.h - CD3DVideoTexture: a movie's graph (stream source, splitter, decoder or the
// host's transform, video renderer, optional sound renderer) playing into a texture.
#pragma once

#include "ID3DVideoTexture.h"
#include "VELObject.h"

#include "dshow.h"
#include "dshow_base/media_type.h"

#include <atomic>
#include <memory>

namespace VEL {

class CVELD3D;
class CDataStreamModule;
class CVideoRender;

// Threads: every operation comes from the host's thread. The watcher thread (one per open movie)
// reads loop_ and loopPosition_ and writes ended_; Close stops it before releasing any interface.
class CD3DVideoTexture final : public TVELObject<ID3DVideoTexture> {
public:
    explicit CD3DVideoTexture(CVELD3D* root);
    ~CD3DVideoTexture() override;

    ID3DTexture* GetTexture() override;
    bool Open(IDataStream* stream, const char* type, bool loop, uint32_t loopPosition, int32_t use16Bit,
              CBaseFilter* transform) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void Close() override;
    uint32_t GetLength() override { return length_; }
    uint32_t GetPosition() override;
    void SetPosition(uint32_t position) override;
    int32_t GetVolume() override;
    void SetVolume(int32_t volume) override;
    int32_t GetPan() override;
    void SetPan(int32_t pan) override;
    int32_t GetFrequency() override;
    void SetFrequency(int32_t percent) override;
    bool IsLoop() override { return loop_; }
    uint32_t GetLoopStart() override { return loopPosition_; }
    int32_t GetStatus() override;
    int32_t GetFrameRate() override;

private:
    static unsigned WatcherMain(void* self);
    void Watch();
    CVideoRender* Renderer();
    // Releases what Open acquired (the failure path of Open and the tail of Close).
    void ReleaseGraph();

    CVELD3D* root_;                   // counted
    IFilterGraph* graph_ = nullptr;   // counted; null when closed
    IDataStream* stream_ = nullptr;   // counted while open
    std::shared_ptr<CDataStreamModule> module_;
    IMediaControl* control_ = nullptr;
    IMediaSeeking* seeking_ = nullptr;
    IMediaEvent* events_ = nullptr;
    IBasicAudio* audio_ = nullptr;
    IBaseFilter* renderer_ = nullptr; // the CVideoRender of this movie
    std::atomic<bool> loop_{false};
    std::atomic<bool> ended_{false};
    bool open_ = false;
    bool playing_ = false;
    bool paused_ = false;
    uint32_t length_ = 0;
    std::atomic<uint32_t> loopPosition_{0};
    HANDLE watcher_ = nullptr;
    HANDLE quitEvent_ = nullptr;
    HANDLE graphEvent_ = nullptr;
    CMediaType streamType_;
};

} // namespace VEL
