// decode_libav.cpp - BMP, TGA and GIF through libavcodec's image decoders: the whole file goes
// in as one packet, the first frame comes out (for GIF: the first image on its logical screen)
// and libswscale turns its pixel format into BGRA.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include "ImageFormats.h"

#include <cstring>
#include <memory>

namespace VEL::image {

namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

AVCodecID CodecOf(Format format)
{
    switch (format) {
    case Format::Bmp: return AV_CODEC_ID_BMP;
    case Format::Tga: return AV_CODEC_ID_TARGA;
    case Format::Gif: return AV_CODEC_ID_GIF;
    default: return AV_CODEC_ID_NONE;
    }
}

// The first frame of the file, or null.
std::unique_ptr<AVFrame, FrameFree> DecodeFirstFrame(const std::vector<uint8_t>& file, Format format)
{
    const AVCodec* codec = avcodec_find_decoder(CodecOf(format));
    if (!codec || file.empty() || file.size() > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return nullptr;
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    if (!context || !packet || !frame)
        return nullptr;
    context->max_pixels = int64_t(kMaxPixels);
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0 || av_new_packet(packet.get(), int(file.size())) < 0)
        return nullptr;
    std::memcpy(packet->data, file.data(), file.size());
    if (avcodec_send_packet(context.get(), packet.get()) < 0)
        return nullptr;
    int result = avcodec_receive_frame(context.get(), frame.get());
    if (result == AVERROR(EAGAIN)) {
        avcodec_send_packet(context.get(), nullptr); // drain
        result = avcodec_receive_frame(context.get(), frame.get());
    }
    return result < 0 ? nullptr : std::move(frame);
}

} // namespace

void DecodeWithLibav(const StreamSpan& span, Format format, const PixelSink& sink)
{
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET); // library code prints nothing
        return true;
    }();
    (void)quiet;
    const auto frame = DecodeFirstFrame(ReadAll(span), format);
    if (!frame || uint32_t(frame->width) != sink.Width() || uint32_t(frame->height) != sink.Height()) {
        sink.ClearRowsFrom(0);
        return;
    }
    const int width = frame->width, height = frame->height;
    std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(width, height, AVPixelFormat(frame->format), width,
                                                                height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                                                nullptr));
    if (!scale) {
        sink.ClearRowsFrom(0);
        return;
    }
    // libswscale may write whole vector blocks at a row's end: its rows get slack, and only
    // the image's pixels go on to the destination.
    const int stride = (width * 4 + 63) & ~63;
    std::unique_ptr<uint8_t[]> image(new uint8_t[size_t(stride) * height + 64]());
    uint8_t* planes[4] = {image.get(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    if (sws_scale(scale.get(), frame->data, frame->linesize, 0, height, planes, strides) != height) {
        sink.ClearRowsFrom(0);
        return;
    }
    for (uint32_t y = 0; y < sink.Height(); ++y)
        sink.WriteRow(y, image.get() + size_t(y) * stride, Channels::BGRA);
}

} // namespace VEL::image
