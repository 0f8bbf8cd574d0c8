// Decoding well-formed files with both decoder builds: every depth into both destination
// formats against the slow reference, the palette alpha rule of each build, header variants,
// top-down files and the depths and formats that write nothing.
#include "BmpTestSupport.h"
#include "BmpWriter.h"
#include "ImageMagick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

using bmptest::Build;
using bmptest::ExpectDecodesLikeReference;
using bmptest::Expected;
using bmptest::GuardedImage;
using bmptest::PatternSpec;
using fixtures::BmpSpec;
using fixtures::MakeBmp;

namespace {

// Every test below runs both decoder builds. They differ only in the palette alpha rule that
// Expect32 encodes.
const Build kBuilds[] = {Build::BuiltIn, Build::PlugIn};
// Destination formats. Format 0 is compared as 32-bit ARGB values directly, while format 2 results
// are checked through bmptest::To4444 of the same 32-bit value.
const uint32_t kFormats[] = {0, 2};

// Parameters are the decoder build, the bit depth and the destination format. The fixture adds no
// state of its own.
class BmpDepthFormat : public ::testing::TestWithParam<std::tuple<Build, uint16_t, uint32_t>> {};

TEST_P(BmpDepthFormat, EveryPixelMatchesReference)
{
    const auto [build, bits, format] = GetParam();
    // Odd and even widths below, at and beyond the 8-, 32- and 64-pixel steps of the vector
    // paths, so that both the wide loops and the remainders are compared.
    for (int32_t width : {1, 2, 3, 5, 7, 9, 13, 17, 31, 33, 37, 64, 71, 130, 257}) {
        SCOPED_TRACE("width " + std::to_string(width));
        // Five rows per width. The last PatternSpec argument changes with both width and depth
        // (width 3 at 8 bits gives 29), so each case gets different content.
        const auto file = MakeBmp(PatternSpec(bits, width, 5, width * 7 + bits));
        ExpectDecodesLikeReference(build, file, format);
        // A fatal failure inside ExpectDecodesLikeReference only returns from that helper. This
        // check ends the test at the first failing width instead of running the remaining ones.
        if (HasFatalFailure())
            return;
    }
}

// 2 builds × 6 depths × 2 formats gives 24 instances.
INSTANTIATE_TEST_SUITE_P(AllDepths, BmpDepthFormat,
                         ::testing::Combine(::testing::ValuesIn(kBuilds),
                                            ::testing::Values(uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{8},
                                                              uint16_t{24}, uint16_t{32}),
                                            ::testing::ValuesIn(kFormats)),
                         [](const auto& info) {
                             // Test names come out as "<build name>_8bit_format2", which keeps
                             // each instance identifiable in the output.
                             return bmptest::BuildName(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param)) + "bit_format" +
                                    std::to_string(std::get<2>(info.param));
                         });

// Independent of the reference: the images BmpWriter was asked for, pixel by pixel.
uint32_t Expect32(const BmpSpec& spec, int32_t x, int32_t y, Build build)
{
    // The pixel value the spec asked for. Its meaning depends on depth: an RGB value at 24 bits, a
    // full ARGB value at 32, and a palette index below that.
    const uint32_t v = spec.pixel(x, y);
    // 24-bit rows carry no alpha, so the expectation forces it to opaque over the low 24 bits.
    if (spec.bitCount == 24)
        return 0xFF000000u | (v & 0xFFFFFF);
    if (spec.bitCount == 32)
        return v;
    // Only the low bitCount bits can reach the file. For example, at 4 bits the mask is 0xF, so a
    // pattern value of 0x2B becomes index 11.
    const uint32_t index = v & ((1u << spec.bitCount) - 1);
    // Entries the file supplies: colorsUsed clamped to the full palette, or the full palette when
    // colorsUsed is 0. At 8 bits, colorsUsed 16 gives 16 and colorsUsed 300 gives 256.
    const uint32_t supplied = spec.colorsUsed ? std::min<uint32_t>(spec.colorsUsed, 1u << spec.bitCount) : (1u << spec.bitCount);
    // An index beyond the supplied entries comes out as transparent black in the plug-in build and
    // opaque black in the built-in one.
    if (index >= supplied)
        return build == Build::PlugIn ? 0 : 0xFF000000u;
    // The plug-in build makes index 0 transparent but keeps its colour. A white entry 0 gives
    // 0x00FFFFFF there and 0xFFFFFFFF in the built-in build.
    const uint32_t alpha = build == Build::PlugIn && index == 0 ? 0 : 0xFF000000u;
    return alpha | spec.palette[index];
}

// Opens the file, checks the reported size, and decodes into a guarded destination. It then
// compares every pixel with Expect32 rather than with the reference decoder. bottomUpDestination
// selects a destination walked with a negative pitch.
void ExpectImage(Build build, const BmpSpec& spec, uint32_t format, bool bottomUpDestination = false)
{
    const auto file = MakeBmp(spec);
    bool opened = false;
    auto decoder = bmptest::OpenDecoder(build, file, &opened);
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(opened);
    // A negative height marks a top-down file. The decoder must still report a positive row count,
    // so -6 must come back as 6.
    const int32_t rows = spec.height < 0 ? -spec.height : spec.height;
    ASSERT_EQ(decoder->GetWidth(), spec.width);
    ASSERT_EQ(decoder->GetHeight(), rows);
    GuardedImage image(spec.width, rows, format, 8, bottomUpDestination);
    decoder->Decode(image.Origin(), image.Pitch(), format);
    // Checked before comparing, so a write past the destination is reported as such rather than as
    // pixel mismatches.
    ASSERT_TRUE(image.GuardsIntact());
    // Filled top row first, x fastest, which is the order Compare expects regardless of how the
    // file stores its rows.
    std::vector<uint32_t> want;
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < spec.width; ++x)
            want.push_back(Expect32(spec, x, y, build));
    // Compare returns an empty string on a full match, and otherwise text describing the mismatch.
    EXPECT_EQ(image.Compare(want), "");
}

TEST(BmpDecode, ImagesAsWrittenInBothBuildsAndFormats)
{
    struct Case {
        const char* name;
        uint16_t bits;
        int32_t width, height;
        uint32_t infoHeaderSize;
        bool bottomUpDestination;
    };
    // Seven layouts, each run with 2 builds and 2 formats: 28 decodes. The 124-byte cases depend
    // on the decoder finding the rows through the pixel data offset.
    const Case cases[] = {
        {"24-bit", 24, 11, 4, 40, false},
        {"24-bit, 124-byte header (pixel data offset used)", 24, 7, 3, 124, false},
        {"32-bit, 124-byte header", 32, 5, 3, 124, false},
        {"8-bit top-down file", 8, 9, -6, 40, false},
        {"1-bit top-down file", 1, 19, -3, 40, false},
        {"24-bit top-down file", 24, 6, -4, 40, false},
        {"4-bit into a destination with a negative pitch", 4, 13, 5, 40, true},
    };
    for (const Case& c : cases)
        for (Build build : kBuilds)
            for (uint32_t format : kFormats) {
                SCOPED_TRACE(std::string(c.name) + ", " + bmptest::BuildName(build) + ", format " + std::to_string(format));
                // All cases share the same last PatternSpec argument. Only the header size is
                // changed before the file is written.
                BmpSpec spec = PatternSpec(c.bits, c.width, c.height, 99);
                spec.infoHeaderSize = c.infoHeaderSize;
                ExpectImage(build, spec, format, c.bottomUpDestination);
            }
}

TEST(BmpDecode, PaletteAlphaRuleOfEachBuild)
{
    // 8-bit, colours used 16: entries 16..255 stay zero. Built-in: everything opaque. Plug-in:
    // index 0 and indices >= 16 transparent, 1..15 opaque.
    BmpSpec spec;
    // A 16 × 16 image holds exactly 256 pixels, one per possible 8-bit index.
    spec.width = 16;
    spec.height = 16;
    spec.bitCount = 8;
    spec.colorsUsed = 16;
    // Entry i is 0x101010·i + 0x0F0102, so entry 0 is 0x0F0102 and entry 1 is 0x1F1112. No two
    // entries match and none is zero.
    for (uint32_t i = 0; i < 16; ++i)
        spec.palette.push_back(0x101010u * i + 0x0F0102u);
    // The pixel at (x, y) holds index y·16 + x, so index 37 sits at x 5, y 2. That is why the
    // check below reads index % 16 and index / 16.
    spec.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>(y * 16 + x); };
    const auto file = MakeBmp(spec);
    for (Build build : kBuilds) {
        SCOPED_TRACE(bmptest::BuildName(build));
        for (uint32_t format : kFormats) {
            bool opened = false;
            auto decoder = bmptest::OpenDecoder(build, file, &opened);
            ASSERT_TRUE(opened);
            GuardedImage image(16, 16, format);
            decoder->Decode(image.Origin(), image.Pitch(), format);
            ASSERT_TRUE(image.GuardsIntact());
            for (uint32_t index = 0; index < 256; ++index) {
                // Entries 16 to 255 are left zero, so those indices expect RGB 0.
                const uint32_t rgb = index < 16 ? spec.palette[index] : 0;
                // Opacity per build: built-in makes every index opaque, plug-in only 1 to 15.
                const bool opaque = build == Build::BuiltIn || (index >= 1 && index < 16);
                const uint32_t want32 = (opaque ? 0xFF000000u : 0u) | rgb;
                const uint32_t want = format == 2 ? bmptest::To4444(want32) : want32;
                // ASSERT stops at the first wrong index, so one bad rule does not produce 256
                // failures.
                ASSERT_EQ(image.Pixel(static_cast<int32_t>(index % 16), static_cast<int32_t>(index / 16)), want)
                    << "index " << index << ", format " << format;
            }
        }
    }
}

TEST(BmpDecode, SmallFilesByHand)
{
    // 3 x 2 at 24 bits: 12-byte file rows (9 data bytes, 3 padding); the second file row is the
    // top of the image.
    std::vector<uint8_t> file24 = MakeBmp([] {
        BmpSpec s;
        s.width = 3;
        s.height = 2;
        return s;
    }());
    // A 54-byte header (14-byte file header plus 40-byte info header) and no palette. The rows are
    // 3 px × 3 bytes = 9, padded to 12, and two of them make 24.
    ASSERT_EQ(file24.size(), 54u + 24u);
    // The padding bytes are 0xEE so that a decoder reading them as pixels would show up.
    const uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,
                              10, 20, 30, 40, 50, 60, 70, 80, 90, 0xEE, 0xEE, 0xEE};
    // These bytes replace whatever MakeBmp wrote, so the expected values below are known by hand.
    std::copy(rows, rows + 24, file24.begin() + 54);
    // 1 pixel wide at 1 bit, palette white then black: bit 7 of each 4-byte row picks the colour.
    std::vector<uint8_t> file1 = MakeBmp([] {
        BmpSpec s;
        s.width = 1;
        s.height = 3;
        s.bitCount = 1;
        s.palette = {0xFFFFFF, 0x000000};
        return s;
    }());
    // 62 = 54 + 2 palette entries × 4 bytes. 12 = 3 rows of one bit each, padded to 4 bytes.
    ASSERT_EQ(file1.size(), 62u + 12u);
    // Bottom to top, the rows start 0x80, 0x7F and 0xFF. Only bit 7 counts for a 1-pixel row,
    // giving indices 1, 0, 1. The set bits after bit 7 in 0x7F must be ignored.
    const uint8_t rows1[12] = {0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    std::copy(rows1, rows1 + 12, file1.begin() + 62);

    for (Build build : kBuilds) {
        SCOPED_TRACE(bmptest::BuildName(build));
        bool opened = false;
        auto d24 = bmptest::OpenDecoder(build, file24, &opened);
        ASSERT_TRUE(opened);
        GuardedImage image24(3, 2, 0);
        d24->Decode(image24.Origin(), image24.Pitch(), 0);
        // The top image row is the second file row. Its bytes 10, 20, 30 are blue, green, red,
        // giving 0xFF1E140A. The bottom row follows from bytes 1, 2, 3 as 0xFF030201.
        EXPECT_EQ(image24.Compare({0xFF1E140A, 0xFF3C3228, 0xFF5A5046, 0xFF030201, 0xFF060504, 0xFF090807}), "");

        auto d1 = bmptest::OpenDecoder(build, file1, &opened);
        ASSERT_TRUE(opened);
        GuardedImage image1(1, 3, 2);
        d1->Decode(image1.Origin(), image1.Pitch(), 2);
        // File rows bottom-up: black, white, black. Plug-in: index 0 (white) is transparent.
        const uint32_t white = build == Build::PlugIn ? 0x00FFFFFF : 0xFFFFFFFF;
        // Expected top to bottom, the reverse of the file order: index 1, 0, 1.
        EXPECT_EQ(image1.Compare({0xFF000000, white, 0xFF000000}), "");
    }
}

// For 32-bit files in format 0, each destination row must equal the file row byte for byte. That
// includes the alpha byte.
TEST(BmpDecode, ThirtyTwoBitFormat0KeepsTheFileBytes)
{
    BmpSpec spec = PatternSpec(32, 9, 3, 5);
    const auto file = MakeBmp(spec);
    for (Build build : kBuilds) {
        bool opened = false;
        auto decoder = bmptest::OpenDecoder(build, file, &opened);
        ASSERT_TRUE(opened);
        GuardedImage image(9, 3, 0, 0);
        decoder->Decode(image.Origin(), image.Pitch(), 0);
        // 9 px × 4 bytes = 36 bytes per row with no padding. Rows start at offset 54, and
        // destination row y is file row 2 - y because the file is bottom-up.
        for (int32_t y = 0; y < 3; ++y)
            EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(image.Origin()) + y * image.Pitch(),
                                     file.data() + 54 + (2 - y) * 36, 36))
                << "row " << y;
    }
}

// 4 depths × 3 header sizes × 3 gaps, minus the 4 plain layouts, leaves 32 files. Each file is
// checked in both builds and formats, against Expect32 and against the reference.
TEST(BmpDecode, PaletteFilesWithLongerHeadersOrAGapBeforeTheRows)
{
    // The palette follows the header's declared size (108 and 124 bytes are what image editors
    // write by default) and the rows start at the pixel data offset when a gap lies before them.
    for (uint16_t bits : {uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{8}})
        for (uint32_t header : {40u, 108u, 124u})
            for (uint32_t gap : {0u, 6u, 64u}) {
                if (header == 40 && gap == 0)
                    continue; // the plain layout, covered everywhere else
                // The last argument mixes in header and gap, so the pixel content also differs per
                // layout.
                BmpSpec spec = PatternSpec(bits, 10, 4, 3 + header + gap);
                spec.infoHeaderSize = header;
                // Extra bytes between palette and rows. The decoder can only skip them by
                // honouring the pixel data offset.
                spec.pixelGap = gap;
                for (Build build : kBuilds)
                    for (uint32_t format : kFormats) {
                        SCOPED_TRACE(std::to_string(bits) + " bits, header " + std::to_string(header) + ", gap " +
                                     std::to_string(gap) + ", " + bmptest::BuildName(build) + ", format " +
                                     std::to_string(format));
                        ExpectImage(build, spec, format);
                        // Both checks run: Expect32 independently of the reference, and the
                        // reference for agreement with it.
                        ExpectDecodesLikeReference(build, MakeBmp(spec), format);
                    }
            }
}

TEST(BmpDecode, FortyByteHeaderFilesReadTheirRowsRightAfterThePaletteAsBefore)
{
    // A 40-byte header whose rows follow the palette: header-size and pixel-offset fields that
    // point nowhere useful (before the palette's end, past the stream, a header the stream cannot
    // hold) change nothing; the rows are read right after the palette, as they always were.
    enum Field : size_t { kPixelOffsetField = 10, kHeaderSizeField = 14 };
    struct Case {
        const char* name;
        Field field;
        uint32_t value;
    };
    // The first case keeps the file as written. Its value is never stored because only i > 0
    // patches the file, so it differs from "pixel offset 0".
    const Case cases[] = {
        {"pixel offset as written", kPixelOffsetField, 0}, // value 0 below: field left alone
        {"pixel offset 0", kPixelOffsetField, 0},
        {"pixel offset inside the palette", kPixelOffsetField, 60},
        {"pixel offset past the stream", kPixelOffsetField, 0xFFFFFFF0u},
        {"header size 12", kHeaderSizeField, 12},
        {"header size 0", kHeaderSizeField, 0},
        {"header size larger than the stream", kHeaderSizeField, 0x7FFFFFFFu},
    };
    for (uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}})
        for (size_t i = 0; i < std::size(cases); ++i) {
            // 1-, 4- and 8-bit palette files, 9 × 3 pixels.
            const BmpSpec spec = PatternSpec(bits, 9, 3, 40 + bits);
            auto file = MakeBmp(spec);
            // Overwrites 4 little-endian bytes at the field's offset. The expected image is still
            // computed from the unaltered spec.
            if (i > 0)
                fixtures::PutLE(file, cases[i].field, cases[i].value, 4);
            for (Build build : kBuilds)
                for (uint32_t format : kFormats) {
                    SCOPED_TRACE(std::string(cases[i].name) + ", " + std::to_string(bits) + " bits, " +
                                 bmptest::BuildName(build) + ", format " + std::to_string(format));
                    bool opened = false;
                    auto decoder = bmptest::OpenDecoder(build, file, &opened);
                    ASSERT_TRUE(opened);
                    GuardedImage image(9, 3, format);
                    decoder->Decode(image.Origin(), image.Pitch(), format);
                    std::vector<uint32_t> want;
                    for (int32_t y = 0; y < 3; ++y)
                        for (int32_t x = 0; x < 9; ++x)
                            want.push_back(Expect32(spec, x, y, build));
                    EXPECT_EQ(image.Compare(want), "");
                    // EXPECT here, so that a pixel mismatch and a damaged guard are both reported
                    // for one case.
                    EXPECT_TRUE(image.GuardsIntact());
                }
        }
}

TEST(BmpDecode, FilesWrittenByImageMagick)
{
    // Skips rather than fails when the external tool is absent.
    if (!veltest::ImageMagickAvailable())
        GTEST_SKIP() << "ImageMagick's convert is not installed (./run setup installs it)";
    // Sources with 2, 16 and 40 colours become 1-, 4- and 8-bit palette files; "BMP3:" writes the
    // 40-byte header, "BMP:" the 124-byte one. TrueColor writes 24-bit rows.
    struct Case {
        // 0 selects a true-colour source written as 24-bit rows.
        uint32_t colours; // 0: true colour
        const char* output;
        uint16_t bits;
    };
    const Case cases[] = {
        {2, "BMP3:x.bmp", 1},  {16, "BMP3:x.bmp", 4}, {40, "BMP3:x.bmp", 8}, {0, "BMP3:x.bmp", 24},
        {2, "BMP:x.bmp", 1},   {16, "BMP:x.bmp", 4},  {40, "BMP:x.bmp", 8},  {0, "BMP:x.bmp", 24},
    };
    // 23 px is an odd width, so 24-bit rows need padding and palette rows do not end on a byte
    // boundary.
    const int32_t w = 23, h = 9;
    for (const Case& c : cases) {
        std::vector<uint32_t> source;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Palette cases cycle the seed through c.colours values, so the source holds at
                // most that many distinct colours. The true-colour case seeds from x·31 + y.
                const uint32_t seed = c.colours ? static_cast<uint32_t>(x * 7 + y * 3) % c.colours : uint32_t(x * 31 + y);
                // The source is fully opaque, so only the plug-in transparency rule below can
                // change alpha.
                source.push_back(0xFF000000u | (bmptest::Hash(seed, 1, 77) & 0xFFFFFF));
            }
        std::vector<std::string> options = {"-compress", "None", "-type", c.colours ? "Palette" : "TrueColor"};
        const auto file = veltest::ConvertWithImageMagick(veltest::MakePam(w, h, source), options, c.output);
        ASSERT_TRUE(file) << c.output;
        ASSERT_GE(file->size(), 30u);
        // Offset 28 holds the low byte of the bit count (14-byte file header + 14 bytes into the
        // info header). This confirms the tool produced the expected depth before decoding.
        ASSERT_EQ((*file)[28], c.bits) << c.output << " with " << c.colours << " colours";
        for (Build build : kBuilds)
            for (uint32_t format : kFormats) {
                SCOPED_TRACE(std::string(c.output) + ", " + std::to_string(c.bits) + " bits, " +
                             bmptest::BuildName(build) + ", format " + std::to_string(format));
                bool opened = false;
                auto decoder = bmptest::OpenDecoder(build, *file, &opened);
                ASSERT_TRUE(opened);
                GuardedImage image(w, h, format);
                decoder->Decode(image.Origin(), image.Pitch(), format);
                ASSERT_TRUE(image.GuardsIntact());
                // The plug-in build makes palette index 0 transparent: whichever colour the tool
                // put first in the palette (right after its header) comes out with alpha 0.
                std::vector<uint32_t> want = source;
                // Only palette files are affected. 24-bit output keeps the source as is.
                if (build == Build::PlugIn && c.bits <= 8) {
                    // The palette starts after the 14-byte file header and the info header, whose
                    // size is read from the low byte at offset 14. Sizes 40 and 124 fit in that
                    // byte.
                    const size_t entry0 = 14 + (*file)[14];
                    // Palette entries are stored blue, green, red, and this packs them into
                    // 0xRRGGBB.
                    const uint32_t first = uint32_t((*file)[entry0 + 2]) << 16 | uint32_t((*file)[entry0 + 1]) << 8 |
                                           (*file)[entry0];
                    // Every source pixel of that colour is expected with alpha 0 and its RGB
                    // unchanged.
                    for (uint32_t& p : want)
                        if ((p & 0xFFFFFF) == first)
                            p = first;
                }
                EXPECT_EQ(image.Compare(want), "");
            }
    }
}

// One decoder instance decodes twice, first into format 0 and then into format 2. Both results
// must match the same reference.
TEST(BmpDecode, TwentyFourAndThirtyTwoBitDecodeMayBeRepeated)
{
    for (uint16_t bits : {uint16_t{24}, uint16_t{32}}) {
        const auto file = MakeBmp(PatternSpec(bits, 7, 3, 11));
        // The reference is taken once. 24- and 32-bit files have no palette, so the build's
        // palette rule does not enter and both builds compare against it.
        const Expected want = bmptest::ReferenceDecode(file, Build::PlugIn);
        for (Build build : kBuilds) {
            bool opened = false;
            auto decoder = bmptest::OpenDecoder(build, file, &opened);
            ASSERT_TRUE(opened);
            for (uint32_t format : kFormats) {
                GuardedImage image(7, 3, format);
                decoder->Decode(image.Origin(), image.Pitch(), format);
                EXPECT_EQ(image.Compare(want.argb), "") << bits << " bits, " << bmptest::BuildName(build);
            }
        }
    }
}

// 4 unhandled depths × 2 formats plus 6 handled depths × 3 unhandled formats gives 26 cases per
// build. The decoder still opens and reports header values, but Decode writes nothing.
TEST(BmpDecode, UnhandledDepthsAndFormatsWriteNothing)
{
    struct Case {
        uint16_t bits;
        uint32_t format;
    };
    std::vector<Case> cases;
    for (uint16_t bits : {uint16_t{16}, uint16_t{0}, uint16_t{3}, uint16_t{48}})
        for (uint32_t format : {0u, 2u})
            cases.push_back({bits, format});
    for (uint16_t bits : {uint16_t{1}, uint16_t{2}, uint16_t{4}, uint16_t{8}, uint16_t{24}, uint16_t{32}})
        for (uint32_t format : {1u, 3u, 0xFFFFFFFFu})
            cases.push_back({bits, format});
    for (Build build : kBuilds)
        for (const Case& c : cases) {
            SCOPED_TRACE(bmptest::BuildName(build) + ", " + std::to_string(c.bits) + " bits, format " + std::to_string(c.format));
            BmpSpec spec;
            spec.width = 6;
            spec.height = 3;
            spec.bitCount = c.bits;
            // 1-, 2-, 3-, 4- and 8-bit files get a full palette of 2^bits entries. 0, 16 and 48
            // bits get none.
            if (c.bits >= 1 && c.bits <= 8)
                spec.palette.assign(1u << c.bits, 0x808080);
            spec.pixel = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 31 + y); };
            const auto file = MakeBmp(spec);
            bool opened = false;
            auto decoder = bmptest::OpenDecoder(build, file, &opened);
            ASSERT_TRUE(opened);
            EXPECT_EQ(decoder->GetBitCount(), c.bits);
            EXPECT_EQ(decoder->GetWidth(), 6);
            EXPECT_EQ(decoder->GetHeight(), 3);
            // Format 2 gets a destination laid out as format 2. Every other format, including the
            // unhandled ones, gets format 0.
            GuardedImage image(6, 3, c.format == 2 ? 2 : 0);
            decoder->Decode(image.Origin(), image.Pitch(), c.format);
            // Untouched checks the whole destination, not just the guards, since nothing at all
            // may be written.
            EXPECT_TRUE(image.Untouched());
        }
}

TEST(BmpDecode, ColoursUsedBeyondTheFullPalette)
{
    // The file's palette really holds the declared entries: the rows must still be found.
    for (uint16_t bits : {uint16_t{1}, uint16_t{4}, uint16_t{8}}) {
        BmpSpec spec = PatternSpec(bits, 11, 4, 21);
        // Larger than the depth allows: 4 bits declares 61 entries. Expect32 clamps lookups to the
        // first 16, but all 61 occupy the file ahead of the rows.
        const uint32_t declared = (1u << bits) + 45;
        // The spec's palette really grows to the declared count, so the written file matches its
        // header.
        while (spec.palette.size() < declared)
            spec.palette.push_back(0x123456);
        spec.colorsUsed = declared;
        for (Build build : kBuilds)
            for (uint32_t format : kFormats) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + bmptest::BuildName(build));
                ExpectImage(build, spec, format);
            }
    }
    // A count the file cannot hold: the skip stops at the end of the stream, every pixel is
    // still written (from the zero-filled row buffer).
    for (uint32_t declared : {0x40000000u, 0xFFFFFFFFu, 0x80000001u}) {
        // These counts are not backed by data in the file. Only the reference can say what the
        // pixels become, so nothing is compared with Expect32.
        BmpSpec spec = PatternSpec(8, 5, 3, 2);
        spec.colorsUsed = declared;
        const auto file = MakeBmp(spec);
        for (Build build : kBuilds)
            for (uint32_t format : kFormats) {
                SCOPED_TRACE("colours used " + std::to_string(declared) + ", " + bmptest::BuildName(build));
                ExpectDecodesLikeReference(build, file, format);
            }
    }
}

TEST(BmpDecode, ZeroSizedImagesOpenAndWriteNothing)
{
    // Width or height zero, including a top-down file of height -3 that has width 0.
    for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}, std::pair{0, -3}})
        for (uint16_t bits : {uint16_t{8}, uint16_t{24}})
            for (Build build : kBuilds) {
                BmpSpec spec = PatternSpec(bits, w, h, 4);
                bool opened = false;
                auto decoder = bmptest::OpenDecoder(build, MakeBmp(spec), &opened);
                ASSERT_TRUE(opened) << w << "x" << h;
                EXPECT_EQ(decoder->GetWidth(), w);
                // The top-down case must still report 3 rows even though no pixels exist.
                EXPECT_EQ(decoder->GetHeight(), h < 0 ? -h : h);
                // A 4 × 4 destination regardless of the image size. Any write into it fails
                // Untouched.
                GuardedImage image(4, 4, 0);
                decoder->Decode(image.Origin(), image.Pitch(), 0);
                EXPECT_TRUE(image.Untouched());
            }
}

} // namespace
