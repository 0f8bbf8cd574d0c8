// codec_context.h - what the two libavcodec decoders share (internal to this folder): opening a
// decoder for a StreamInfo, and packets whose padded buffers come from a pool, so that steady
// decoding allocates nothing per packet.
#pragma once

#include "media_types.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstddef>

namespace plat::dshow::media {

// Library code prints nothing: FFmpeg's own log goes quiet the first time any of our objects starts.
void QuietFfmpeg();

// The largest picture any decoder here (or libavformat's probing decoders) will allocate: 4096 x
// 4096. A damaged header claiming more must not cost gigabytes.
constexpr int64_t kLargestPicturePixels = int64_t{4096} * 4096;

// Null on failure; reason says why.
AVCodecContext* OpenDecoder(const StreamInfo& stream, Reason& reason);

// OpenDecoder with the frame the decoder receives into: the caller owns both. False (both null)
// on failure; reason says why.
bool OpenDecoderAndFrame(const StreamInfo& stream, Reason& reason, AVCodecContext*& context, AVFrame*& frame);

// Tells the codec its input has ended (once: draining records it) so it hands out what it holds.
void SendEndOnce(AVCodecContext* context, bool& draining);

class PacketPool {
public:
    PacketPool() = default;
    ~PacketPool();
    PacketPool(const PacketPool&) = delete;
    PacketPool& operator=(const PacketPool&) = delete;

    // A packet holding a padded copy of data, or null when out of memory. The caller unrefs it.
    AVPacket* Fill(const uint8_t* data, size_t size, int64_t pts);

private:
    AVBufferPool* pool_ = nullptr;
    size_t bufferSize_ = 0;
    AVPacket* packet_ = nullptr;
};

} // namespace plat::dshow::media
