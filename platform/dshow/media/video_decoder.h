// video_decoder.h - decodes one video stream (MPEG-1/2, MPEG-4 part 2, MJPEG, H.264, raw RGB)
// into RGB32 frames with the bottom row first, as a VIDEOINFOHEADER with a positive height lays
// them out. Frames are written into buffers the caller owns, so a filter can decode straight into
// its pooled samples. One thread at a time.
#pragma once

#include "media_types.h"

#include <cstddef>
#include <memory>

namespace plat::dshow::media {

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    // Null when the stream is not video, its codec is not one we decode or its size is unusable.
    static std::unique_ptr<VideoDecoder> Create(const StreamInfo& stream, Reason* reason = nullptr);

    // The output frame: the stream's declared size; 4 bytes per pixel, rows of Width() * 4 bytes.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    size_t FrameBytes() const { return static_cast<size_t>(Width()) * static_cast<size_t>(Height()) * 4; }

    // Feeds one compressed packet; pts and dts in 100 ns (kNoTime when unknown): frames come out
    // with the packet's pts or, when packets carry none, with times reckoned from the dts. Again: frames are waiting,
    // Receive them and send the same packet again. Error: the packet was rejected (damaged input);
    // decoding may go on with the next one.
    virtual Result Send(const uint8_t* data, size_t size, int64_t pts, int64_t dts = kNoTime) = 0;
    // No more packets: the frames still held inside the codec come out, then End.
    virtual Result SendEnd() = 0;
    // Writes the next frame into target (at least FrameBytes()) and its time. Again: send more.
    virtual Result Receive(uint8_t* target, size_t targetSize, int64_t& pts) = 0;
    // Drops every frame in flight (for a seek); decoding starts afresh at the next keyframe.
    virtual void Flush() = 0;

    virtual Reason LastReason() const = 0;
};

} // namespace plat::dshow::media
