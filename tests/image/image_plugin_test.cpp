// The image plug-in library's exports and instance contract: exactly the four plug-in exports,
// the 272-byte information record, version and copyright, and instances that behave as the
// BMP plug-in's do before, while and after they are open.
#include "ImageTestSupport.h"
#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using imagetest::ImagePluginLibrary;
using imagetest::NewInstance;

namespace {

// Builds a 5 x 3 PNG with alpha from the sample picture; if the conversion fails it returns an
// empty vector, which callers assert against.
std::vector<uint8_t> SamplePng()
{
    const auto png = veltest::ConvertWithImageMagick(veltest::MakePam(5, 3, imagetest::SamplePicture(5, 3, 0, true)), {},
                                                     "PNG32:x.png");
    return png ? *png : std::vector<uint8_t>{};
}

TEST(ImagePlugin, ExportsExactlyThePluginFunctions)
{
    const auto& library = ImagePluginLibrary();
    // ASSERT stops the test here, because a library that did not load would make every symbol
    // check below fail for the wrong reason.
    ASSERT_TRUE(library.Loaded()) << library.Error();
    for (const char* name : {"CreatePluginInstance", "GetPluginInfo", "GetPluginVersion", "GetCopyrightInfo"})
        EXPECT_NE(library.Symbol(name), nullptr) << name;
    for (const char* name : {"CreateObject", "GetDLLVersion"})
        EXPECT_EQ(library.Symbol(name), nullptr) << name;
}

TEST(ImagePlugin, InformationVersionAndCopyright)
{
    const auto& library = ImagePluginLibrary();
    auto info = library.Export<VEL::PFN_GetPluginInfo>("GetPluginInfo");
    auto version = library.Export<VEL::PFN_GetPluginVersion>("GetPluginVersion");
    auto copyright = library.Export<VEL::PFN_GetCopyrightInfo>("GetCopyrightInfo");
    ASSERT_TRUE(info && version && copyright);

    // 16 spare bytes past the 272-byte record, pre-filled with a fill pattern, show any write
    // beyond the record.
    uint8_t record[272 + 16];
    std::memset(record, 0xA5, sizeof record);
    info(reinterpret_cast<VEL::GraphicsPluginInfo*>(record));
    // The record holds a string at offset 0 and another at offset 16.
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "png");
    EXPECT_STREQ(reinterpret_cast<const char*>(record + 16), "Images(*.png;*.jpg;*.jpeg;*.bmp;*.tga;*.gif;*.webp)");
    for (size_t i = 272; i < sizeof record; ++i)
        ASSERT_EQ(record[i], 0xA5) << "byte " << i << " written beyond the record";

    // The exact floating-point equality holds only if the export returns exactly 1.0.
    EXPECT_EQ(version(), 1.0);

    char text[40];
    std::memset(text, 0x5A, sizeof text);
    copyright(text);
    // A length of 28 puts the terminator at index 28, so every byte from 29 on must still hold the
    // fill pattern.
    EXPECT_EQ(std::strlen(text), 28u);
    for (size_t i = 29; i < sizeof text; ++i)
        ASSERT_EQ(text[i], 0x5A) << "byte " << i;
}

TEST(ImagePlugin, InstanceStatesAndReferences)
{
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    auto create = ImagePluginLibrary().Export<VEL::PFN_CreatePluginInstance>("CreatePluginInstance");
    ASSERT_TRUE(create);
    VEL::IGraphicsPlugin* stored = nullptr;
    // The instance is not wrapped in a Ref because the test checks the final Release itself, at
    // the end.
    VEL::IGraphicsPlugin* plugin = create(&stored);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin, stored);
    EXPECT_EQ(plugin->GetRefCount(), 1);

    // Not open: zeros, and Decode writes nothing.
    bmptest::GuardedImage untouched(4, 4, 0);
    EXPECT_EQ(plugin->GetWidth(), 0);
    EXPECT_EQ(plugin->GetHeight(), 0);
    EXPECT_EQ(plugin->GetBitCount(), 0);
    plugin->Decode(untouched.Origin(), untouched.Pitch(), 0);
    EXPECT_TRUE(untouched.Untouched());
    // Open with a null stream must fail while the instance is still closed.
    EXPECT_FALSE(plugin->Open(nullptr));

    // A stream it does not recognise: false, the stream held until the next Open or the end.
    veltest::Ref<veltest::MemoryStream> junk(veltest::MemoryStream::Create(std::vector<uint8_t>(64, 0x11)));
    EXPECT_FALSE(plugin->Open(junk.get()));
    // One reference belongs to the test's Ref and the other to the plugin, which keeps the stream
    // even though Open failed.
    EXPECT_EQ(junk->GetRefCount(), 2);
    EXPECT_EQ(plugin->GetWidth(), 0);

    const auto png = SamplePng();
    ASSERT_FALSE(png.empty());
    veltest::Ref<veltest::MemoryStream> stream(veltest::MemoryStream::Create(png));
    ASSERT_TRUE(plugin->Open(stream.get()));
    // A successful Open drops the held junk stream, leaving only the test's reference, and takes
    // one on the new stream.
    EXPECT_EQ(junk->GetRefCount(), 1);
    EXPECT_EQ(stream->GetRefCount(), 2);
    // A second Open while already open is refused and leaves the open file's geometry intact, as
    // the following checks show.
    EXPECT_FALSE(plugin->Open(stream.get())) << "open twice";
    EXPECT_EQ(plugin->GetWidth(), 5);
    EXPECT_EQ(plugin->GetHeight(), 3);
    EXPECT_EQ(plugin->GetBitCount(), 32);

    // Unknown format codes and a null destination write nothing; Decode may be repeated.
    for (uint32_t format : {1u, 3u, 0xFFFFFFFFu}) {
        bmptest::GuardedImage image(5, 3, 0);
        plugin->Decode(image.Origin(), image.Pitch(), format);
        EXPECT_TRUE(image.Untouched()) << "format " << format;
    }
    plugin->Decode(nullptr, 20, 0);
    bmptest::GuardedImage first(5, 3, 0), second(5, 3, 0);
    // Decoding twice must give the same pixels, so Decode can be called again without reopening.
    plugin->Decode(first.Origin(), first.Pitch(), 0);
    plugin->Decode(second.Origin(), second.Pitch(), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(first.Pixel(x, y), second.Pixel(x, y));

    // The stream is moved away from its start first, so that the position check after Close shows
    // a real rewind.
    stream->Seek(17, 0);
    plugin->Close();
    EXPECT_EQ(stream->GetPosition(), 0u) << "Close rewinds";
    EXPECT_EQ(stream->GetRefCount(), 1);
    EXPECT_EQ(plugin->GetWidth(), 0);
    // The only reference left is the one from creation, so this Release must bring the count to
    // zero.
    EXPECT_EQ(plugin->Release(), 0);
}

TEST(ImagePlugin, FileAtAStreamOffsetAndTwoInstancesAtOnce)
{
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    const auto png = SamplePng();
    ASSERT_FALSE(png.empty());
    // The file starts where the stream stands at Open (a pack of files in one stream).
    std::vector<uint8_t> packed(100, 0xEE);
    for (uint8_t byte : png)
        packed.push_back(byte);
    veltest::Ref<veltest::MemoryStream> a(veltest::MemoryStream::Create(packed));
    veltest::Ref<veltest::MemoryStream> b(veltest::MemoryStream::Create(png));
    a->Seek(100, 0);
    veltest::Ref<VEL::IGraphicsPlugin> first(NewInstance()), second(NewInstance());
    ASSERT_TRUE(first->Open(a.get()));
    ASSERT_TRUE(second->Open(b.get()));
    bmptest::GuardedImage one(5, 3, 0), two(5, 3, 0);
    // The two instances are open at the same time and decode one after the other, which would
    // expose any state shared between them.
    first->Decode(one.Origin(), one.Pitch(), 0);
    second->Decode(two.Origin(), two.Pitch(), 0);
    const auto want = imagetest::SamplePicture(5, 3, 0, true);
    // PNG32 keeps every sample, so the decoded pixels must equal the source exactly.
    EXPECT_EQ(imagetest::CompareWithin(one, want, 0, 0), "");
    EXPECT_EQ(imagetest::CompareWithin(two, want, 0, 0), "");
}

// A stream that records the furthest byte any read reached.
class WatchedStream final : public VEL::IDataStream {
public:
    // The wrapper does not own inner; the MemoryStream's Ref in the test must outlive it.
    explicit WatchedStream(veltest::MemoryStream* inner) : inner_(inner) {}
    int32_t AddRef() override { return ++refs_; }
    // Reference counting never deletes the object, since it lives on the test's stack; the count
    // starts at 1.
    int32_t Release() override { return --refs_; } // on the test's stack
    int32_t GetRefCount() override { return refs_; }
    bool IsEOF() override { return inner_->IsEOF(); }
    uint32_t GetSize() override { return inner_->GetSize(); }
    uint32_t GetPosition() override { return inner_->GetPosition(); }
    void Seek(int32_t offset, int32_t origin) override { inner_->Seek(offset, origin); }
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        const uint32_t n = inner_->Read(destination, elementSize, count);
        // Only reads move furthest, and they can only raise it. Seeks without a read are not
        // counted; the value is the stream position in bytes just after the read.
        furthest = std::max(furthest, inner_->GetPosition());
        return n;
    }
    uint32_t furthest = 0;

private:
    veltest::MemoryStream* inner_;
    int32_t refs_ = 1;
};

TEST(ImagePlugin, OpenReadsOnlyTheHeader)
{
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    const auto pam = veltest::MakePam(300, 200, imagetest::SamplePicture(300, 200, 0, false));
    const auto gif = veltest::MakePam(300, 200, imagetest::SamplePicture(300, 200, 50, false));
    struct Case {
        const std::vector<uint8_t>* source;
        std::vector<std::string> options;
        const char* output;
        uint32_t headerBytes; // most that Open may read
    };
    const Case cases[] = {
        // The probes read at most 64 bytes each, from the file's start.
        {&pam, {}, "PNG24:x.png", 64},          {&pam, {}, "BMP3:x.bmp", 64},
        {&pam, {"-compress", "None"}, "TGA:x.tga", 64}, {&gif, {}, "GIF:x.gif", 64},
        {&pam, {"-quality", "50"}, "WEBP:x.webp", 64},
        // libjpeg reads in 16 KiB steps; the rest of a large file is not touched.
        {&pam, {"-quality", "100"}, "JPG:x.jpg", 16384},
    };
    for (const Case& c : cases) {
        const auto file = veltest::ConvertWithImageMagick(*c.source, c.options, c.output);
        ASSERT_TRUE(file) << c.output;
        // A file no more than twice the limit would pass trivially, so the file must be large
        // enough for reading too far to show up.
        ASSERT_GT(file->size(), c.headerBytes * 2) << c.output;
        veltest::Ref<veltest::MemoryStream> inner(veltest::MemoryStream::Create(*file));
        WatchedStream stream(inner.get());
        veltest::Ref<VEL::IGraphicsPlugin> plugin(NewInstance());
        ASSERT_TRUE(plugin->Open(&stream)) << c.output;
        EXPECT_EQ(plugin->GetWidth(), 300);
        EXPECT_LE(stream.furthest, c.headerBytes) << c.output;
        // Close releases the plugin's hold on the stack stream before the end of the loop body.
        plugin->Close();
    }
}

} // namespace
