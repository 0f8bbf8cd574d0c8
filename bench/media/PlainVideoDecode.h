// PlainVideoDecode.h - the peer the media benchmarks measure against: the best video stream of an
// opened container decoded with plain libavformat/libavcodec calls, every picture handed to the
// caller, the decoder drained at the end.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>

struct PlainVideo {
    AVFormatContext* format = nullptr; // opened by the caller, closed by ClosePlainVideo
    AVCodecContext* context = nullptr;
    int stream = -1;
    int width = 0, height = 0;
};

// Finds the stream information and opens the decoder of the best video stream; `threads` 0 lets
// the decoder choose.
inline bool OpenPlainVideo(AVFormatContext* format, PlainVideo& v, int threads = 0)
{
    v.format = format;
    avformat_find_stream_info(format, nullptr);
    v.stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v.stream < 0)
        return false;
    const AVCodecParameters* par = format->streams[v.stream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    v.context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(v.context, par);
    if (threads > 0)
        v.context->thread_count = threads;
    v.width = par->width;
    v.height = par->height;
    return avcodec_open2(v.context, codec, nullptr) == 0;
}

// Decodes every packet of the stream, calls onPicture(AVFrame*) for each picture; returns how many.
template <class OnPicture>
int64_t DecodeAllPictures(PlainVideo& v, OnPicture&& onPicture)
{
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    int64_t pictures = 0;
    auto receive = [&] {
        while (avcodec_receive_frame(v.context, picture) >= 0) {
            onPicture(picture);
            av_frame_unref(picture);
            ++pictures;
        }
    };
    while (av_read_frame(v.format, packet) >= 0) {
        if (packet->stream_index == v.stream) {
            avcodec_send_packet(v.context, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(v.context, nullptr);
    receive();
    av_frame_free(&picture);
    av_packet_free(&packet);
    return pictures;
}

// Converts a picture to RGB32 (BGRA bytes) rows of width × 4 bytes in `rgb`, bottom row first (a
// bottom-up bitmap, as the media graph delivers); `scaler` is reused from call to call.
inline void ConvertBottomUp(SwsContext*& scaler, const AVFrame* picture, uint8_t* rgb, int width, int height)
{
    scaler = sws_getCachedContext(scaler, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                  width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int stride = width * 4;
    uint8_t* planes[4] = {rgb + static_cast<ptrdiff_t>(height - 1) * stride};
    const int strides[4] = {-stride};
    sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
}

inline void ClosePlainVideo(PlainVideo& v)
{
    avcodec_free_context(&v.context);
    avformat_close_input(&v.format);
}
