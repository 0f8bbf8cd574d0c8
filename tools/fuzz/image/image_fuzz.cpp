// libFuzzer target: arbitrary bytes through Open and Decode of the image plug-in's decoder, into
// both destination formats, with the destination allocated exactly from GetWidth x GetHeight so
// that the address sanitizer sees any write outside it; a second Decode must give the same
// pixels (every pixel is written, none left from before).
#include "ImageDecoder.h"
#include "MemoryStream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Larger images only repeat the same row loops; sizes up to the cap are checked in Open, which
// runs for every input.
constexpr uint64_t kMaxPixels = uint64_t(1) << 18;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* stream = veltest::MemoryStream::Create(std::vector<uint8_t>(data, data + size));
    auto* decoder = new VEL::CImageGraphicsPlugin();
    if (decoder->Open(stream)) {
        const int32_t width = decoder->GetWidth();
        const int32_t height = decoder->GetHeight();
        if (width <= 0 || height <= 0)
            __builtin_trap(); // an open image has a size a host can allocate
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        if (pixels <= kMaxPixels)
            for (uint32_t format : {0u, 2u}) {
                const uint32_t bytesPerPixel = format == 0 ? 4 : 2;
                const size_t bytes = size_t(pixels * bytesPerPixel);
                const int32_t pitch = width * int32_t(bytesPerPixel);
                const std::unique_ptr<uint8_t[]> first(new uint8_t[bytes]);
                const std::unique_ptr<uint8_t[]> second(new uint8_t[bytes]);
                std::memset(first.get(), 0xA5, bytes);
                std::memset(second.get(), 0x5A, bytes);
                decoder->Decode(first.get(), pitch, format);
                decoder->Decode(second.get(), pitch, format);
                if (std::memcmp(first.get(), second.get(), bytes) != 0)
                    __builtin_trap();
            }
        decoder->Close();
    }
    decoder->Release();
    stream->Release();
    return 0;
}
