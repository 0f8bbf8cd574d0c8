// One 640x480 frame written into a texture-pitched buffer per iteration: each conversion pair of
// the video renderer, and a plain memcpy of the 32-bit rows as the floor. The goal is at most
// 0.12 ms per frame for the RGB32 -> 32-bit path the decoders feed.
#include "VideoFrameConversion.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kWidth = 640, kHeight = 480;
constexpr int32_t kPitch = 1024 * 4; // the power-of-two texture's row

void ConvertFrame(benchmark::State& state)
{
    const auto source = static_cast<int32_t>(state.range(0));
    const auto texture = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> frame(VEL::VideoSourceStride(source, kWidth) * kHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint32_t> palette(256);
    for (uint32_t i = 0; i < 256; ++i)
        palette[i] = i * 0x010101u;
    std::vector<uint8_t> bits(size_t(kPitch) * kHeight);
    for (auto _ : state) {
        VEL::ConvertVideoFrame(source, texture, frame.data(), kWidth, kHeight, true, palette.data(), bits.data(), kPitch);
        benchmark::DoNotOptimize(bits.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(ConvertFrame)
    ->ArgNames({"source", "texture"})
    ->Args({VEL::kVideoFormat32, VEL::kVideoFormat32})
    ->Args({VEL::kVideoFormat32, VEL::kVideoFormat16})
    ->Args({VEL::kVideoFormat24, VEL::kVideoFormat32})
    ->Args({VEL::kVideoFormat24, VEL::kVideoFormat16})
    ->Args({VEL::kVideoFormat8, VEL::kVideoFormat32})
    ->Args({VEL::kVideoFormat8, VEL::kVideoFormat16})
    ->Unit(benchmark::kMicrosecond);

void PlainRowCopy(benchmark::State& state)
{
    std::vector<uint8_t> frame(size_t(kWidth) * 4 * kHeight, 3);
    std::vector<uint8_t> bits(size_t(kPitch) * kHeight);
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y)
            std::memcpy(bits.data() + size_t(kPitch) * y, frame.data() + size_t(kWidth) * 4 * y, size_t(kWidth) * 4);
        benchmark::DoNotOptimize(bits.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(PlainRowCopy)->Unit(benchmark::kMicrosecond);

} // namespace
