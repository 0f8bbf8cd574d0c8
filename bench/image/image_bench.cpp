// Decoding a 1024 x 1024 PNG (8-bit RGBA) and JPEG (4:2:0, quality 90) into a buffer shaped like
// a locked 32-bit texture (pitch 4096 bytes), through the image plug-in library as a host uses it
// (dlopen, instances over a host memory stream), beside SDL_image loading the same bytes and
// converting them to ARGB8888. The Candidate benchmarks drive the libraries the plug-in could be
// built on directly on the same files: the figures the choice of libspng and libjpeg-turbo
// rests on.
#include "EngineLibrary.h"
#include "MemoryStream.h"

#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cstdio>
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Builds one synthetic picture and encodes it once to PNG with libspng and to JPEG with libjpeg.
// File() caches both and every benchmark reuses them. Each benchmark then decodes the same bytes
// into a kSize-row buffer with a kPitch stride: through the plug-in library, through SDL_image
// plus a format conversion, or through libspng, libpng, libjpeg-turbo or libavcodec with
// libswscale directly. Report labels each run and adds a pixel-rate counter, so the paths can be
// compared per pixel.
constexpr int kSize = 1024;
// 1024 pixels at 4 bytes each is a 4096-byte row.
constexpr int kPitch = kSize * 4;

// A picture with the statistics of real art: smooth gradients, a soft noise texture, hard edges.
std::vector<uint8_t> Picture(int channels)
{
    std::vector<uint8_t> p;
    p.reserve(size_t(kSize) * kSize * channels);
    // The fixed seed makes every run produce the same picture, so encoded sizes and timings stay
    // comparable.
    uint32_t noise = 12345;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // A linear congruential step per pixel.
            noise = noise * 1664525u + 1013904223u;
            const int n = int(noise >> 29); // 0..7
            // Cells are 128 pixels square, and a cell is a flat box when the sum of its cell
            // coordinates is a multiple of 3, for example cells (0,0) and (1,2).
            const bool box = ((x / 128) + (y / 128)) % 3 == 0;
            // Outside boxes, alpha is 0 only where x/4 equals y/4, a transparent diagonal; boxes
            // are opaque. Values above 255 wrap when narrowed to uint8_t.
            const uint8_t rgba[4] = {uint8_t(box ? 200 : x / 4 + n), uint8_t(box ? 40 : y / 4 + n), uint8_t((x + y) / 8 + n),
                                     uint8_t(box ? 255 : (x / 4) ^ (y / 4) ? 255 : 0)};
            // With 3 channels the alpha byte is dropped, giving the RGB input the JPEG encoder
            // takes.
            p.insert(p.end(), rgba, rgba + channels);
        }
    return p;
}

std::vector<uint8_t> EncodePng()
{
    const std::vector<uint8_t> rgba = Picture(4);
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    // 8 bits per channel, RGBA, no interlace.
    spng_ihdr ihdr{uint32_t(kSize), uint32_t(kSize), 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    std::vector<uint8_t> out;
    // If encoding fails, the returned vector is empty.
    if (spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        size_t size = 0;
        int error = 0;
        // The encoded buffer belongs to the caller and is freed with free once copied.
        auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
        out.assign(buffer, buffer + size);
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return out;
}

std::vector<uint8_t> EncodeJpeg()
{
    const std::vector<uint8_t> rgb = Picture(3);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kSize;
    cinfo.image_height = kSize;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Set after in_color_space, because jpeg_set_defaults chooses its settings from the input
    // colour space.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Each RGB row is kSize * 3 bytes long.
        JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t(cinfo.next_scanline) * kSize * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

const std::vector<uint8_t>& File(int which)
{
    // Built on the first call only, and shared by every benchmark; index 0 is the PNG and 1 is the
    // JPEG.
    static const std::vector<uint8_t> files[2] = {EncodePng(), EncodeJpeg()};
    return files[which];
}

const char* kNames[2] = {"png", "jpeg"};

void Report(benchmark::State& state, int which)
{
    state.SetLabel(kNames[which]);
    // Each iteration counts 1,048,576 pixels; for example, 100 iterations in one second report
    // about 104.9 Mpixel/s.
    state.counters["Mpixel/s"] = benchmark::Counter(double(state.iterations()) * kSize * kSize / 1e6, benchmark::Counter::kIsRate);
}

void BM_Plugin(benchmark::State& state)
{
    const int which = int(state.range(0));
    const auto format = uint32_t(state.range(1));
    // Static, so the library is loaded once for all four argument combinations.
    static const veltest::EngineLibrary library("ImageGraphicsPlugin");
    auto create = library.Export<VEL::PFN_CreatePluginInstance>("CreatePluginInstance");
    if (!create) {
        state.SkipWithError(library.Error().c_str());
        return;
    }
    veltest::MemoryStream* stream = veltest::MemoryStream::Create(File(which));
    std::vector<uint8_t> texture(size_t(kPitch) * kSize); // the pitch of a 32-bit texture
    for (auto _ : state) {
        VEL::IGraphicsPlugin* decoder = create(nullptr);
        if (!decoder->Open(stream)) {
            state.SkipWithError("Open failed");
            decoder->Release();
            break;
        }
        // Format 0 writes rows 4096 bytes apart; otherwise rows are kSize * 2 = 2048 bytes apart,
        // which still fits the buffer.
        decoder->Decode(texture.data(), format == 0 ? kPitch : kSize * 2, format);
        decoder->Release();
        benchmark::DoNotOptimize(texture.data());
        benchmark::ClobberMemory();
    }
    stream->Release();
    Report(state, which);
}

// The peer: what a game on SDL does to get the same pixels as ARGB8888.
void BM_SdlImageLoadAndConvert(benchmark::State& state)
{
    const int which = int(state.range(0));
    // IMG_Init runs once; both PNG and JPEG flags must come back, or the run is skipped.
    static const int initialised = IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
    if ((initialised & (IMG_INIT_PNG | IMG_INIT_JPG)) != (IMG_INIT_PNG | IMG_INIT_JPG)) {
        state.SkipWithError(IMG_GetError());
        return;
    }
    const auto& file = File(which);
    for (auto _ : state) {
        // Passing 1 makes IMG_Load_RW close the memory RWops itself.
        SDL_Surface* loaded = IMG_Load_RW(SDL_RWFromConstMem(file.data(), int(file.size())), 1);
        if (!loaded) {
            state.SkipWithError(IMG_GetError());
            break;
        }
        SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
        benchmark::DoNotOptimize(converted->pixels);
        SDL_FreeSurface(converted);
        SDL_FreeSurface(loaded);
    }
    Report(state, which);
}

// ---- Candidates, straight into a texture-shaped buffer in 0xAARRGGBB (bytes B, G, R, A).

void BM_CandidateSpng(benchmark::State& state)
{
    const auto& file = File(0);
    std::vector<uint8_t> texture(size_t(kPitch) * kSize);
    for (auto _ : state) {
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, file.data(), file.size());
        // The output is exactly RGBA8 at 4096 bytes per row, so it fills the buffer with no
        // padding.
        spng_decode_image(ctx, texture.data(), texture.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        spng_ctx_free(ctx);
        for (size_t i = 0; i < texture.size(); i += 4)
            std::swap(texture[i], texture[i + 2]); // RGBA -> BGRA, as the plug-in does per row
        benchmark::DoNotOptimize(texture.data());
    }
    Report(state, 0);
}

void BM_CandidateLibpng(benchmark::State& state)
{
    const auto& file = File(0);
    std::vector<uint8_t> texture(size_t(kPitch) * kSize);
    for (auto _ : state) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // The output format must be set between begin_read and finish_read; finish_read then
        // writes BGRA rows kPitch apart.
        image.format = PNG_FORMAT_BGRA;
        png_image_finish_read(&image, nullptr, texture.data(), kPitch, nullptr);
        png_image_free(&image);
        benchmark::DoNotOptimize(texture.data());
    }
    Report(state, 0);
}

void BM_CandidateLibjpegTurbo(benchmark::State& state)
{
    const auto& file = File(1);
    std::vector<uint8_t> texture(size_t(kPitch) * kSize);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr error;
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, file.data(), file.size());
        jpeg_read_header(&cinfo, TRUE);
        // The libjpeg-turbo extension writes B, G, R, A per pixel, so no byte swap is needed
        // afterwards.
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = texture.data() + size_t(cinfo.output_scanline) * kPitch;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(texture.data());
    }
    Report(state, 1);
}

// libavcodec's PNG or MJPEG decoder and libswscale to BGRA.
void BM_CandidateLibav(benchmark::State& state)
{
    const int which = int(state.range(0));
    const auto& file = File(which);
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(which == 0 ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
    std::vector<uint8_t> texture(size_t(kPitch) * kSize);
    AVPacket* packet = av_packet_alloc();
    // The packet is built once outside the loop; each iteration sends the same bytes to a new
    // decoder context.
    av_new_packet(packet, int(file.size()));
    std::memcpy(packet->data, file.data(), file.size());
    AVFrame* frame = av_frame_alloc();
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        // One thread keeps the decode on the calling thread.
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        avcodec_send_packet(context, packet);
        // If no frame comes straight back, sending a null packet drains the decoder so a buffered
        // frame can be collected.
        if (avcodec_receive_frame(context, frame) < 0) {
            avcodec_send_packet(context, nullptr);
            if (avcodec_receive_frame(context, frame) < 0) {
                state.SkipWithError("libavcodec gave no frame");
                avcodec_free_context(&context);
                break;
            }
        }
        // Same size in and out, so libswscale only converts from the decoder's pixel format to
        // BGRA.
        SwsContext* scale = sws_getContext(kSize, kSize, AVPixelFormat(frame->format), kSize, kSize, AV_PIX_FMT_BGRA,
                                           SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {texture.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {kPitch, 0, 0, 0};
        sws_scale(scale, frame->data, frame->linesize, 0, kSize, planes, strides);
        sws_freeContext(scale);
        // Unref lets the same AVFrame take the next iteration's picture.
        av_frame_unref(frame);
        avcodec_free_context(&context);
        benchmark::DoNotOptimize(texture.data());
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    Report(state, which);
}

} // namespace

// The product gives four runs: each file with format 0 and with format 2.
BENCHMARK(BM_Plugin)->ArgNames({"file", "format"})->ArgsProduct({{0, 1}, {0, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdlImageLoadAndConvert)->ArgNames({"file"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateSpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateLibjpegTurbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CandidateLibav)->ArgNames({"file"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
