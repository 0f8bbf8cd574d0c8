/*
 * Shared helpers for the image plug-in tests: one shared handle on the plug-in library, plug-in
 * instances made through its CreatePluginInstance export, a host-style decode through the standard
 * library's graphics loader into a guarded image, a synthetic ARGB picture and a tolerant
 * per-channel comparison. DecodeThroughLoader relies on NewInstance, which relies on
 * ImagePluginLibrary. Tests encode pixels from SamplePicture, and CompareWithin checks a decoded
 * image against pixels of the same row-major layout.
 */
#include "ImageTestSupport.h"

#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace imagetest {

const veltest::EngineLibrary& ImagePluginLibrary()
{
    // A function-local static is constructed once, on the first call, and every later caller gets
    // the same object until the program ends.
    static const veltest::EngineLibrary library("ImageGraphicsPlugin");
    return library;
}

VEL::IGraphicsPlugin* NewInstance()
{
    auto create = ImagePluginLibrary().Export<VEL::PFN_CreatePluginInstance>("CreatePluginInstance");
    // This records a non-fatal failure together with the library's error text, then falls through
    // to return null, so callers must still check the pointer.
    EXPECT_TRUE(create) << ImagePluginLibrary().Error();
    if (!create)
        return nullptr;
    VEL::IGraphicsPlugin* plugin = nullptr;
    // The instance comes back through the out parameter; the function's return value is not used
    // here.
    create(&plugin);
    return plugin;
}

LoaderResult DecodeThroughLoader(const std::vector<uint8_t>& file, uint32_t format)
{
    LoaderResult result;
    veltest::Ref<VEL::IVELStd> root(bmptest::StdLibrary().CreateRoot<VEL::IVELStd>());
    EXPECT_TRUE(root);
    veltest::Ref<VEL::IGraphicsPlugin> plugin(NewInstance());
    // A missing root or plugin gives a default result, with opened false and zero geometry.
    if (!root || !plugin)
        return result;
    veltest::Ref<VEL::IStdGraphicsLoader> loader(
        static_cast<VEL::IStdGraphicsLoader*>(root->CreateInterface(&VEL::IID_IStdGraphicsLoader)));
    veltest::Ref<veltest::MemoryStream> stream(veltest::MemoryStream::Create(file));
    result.opened = loader->Open(stream.get(), plugin.get());
    // Geometry is read even when Open failed, so a refused file's reported size is captured as
    // well.
    result.width = loader->GetWidth();
    result.height = loader->GetHeight();
    result.bitCount = loader->GetBitCount();
    if (result.opened) {
        result.image.emplace(result.width, result.height, format, 12);
        loader->Decode(result.image->Origin(), result.image->Pitch(), format);
        // The guards are checked right after Decode and before Close, so any write outside the
        // reported area shows up here.
        result.guardsIntact = result.image->GuardsIntact();
        loader->Close();
    }
    return result;
}

std::vector<uint32_t> SamplePicture(int32_t width, int32_t height, int colours, bool withAlpha)
{
    std::vector<uint32_t> argb;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t rgb, alpha = 0xFF;
            if (colours > 0) {
                // Pixels cycle through the palette every three columns and every five rows; for
                // example, x 7, y 2 and 40 colours gives (2 + 10) % 40 = 12.
                const uint32_t index = uint32_t(x / 3 + y * 5) % uint32_t(colours);
                rgb = bmptest::Hash(index, 3, 9) & 0xFFFFFF;
                // Every seventh palette index (0, 7, 14, and so on) is fully transparent, so
                // palette formats see only alpha 0 or 255.
                if (withAlpha && index % 7 == 0)
                    alpha = 0;
            } else {
                // Red rises across x, green down y, and blue is (x + y) * 37 mod 256. The
                // conditional divisor avoids a division by zero when the size is 1; with width 37,
                // x 36 gives 36 * 255 / 36 = 255.
                rgb = uint32_t(x * 255 / (width - 1 ? width - 1 : 1)) << 16 | uint32_t(y * 255 / (height - 1 ? height - 1 : 1)) << 8 |
                      ((x + y) * 37 & 0xFF);
                // Only three rows are replaced with noise; for height 23 these are rows 12, 13 and
                // 14.
                if (y > height / 2 && y < height / 2 + 4)
                    rgb = bmptest::Hash(uint32_t(x), uint32_t(y), 5) & 0xFFFFFF;
                if (withAlpha)
                    alpha = x % 5 == 0 ? 0 : x % 5 == 1 ? 0x80 : x % 5 == 2 ? 0x33 : 0xFF;
            }
            argb.push_back(alpha << 24 | rgb);
        }
    return argb;
}

std::string CompareWithin(const bmptest::GuardedImage& image, const std::vector<uint32_t>& argb, uint32_t format,
                          int tolerance)
{
    const int bits = format == 2 ? 4 : 8;
    // Format 2 compares 4-bit channels, so the tolerance is scaled and rounded up; for example, 2
    // becomes (2 + 15) / 16 = 1, and 0 stays 0.
    const int limit = format == 2 ? (tolerance + 15) / 16 : tolerance;
    const int width = image.Width();
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < width; ++x) {
            // argb must hold at least Width() * Height() entries in row-major order.
            const uint32_t want32 = argb[size_t(y) * width + x];
            const uint32_t want = format == 2 ? bmptest::To4444(want32) : want32;
            const uint32_t got = image.Pixel(x, y);
            // Under alpha 0 the colour is the file's or the reader's choice (GIF's transparent
            // palette entry, a writer that clears it): only the alpha counts.
            const int firstChannel = (want32 >> 24) == 0 ? 3 : 0;
            // Channel c sits at bit c * bits, so c = 3 is alpha in both formats.
            for (int c = firstChannel; c < 4; ++c) {
                const int g = int(got >> (c * bits)) & ((1 << bits) - 1);
                const int w = int(want >> (c * bits)) & ((1 << bits) - 1);
                // The first channel out of range ends the whole comparison, so only one difference
                // is ever reported.
                if (std::abs(g - w) > limit) {
                    std::ostringstream s;
                    s << "pixel (" << x << ", " << y << "): got 0x" << std::hex << got << ", want 0x" << want;
                    return s.str();
                }
            }
        }
    // An empty string means every pixel passed.
    return {};
}

} // namespace imagetest
