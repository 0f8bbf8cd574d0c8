// format_png.cpp - PNG through libspng: every colour type and bit depth, interlaced or not,
// tRNS transparency, expanded to 8-bit RGBA (16-bit channels keep their high byte).
#include "ImageFormats.h"

#include <spng.h>

#include <cstring>
#include <memory>

namespace VEL::image {

namespace {

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFree>;

// libspng pulls the file through this callback: exactly `length` bytes or end of stream.
int ReadFromStream(spng_ctx*, void* user, void* destination, size_t length)
{
    auto* stream = static_cast<IDataStream*>(user);
    if (length == 0)
        return 0;
    if (length > UINT32_MAX)
        return SPNG_IO_ERROR;
    return ReadBytes(stream, destination, uint32_t(length)) == length ? 0 : SPNG_IO_EOF;
}

// A decoder positioned at the file's first byte, with the size caps and bounded chunk memory
// (ancillary chunks are kept up to 1 MiB each and 8 MiB in all; text, profiles and the like
// are not needed here).
SpngContext Open(const StreamSpan& span)
{
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx)
        return nullptr;
    span.stream->Seek(int32_t(span.start), 0);
    spng_set_png_stream(ctx.get(), ReadFromStream, span.stream);
    spng_set_image_limits(ctx.get(), 16384 * 16, 16384 * 16);
    spng_set_chunk_limits(ctx.get(), 1u << 20, 8u << 20);
    return ctx;
}

} // namespace

bool ProbePng(const StreamSpan& span, Header& header)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<uint8_t> head = ReadPrefix(span, 8);
    if (head.size() < 8 || std::memcmp(head.data(), kSignature, 8) != 0)
        return false;
    SpngContext ctx = Open(span);
    spng_ihdr ihdr{};
    if (!ctx || spng_get_ihdr(ctx.get(), &ihdr) != 0 || !AcceptableSize(ihdr.width, ihdr.height))
        return false;
    static const uint32_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4}; // by colour type
    header = {Format::Png, ihdr.width, ihdr.height,
              uint32_t(ihdr.bit_depth) * (ihdr.color_type <= 6 ? kChannels[ihdr.color_type] : 0)};
    return true;
}

void DecodePng(const StreamSpan& span, const PixelSink& sink)
{
    SpngContext ctx = Open(span);
    spng_ihdr ihdr{};
    if (!ctx || spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.width != sink.Width() || ihdr.height != sink.Height()) {
        sink.ClearRowsFrom(0);
        return;
    }
    const size_t rowBytes = size_t(sink.Width()) * 4;
    if (ihdr.interlace_method != 0) {
        // Interlaced rows arrive pass by pass: the whole image is decoded first.
        std::unique_ptr<uint8_t[]> image(new uint8_t[rowBytes * sink.Height()]);
        if (spng_decode_image(ctx.get(), image.get(), rowBytes * sink.Height(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
            sink.ClearRowsFrom(0);
            return;
        }
        for (uint32_t y = 0; y < sink.Height(); ++y)
            sink.WriteRow(y, image.get() + y * rowBytes, Channels::RGBA);
        return;
    }
    // Row by row, straight into the destination when it takes 32-bit pixels.
    if (spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0) {
        sink.ClearRowsFrom(0);
        return;
    }
    std::unique_ptr<uint8_t[]> row(sink.InPlaceRow(0) ? nullptr : new uint8_t[rowBytes]);
    uint32_t y = 0;
    for (; y < sink.Height(); ++y) {
        uint8_t* out = row ? row.get() : sink.InPlaceRow(y);
        const int result = spng_decode_row(ctx.get(), out, rowBytes);
        if (result != 0 && result != SPNG_EOI)
            break;
        if (row)
            sink.WriteRow(y, out, Channels::RGBA);
        else
            sink.FinishInPlaceRow(y, Channels::RGBA);
        if (result == SPNG_EOI) {
            ++y;
            break;
        }
    }
    sink.ClearRowsFrom(y);
}

} // namespace VEL::image
