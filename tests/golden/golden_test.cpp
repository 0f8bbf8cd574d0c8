// golden_test.cpp - the golden-picture helper on real captures: a frame drawn through the
// graphics library and read back, compared with BMP files written by the helper itself and by
// other writers, with the tolerance, the size check and the difference picture.
#include "../d3d/D3DFixture.h"

#include "BmpWriter.h"
#include "SeedCorpus.h"
#include "TempFile.h"
#include "control_golden.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using d3dtest::D3DTest;
using veltest::Ref;

// Reads the whole file as raw bytes. A missing file gives an empty vector, because the failed
// stream starts at end-of-stream; the match check relies on this to show that no difference
// picture exists.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Pixel (x, y) of a bottom-up 24-bit BMP as 0xRRGGBB.
uint32_t BmpPixel(const std::vector<uint8_t>& file, uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    // Each BMP row is padded to a multiple of 4 bytes, e.g. width 50 gives 150 bytes, rounded up
    // to 152.
    const uint32_t row = (width * 3 + 3) & ~3u;
    // The 54 bytes skipped are the 14-byte file header plus the 40-byte info header. Rows are
    // stored bottom-up, so row y sits at height - 1 - y.
    const uint8_t* p = file.data() + 54 + size_t(height - 1 - y) * row + x * 3;
    // Each pixel is stored as blue, green, red, so the bytes are reversed to build 0xRRGGBB.
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

class GoldenTest : public D3DTest {
protected:
    // A frame with a clear colour and one opaque sprite, captured through the back buffer.
    std::vector<uint32_t> DrawAndCapture()
    {
        // The device must exist before root can create the texture, sprite and back-buffer
        // interfaces below.
        MakeDevice();
        Ref<VEL::ID3DTexture> texture(static_cast<VEL::ID3DTexture*>(root->CreateInterface(&VEL::IID_ID3DTexture)));
        EXPECT_TRUE(texture->Create(8, 8, 0, false));
        VEL::D3DLockedRect locked{};
        EXPECT_TRUE(texture->Lock(&locked, false));
        // The texture is an opaque two-colour checkerboard, with alpha 0xFF in every texel.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                static_cast<uint32_t*>(locked.pBits)[y * locked.Pitch / 4 + x] = (x + y) % 2 ? 0xFFFF8000 : 0xFF0080FF;
        texture->Unlock();
        Ref<VEL::ID3DRender> sprites(static_cast<VEL::ID3DRender*>(root->CreateInterface(&VEL::IID_ID3DRender)));
        EXPECT_TRUE(sprites->Initialize(4));
        EXPECT_TRUE(sprites->SetTexture(texture.get()));
        VEL::SpriteQuad q{};
        // The quad covers screen pixels (10,8) to (42,40) and maps texture coordinates 0..8 across
        // the whole 8x8 texture. rhw 1 marks the corners as already transformed.
        const int32_t xs[4] = {10, 42, 10, 42}, ys[4] = {8, 8, 40, 40}, us[4] = {0, 8, 0, 8}, vs[4] = {0, 0, 8, 8};
        for (int k = 0; k < 4; ++k) {
            q.x[k] = xs[k]; q.y[k] = ys[k]; q.u[k] = us[k]; q.v[k] = vs[k];
            q.rhw[k] = 1.0f; q.colour[k] = 0xFFFFFFFF;
        }
        EXPECT_TRUE(root->BeginScene());
        root->Clear(0xFF203040);
        sprites->DrawQuad(&q, 0, 0, 0, 0);
        // The batched quad is flushed before EndScene so that it is drawn before the frame is read
        // back.
        sprites->Flush();
        root->EndScene();
        Ref<VEL::ID3DBackBuffer> capture(static_cast<VEL::ID3DBackBuffer*>(root->CreateInterface(&VEL::IID_ID3DBackBuffer)));
        std::vector<uint32_t> pixels(kWidth * kHeight);
        EXPECT_TRUE(capture->Create());
        // The back buffer is read into kWidth * kHeight pixels in 0xAARRGGBB order, as the later
        // edits to single colour bytes assume.
        EXPECT_TRUE(capture->Read(pixels.data()));
        return pixels;
    }

    // Files of this test only: named after a temporary file of its own (tests run in parallel).
    std::string Scratch(const char* name) { return anchor.Path() + "." + name; }
    // The empty temporary file exists only to supply a path unique to this test, and Scratch
    // appends names to that path.
    veltest::TempFile anchor{std::vector<uint8_t>{}, ".golden"};
};

TEST_F(GoldenTest, CaptureMatchesTheGoldenItWasStoredAsAndDiffersWhereAPixelChanged)
{
    std::vector<uint32_t> frame = DrawAndCapture();
    // Pixel (20,20) lies inside the sprite, and its top byte must be 0xFF.
    ASSERT_EQ(frame[20 * kWidth + 20] | 0xFF000000u, frame[20 * kWidth + 20]);
    const std::string golden = Scratch("frame.bmp"), diff = Scratch("frame_diff.bmp");
    // The golden file is written from the same frame, so comparing at tolerance 0 must match
    // exactly.
    ASSERT_EQ(platctl_golden_write_bmp(frame.data(), kWidth, kHeight, golden.c_str()), 0);

    platctl_golden_result r{};
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, golden.c_str(), 0, diff.c_str(), &r),
              PLATCTL_GOLDEN_MATCH);
    EXPECT_EQ(r.differing_pixels, 0u);
    EXPECT_EQ(r.worst_difference, 0u);
    EXPECT_EQ(r.diff_written, 0);
    EXPECT_TRUE(ReadBytes(diff).empty()) << "no difference picture for a match";

    // Two pixels change: one by 3 in green (within a tolerance of 3), one by 40 in red.
    frame[5 * kWidth + 7] += 0x00000300u;
    // The XOR flips red bits worth 0x28 (40), which is the worst difference the compare reports.
    frame[30 * kWidth + 25] ^= 0x00280000u;
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, golden.c_str(), 3, diff.c_str(), &r),
              PLATCTL_GOLDEN_DIFFERENT);
    EXPECT_EQ(r.differing_pixels, 1u);
    EXPECT_EQ(r.worst_difference, 40u);
    EXPECT_EQ(r.first_x, 25u);
    EXPECT_EQ(r.first_y, 30u);
    ASSERT_EQ(r.diff_written, 1);
    const std::vector<uint8_t> picture = ReadBytes(diff);
    ASSERT_EQ(picture.size(), 54u + kWidth * 3 * kHeight);
    // The failing pixel is expected as pure red of 148, with no green or blue.
    EXPECT_EQ(BmpPixel(picture, kWidth, kHeight, 25, 30), (128u + 20u) << 16) << "the differing pixel in red";
    const uint32_t calm = BmpPixel(picture, kWidth, kHeight, 7, 5);
    // A pixel within tolerance is drawn grey, with red equal to blue.
    EXPECT_EQ(calm >> 16, calm & 255) << "a pixel within the tolerance in grey";

    // At tolerance 2 the green change of 3 also fails. A null diff path writes no picture, yet the
    // result is still filled in.
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, golden.c_str(), 2, nullptr, &r),
              PLATCTL_GOLDEN_DIFFERENT);
    EXPECT_EQ(r.differing_pixels, 2u) << "a tolerance of 2 lets neither change pass";
    // Tolerance 40 accepts both changes, and a null result pointer is allowed.
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, golden.c_str(), 40, nullptr, nullptr),
              PLATCTL_GOLDEN_MATCH);
    // The scratch files sit beside the temporary anchor, so the test deletes them itself.
    std::remove(golden.c_str());
    std::remove(diff.c_str());
}

TEST_F(GoldenTest, GoldenPicturesFromOtherWritersReadTheSame)
{
    const std::vector<uint32_t> frame = DrawAndCapture();
    // 32-bit top-down, 32-bit bit fields and 24-bit with a longer info header, as other tools save them.
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        bool topDown;
        uint32_t infoSize;
    };
    // Compression 3 is the BMP bit-fields mode, a top-down file stores a negative height, and 124
    // is the size of the version 5 info header.
    const Case cases[] = {{"top_down_32.bmp", 32, 0, true, 40},
                          {"bitfields_32.bmp", 32, 3, false, 40},
                          {"v5_header_24.bmp", 24, 0, false, 124}};
    for (const Case& c : cases) {
        fixtures::BmpSpec spec;
        spec.width = int32_t(kWidth);
        spec.height = c.topDown ? -int32_t(kHeight) : int32_t(kHeight);
        spec.bitCount = c.bits;
        spec.compression = c.compression;
        spec.infoHeaderSize = c.infoSize;
        if (c.compression == 3)
            spec.palette = {0xFF0000, 0x00FF00, 0x0000FF}; // the masks follow the header
        // Each writer's file holds the captured frame itself, so every case must match at
        // tolerance 0.
        spec.pixel = [&](int32_t x, int32_t y) { return frame[size_t(y) * kWidth + size_t(x)]; };
        const std::string path = Scratch(c.name);
        ASSERT_TRUE(fixtures::WriteBytes(path, fixtures::MakeBmp(spec)));
        EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, path.c_str(), 0, nullptr, nullptr),
                  PLATCTL_GOLDEN_MATCH)
            << c.name;
        std::remove(path.c_str());
    }
}

TEST_F(GoldenTest, MissingOrForeignGoldensAndOtherSizesAreReportedAsSuch)
{
    const std::vector<uint32_t> frame = DrawAndCapture();
    const std::string diff = Scratch("size_diff.bmp");
    platctl_golden_result r{};
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, Scratch("none.bmp").c_str(), 0, diff.c_str(), &r),
              PLATCTL_GOLDEN_MISSING);
    EXPECT_EQ(r.golden_width, 0u);

    // An 8-bit paletted file is not a golden picture.
    fixtures::BmpSpec paletted;
    paletted.width = int32_t(kWidth);
    paletted.height = int32_t(kHeight);
    paletted.bitCount = 8;
    paletted.palette = {0x000000};
    const std::string foreign = Scratch("paletted.bmp");
    ASSERT_TRUE(fixtures::WriteBytes(foreign, fixtures::MakeBmp(paletted)));
    // A paletted 8-bit file is reported as MISSING as well, not as a separate format error.
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, foreign.c_str(), 0, nullptr, nullptr),
              PLATCTL_GOLDEN_MISSING);

    // A golden 4 pixels narrower: the capture's last 4 columns differ.
    std::vector<uint32_t> narrow(size_t(kWidth - 4) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth - 4; ++x)
            narrow[y * (kWidth - 4) + x] = frame[y * kWidth + x];
    const std::string small = Scratch("narrow.bmp");
    ASSERT_EQ(platctl_golden_write_bmp(narrow.data(), kWidth - 4, kHeight, small.c_str()), 0);
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, small.c_str(), 0, diff.c_str(), &r),
              PLATCTL_GOLDEN_SIZE_DIFFERS);
    EXPECT_EQ(r.golden_width, kWidth - 4);
    // Only the 4 capture columns the golden lacks differ, 4 per row. The first of them is at x =
    // kWidth - 4, and a difference picture is still written.
    EXPECT_EQ(r.differing_pixels, 4u * kHeight);
    EXPECT_EQ(r.first_x, kWidth - 4);
    EXPECT_EQ(r.diff_written, 1);

    // A null frame, a zero width or a null golden path each return BAD_ARGUMENT before any file is
    // read.
    EXPECT_EQ(platctl_golden_compare(nullptr, kWidth, kHeight, small.c_str(), 0, nullptr, &r), PLATCTL_GOLDEN_BAD_ARGUMENT);
    EXPECT_EQ(platctl_golden_compare(frame.data(), 0, kHeight, small.c_str(), 0, nullptr, &r), PLATCTL_GOLDEN_BAD_ARGUMENT);
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, nullptr, 0, nullptr, &r), PLATCTL_GOLDEN_BAD_ARGUMENT);
    // Writing into a directory that does not exist returns -1.
    EXPECT_EQ(platctl_golden_write_bmp(frame.data(), kWidth, kHeight, "/nonexistent/dir/x.bmp"), -1);
    // The three scratch files are removed here.
    for (const std::string& path : {diff, foreign, small})
        std::remove(path.c_str());
}

} // namespace
