// ImageTestSupport.h - what the image plug-in tests share: the plug-in library loaded once, a
// decode through the standard library's graphics loader with a plug-in instance, the sample
// picture the fixtures are made from and a tolerant pixel comparison.
#pragma once

#include "BmpTestSupport.h"
#include "EngineLibrary.h"
#include "ImageMagick.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imagetest {

const veltest::EngineLibrary& ImagePluginLibrary();

// A new decoder instance of the image plug-in library (count 1), or null with a test failure.
VEL::IGraphicsPlugin* NewInstance();

// What a host sees: the loader's Open result, the geometry it reports and, when open, the
// pixels decoded into a guarded destination of that size (guards checked).
struct LoaderResult {
    bool opened = false;
    int32_t width = 0, height = 0, bitCount = 0;
    bool guardsIntact = true;
    std::optional<bmptest::GuardedImage> image;
};
LoaderResult DecodeThroughLoader(const std::vector<uint8_t>& file, uint32_t format);

// The source picture: width x height with a colour gradient, a noise band and alpha 0, 255 and
// partial values in stripes; colours <= 0 keeps every colour, otherwise the pixels use that many
// colours with alpha 0 or 255 only (for palette formats).
std::vector<uint32_t> SamplePicture(int32_t width, int32_t height, int colours, bool withAlpha);

// "" when every pixel matches within `tolerance` per 8-bit channel (in format 2 the 4-bit
// channels within (tolerance + 15) / 16), else the first difference. Where the expected alpha
// is 0 only the alpha is compared.
std::string CompareWithin(const bmptest::GuardedImage& image, const std::vector<uint32_t>& argb, uint32_t format,
                          int tolerance);

} // namespace imagetest
