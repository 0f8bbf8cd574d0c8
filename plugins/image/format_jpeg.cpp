// format_jpeg.cpp - JPEG through libjpeg-turbo: baseline and progressive, grayscale, YCbCr and
// CMYK/YCCK (Adobe's inverted CMYK included), read straight from the stream.
//
// libjpeg reports fatal errors through a callback that must not return; it jumps back to the
// setjmp in the calling function, so the functions that set one keep no objects with
// destructors alive across it.
#include "ImageFormats.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t first
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace VEL::image {

namespace {

constexpr size_t kChunk = 16384;
// Progressive files can hold any number of scans, each a pass over the whole image; a hostile
// file with thousands of tiny scans would take minutes. Real encoders write about ten.
constexpr int kMaxScans = 256;

struct StreamSource {
    jpeg_source_mgr manager; // first: libjpeg hands back this pointer
    IDataStream* stream;
    JOCTET buffer[kChunk];
};

struct ErrorHandler {
    jpeg_error_mgr manager; // first, as above
    std::jmp_buf jump;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
    size_t got = ReadBytes(source->stream, source->buffer, kChunk);
    if (got == 0) {
        // End of data: an end-of-image marker lets libjpeg finish with what it has (the
        // missing part of the image comes out grey, as libjpeg's own readers do).
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        got = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long count)
{
    auto* source = reinterpret_cast<StreamSource*>(cinfo->src);
    while (count > 0) {
        if (source->manager.bytes_in_buffer == 0)
            FillInputBuffer(cinfo);
        const size_t step = size_t(count) < source->manager.bytes_in_buffer ? size_t(count) : source->manager.bytes_in_buffer;
        source->manager.next_input_byte += step;
        source->manager.bytes_in_buffer -= step;
        count -= long(step);
    }
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorHandler*>(cinfo->err)->jump, 1);
}

void OutputMessage(j_common_ptr) {} // nothing is printed

void ProgressMonitor(j_common_ptr cinfo)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompress->input_scan_number > kMaxScans)
        ErrorExit(cinfo);
}

// A decompressor on the stream at the span's start, with our error, source and progress
// handlers. Returned as one block so it can be set up and torn down around setjmp.
struct Session {
    jpeg_decompress_struct cinfo;
    ErrorHandler error;
    StreamSource source;
    jpeg_progress_mgr progress;
};

void Begin(Session& s, const StreamSpan& span)
{
    s.cinfo.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = ErrorExit;
    s.error.manager.output_message = OutputMessage;
    jpeg_create_decompress(&s.cinfo);
    span.stream->Seek(int32_t(span.start), 0);
    s.source.stream = span.stream;
    s.source.manager.init_source = InitSource;
    s.source.manager.fill_input_buffer = FillInputBuffer;
    s.source.manager.skip_input_data = SkipInputData;
    s.source.manager.resync_to_restart = jpeg_resync_to_restart;
    s.source.manager.term_source = TermSource;
    s.source.manager.bytes_in_buffer = 0;
    s.source.manager.next_input_byte = nullptr;
    s.cinfo.src = &s.source.manager;
    s.progress.progress_monitor = ProgressMonitor;
    s.cinfo.progress = &s.progress;
    // Working memory is bounded by what the largest accepted image needs (a progressive image
    // keeps all its coefficients: 2 bytes a sample, up to 4 samples a pixel).
    s.cinfo.mem->max_memory_to_use = long(kMaxPixels * 8 + (64 << 20));
}

// Header only; false when libjpeg rejects it.
bool ReadHeader(Session& s, const StreamSpan& span)
{
    Begin(s, span);
    if (setjmp(s.error.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        return false;
    }
    jpeg_read_header(&s.cinfo, TRUE);
    return true;
}

// CMYK as libjpeg delivers it (inverted by Adobe's writers, which is all there is in practice:
// the components are then 255 - ink, so R = C' K' / 255) into BGRA.
void CmykToBgra(const uint8_t* cmyk, uint8_t* bgra, uint32_t width, bool inverted)
{
    for (uint32_t x = 0; x < width; ++x, cmyk += 4, bgra += 4) {
        uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgra[0] = uint8_t((y * k + 127) / 255);
        bgra[1] = uint8_t((m * k + 127) / 255);
        bgra[2] = uint8_t((c * k + 127) / 255);
        bgra[3] = 0xFF;
    }
}

// The decoding steps between setjmp and the end; returns the rows finished.
uint32_t DecodeRows(Session& s, const PixelSink& sink, uint8_t* rowBuffer, volatile uint32_t& done)
{
    const bool cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
    s.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&s.cinfo);
    if (s.cinfo.output_width != sink.Width() || s.cinfo.output_height != sink.Height())
        return done;
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        const uint32_t y = s.cinfo.output_scanline;
        uint8_t* direct = cmyk ? nullptr : sink.InPlaceRow(y);
        JSAMPROW row = direct ? direct : rowBuffer;
        if (jpeg_read_scanlines(&s.cinfo, &row, 1) != 1)
            break;
        if (cmyk) {
            CmykToBgra(rowBuffer, rowBuffer, sink.Width(), s.cinfo.saw_Adobe_marker);
            sink.WriteRow(y, rowBuffer, Channels::BGRA);
        } else if (!direct) {
            sink.WriteRow(y, rowBuffer, Channels::BGRA);
        }
        done = y + 1;
    }
    jpeg_finish_decompress(&s.cinfo);
    return done;
}

uint32_t DecodeWithSession(Session& s, const StreamSpan& span, const PixelSink& sink, uint8_t* rowBuffer)
{
    volatile uint32_t done = 0;
    Begin(s, span);
    if (setjmp(s.error.jump)) {
        jpeg_destroy_decompress(&s.cinfo);
        return done;
    }
    jpeg_read_header(&s.cinfo, TRUE);
    DecodeRows(s, sink, rowBuffer, done);
    jpeg_destroy_decompress(&s.cinfo);
    return done;
}

} // namespace

bool ProbeJpeg(const StreamSpan& span, Header& header)
{
    const std::vector<uint8_t> head = ReadPrefix(span, 3);
    if (head.size() < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)
        return false;
    const std::unique_ptr<Session> s(new Session());
    if (!ReadHeader(*s, span))
        return false;
    const jpeg_decompress_struct& c = s->cinfo;
    const bool ok = AcceptableSize(c.image_width, c.image_height) && c.num_components >= 1 && c.num_components <= 4;
    header = {Format::Jpeg, c.image_width, c.image_height, uint32_t(c.num_components) * 8};
    jpeg_destroy_decompress(&s->cinfo);
    return ok;
}

void DecodeJpeg(const StreamSpan& span, const PixelSink& sink)
{
    const std::unique_ptr<Session> s(new Session());
    const std::unique_ptr<uint8_t[]> rowBuffer(new uint8_t[size_t(sink.Width()) * 4]);
    const uint32_t done = DecodeWithSession(*s, span, sink, rowBuffer.get());
    sink.ClearRowsFrom(done);
}

} // namespace VEL::image
