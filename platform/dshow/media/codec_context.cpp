/*
 * Opens libavcodec decoders for a StreamInfo and fills padded input packets from a reusable buffer
 * pool. OpenDecoder maps the codec, checks that its media type matches the stream, copies the
 * stream's parameters and extradata into a new context, and opens it. OpenDecoderAndFrame adds the
 * frame to decode into and frees the context again if that allocation fails. PacketPool keeps one
 * AVPacket and one pool whose buffer size only grows. Each Fill unrefs the previous contents, so a
 * returned packet is good only until the next Fill.
 */
#include "codec_context.h"

#include "codec_map.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <mutex>

namespace plat::dshow::media {

namespace {
// Packets no real file of ours comes near; a larger one is damaged input.
constexpr size_t kLargestPacket = 64u << 20;
} // namespace

void QuietFfmpeg()
{
    static std::once_flag once;
    // call_once makes the global log level be set a single time, even when several threads start
    // objects at once.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

AVCodecContext* OpenDecoder(const StreamInfo& stream, Reason& reason)
{
    QuietFfmpeg();
    const AVCodecID id = CodecToAv(stream.codec);
    // AV_CODEC_ID_NONE means the codec has no table row, so the lookup is skipped and the next
    // check reports Unsupported.
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    const AVMediaType type = stream.kind == StreamKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    // A decoder of the wrong kind, such as an audio decoder for a video stream, is also reported
    // as Unsupported.
    if (!codec || codec->type != type) {
        reason = Reason::Unsupported;
        return nullptr;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) {
        reason = Reason::NoMemory;
        return nullptr;
    }
    // Packet times handed to this decoder are in kUnitsPerSecond ticks.
    context->pkt_timebase = AVRational{1, static_cast<int>(kUnitsPerSecond)};
    context->max_pixels = kLargestPicturePixels;
    context->codec_tag = stream.codecTag;
    context->bit_rate = stream.bitRate;
    context->bits_per_coded_sample = stream.bitsPerCodedSample;
    if (stream.kind == StreamKind::Video) {
        context->width = stream.width;
        context->height = stream.height;
    } else {
        context->sample_rate = stream.sampleRate;
        av_channel_layout_default(&context->ch_layout, stream.channels);
        context->block_align = stream.blockAlign;
    }
    // The 1 << 28 bound keeps the size well inside the int extradata_size; empty or larger
    // extradata is skipped and the decoder opens without it.
    if (!stream.extradata.empty() && stream.extradata.size() < (1u << 28)) {
        // av_mallocz leaves the padding after the copied bytes zeroed, which libavcodec expects
        // after extradata.
        context->extradata = static_cast<uint8_t*>(av_mallocz(stream.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            avcodec_free_context(&context);
            reason = Reason::NoMemory;
            return nullptr;
        }
        std::memcpy(context->extradata, stream.extradata.data(), stream.extradata.size());
        context->extradata_size = static_cast<int>(stream.extradata.size());
    }
    // The context owns extradata at this point, so freeing the context also frees it.
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        reason = Reason::Codec;
        return nullptr;
    }
    return context;
}

bool OpenDecoderAndFrame(const StreamInfo& stream, Reason& reason, AVCodecContext*& context, AVFrame*& frame)
{
    // Cleared first so that every failure path leaves both outputs null.
    frame = nullptr;
    context = OpenDecoder(stream, reason);
    if (!context)
        return false;
    frame = av_frame_alloc();
    if (!frame) {
        avcodec_free_context(&context);
        reason = Reason::NoMemory;
        return false;
    }
    return true;
}

void SendEndOnce(AVCodecContext* context, bool& draining)
{
    // The flag keeps a second end-of-input packet from being sent; the send's result is not
    // checked.
    if (!draining) {
        draining = true;
        avcodec_send_packet(context, nullptr);
    }
}

PacketPool::~PacketPool()
{
    av_packet_free(&packet_);
    av_buffer_pool_uninit(&pool_); // buffers still held by a codec free themselves later
}

AVPacket* PacketPool::Fill(const uint8_t* data, size_t size, int64_t pts)
{
    // The limit is 64 MiB; a larger size returns null like an allocation failure.
    if (size > kLargestPacket)
        return nullptr;
    // The single packet is created on the first Fill and reused after that.
    if (!packet_ && !(packet_ = av_packet_alloc()))
        return nullptr;
    const size_t needed = size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (needed > bufferSize_) {
        av_buffer_pool_uninit(&pool_);
        // Growth by half again: needing 1000 bytes makes 1500-byte buffers, so a later need of
        // 1400 reuses the same pool.
        bufferSize_ = needed + needed / 2;
        pool_ = av_buffer_pool_init(bufferSize_, nullptr);
        if (!pool_) {
            bufferSize_ = 0;
            return nullptr;
        }
    }
    // Drops the last fill's buffer reference, which gives that buffer back to the pool.
    av_packet_unref(packet_);
    packet_->buf = av_buffer_pool_get(pool_);
    if (!packet_->buf)
        return nullptr;
    packet_->data = packet_->buf->data;
    packet_->size = static_cast<int>(size);
    if (size)
        std::memcpy(packet_->data, data, size);
    // Pool buffers are reused and may hold old bytes, so the padding is zeroed on each fill.
    std::memset(packet_->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // kNoTime becomes AV_NOPTS_VALUE; dts is always left unknown.
    packet_->pts = pts == kNoTime ? AV_NOPTS_VALUE : pts;
    packet_->dts = AV_NOPTS_VALUE;
    return packet_;
}

} // namespace plat::dshow::media
