/*
 * Tests the video decoder on the generated fixtures. Each fixture is opened through the in-memory
 * demuxer, and its best video stream goes to VideoDecoder::Create. Every packet then runs through
 * Send and Receive until SendEnd drains the decoder to Result::End. Each decoded frame is 32-bit
 * BGRA stored bottom row first and is compared with the pattern for its time, while its mean blue
 * level tells which pattern frame it really is. Other tests flush and seek mid-stream, check that
 * Create and Receive refuse unusable input, and feed garbage while guard bytes past the frame are
 * watched.
 */
#include "video_decoder.h"
#include "media_files.h"

#include "MediaPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

using namespace plat::dshow::media;
using fixtures::media::PatternPixel;

namespace {

// Frame i is expected at i * kFrameTime, and dividing a pts by it (truncating) gives the pattern
// frame index used for comparison.
constexpr int64_t kFrameTime = kUnitsPerSecond / fixtures::media::kMpegFps;

// Holds a full copy of the reused decode buffer, so each entry keeps its own pixels.
struct DecodedFrame {
    int64_t pts;
    std::vector<uint8_t> pixels;
};

// Plays the video stream from the demuxer's position to its end as a decoder filter would.
std::vector<DecodedFrame> DecodeAll(Demuxer& demuxer, VideoDecoder& decoder, size_t limit = 1000)
{
    std::vector<DecodedFrame> frames;
    const int video = demuxer.BestStream(StreamKind::Video);
    // One buffer of exactly FrameBytes is reused for every Receive; push_back copies it into the
    // frame list.
    std::vector<uint8_t> buffer(decoder.FrameBytes());
    // Pulls frames until Receive stops returning Ok and returns the result that stopped it: Again
    // while input is still needed, End once SendEnd has been given.
    auto drain = [&] {
        int64_t pts = kNoTime;
        Result result;
        while ((result = decoder.Receive(buffer.data(), buffer.size(), pts)) == Result::Ok)
            frames.push_back({pts, buffer});
        return result;
    };
    Packet packet;
    // The limit is checked only between packets, so one packet yielding several frames can
    // overshoot it; unread packets stay in the demuxer.
    while (frames.size() < limit && demuxer.ReadPacket(packet) == Result::Ok) {
        if (packet.stream != video)
            continue;
        Result sent;
        // Again means the decoder will not take the packet until output is collected, so it drains
        // and resends the same packet; without draining this would spin forever.
        while ((sent = decoder.Send(packet.data.data(), packet.data.size(), packet.pts, packet.dts)) == Result::Again)
            drain();
        EXPECT_NE(sent, Result::Error);
        drain();
    }
    // SendEnd releases frames the codec still holds for reordering; the final drain must end with
    // End, not Again.
    decoder.SendEnd();
    EXPECT_EQ(drain(), Result::End);
    return frames;
}

struct Difference {
    double meanAbs; // over R, G and B of every pixel
    double blue;    // mean blue: says which frame it is
    bool opaque;
};

// The decoded picture against the pattern, reading rows bottom first as RGB32 stores them.
Difference CompareWithPattern(const std::vector<uint8_t>& pixels, int width, int height, int frame)
{
    double total = 0;
    double blue = 0;
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        // The pattern's top row y = 0 is the buffer's last row. For height 240 it starts at byte
        // 239 * width * 4.
        const uint8_t* row = pixels.data() + static_cast<size_t>(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const auto p = PatternPixel(x, y, frame, width, height);
            const uint8_t* bgra = row + x * 4;
            // Bytes are stored blue, green, red, alpha, so each channel is matched to the
            // pattern's b, g and r.
            total += std::abs(bgra[0] - p.b) + std::abs(bgra[1] - p.g) + std::abs(bgra[2] - p.r);
            blue += bgra[0];
            opaque = opaque && bgra[3] == 255;
        }
    }
    const double pixelsCount = static_cast<double>(width) * height;
    return {total / (3 * pixelsCount), blue / pixelsCount, opaque};
}

struct VideoCase {
    const char* file;
    int frames;
    double tolerance; // mean absolute error allowed, in levels of 255
};

class VideoFiles : public testing::TestWithParam<VideoCase> {};

// Every frame comes out once, at its time, right way up, and looks like the pattern of that time.
TEST_P(VideoFiles, DecodesEveryFrameToThePattern)
{
    const VideoCase& c = GetParam();
    auto demuxer = media_test::OpenFixture(c.file);
    // Only the H.264 fixture may be missing; any other fixture that fails to open is a failure.
    if (!demuxer && std::string(c.file) == "h264.avi")
        GTEST_SKIP() << "this libavcodec has no H.264 encoder, so there is no fixture";
    ASSERT_TRUE(demuxer) << c.file;
    const StreamInfo& stream = demuxer->Streams()[demuxer->BestStream(StreamKind::Video)];
    auto decoder = VideoDecoder::Create(stream);
    ASSERT_TRUE(decoder) << c.file;
    ASSERT_EQ(decoder->FrameBytes(), static_cast<size_t>(stream.width) * stream.height * 4);
    const auto frames = DecodeAll(*demuxer, *decoder);
    ASSERT_EQ(static_cast<int>(frames.size()), c.frames) << c.file;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_NE(frames[i].pts, kNoTime) << c.file;
        EXPECT_EQ(frames[i].pts, static_cast<int64_t>(i) * kFrameTime) << c.file << " frame " << i;
        const int index = static_cast<int>(frames[i].pts / kFrameTime);
        const Difference d = CompareWithPattern(frames[i].pixels, stream.width, stream.height, index);
        EXPECT_LE(d.meanAbs, c.tolerance) << c.file << " frame " << i;
        // The blue level names the frame actually shown, which catches a swapped or repeated frame
        // whose error still lies within tolerance.
        EXPECT_EQ(fixtures::media::PatternFrameFromBlue(d.blue), index) << c.file << " frame " << i;
        EXPECT_TRUE(d.opaque);
    }
}

// Raw video must match exactly (tolerance 0), while the lossy codecs may differ by a few levels on
// average.
INSTANTIATE_TEST_SUITE_P(Fixtures, VideoFiles,
                         testing::Values(VideoCase{"raw_pcm.avi", 25, 0.0}, VideoCase{"mjpeg_pcm.avi", 25, 3.0},
                                         VideoCase{"mpeg1_320x240.mpg", 50, 4.0},
                                         VideoCase{"mpeg4_mp3.avi", 50, 4.0}, VideoCase{"h264.avi", 25, 4.0}),
                         [](const testing::TestParamInfo<VideoCase>& info) {
                             // Turns the file name into a test name, so "raw_pcm.avi" becomes
                             // "raw_pcm_avi".
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// After a seek and a flush, decoding resumes cleanly at the keyframe: no frame of before the
// seek, no damaged frame, and every later frame still matches the pattern.
TEST(VideoDecoder, SeekAndFlushResumeAtTheKeyframe)
{
    for (const char* file : {"mpeg1_320x240.mpg", "mpeg4_mp3.avi"}) {
        auto demuxer = media_test::OpenFixture(file);
        ASSERT_TRUE(demuxer);
        const StreamInfo& stream = demuxer->Streams()[demuxer->BestStream(StreamKind::Video)];
        auto decoder = VideoDecoder::Create(stream);
        ASSERT_TRUE(decoder);
        // Stopping after 20 frames leaves pictures inside the codec; Flush must drop them, or they
        // would appear after the seek with earlier times.
        DecodeAll(*demuxer, *decoder, 20); // part way, frames left inside the codec
        decoder->Flush();
        // 1000 * 10'000 units is one second, at ten thousand units a millisecond.
        ASSERT_TRUE(demuxer->Seek(1000 * 10'000));
        const auto frames = DecodeAll(*demuxer, *decoder);
        ASSERT_FALSE(frames.empty()) << file;
        // Decoding restarts at the keyframe at or before the target, so the first frame can be
        // earlier than the target but not later.
        EXPECT_LE(frames.front().pts, 1000 * 10'000) << file;
        // AVI gives decoding times only; when the codec drops an open-GOP B-frame that follows the
        // keyframe, the times after it may be one frame early.
        EXPECT_NEAR(frames.back().pts, 49 * kFrameTime, kFrameTime) << file;
        int64_t last = -1;
        for (const auto& frame : frames) {
            // Strictly rising times show that no frame from before the seek and no duplicate came
            // out.
            EXPECT_GT(frame.pts, last) << file;
            last = frame.pts;
            const int index = static_cast<int>(frame.pts / kFrameTime);
            const Difference d = CompareWithPattern(frame.pixels, stream.width, stream.height, index);
            EXPECT_LE(d.meanAbs, 4.0) << file << " at " << frame.pts;
            // The frame-identity check runs only for MPEG system streams; AVI times may be one
            // frame off, as noted above.
            if (demuxer->Format() == Container::MpegSystem) { // stamped in display order: exact
                EXPECT_EQ(fixtures::media::PatternFrameFromBlue(d.blue), index) << file << " at " << frame.pts;
            }
        }
    }
}

TEST(VideoDecoder, RefusesWhatItCannotDecode)
{
    StreamInfo stream;
    stream.kind = StreamKind::Video;
    stream.codec = Codec::Mpeg1Video;
    stream.width = 320;
    stream.height = 240;
    auto decoder = VideoDecoder::Create(stream);
    ASSERT_TRUE(decoder);
    // A buffer one byte short of FrameBytes must make Receive fail with BadArgument rather than
    // write into it.
    std::vector<uint8_t> small(decoder->FrameBytes() - 1);
    int64_t pts = 0;
    EXPECT_EQ(decoder->Receive(small.data(), small.size(), pts), Result::Error);
    EXPECT_EQ(decoder->LastReason(), Reason::BadArgument);

    // Each entry is a stream description Create must refuse: unknown codec, audio kind, zero or
    // negative size, or dimensions too large.
    const struct {
        Codec codec;
        StreamKind kind;
        int width, height;
    } bad[] = {
        {Codec::Unknown, StreamKind::Video, 320, 240}, {Codec::Mp3, StreamKind::Audio, 320, 240},
        {Codec::Mpeg1Video, StreamKind::Video, 0, 240}, {Codec::Mpeg1Video, StreamKind::Video, 320, -1},
        {Codec::Mpeg1Video, StreamKind::Video, 1 << 20, 1 << 20}, {Codec::RawVideo, StreamKind::Video, 8192, 4097},
    };
    for (const auto& b : bad) {
        StreamInfo info;
        info.kind = b.kind;
        info.codec = b.codec;
        info.width = b.width;
        info.height = b.height;
        EXPECT_FALSE(VideoDecoder::Create(info)) << CodecName(b.codec) << " " << b.width << "x" << b.height;
    }
}

// Garbage packets are rejected or decode to something; never more than a frame's bytes written.
TEST(VideoDecoder, GarbagePacketsAreHarmless)
{
    for (Codec codec : {Codec::Mpeg1Video, Codec::Mpeg4Part2, Codec::Mjpeg, Codec::H264, Codec::RawVideo}) {
        StreamInfo stream;
        stream.kind = StreamKind::Video;
        stream.codec = codec;
        stream.width = 64;
        stream.height = 48;
        stream.bitsPerCodedSample = 24;
        auto decoder = VideoDecoder::Create(stream);
        ASSERT_TRUE(decoder) << CodecName(codec);
        // Only FrameBytes is ever passed to Receive, so the 16 extra bytes must still hold 0xCD at
        // the end.
        std::vector<uint8_t> target(decoder->FrameBytes() + 16, 0xCD);
        std::vector<uint8_t> garbage(5000);
        for (int round = 0; round < 20; ++round) {
            for (size_t i = 0; i < garbage.size(); ++i)
                garbage[i] = static_cast<uint8_t>((i * 7919 + round * 104729) >> 3);
            // Each round sends less: 5000 / (round + 1) bytes, so round 4 sends 1000. The result
            // is ignored because rejecting garbage is allowed.
            decoder->Send(garbage.data(), garbage.size() / (round + 1), round * kFrameTime);
            int64_t pts;
            while (decoder->Receive(target.data(), decoder->FrameBytes(), pts) == Result::Ok) {
            }
        }
        decoder->SendEnd();
        int64_t pts;
        while (decoder->Receive(target.data(), decoder->FrameBytes(), pts) == Result::Ok) {
        }
        for (size_t i = decoder->FrameBytes(); i < target.size(); ++i)
            ASSERT_EQ(target[i], 0xCD) << CodecName(codec);
    }
}

} // namespace
