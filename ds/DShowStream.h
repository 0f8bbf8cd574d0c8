// DShowStream.h - CDShowStream, MP3 and MIDI played by the platform's media graph.
#pragma once

#include "StreamControl.h"
#include "VELObject.h"
#include "dshow.h"
#include "dshow_base/media_type.h"
#include "win_com.h"
#include "win_kernel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace VEL {

class CDataStreamModule;

// The graph reads the host's data stream through the stream source filter; a splitter chosen by
// the format name, the decoder the graph inserts and a renderer play it. An event thread of its
// own loops the stream at the loop start on each completion, or marks it ended. Open needs the
// component system initialised on the calling thread; the module never initialises it itself.
class CDShowStream : public TVELObject<IStreamControl> {
public:
    // Keeps the format name as given (null counts as empty); Open chooses the graph by it.
    explicit CDShowStream(const char* format);
    bool Open(IDataStream* stream, bool loop, uint32_t loopStart) override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void Close() override;
    uint32_t GetLength() override;
    uint32_t GetPosition() override;
    void SetPosition(uint32_t ms) override;
    int32_t GetVolume() override;
    void SetVolume(int32_t percent) override;
    int32_t GetPan() override;
    void SetPan(int32_t pan) override;
    int32_t GetFrequency() override;
    void SetFrequency(int32_t percent) override;
    bool IsLoop() override;
    uint32_t GetLoopStart() override;
    int32_t GetStatus() override;
    ~CDShowStream() override;

private:
    bool BuildGraph(const std::string& name);
    void ReleaseGraph();
    void EventLoop();
    static DWORD WINAPI EventThread(void* self);

    bool open_ = false;
    // Held by the host's transport calls and by the event thread while it handles a completion:
    // a Stop or Pause that meets the end of the sound wins, instead of the loop jump or the end
    // landing after it.
    std::mutex transport_;
    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    uint32_t length_ = 0;                 // ms
    std::atomic<uint32_t> loopStart_{0};  // ms; read by the event thread
    std::atomic<bool> loop_{false};
    std::atomic<bool> ended_{false};      // completed without loop; set by the event thread
    IFilterGraph* graph_ = nullptr;       // counted references from here to basicAudio_
    IDataStream* stream_ = nullptr;
    std::shared_ptr<CDataStreamModule> module_;
    IMediaControl* mediaControl_ = nullptr;
    IMediaSeeking* mediaSeeking_ = nullptr;
    IMediaEvent* mediaEvent_ = nullptr;
    IBasicAudio* basicAudio_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE quitEvent_ = nullptr;          // manual reset: asks the event thread to end
    HANDLE graphEvent_ = nullptr;         // our duplicate of the graph's event handle
    std::string format_;
    CMediaType mediaType_;                // what the source filter announces
};

// The media stream's rule for format names: ASCII A-Z to a-z, every other byte unchanged (the
// platform's multibyte code page has no double-byte lead bytes). Null counts as empty.
std::string LowerFormatName(const char* name);

} // namespace VEL
