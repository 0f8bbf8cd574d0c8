// format_webp.cpp - WebP through libwebp: lossy, lossless and with alpha; of an animation, the
// first frame as libwebp's still decoder gives it.
#include "ImageFormats.h"

#include <webp/decode.h>

#include <cstring>
#include <memory>

namespace VEL::image {

bool ProbeWebP(const StreamSpan& span, Header& header)
{
    // RIFF header (12 bytes) and the first chunk's header and the bitstream header after it:
    // libwebp finds the size in the first 30 bytes, or 64 for the extended layout.
    const std::vector<uint8_t> head = ReadPrefix(span, 64);
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WEBP", 4) != 0)
        return false;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK)
        return false;
    if (features.width <= 0 || features.height <= 0 || !AcceptableSize(uint32_t(features.width), uint32_t(features.height)))
        return false;
    header = {Format::WebP, uint32_t(features.width), uint32_t(features.height), features.has_alpha ? 32u : 24u};
    return true;
}

void DecodeWebP(const StreamSpan& span, const PixelSink& sink)
{
    const std::vector<uint8_t> file = ReadAll(span);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(file.data(), file.size(), &config.input) != VP8_STATUS_OK ||
        uint32_t(config.input.width) != sink.Width() || uint32_t(config.input.height) != sink.Height()) {
        sink.ClearRowsFrom(0);
        return;
    }
    // libwebp writes into a buffer of ours: the whole image in BGRA, then into the destination.
    const size_t stride = size_t(sink.Width()) * 4;
    const size_t bytes = stride * sink.Height();
    std::unique_ptr<uint8_t[]> image(new uint8_t[bytes]);
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.get();
    config.output.u.RGBA.stride = int(stride);
    config.output.u.RGBA.size = bytes;
    const bool ok = WebPDecode(file.data(), file.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    if (!ok) {
        sink.ClearRowsFrom(0);
        return;
    }
    for (uint32_t y = 0; y < sink.Height(); ++y)
        sink.WriteRow(y, image.get() + y * stride, Channels::BGRA);
}

} // namespace VEL::image
