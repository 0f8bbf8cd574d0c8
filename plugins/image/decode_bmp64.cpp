// decode_bmp64.cpp - 64-bit BMP files, which no decoding library we use reads: four signed
// 16-bit channels (blue, green, red, alpha) in 2.13 fixed point, linear light, as Windows' own
// imaging writes them. Colours are clamped to [0, 1] and encoded with the sRGB curve, alpha is
// taken linearly; rows are bottom-up unless the height is negative.
#include "ImageFormats.h"
#include "LittleEndian.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace VEL::image {

namespace {

constexpr int kOne = 1 << 13; // 1.0 in 2.13 fixed point

uint8_t ToByte(int32_t value, bool srgbCurve)
{
    static const auto curve = [] {
        std::array<uint8_t, kOne + 1> table{};
        for (int i = 0; i <= kOne; ++i) {
            const double linear = double(i) / kOne;
            const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            table[size_t(i)] = uint8_t(std::lround(encoded * 255));
        }
        return table;
    }();
    const int clamped = value < 0 ? 0 : value > kOne ? kOne : value;
    return srgbCurve ? curve[size_t(clamped)] : uint8_t((clamped * 255 + kOne / 2) / kOne);
}

} // namespace

void DecodeBmp64(const StreamSpan& span, const PixelSink& sink)
{
    const std::vector<uint8_t> file = ReadAll(span);
    if (file.size() < 30) {
        sink.ClearRowsFrom(0);
        return;
    }
    const uint64_t pixelOffset = LE32(&file[10]);
    const bool topDown = int32_t(LE32(&file[22])) < 0;
    const uint64_t rowBytes = uint64_t(sink.Width()) * 8;
    const std::unique_ptr<uint8_t[]> row(new uint8_t[size_t(sink.Width()) * 4]);
    for (uint32_t k = 0; k < sink.Height(); ++k) {
        const uint32_t y = topDown ? k : sink.Height() - 1 - k;
        const uint64_t at = pixelOffset + rowBytes * k;
        if (at + rowBytes > file.size()) {
            // A short file: the rows it lacks are transparent black.
            std::fill_n(row.get(), size_t(sink.Width()) * 4, uint8_t{0});
            sink.WriteRow(y, row.get(), Channels::BGRA);
            continue;
        }
        const uint8_t* in = &file[size_t(at)];
        for (uint32_t x = 0; x < sink.Width(); ++x, in += 8) {
            uint8_t* out = row.get() + 4 * size_t(x);
            for (int c = 0; c < 4; ++c)
                out[c] = ToByte(int16_t(LE16(in + 2 * c)), c < 3);
        }
        sink.WriteRow(y, row.get(), Channels::BGRA);
    }
}

} // namespace VEL::image
