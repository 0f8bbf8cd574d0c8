// video_decoder_ffmpeg.cpp - VideoDecoder on libavcodec, converted by libswscale straight into
// the caller's buffer (BGRA byte order, which is RGB32's, written bottom row first through a
// negative stride), or through a padded buffer of our own for widths libswscale overruns.
#include "video_decoder.h"

#include "codec_context.h"

#include <algorithm>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace plat::dshow::media {
namespace {

// The conversion used for every frame; the benchmark's plain loop uses the same.
constexpr int kScaleFlags = SWS_BILINEAR;
// libswscale writes its output rows in groups of pixels: a row whose width is not a whole number
// of groups is written a few pixels past its end, which is the next row's start (or past the
// buffer, for the last row in memory). Only such widths go through the padded buffer.
constexpr int kScaleGroup = 16;

class FfmpegVideoDecoder final : public VideoDecoder {
public:
    FfmpegVideoDecoder(AVCodecContext* context, AVFrame* frame, const StreamInfo& stream)
        : context_(context), frame_(frame), width_(stream.width), height_(stream.height)
    {
        if (stream.frameRateNum > 0 && stream.frameRateDen > 0)
            frameDuration_ = av_rescale(kUnitsPerSecond, stream.frameRateDen, stream.frameRateNum);
    }
    ~FfmpegVideoDecoder() override
    {
        sws_freeContext(scaler_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    Result Send(const uint8_t* data, size_t size, int64_t pts, int64_t dts) override;
    Result SendEnd() override;
    Result Receive(uint8_t* target, size_t targetSize, int64_t& pts) override;
    void Flush() override
    {
        avcodec_flush_buffers(context_);
        decodeTimes_.clear();
        decodeOrderOnly_ = true;
        lastTime_ = kNoTime;
        draining_ = false;
    }
    Reason LastReason() const override { return reason_; }

private:
    AVCodecContext* context_;
    AVFrame* frame_;
    SwsContext* scaler_ = nullptr;
    PacketPool packets_;
    int64_t FrameTime();

    // Packets stamped only in decoding order (AVI, whose pictures may be reordered by B-frames):
    // the pictures come out in display order, so each takes the earliest decoding time not yet
    // given out. A min-heap; used while no packet since the last flush carried a pts.
    std::vector<int64_t> decodeTimes_;
    bool decodeOrderOnly_ = true;
    int64_t lastTime_ = kNoTime;  // of the last frame handed out
    int64_t frameDuration_ = 0;   // 100 ns; 0 when the stream does not say
    std::vector<uint8_t> padded_; // rows of a width libswscale overruns, top-down, with room after
    int width_;
    int height_;
    bool draining_ = false;
    Reason reason_ = Reason::None;
};

Result FfmpegVideoDecoder::Send(const uint8_t* data, size_t size, int64_t pts, int64_t dts)
{
    if (draining_) {
        reason_ = Reason::WrongState;
        return Result::Error;
    }
    if (!data || size == 0)
        return Result::Ok; // nothing to decode; an empty packet is not the end here
    AVPacket* packet = packets_.Fill(data, size, pts);
    if (!packet) {
        reason_ = Reason::NoMemory;
        return Result::Error;
    }
    packet->dts = dts == kNoTime ? AV_NOPTS_VALUE : dts;
    const int status = avcodec_send_packet(context_, packet);
    av_packet_unref(packet);
    if (status == AVERROR(EAGAIN))
        return Result::Again;
    if (status >= 0 && pts != kNoTime) {
        decodeOrderOnly_ = false;
        decodeTimes_.clear();
    }
    if (status >= 0 && pts == kNoTime && dts != kNoTime && decodeOrderOnly_) {
        decodeTimes_.push_back(dts);
        std::push_heap(decodeTimes_.begin(), decodeTimes_.end(), std::greater<>());
    }
    if (status < 0) {
        reason_ = Reason::InvalidData;
        return Result::Error;
    }
    return Result::Ok;
}

// A picture's time: its own pts; else the next decoding time (decoding-order streams); else one
// frame after the last picture (an MPEG system stream stamps only some pictures). Never earlier
// than the last picture's: a renderer schedules by these.
int64_t FfmpegVideoDecoder::FrameTime()
{
    int64_t time = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : kNoTime;
    if (time == kNoTime && !decodeTimes_.empty()) {
        std::pop_heap(decodeTimes_.begin(), decodeTimes_.end(), std::greater<>());
        time = decodeTimes_.back();
        decodeTimes_.pop_back();
    }
    if (time == kNoTime && lastTime_ != kNoTime)
        time = lastTime_ + frameDuration_;
    if (time == kNoTime && frame_->best_effort_timestamp != AV_NOPTS_VALUE)
        time = frame_->best_effort_timestamp;
    if (time != kNoTime && lastTime_ != kNoTime && time <= lastTime_)
        time = lastTime_ + std::max<int64_t>(frameDuration_, 1);
    if (time != kNoTime)
        lastTime_ = time;
    return time;
}

Result FfmpegVideoDecoder::SendEnd()
{
    SendEndOnce(context_, draining_);
    return Result::Ok;
}

Result FfmpegVideoDecoder::Receive(uint8_t* target, size_t targetSize, int64_t& pts)
{
    pts = kNoTime;
    if (!target || targetSize < FrameBytes()) {
        reason_ = Reason::BadArgument;
        return Result::Error;
    }
    for (;;) {
        const int status = avcodec_receive_frame(context_, frame_);
        if (status == AVERROR(EAGAIN))
            return Result::Again;
        if (status == AVERROR_EOF)
            return Result::End;
        if (status < 0) {
            reason_ = Reason::InvalidData;
            return Result::Error;
        }
        if (frame_->width > 0 && frame_->height > 0 && frame_->format >= 0)
            break;
        av_frame_unref(frame_); // nothing to show: keep going
    }
    // A frame of another size than declared (cropping, a mid-stream change) is scaled to it.
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                   width_, height_, AV_PIX_FMT_BGRA, kScaleFlags, nullptr, nullptr, nullptr);
    if (!scaler_) {
        av_frame_unref(frame_);
        reason_ = Reason::Unsupported;
        return Result::Error;
    }
    const int stride = width_ * 4;
    if (width_ % kScaleGroup == 0) {
        uint8_t* planes[4] = {target + static_cast<ptrdiff_t>(height_ - 1) * stride, nullptr, nullptr, nullptr};
        const int strides[4] = {-stride, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    } else {
        const int paddedStride = (stride + 64 + 63) & ~63; // a vector block of slack at least
        padded_.resize(static_cast<size_t>(paddedStride) * (static_cast<size_t>(height_) + 1));
        uint8_t* planes[4] = {padded_.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {paddedStride, 0, 0, 0};
        sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
        for (int y = 0; y < height_; ++y)
            std::copy_n(padded_.data() + static_cast<size_t>(y) * paddedStride, stride,
                        target + static_cast<size_t>(height_ - 1 - y) * stride);
    }
    pts = FrameTime();
    av_frame_unref(frame_);
    return Result::Ok;
}

} // namespace

std::unique_ptr<VideoDecoder> VideoDecoder::Create(const StreamInfo& stream, Reason* reason)
{
    Reason local = Reason::None;
    Reason& why = reason ? *reason : local;
    why = Reason::None;
    if (stream.kind != StreamKind::Video || stream.width <= 0 || stream.height <= 0 ||
        av_image_check_size(static_cast<unsigned>(stream.width), static_cast<unsigned>(stream.height), 0, nullptr) < 0 ||
        static_cast<int64_t>(stream.width) * stream.height > kLargestPicturePixels) {
        why = Reason::BadArgument;
        return nullptr;
    }
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    if (!OpenDecoderAndFrame(stream, why, context, frame))
        return nullptr;
    return std::make_unique<FfmpegVideoDecoder>(context, frame, stream);
}

} // namespace plat::dshow::media
