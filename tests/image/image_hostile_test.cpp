// Damaged and hostile files of every format: Open refuses them or Decode writes exactly the
// reported area (guards around and between the rows stay untouched); sizes beyond 16384 x 16384
// pixels' worth are refused in Open, before anything is allocated for them.
#include "ImageTestSupport.h"
#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <random>

namespace {

uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBE32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// Signature and a correct IHDR chunk (8-bit RGBA), nothing after it.
std::vector<uint8_t> PngHeader(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutBE32(file, 13);
    const size_t chunk = file.size();
    for (char c : std::string("IHDR"))
        file.push_back(uint8_t(c));
    PutBE32(file, width);
    PutBE32(file, height);
    file.insert(file.end(), {8, 6, 0, 0, 0});
    PutBE32(file, Crc32(file.data() + chunk, file.size() - chunk));
    return file;
}

std::vector<uint8_t> GifHeader(uint16_t width, uint16_t height)
{
    return {'G', 'I', 'F', '8', '9', 'a', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0, 0, 0};
}

std::vector<uint8_t> TgaHeader(uint16_t width, uint16_t height)
{
    std::vector<uint8_t> h(18, 0);
    h[2] = 2;
    h[12] = uint8_t(width), h[13] = uint8_t(width >> 8), h[14] = uint8_t(height), h[15] = uint8_t(height >> 8);
    h[16] = 32;
    return h;
}

std::vector<uint8_t> BmpHeader(int32_t width, int32_t height)
{
    fixtures::BmpSpec spec;
    spec.width = 1;
    spec.height = 1;
    auto file = fixtures::MakeBmp(spec);
    fixtures::PutLE(file, 18, uint32_t(width), 4);
    fixtures::PutLE(file, 22, uint32_t(height), 4);
    return file;
}

// SOI, a baseline frame header of one component and a scan header: all libjpeg reads in Open.
std::vector<uint8_t> JpegHeader(uint16_t width, uint16_t height)
{
    return {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
            1, 1, 0x11, 0, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0};
}

TEST(ImageHostile, SizesBeyondTheCapAreRefusedInOpen)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool opens;
    };
    const Case cases[] = {
        {"PNG 16384 x 16384", PngHeader(16384, 16384), true},
        {"PNG 16385 x 16384", PngHeader(16385, 16384), false},
        {"PNG 1 x 2^31-1", PngHeader(1, 0x7FFFFFFF), false},
        {"PNG 0 x 5", PngHeader(0, 5), false},
        {"GIF 16384 x 16384", GifHeader(16384, 16384), true},
        {"GIF 65535 x 65535", GifHeader(65535, 65535), false},
        {"GIF 0 x 0", GifHeader(0, 0), false},
        {"TGA 65535 x 4096", TgaHeader(65535, 4096), true},
        {"TGA 65535 x 65535", TgaHeader(65535, 65535), false},
        {"BMP 16384 x -16384", BmpHeader(16384, -16384), true},
        {"BMP 20000 x 20000", BmpHeader(20000, 20000), false},
        {"BMP 1 x INT32_MIN", BmpHeader(1, INT32_MIN), false},
        {"BMP -5 x 5", BmpHeader(-5, 5), false},
        {"JPEG 16384 x 16384", JpegHeader(16384, 16384), true},
        {"JPEG 65535 x 65535", JpegHeader(65535, 65535), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        veltest::Ref<VEL::IGraphicsPlugin> plugin(imagetest::NewInstance());
        veltest::Ref<veltest::MemoryStream> stream(veltest::MemoryStream::Create(c.file));
        EXPECT_EQ(plugin->Open(stream.get()), c.opens);
        if (c.opens) {
            EXPECT_GT(plugin->GetWidth(), 0);
            EXPECT_GT(plugin->GetHeight(), 0);
        } else {
            EXPECT_EQ(plugin->GetWidth(), 0);
        }
    }
}

// Opens and decodes the bytes into a guarded destination of the reported size; false when a
// write went outside it.
bool DecodeStaysInside(const std::vector<uint8_t>& file, uint32_t format)
{
    veltest::Ref<VEL::IGraphicsPlugin> plugin(imagetest::NewInstance());
    veltest::Ref<veltest::MemoryStream> stream(veltest::MemoryStream::Create(file));
    if (!plugin->Open(stream.get()))
        return true;
    const int32_t w = plugin->GetWidth(), h = plugin->GetHeight();
    if (int64_t(w) * h > (1 << 20))
        return true; // a grown header: accepted, too large to be worth decoding here
    bmptest::GuardedImage image(w, h, format, 8);
    plugin->Decode(image.Origin(), image.Pitch(), format);
    return image.GuardsIntact();
}

TEST(ImageHostile, TruncatedAndMutatedFilesOfEveryFormat)
{
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    const auto source = veltest::MakePam(29, 17, imagetest::SamplePicture(29, 17, 0, true));
    const auto palette = veltest::MakePam(29, 17, imagetest::SamplePicture(29, 17, 30, true));
    struct Sample {
        const std::vector<uint8_t>* source;
        std::vector<std::string> options;
        const char* output;
    };
    const Sample samples[] = {
        {&source, {}, "PNG32:x.png"},
        {&source, {"-interlace", "PNG"}, "PNG64:x.png"},
        {&palette, {}, "PNG8:x.png"},
        {&source, {"-interlace", "JPEG"}, "JPG:x.jpg"},
        {&source, {"-colorspace", "CMYK"}, "JPG:x.jpg"},
        {&source, {}, "JPG:x.jpg"},
        {&source, {"-define", "webp:lossless=true"}, "WEBP:x.webp"},
        {&source, {}, "WEBP:x.webp"},
        {&palette, {}, "GIF:x.gif"},
        {&palette, {"-type", "Palette", "-compress", "RLE"}, "BMP3:x.bmp"},
        {&source, {}, "BMP:x.bmp"},
        {&source, {"-compress", "RLE"}, "TGA:x.tga"},
        {&palette, {"-type", "Palette"}, "TGA:x.tga"},
    };
    std::mt19937 random(16);
    for (const Sample& s : samples) {
        const auto file = veltest::ConvertWithImageMagick(*s.source, s.options, s.output);
        ASSERT_TRUE(file) << s.output;
        // Cut at 40 lengths spread over the file and at every length of its first 64 bytes.
        for (size_t length = 0; length < file->size(); length += length < 64 ? 1 : std::max<size_t>(1, file->size() / 40)) {
            const std::vector<uint8_t> cut(file->begin(), file->begin() + std::ptrdiff_t(length));
            for (uint32_t format : {0u, 2u})
                ASSERT_TRUE(DecodeStaysInside(cut, format)) << s.output << " cut to " << length << " bytes, format " << format;
        }
        // Bytes overwritten at random, mostly in the headers where the sizes and tables are.
        for (int round = 0; round < 150; ++round) {
            std::vector<uint8_t> mutated = *file;
            const int changes = 1 + int(random() % 4);
            for (int k = 0; k < changes; ++k) {
                const size_t span = round % 2 ? mutated.size() : std::min<size_t>(mutated.size(), 96);
                mutated[random() % span] = uint8_t(random());
            }
            ASSERT_TRUE(DecodeStaysInside(mutated, round % 3 == 0 ? 2 : 0)) << s.output << ", mutation round " << round;
        }
    }
}

} // namespace
