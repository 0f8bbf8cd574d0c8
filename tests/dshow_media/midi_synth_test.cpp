#include "midi_synth.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace plat::dshow::media;
using fixtures::media::MidiFileBytes;
using fixtures::media::MidiTrack;

namespace {

constexpr int kRate = MidiSynth::kSampleRate;

int Peak(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    int peak = 0;
    for (size_t i = from * 2; i < to * 2 && i < samples.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

class MidiSynthTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (MidiSynth::DefaultSoundFont().empty())
            GTEST_SKIP() << "no General MIDI SoundFont installed (package timgm6mb-soundfont)";
        synth_ = MidiSynth::Create();
        ASSERT_TRUE(synth_);
    }
    std::unique_ptr<MidiSynth> synth_;
};

// A piano note held from 0.5 s to 1.5 s in a 2 s file (120 beats a minute, 96 ticks a beat).
std::unique_ptr<MidiFile> HeldNote()
{
    MidiTrack track;
    track.Program(0, 0, 0).NoteOn(96, 0, 60, 120).NoteOff(192, 0, 60).End(96);
    const auto bytes = MidiFileBytes(0, 96, {track});
    return MidiFile::Parse(bytes.data(), bytes.size());
}

// The note sounds from its own sample (within the synthesizer's 64-frame block), the file ends
// at its last event and nothing is rendered after it.
TEST_F(MidiSynthTest, SequencerPlaysEventsOnTimeAndStopsAtTheEnd)
{
    auto file = HeldNote();
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Duration(), 2 * kUnitsPerSecond);
    MidiSequencer sequencer(*file, *synth_);
    std::vector<int16_t> out(3 * kRate * 2, 0);
    EXPECT_EQ(sequencer.Render(out.data(), 3 * kRate), static_cast<size_t>(2 * kRate));
    EXPECT_TRUE(sequencer.Ended());
    EXPECT_EQ(sequencer.Position(), 2 * kUnitsPerSecond);
    EXPECT_LE(Peak(out, 0, kRate / 2), 4) << "silence (dither at most) before the note";
    size_t onset = 0;
    while (onset < out.size() / 2 && std::abs(out[onset * 2]) < 50)
        ++onset;
    EXPECT_GE(onset, static_cast<size_t>(kRate / 2));
    EXPECT_LT(onset, static_cast<size_t>(kRate / 2 + 64 + 200)) << "the note starts on time";
    EXPECT_GT(Peak(out, kRate / 2, kRate), 500) << "the note sounds";
    EXPECT_EQ(sequencer.Render(out.data(), 100), 0u);
}

// A seek silences what was sounding at once, then plays on from the new time.
TEST_F(MidiSynthTest, SeekSilencesAndResumes)
{
    auto file = HeldNote();
    ASSERT_TRUE(file);
    MidiSequencer sequencer(*file, *synth_);
    std::vector<int16_t> out(kRate * 2);
    ASSERT_EQ(sequencer.Render(out.data(), kRate), static_cast<size_t>(kRate)); // into the note
    const int sounding = Peak(out, kRate - 4410, kRate);
    ASSERT_GT(sounding, 300);

    sequencer.Seek(kUnitsPerSecond * 17 / 10); // after the note
    EXPECT_EQ(sequencer.Position(), kUnitsPerSecond * 17 / 10);
    ASSERT_EQ(sequencer.Render(out.data(), 4410), 4410u);
    EXPECT_LT(Peak(out, 2205, 4410), sounding / 10) << "the held note was cut by the seek";

    sequencer.Seek(0); // a loop jump back to the start: the note comes again
    ASSERT_EQ(sequencer.Render(out.data(), kRate), static_cast<size_t>(kRate));
    EXPECT_GT(Peak(out, kRate / 2, kRate), 500);
    sequencer.Seek(100 * kUnitsPerSecond); // clamped to the end
    EXPECT_TRUE(sequencer.Ended());
}

TEST(MidiSynth, FailsWithoutItsSoundFont)
{
    Reason reason = Reason::None;
    EXPECT_FALSE(MidiSynth::Create("/nonexistent/none.sf2", &reason));
    EXPECT_EQ(reason, Reason::InvalidData);
    EXPECT_FALSE(MidiSynth::Create("", &reason));
    EXPECT_EQ(reason, Reason::BadArgument);
}

} // namespace
