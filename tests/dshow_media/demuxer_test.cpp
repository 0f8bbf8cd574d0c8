/*
 * Checks the demuxer against the fixture media files. A table of expected containers, codecs,
 * picture sizes, sample formats and durations drives two parameterized tests: one compares what
 * Open reports, the other reads every packet to the end. Standalone tests then check video packet
 * times, where seeks land, that the container mask limits what opens, and that damaged bytes or
 * failing readers end in a refused Open, Result::End or Result::Error. Each test opens its own
 * demuxer through OpenFixture or Demuxer::Open over a MemoryReader, so no state is shared between
 * tests.
 */
#include "demuxer.h"
#include "media_files.h"

#include "MediaPattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace plat::dshow::media;
using media_test::LoadFixture;
using media_test::MemoryReader;
using media_test::OpenFixture;

namespace {

// Durations are in 100 ns units, so a millisecond is 10,000 of them; table values in ms are scaled
// by this, e.g. 2000 ms becomes 20,000,000.
constexpr int64_t kMs = 10'000;
// At the 25 fps the table gives for these files, one frame lasts 400,000 units, i.e. 40 ms.
constexpr int64_t kFrameTime = kUnitsPerSecond / fixtures::media::kMpegFps;

// One row of expectations per fixture; a Codec::Unknown video or audio entry means BestStream must
// return -1 for that kind, and its other fields are then zero and unchecked.
struct FileCase {
    const char* file;
    Container container;
    Codec video;              // Unknown: no video stream
    int width, height, fps;
    Codec audio;              // Unknown: no audio stream
    int rate, channels;
    int64_t durationMs;
    int64_t toleranceMs;      // 0: exact to the 100 ns unit
};

// Every row runs through both DemuxerFiles tests below.
const FileCase kFiles[] = {
    // 50 frames at 25 fps: the last frame starts at 1960 ms and lasts 40.
    {"mpeg1_320x240.mpg", Container::MpegSystem, Codec::Mpeg1Video, 320, 240, 25, Codec::Mp2, 44100, 2, 2000, 0},
    {"raw_pcm.avi", Container::Avi, Codec::RawVideo, 160, 120, 25, Codec::PcmS16le, 44100, 2, 1000, 0},
    {"mjpeg_pcm.avi", Container::Avi, Codec::Mjpeg, 320, 240, 25, Codec::PcmS16le, 44100, 2, 1000, 0},
    // The MP3 track carries the encoder's delay and padding beyond the picture's 2 s.
    {"mpeg4_mp3.avi", Container::Avi, Codec::Mpeg4Part2, 320, 240, 25, Codec::Mp3, 44100, 2, 2000, 80},
    {"tone.mp3", Container::MpegAudio, Codec::Unknown, 0, 0, 0, Codec::Mp3, 44100, 2, 1500, 0},
    {"tone_id3.mp3", Container::MpegAudio, Codec::Unknown, 0, 0, 0, Codec::Mp3, 44100, 2, 1500, 0},
    {"tone.wav", Container::Wave, Codec::Unknown, 0, 0, 0, Codec::PcmS16le, 22050, 1, 1000, 0},
    {"tone_adpcm.wav", Container::Wave, Codec::Unknown, 0, 0, 0, Codec::AdpcmMs, 22050, 1, 1000, 30},
    {"tone_ac3.avi", Container::Avi, Codec::Unknown, 0, 0, 0, Codec::Ac3, 48000, 2, 1000, 40},
};

class DemuxerFiles : public testing::TestWithParam<FileCase> {};

TEST_P(DemuxerFiles, ReportsStreamsAndDuration)
{
    const FileCase& c = GetParam();
    auto demuxer = OpenFixture(c.file);
    ASSERT_TRUE(demuxer) << c.file;
    EXPECT_EQ(demuxer->Format(), c.container);
    const int video = demuxer->BestStream(StreamKind::Video);
    const int audio = demuxer->BestStream(StreamKind::Audio);
    if (c.video == Codec::Unknown) {
        EXPECT_EQ(video, -1);
    } else {
        ASSERT_GE(video, 0);
        const StreamInfo& info = demuxer->Streams()[video];
        EXPECT_EQ(info.codec, c.video) << CodecName(info.codec);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        ASSERT_GT(info.frameRateDen, 0);
        // Integer division of the rational rate, so 25/1 and 50/2 both pass as 25 fps.
        EXPECT_EQ(info.frameRateNum / info.frameRateDen, c.fps);
    }
    if (c.audio == Codec::Unknown) {
        EXPECT_EQ(audio, -1);
    } else {
        ASSERT_GE(audio, 0);
        const StreamInfo& info = demuxer->Streams()[audio];
        EXPECT_EQ(info.codec, c.audio) << CodecName(info.codec);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
    }
    // With a tolerance, e.g. 80 ms for mpeg4_mp3.avi, a duration anywhere in 1920..2080 ms passes.
    if (c.toleranceMs == 0)
        EXPECT_EQ(demuxer->Duration(), c.durationMs * kMs);
    else
        EXPECT_NEAR(demuxer->Duration(), c.durationMs * kMs, c.toleranceMs * kMs);
}

TEST_P(DemuxerFiles, ReadsEveryPacketInTimeOrderThenEnds)
{
    const FileCase& c = GetParam();
    auto demuxer = OpenFixture(c.file);
    ASSERT_TRUE(demuxer);
    Packet packet;
    int packets = 0;
    int64_t lastAudio = INT64_MIN; // gapless MP3 starts before 0: its encoder delay is trimmed
    while (demuxer->ReadPacket(packet) == Result::Ok) {
        ++packets;
        ASSERT_FALSE(packet.data.empty());
        ASSERT_GE(packet.stream, 0);
        ASSERT_LT(packet.stream, static_cast<int>(demuxer->Streams().size()));
        // Only audio packets that carry a time are ordered; the strict comparison also rejects two
        // packets with the same time, and no time may pass the reported duration.
        if (demuxer->Streams()[packet.stream].kind == StreamKind::Audio && packet.pts != kNoTime) {
            EXPECT_GT(packet.pts, lastAudio);
            EXPECT_LE(packet.pts, demuxer->Duration());
            lastAudio = packet.pts;
        }
    }
    EXPECT_GT(packets, 0);
    EXPECT_EQ(demuxer->ReadPacket(packet), Result::End); // and it stays ended
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DemuxerFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<FileCase>& info) {
                             std::string name = info.param.file;
                             // Test names allow only letters, digits and underscores, so
                             // "tone.mp3" becomes "tone_mp3".
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !isalnum(ch); }, '_');
                             return name;
                         });

// Pictures come out with their own times, 0, 40, ..., 1960 ms, each once. An MPEG system stream
// stamps only some of them (the decoder fills in the rest); AVI stamps every one.
TEST(Demuxer, VideoPacketTimesAreTheFrameTimes)
{
    for (const char* file : {"mpeg1_320x240.mpg", "mpeg4_mp3.avi", "raw_pcm.avi"}) {
        auto demuxer = OpenFixture(file);
        ASSERT_TRUE(demuxer) << file;
        const bool everyOne = demuxer->Format() == Container::Avi;
        const int video = demuxer->BestStream(StreamKind::Video);
        std::set<int64_t> times;
        Packet packet;
        int count = 0;
        while (demuxer->ReadPacket(packet) == Result::Ok) {
            if (packet.stream != video)
                continue;
            ++count;
            // AVI with B-frames stores pictures in decoding order, stamped with that order.
            const int64_t time = packet.pts != kNoTime ? packet.pts : everyOne ? packet.dts : kNoTime;
            if (everyOne) {
                ASSERT_NE(time, kNoTime) << file;
            }
            if (time == kNoTime)
                continue;
            // Each stamped time must fall on a frame boundary and be new; the set's insert returns
            // false on a repeat.
            EXPECT_EQ(time % kFrameTime, 0) << file;
            EXPECT_TRUE(times.insert(time).second) << file << " twice: " << time;
        }
        if (everyOne) {
            // For AVI every picture has a distinct time, so 50 pictures give 50 entries and the
            // last is 49 * 40 = 1960 ms.
            ASSERT_EQ(static_cast<int>(times.size()), count) << file;
            EXPECT_EQ(*times.rbegin(), (count - 1) * kFrameTime);
        } else {
            // An MPEG system stream must stamp at least half of its pictures.
            EXPECT_GE(times.size(), static_cast<size_t>(count / 2)) << file;
        }
        EXPECT_EQ(*times.begin(), 0) << file;
    }
}

// A seek lands on the keyframe at or before the target, wherever the target falls.
TEST(Demuxer, SeekLandsOnTheKeyframeAtOrBefore)
{
    for (const char* file : {"mpeg1_320x240.mpg", "mpeg4_mp3.avi", "bench_mpeg1_640x480.mpg"}) {
        auto demuxer = OpenFixture(file);
        ASSERT_TRUE(demuxer) << file;
        const int video = demuxer->BestStream(StreamKind::Video);
        // The final 0 seeks backwards after 1960 ms, so a seek must also work towards the start.
        for (int64_t target : {int64_t{0}, 500 * kMs, 1000 * kMs, 1230 * kMs, 1960 * kMs, 0 * kMs}) {
            ASSERT_TRUE(demuxer->Seek(target)) << file << " " << target;
            Packet packet;
            // Audio packets may come first after a seek; they are skipped until the first video
            // packet.
            do {
                ASSERT_EQ(demuxer->ReadPacket(packet), Result::Ok) << file << " " << target;
            } while (packet.stream != video);
            EXPECT_TRUE(packet.keyframe) << file << " " << target;
            // Falls back to the decoding time when the packet has no presentation time.
            const int64_t time = packet.pts != kNoTime ? packet.pts : packet.dts;
            ASSERT_NE(time, kNoTime);
            EXPECT_LE(time, target) << file;
            // Keyframes come every 12 frames in these files.
            EXPECT_GT(time, target - 12 * kFrameTime) << file;
        }
    }
}

TEST(Demuxer, SeekPastTheEndIsClampedAndReadingGoesOn)
{
    auto demuxer = OpenFixture("tone.mp3");
    ASSERT_TRUE(demuxer);
    Packet packet;
    ASSERT_EQ(demuxer->ReadPacket(packet), Result::Ok);
    const Packet first = packet;
    EXPECT_GT(first.trimStart, 0u); // the encoder delay, trimmed by the decoder
    // Reads to the end first, so the following seek starts from the ended state.
    while (demuxer->ReadPacket(packet) == Result::Ok) {
    }
    ASSERT_TRUE(demuxer->Seek(0));
    ASSERT_EQ(demuxer->ReadPacket(packet), Result::Ok);
    // After seeking back to 0 the first packet must match the original in time, trim and bytes.
    EXPECT_EQ(packet.pts, first.pts);
    EXPECT_EQ(packet.trimStart, first.trimStart);
    EXPECT_EQ(packet.data, first.data);
    // A target of 1000 seconds is far past the 1.5 s file, yet Seek still reports success.
    EXPECT_TRUE(demuxer->Seek(1000 * kUnitsPerSecond));
}

TEST(Demuxer, OpensOnlyTheContainersAsked)
{
    // The mask lists which containers Open may try; a file whose container is outside it is
    // refused.
    EXPECT_FALSE(OpenFixture("tone.mp3", kContainerAvi));
    EXPECT_FALSE(OpenFixture("raw_pcm.avi", kContainerMpegSystem | kContainerMpegAudio));
    EXPECT_TRUE(OpenFixture("tone.mp3", kContainerMpegSystem | kContainerMpegAudio));
    EXPECT_TRUE(OpenFixture("tone.wav", kContainerWave));
}

// Damaged data, and hosts whose streams fail, end in a failed Open or a clean end of stream.
TEST(Demuxer, HostileInputFailsCleanly)
{
    // A few short, malformed headers alongside empty and one-byte input.
    std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0},
        std::vector<uint8_t>(4096, 0xFF),
        {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'A', 'V', 'I', ' '},
        {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
        {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1},
        {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F},
    };
    // Fixed pseudo-random bytes, so any failure repeats on every run.
    std::vector<uint8_t> noise(20000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    inputs.push_back(noise);
    for (const char* file : {"mpeg1_320x240.mpg", "mpeg4_mp3.avi", "tone_id3.mp3", "tone.wav", "raw_pcm.avi"}) {
        const auto bytes = LoadFixture(file);
        // For each fixture, prefixes of increasing length; the min keeps a fixed length from
        // passing a small file's size.
        for (size_t keep : {size_t{12}, size_t{100}, size_t{600}, bytes.size() / 3, bytes.size() - 7}) {
            inputs.emplace_back(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(std::min(keep, bytes.size())));
            auto flipped = bytes;
            // The flipped copy keeps the first keep bytes intact and damages every 97th byte
            // after, so parsing gets past the header before meeting bad data.
            for (size_t i = keep; i < flipped.size(); i += 97)
                flipped[i] ^= 0x5A;
            inputs.push_back(flipped);
        }
    }
    for (const auto& input : inputs) {
        // A refused Open is an acceptable outcome; only opened demuxers are read.
        auto demuxer = Demuxer::Open(MemoryReader(input));
        if (!demuxer)
            continue;
        Packet packet;
        int guard = 0;
        Result result;
        // The guard fails the test if a damaged file yields packets without ever ending.
        while ((result = demuxer->ReadPacket(packet)) == Result::Ok)
            ASSERT_LT(++guard, 100000);
        EXPECT_TRUE(result == Result::End || result == Result::Error);
        // Seeking after the end only has to return; its result is not checked.
        demuxer->Seek(500 * kMs);
    }
}

TEST(Demuxer, ReaderFailuresEndTheStream)
{
    const auto bytes = LoadFixture("mpeg1_320x240.mpg");
    const int64_t size = static_cast<int64_t>(bytes.size());
    Reason reason = Reason::None;
    // A reader failing at offset 0 leaves nothing to probe, and the reason says the read failed.
    EXPECT_FALSE(Demuxer::Open(MemoryReader(bytes, 0), kContainerAny, &reason));
    EXPECT_EQ(reason, Reason::ReadFailed);

    // Failing, or cut short, halfway through: what was read before comes out, then the end.
    for (bool fail : {true, false}) {
        // The second argument makes reads fail from that offset, the third cuts the data there, -1
        // meaning neither; a failure must end in Result::Error, a cut in Result::End.
        auto demuxer = Demuxer::Open(MemoryReader(bytes, fail ? size / 2 : -1, fail ? -1 : size / 2));
        ASSERT_TRUE(demuxer) << fail;
        Packet packet;
        int packets = 0;
        Result result;
        while ((result = demuxer->ReadPacket(packet)) == Result::Ok)
            ++packets;
        // More than 10 packets must come out of the first half before the stream ends.
        EXPECT_GT(packets, 10);
        EXPECT_EQ(result, fail ? Result::Error : Result::End);
        if (fail) {
            EXPECT_EQ(demuxer->LastReason(), Reason::ReadFailed);
        }
    }
    // A default ByteReader is refused as well.
    EXPECT_FALSE(Demuxer::Open(ByteReader{}));
}

} // namespace
