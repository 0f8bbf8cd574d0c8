// audio_decoder_ffmpeg.cpp - AudioDecoder on libavcodec; libswresample changes only the sample
// format (and folds a channel-count change mid-stream back to the declared count), never the rate.
// Trimming rides on the packet as libavcodec's skip-samples side data, so the codec itself cuts
// the delay across as many frames as it spans and the padding from the frame it belongs to.
#include "audio_decoder.h"

#include "codec_context.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace plat::dshow::media {
namespace {

// The decoder owns the codec context and the frame it is given, and frees both in its destructor.
class FfmpegAudioDecoder final : public AudioDecoder {
public:
    FfmpegAudioDecoder(AVCodecContext* context, AVFrame* frame, int rate, int channels)
        : context_(context), frame_(frame), rate_(rate), channels_(channels) {}
    // The resampler and the copied layout are freed first, then the frame, then the codec context.
    ~FfmpegAudioDecoder() override
    {
        swr_free(&resampler_);
        av_channel_layout_uninit(&resamplerLayout_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }

    int SampleRate() const override { return rate_; }
    int Channels() const override { return channels_; }
    Result Send(const uint8_t* data, size_t size, int64_t pts, uint32_t trimStart, uint32_t trimEnd) override;
    Result SendEnd() override;
    Result Receive(int16_t* target, size_t capacityFrames, size_t& frames, int64_t& pts) override;
    // Flush drops the converted samples and leaves drain mode, so Send is accepted again. The
    // resampler is kept, and Convert rebuilds it if the format changes.
    void Flush() override
    {
        avcodec_flush_buffers(context_);
        held_.clear();
        heldOffset_ = 0;
        draining_ = false;
    }
    Reason LastReason() const override { return reason_; }

private:
    bool Convert(); // frame_ -> held_

    AVCodecContext* context_;
    AVFrame* frame_;
    SwrContext* resampler_ = nullptr;
    // The format resampler_ was set up for.
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    // The layout is a copy owned here; it is uninitialised before each new copy and in the
    // destructor.
    AVChannelLayout resamplerLayout_ = {};
    PacketPool packets_;
    std::vector<int16_t> held_;   // converted samples not yet handed out
    // held_ counts samples and heldOffset_ counts frames: in stereo, an offset of 3 starts at
    // sample 6.
    size_t heldOffset_ = 0;       // in frames
    int64_t heldPts_ = kNoTime;
    int rate_;
    int channels_;
    bool draining_ = false;
    Reason reason_ = Reason::None;
};

Result FfmpegAudioDecoder::Send(const uint8_t* data, size_t size, int64_t pts, uint32_t trimStart, uint32_t trimEnd)
{
    // Once SendEnd has run, packets are refused until Flush clears draining_.
    if (draining_) {
        reason_ = Reason::WrongState;
        return Result::Error;
    }
    if (!data || size == 0)
        return Result::Ok;
    AVPacket* packet = packets_.Fill(data, size, pts);
    if (!packet) {
        reason_ = Reason::NoMemory;
        return Result::Error;
    }
    if (trimStart || trimEnd) {
        // The side data is 10 bytes: the start trim as 32 bits little-endian, the end trim as 32
        // bits, then two zero bytes. If it cannot be allocated, the packet goes on untrimmed.
        uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
        if (side) {
            AV_WL32(side, trimStart);
            AV_WL32(side + 4, trimEnd);
            side[8] = side[9] = 0;
        }
    }
    const int status = avcodec_send_packet(context_, packet);
    // The packet comes from packets_; unreferencing it after the send leaves it ready for the next
    // Fill.
    av_packet_unref(packet);
    // EAGAIN means decoded output is waiting. The caller must call Receive, then send this same
    // packet again.
    if (status == AVERROR(EAGAIN))
        return Result::Again;
    if (status < 0) {
        reason_ = Reason::InvalidData;
        return Result::Error;
    }
    return Result::Ok;
}

Result FfmpegAudioDecoder::SendEnd()
{
    SendEndOnce(context_, draining_);
    return Result::Ok;
}

bool FfmpegAudioDecoder::Convert()
{
    const bool sameLayout = av_channel_layout_compare(&resamplerLayout_, &frame_->ch_layout) == 0;
    // The resampler is rebuilt when the format, rate or layout differs from what it was set up
    // for. Its output is S16 at the input rate in the default layout for channels_, so a channel
    // change mid-stream is mixed back to the declared count.
    if (!resampler_ || resamplerFormat_ != frame_->format || resamplerRate_ != frame_->sample_rate || !sameLayout) {
        swr_free(&resampler_);
        AVChannelLayout out = {};
        av_channel_layout_default(&out, channels_);
        const int status = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, frame_->sample_rate,
                                               &frame_->ch_layout, static_cast<AVSampleFormat>(frame_->format),
                                               frame_->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&out);
        if (status < 0 || swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return false;
        }
        resamplerFormat_ = frame_->format;
        resamplerRate_ = frame_->sample_rate;
        av_channel_layout_uninit(&resamplerLayout_);
        av_channel_layout_copy(&resamplerLayout_, &frame_->ch_layout);
    }
    // The rate is unchanged, so nb_samples frames is enough room; the buffer is then cut to what
    // swr_convert actually wrote.
    held_.resize(static_cast<size_t>(frame_->nb_samples) * static_cast<size_t>(channels_));
    auto* out = reinterpret_cast<uint8_t*>(held_.data());
    const int converted = swr_convert(resampler_, &out, frame_->nb_samples,
                                      const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
    if (converted < 0)
        return false;
    held_.resize(static_cast<size_t>(converted) * static_cast<size_t>(channels_));
    heldOffset_ = 0;
    heldPts_ = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : kNoTime;
    return true;
}

Result FfmpegAudioDecoder::Receive(int16_t* target, size_t capacityFrames, size_t& frames, int64_t& pts)
{
    frames = 0;
    pts = kNoTime;
    if (!target || capacityFrames == 0) {
        reason_ = Reason::BadArgument;
        return Result::Error;
    }
    const size_t channels = static_cast<size_t>(channels_);
    // The loop runs until a frame with samples is held. A frame with no samples or no rate leaves
    // held_ empty, so the next frame is fetched.
    while (heldOffset_ * channels >= held_.size()) {
        const int status = avcodec_receive_frame(context_, frame_);
        if (status == AVERROR(EAGAIN))
            return Result::Again;
        if (status == AVERROR_EOF)
            return Result::End;
        if (status < 0) {
            reason_ = Reason::InvalidData;
            return Result::Error;
        }
        const bool ok = frame_->nb_samples <= 0 || frame_->sample_rate <= 0 || Convert();
        av_frame_unref(frame_);
        if (!ok) {
            reason_ = Reason::Unsupported;
            return Result::Error;
        }
    }
    const size_t available = held_.size() / channels - heldOffset_;
    frames = std::min(available, capacityFrames);
    std::memcpy(target, held_.data() + heldOffset_ * channels, frames * channels * sizeof(int16_t));
    if (heldPts_ != kNoTime)
        pts = heldPts_ + static_cast<int64_t>(heldOffset_) * kUnitsPerSecond / rate_;
    heldOffset_ += frames;
    return Result::Ok;
}

} // namespace

std::unique_ptr<AudioDecoder> AudioDecoder::Create(const StreamInfo& stream, Reason* reason)
{
    Reason local = Reason::None;
    // The caller may pass no reason pointer; a local then absorbs the writes.
    Reason& why = reason ? *reason : local;
    why = Reason::None;
    // The stream must be audio with a rate of 1 to 768000 and 1 to 8 channels; anything else gives
    // BadArgument before any codec is opened.
    if (stream.kind != StreamKind::Audio || stream.sampleRate <= 0 || stream.sampleRate > 768000 ||
        stream.channels <= 0 || stream.channels > 8) {
        why = Reason::BadArgument;
        return nullptr;
    }
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    if (!OpenDecoderAndFrame(stream, why, context, frame))
        return nullptr;
    return std::make_unique<FfmpegAudioDecoder>(context, frame, stream.sampleRate, stream.channels);
}

} // namespace plat::dshow::media
