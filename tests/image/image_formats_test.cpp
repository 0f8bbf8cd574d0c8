// Every format and variant through the standard library's graphics loader with a plug-in
// instance, as a host decodes into a locked texture: files written by ImageMagick from one
// source picture, compared pixel by pixel with ImageMagick's own reading of the same file, in
// both engine formats.
#include "ImageTestSupport.h"

#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct Variant {
    const char* name;
    int colours;      // 0: every colour of the source; n: a palette source of n colours
    bool alpha;       // source with transparency
    std::vector<std::string> options;
    const char* output;
    const char* suffix;   // how ImageMagick recognises the file when reading it back
    uint32_t bitCount;    // what GetBitCount reports
    int tolerance = 0;    // per 8-bit channel, where two conversions may round differently
};

const std::vector<Variant>& Variants()
{
    static const std::vector<Variant> variants = {
        // PNG: colour types 0, 2, 3, 4, 6 at 1 to 16 bits, interlaced, tRNS.
        {"PNG RGBA", 0, true, {}, "PNG32:x.png", ".png", 32},
        {"PNG RGB", 0, false, {}, "PNG24:x.png", ".png", 24},
        {"PNG RGB 16-bit", 0, false, {}, "PNG48:x.png", ".png", 48},
        {"PNG RGBA 16-bit", 0, true, {}, "PNG64:x.png", ".png", 64},
        {"PNG palette with tRNS", 40, true, {}, "PNG8:x.png", ".png", 8},
        {"PNG grey", 0, false, {"-colorspace", "Gray"}, "PNG:x.png", ".png", 8},
        {"PNG grey 2-bit", 4, false, {"-colorspace", "Gray", "-define", "png:bit-depth=2", "-define", "png:color-type=0"}, "PNG:x.png", ".png", 2},
        {"PNG grey with alpha", 0, true, {"-colorspace", "Gray", "-define", "png:color-type=4"}, "PNG:x.png", ".png", 16},
        {"PNG interlaced", 0, true, {"-interlace", "PNG"}, "PNG32:x.png", ".png", 32},
        // JPEG: baseline, progressive, grey, CMYK (Adobe's inverted form, as ImageMagick writes).
        {"JPEG baseline", 0, false, {"-quality", "90"}, "JPG:x.jpg", ".jpg", 24},
        {"JPEG progressive", 0, false, {"-quality", "85", "-interlace", "JPEG"}, "JPG:x.jpg", ".jpg", 24},
        {"JPEG 4:2:0", 0, false, {"-quality", "75", "-sampling-factor", "2x2"}, "JPG:x.jpg", ".jpg", 24},
        {"JPEG grey", 0, false, {"-colorspace", "Gray"}, "JPG:x.jpg", ".jpg", 8},
        {"JPEG CMYK", 0, false, {"-colorspace", "CMYK"}, "JPG:x.jpg", ".jpg", 32, 2},
        // BMP: the variants beyond the built-in decoder's.
        {"BMP 24-bit", 0, false, {}, "BMP3:x.bmp", ".bmp", 24},
        {"BMP 32-bit with alpha", 0, true, {}, "BMP:x.bmp", ".bmp", 32},
        {"BMP 8-bit RLE", 40, false, {"-type", "Palette", "-compress", "RLE"}, "BMP3:x.bmp", ".bmp", 8},
        {"BMP 4-bit, 124-byte header", 16, false, {"-type", "Palette", "-compress", "None"}, "BMP:x.bmp", ".bmp", 4},
        {"BMP 16-bit bit fields", 0, false, {"-define", "bmp:subtype=RGB565"}, "BMP:x.bmp", ".bmp", 16, 8},
        {"BMP OS/2", 0, false, {}, "BMP2:x.bmp", ".bmp", 24},
        {"BMP OS/2 palette", 40, false, {"-type", "Palette"}, "BMP2:x.bmp", ".bmp", 8},
        // TGA: true colour, run-length, colour-mapped, grey. Written top row first: ImageMagick
        // writes bottom-left files with their rows in top-down order (and reads them back so);
        // bottom-up rows are checked on a file made by hand below.
        {"TGA 32-bit", 0, true, {"-orient", "TopLeft", "-compress", "None"}, "TGA:x.tga", ".tga", 32},
        {"TGA 24-bit RLE", 0, false, {"-orient", "TopLeft", "-compress", "RLE"}, "TGA:x.tga", ".tga", 24},
        {"TGA colour-mapped", 40, false, {"-orient", "TopLeft", "-type", "Palette", "-compress", "None"}, "TGA:x.tga", ".tga", 8},
        {"TGA grey RLE", 0, false, {"-orient", "TopLeft", "-colorspace", "Gray", "-compress", "RLE"}, "TGA:x.tga", ".tga", 8},
        // GIF: transparency; of an animation, the first frame.
        {"GIF", 40, true, {}, "GIF:x.gif", ".gif", 8},
        {"GIF interlaced", 40, false, {"-interlace", "GIF"}, "GIF:x.gif", ".gif", 8},
        {"GIF animation", 40, false, {"(", "+clone", "-negate", ")", "-loop", "0"}, "GIF:x.gif", ".gif", 8},
        // WebP: lossless with alpha, lossy, lossy with alpha.
        {"WebP lossless", 0, true, {"-define", "webp:lossless=true"}, "WEBP:x.webp", ".webp", 32},
        {"WebP lossy", 0, false, {"-quality", "80"}, "WEBP:x.webp", ".webp", 24},
        {"WebP lossy with alpha", 0, true, {"-quality", "80"}, "WEBP:x.webp", ".webp", 32},
    };
    return variants;
}

class ImageFormat : public ::testing::TestWithParam<size_t> {};

TEST_P(ImageFormat, DecodesThroughTheLoaderAsImageMagickReadsIt)
{
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    const Variant& v = Variants()[GetParam()];
    // Odd sizes: no row is a multiple of any vector width.
    const int32_t w = 37, h = 23;
    std::vector<std::string> options = v.options;
    if (!v.alpha)
        options.insert(options.begin(), {"-alpha", "off"}); // the source file always has an alpha channel
    const auto file = veltest::ConvertWithImageMagick(veltest::MakePam(w, h, imagetest::SamplePicture(w, h, v.colours, v.alpha)),
                                                      options, v.output);
    ASSERT_TRUE(file) << "ImageMagick could not write " << v.name;
    const auto reference = veltest::DecodeWithImageMagick(*file, v.suffix);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width, w);
    ASSERT_EQ(reference->height, h);
    for (uint32_t format : {0u, 2u}) {
        SCOPED_TRACE(std::string(v.name) + ", format " + std::to_string(format));
        const auto result = imagetest::DecodeThroughLoader(*file, format);
        ASSERT_TRUE(result.opened);
        EXPECT_EQ(result.width, w);
        EXPECT_EQ(result.height, h);
        EXPECT_EQ(result.bitCount, int32_t(v.bitCount));
        EXPECT_TRUE(result.guardsIntact);
        EXPECT_EQ(imagetest::CompareWithin(*result.image, reference->argb, format, v.tolerance), "");
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ImageFormat, ::testing::Range(size_t{0}, Variants().size()),
                         [](const auto& info) {
                             std::string name = Variants()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(ImageFormats, LosslessFilesGiveBackTheSourcePicture)
{
    // Independent of ImageMagick's reading: what went in comes out (the colour of a fully
    // transparent pixel is not kept by every writer, so only its alpha is compared).
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    const int32_t w = 19, h = 11;
    const auto source = imagetest::SamplePicture(w, h, 0, true);
    struct Case {
        std::vector<std::string> options;
        const char* output;
    };
    const Case cases[] = {
        {{}, "PNG32:x.png"},
        {{}, "PNG64:x.png"},
        {{"-orient", "TopLeft"}, "TGA:x.tga"},
        {{"-define", "webp:lossless=true", "-define", "webp:exact=true"}, "WEBP:x.webp"},
        {{}, "BMP:x.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto file = veltest::ConvertWithImageMagick(veltest::MakePam(w, h, source), c.options, c.output);
        ASSERT_TRUE(file);
        const auto result = imagetest::DecodeThroughLoader(*file, 0);
        ASSERT_TRUE(result.opened);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t want = source[size_t(y) * w + x], got = result.image->Pixel(x, y);
                if ((want >> 24) == 0)
                    ASSERT_EQ(got >> 24, 0u) << x << ", " << y;
                else
                    ASSERT_EQ(got, want) << x << ", " << y;
            }
    }
}

TEST(ImageFormats, TgaRowOrderFollowsTheDescriptor)
{
    // 2 x 2, 24 bits, uncompressed: file rows (blue, green) then (red, white). Descriptor bit 5
    // clear: the first file row is the bottom of the picture; set: the top.
    for (const bool topDown : {false, true}) {
        std::vector<uint8_t> file(18, 0);
        file[2] = 2;
        file[12] = 2, file[14] = 2, file[16] = 24, file[17] = topDown ? 0x20 : 0;
        const uint8_t rows[] = {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        for (uint8_t byte : rows)
            file.push_back(byte);
        const auto result = imagetest::DecodeThroughLoader(file, 0);
        ASSERT_TRUE(result.opened);
        const std::vector<uint32_t> firstRow = {0xFF0000FF, 0xFF00FF00}, secondRow = {0xFFFF0000, 0xFFFFFFFF};
        const auto& top = topDown ? firstRow : secondRow;
        const auto& bottom = topDown ? secondRow : firstRow;
        EXPECT_EQ(imagetest::CompareWithin(*result.image, {top[0], top[1], bottom[0], bottom[1]}, 0, 0), "")
            << (topDown ? "top-down" : "bottom-up");
    }
}

TEST(ImageFormats, BmpVariantsMadeByHand)
{
    // The variants ImageMagick does not write: 4-bit run-length rows and 64-bit pixels (2.13 fixed
    // point, linear light). Both 4 x 2 or 2 x 2, bottom row first.
    auto header = [](uint32_t pixelOffset, int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                     uint32_t colours) {
        fixtures::BmpSpec spec;
        spec.width = 1;
        spec.height = 1;
        std::vector<uint8_t> file = fixtures::MakeBmp(spec);
        file.resize(54);
        fixtures::PutLE(file, 10, pixelOffset, 4);
        fixtures::PutLE(file, 18, uint32_t(w), 4);
        fixtures::PutLE(file, 22, uint32_t(h), 4);
        fixtures::PutLE(file, 28, bits, 2);
        fixtures::PutLE(file, 30, compression, 4);
        fixtures::PutLE(file, 46, colours, 4);
        return file;
    };
    // RLE4: palette black, red, green, blue; bottom line "1 2 1 2", top line "3 3 3 3".
    std::vector<uint8_t> rle4 = header(54 + 16, 4, 2, 4, 2, 4);
    for (uint32_t rgb : {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu})
        for (int k = 0; k < 4; ++k)
            rle4.push_back(uint8_t(k < 3 ? rgb >> (8 * k) : 0)); // bytes blue, green, red, 0
    for (uint8_t b : {4, 0x12, 0, 0, 4, 0x33, 0, 0, 0, 1})
        rle4.push_back(b);
    fixtures::PutLE(rle4, 2, uint32_t(rle4.size()), 4);   // file size
    fixtures::PutLE(rle4, 34, uint32_t(rle4.size()) - 70, 4); // size of the coded rows
    // 64-bit: bottom row blue, green; top row red, white at half alpha.
    std::vector<uint8_t> bmp64 = header(54, 2, 2, 64, 0, 0);
    const uint16_t one = 1 << 13;
    for (const auto& px : {std::array<uint16_t, 4>{one, 0, 0, one}, std::array<uint16_t, 4>{0, one, 0, one},
                           std::array<uint16_t, 4>{0, 0, one, one}, std::array<uint16_t, 4>{one, one, one, one / 2}})
        for (uint16_t c : px) {
            bmp64.push_back(uint8_t(c));
            bmp64.push_back(uint8_t(c >> 8));
        }
    fixtures::PutLE(bmp64, 2, uint32_t(bmp64.size()), 4);
    fixtures::PutLE(bmp64, 34, uint32_t(bmp64.size()) - 54, 4);
    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        int32_t width, height, bits;
        std::vector<uint32_t> argb;
    };
    const Case cases[] = {
        {"RLE4", rle4, 4, 2, 4, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFFFF0000, 0xFF00FF00, 0xFFFF0000, 0xFF00FF00}},
        {"64-bit", bmp64, 2, 2, 64, {0xFFFF0000, 0x80FFFFFF, 0xFF0000FF, 0xFF00FF00}},
    };
    for (const Case& c : cases)
        for (uint32_t format : {0u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            const auto result = imagetest::DecodeThroughLoader(c.file, format);
            ASSERT_TRUE(result.opened);
            EXPECT_EQ(result.width, c.width);
            EXPECT_EQ(result.height, c.height);
            EXPECT_EQ(result.bitCount, c.bits);
            EXPECT_TRUE(result.guardsIntact);
            EXPECT_EQ(imagetest::CompareWithin(*result.image, c.argb, format, 0), "");
        }
}

TEST(ImageFormats, DestinationWithANegativePitch)
{
    // A host may hand the last row of its buffer and a negative pitch (a bottom-up surface).
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    const int32_t w = 21, h = 9;
    const auto source = imagetest::SamplePicture(w, h, 30, false);
    for (const char* output : {"PNG24:x.png", "GIF:x.gif", "BMP3:x.bmp"}) {
        const auto file = veltest::ConvertWithImageMagick(veltest::MakePam(w, h, source), {"-alpha", "off"}, output);
        ASSERT_TRUE(file);
        for (uint32_t format : {0u, 2u}) {
            SCOPED_TRACE(std::string(output) + ", format " + std::to_string(format));
            veltest::Ref<VEL::IGraphicsPlugin> plugin(imagetest::NewInstance());
            veltest::Ref<veltest::MemoryStream> stream(veltest::MemoryStream::Create(*file));
            ASSERT_TRUE(plugin->Open(stream.get()));
            bmptest::GuardedImage image(w, h, format, 6, true);
            plugin->Decode(image.Origin(), image.Pitch(), format);
            EXPECT_TRUE(image.GuardsIntact());
            EXPECT_EQ(imagetest::CompareWithin(image, source, format, 0), "");
        }
    }
}

} // namespace
