#include "audio_decoder.h"
#include "media_files.h"

#include "MediaPattern.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace plat::dshow::media;
using fixtures::media::ToneSample;

namespace {

struct Decoded {
    int rate = 0;
    int channels = 0;
    int64_t firstPts = kNoTime;
    std::vector<int16_t> samples; // interleaved
    size_t Frames() const { return samples.size() / static_cast<size_t>(channels); }
};

// Plays the audio stream from the demuxer's position to its end, as the decoder filter would,
// taking samples out `capacity` frames at a time.
Decoded DecodeAll(Demuxer& demuxer, AudioDecoder& decoder, size_t capacity = 4096)
{
    Decoded out;
    out.rate = decoder.SampleRate();
    out.channels = decoder.Channels();
    const int audio = demuxer.BestStream(StreamKind::Audio);
    std::vector<int16_t> buffer(capacity * static_cast<size_t>(out.channels));
    auto drain = [&] {
        size_t frames = 0;
        int64_t pts = kNoTime;
        Result result;
        while ((result = decoder.Receive(buffer.data(), capacity, frames, pts)) == Result::Ok) {
            if (out.firstPts == kNoTime)
                out.firstPts = pts;
            out.samples.insert(out.samples.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(frames * out.channels));
        }
        return result;
    };
    Packet packet;
    while (demuxer.ReadPacket(packet) == Result::Ok) {
        if (packet.stream != audio)
            continue;
        while (decoder.Send(packet.data.data(), packet.data.size(), packet.pts, packet.trimStart, packet.trimEnd) ==
               Result::Again)
            drain();
        drain();
    }
    decoder.SendEnd();
    EXPECT_EQ(drain(), Result::End);
    return out;
}

Decoded DecodeFixture(const char* file, size_t capacity = 4096)
{
    auto demuxer = media_test::OpenFixture(file);
    EXPECT_TRUE(demuxer) << file;
    if (!demuxer)
        return {};
    auto decoder = AudioDecoder::Create(demuxer->Streams()[demuxer->BestStream(StreamKind::Audio)]);
    EXPECT_TRUE(decoder) << file;
    if (!decoder)
        return {};
    return DecodeAll(*demuxer, *decoder, capacity);
}

// Frequency from the rising zero crossings of channel 0, level as RMS, over frames [from, to).
void MeasureTone(const Decoded& d, size_t from, size_t to, double& hz, double& rms)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    double sum = 0;
    for (size_t i = from + 1; i < to; ++i) {
        const int16_t a = d.samples[(i - 1) * d.channels];
        const int16_t b = d.samples[i * d.channels];
        sum += static_cast<double>(b) * b;
        if (a < 0 && b >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    hz = crossings > 1 ? (crossings - 1) * static_cast<double>(d.rate) / static_cast<double>(last - first) : 0;
    rms = std::sqrt(sum / static_cast<double>(to - from - 1));
}

// Signal-to-noise ratio in dB of channel 0 against the fixture's tone, the tone's sample index
// being the frame index plus offset.
double ToneSnr(const Decoded& d, size_t from, size_t to, int64_t offset)
{
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        const double want = ToneSample(static_cast<int64_t>(i) + offset, d.rate);
        const double diff = d.samples[i * d.channels] - want;
        signal += want * want;
        noise += diff * diff;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

struct ToneCase {
    const char* file;
    int rate, channels;
    double seconds;       // of tone encoded
    double lengthSlack;   // seconds of codec padding allowed beyond it
};

class AudioFiles : public testing::TestWithParam<ToneCase> {};

// The tone comes back at its frequency and level, about as long as it was encoded.
TEST_P(AudioFiles, DecodesTheTone)
{
    const ToneCase& c = GetParam();
    const Decoded d = DecodeFixture(c.file);
    ASSERT_EQ(d.rate, c.rate);
    ASSERT_EQ(d.channels, c.channels);
    const double seconds = static_cast<double>(d.Frames()) / d.rate;
    EXPECT_GE(seconds, c.seconds - 0.001) << c.file;
    EXPECT_LE(seconds, c.seconds + c.lengthSlack) << c.file;
    double hz = 0, rms = 0;
    MeasureTone(d, d.Frames() / 4, d.Frames() * 3 / 4, hz, rms);
    EXPECT_NEAR(hz, fixtures::media::kToneHz, 1.0) << c.file;
    const double expectedRms = fixtures::media::kToneAmplitude * 32767 / std::sqrt(2.0);
    EXPECT_NEAR(rms, expectedRms, expectedRms * 0.05) << c.file;
    if (c.channels == 2) { // both channels carry the same tone
        for (size_t i = d.Frames() / 4; i < d.Frames() / 2; ++i)
            ASSERT_NEAR(d.samples[2 * i], d.samples[2 * i + 1], 600) << c.file << " frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioFiles,
                         testing::Values(ToneCase{"tone.wav", 22050, 1, 1.0, 0.0},
                                         ToneCase{"tone_adpcm.wav", 22050, 1, 1.0, 0.05},
                                         ToneCase{"mpeg1_320x240.mpg", 44100, 2, 1.9, 0.06},
                                         ToneCase{"mpeg4_mp3.avi", 44100, 2, 2.0, 0.06},
                                         ToneCase{"tone_ac3.avi", 48000, 2, 1.0, 0.05},
                                         ToneCase{"tone.mp3", 44100, 2, 1.5, 0.0},
                                         ToneCase{"tone_id3.mp3", 44100, 2, 1.5, 0.0}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(AudioDecoder, PcmIsExact)
{
    const Decoded d = DecodeFixture("tone.wav", 1000);
    ASSERT_EQ(d.Frames(), 22050u);
    EXPECT_EQ(d.firstPts, 0);
    for (size_t i = 0; i < d.Frames(); ++i)
        ASSERT_EQ(d.samples[i], ToneSample(static_cast<int64_t>(i), 22050)) << i;
}

// Gapless MP3: the encoder delay and padding are cut, so exactly the encoded samples come back,
// in phase from the first (a cut one sample off lowers the match with the tone), with or
// without an ID3 tag in front, whatever the size of the caller's buffer.
TEST(AudioDecoder, Mp3IsGapless)
{
    for (const char* file : {"tone.mp3", "tone_id3.mp3"})
        for (size_t capacity : {size_t{4096}, size_t{1000}, size_t{1}}) {
            const Decoded d = DecodeFixture(file, capacity);
            EXPECT_EQ(static_cast<int64_t>(d.Frames()), fixtures::media::kMp3Frames) << file << " " << capacity;
            EXPECT_NEAR(d.firstPts, 0, kUnitsPerSecond / d.rate) << file; // within a sample
            // The match with the tone peaks at no offset: the cut is exact to the sample.
            const double aligned = ToneSnr(d, 3000, d.Frames() - 3000, 0);
            EXPECT_GT(aligned, 20.0) << file;
            EXPECT_GT(aligned, ToneSnr(d, 3000, d.Frames() - 3000, -1) + 2.0) << file;
            EXPECT_GT(aligned, ToneSnr(d, 3000, d.Frames() - 3000, 1) + 2.0) << file;
        }
}

// After a seek and a flush the samples carry their true time: they line up with the tone there.
TEST(AudioDecoder, SeekAndFlushKeepTheTimes)
{
    for (const char* file : {"tone.mp3", "tone.wav"}) {
        auto demuxer = media_test::OpenFixture(file);
        ASSERT_TRUE(demuxer);
        auto decoder = AudioDecoder::Create(demuxer->Streams()[demuxer->BestStream(StreamKind::Audio)]);
        ASSERT_TRUE(decoder);
        Packet packet;
        for (int i = 0; i < 5 && demuxer->ReadPacket(packet) == Result::Ok;)
            if (demuxer->Streams()[packet.stream].kind == StreamKind::Audio) {
                decoder->Send(packet.data.data(), packet.data.size(), packet.pts, packet.trimStart, packet.trimEnd);
                ++i;
            }
        decoder->Flush();
        const int64_t target = 5'000'000; // 0.5 s
        ASSERT_TRUE(demuxer->Seek(target));
        const Decoded d = DecodeAll(*demuxer, *decoder);
        ASSERT_NE(d.firstPts, kNoTime) << file;
        EXPECT_LE(d.firstPts, target) << file;
        EXPECT_GT(d.firstPts, target - 500'000) << file;
        const int64_t offset = d.firstPts * d.rate / kUnitsPerSecond;
        // Past the first frames, which a decoder without its bit reservoir may get wrong.
        EXPECT_GT(ToneSnr(d, 3000, 10000, offset), 20.0) << file;
    }
}

TEST(AudioDecoder, RefusesWhatItCannotDecodeAndSurvivesGarbage)
{
    const struct {
        Codec codec;
        int rate, channels;
    } bad[] = {{Codec::Unknown, 44100, 2}, {Codec::Mpeg1Video, 44100, 2}, {Codec::Mp3, 0, 2}, {Codec::Mp3, 44100, 0},
               {Codec::Mp3, 44100, 99}};
    for (const auto& b : bad) {
        StreamInfo info;
        info.kind = StreamKind::Audio;
        info.codec = b.codec;
        info.sampleRate = b.rate;
        info.channels = b.channels;
        EXPECT_FALSE(AudioDecoder::Create(info)) << CodecName(b.codec);
    }
    for (Codec codec : {Codec::Mp3, Codec::Mp2, Codec::Ac3, Codec::AdpcmMs, Codec::AdpcmImaWav, Codec::PcmS16le, Codec::PcmU8}) {
        StreamInfo info;
        info.kind = StreamKind::Audio;
        info.codec = codec;
        info.sampleRate = 44100;
        info.channels = 2;
        info.blockAlign = 1024;
        info.bitsPerCodedSample = codec == Codec::PcmU8 ? 8 : codec == Codec::PcmS16le ? 16 : 4;
        auto decoder = AudioDecoder::Create(info);
        ASSERT_TRUE(decoder) << CodecName(codec);
        std::vector<uint8_t> garbage(3000);
        std::vector<int16_t> out(4096 * 2);
        for (int round = 0; round < 10; ++round) {
            for (size_t i = 0; i < garbage.size(); ++i)
                garbage[i] = static_cast<uint8_t>((i * 7919 + round * 104729) >> 2);
            decoder->Send(garbage.data(), garbage.size() - round * 100, round, 5000, 5000);
            size_t frames;
            int64_t pts;
            while (decoder->Receive(out.data(), 4096, frames, pts) == Result::Ok)
                ASSERT_LE(frames, 4096u);
        }
    }
}

} // namespace
