#include "midi_file.h"

#include "MidiWriter.h"

#include <gtest/gtest.h>

using namespace plat::dshow::media;
using fixtures::media::MidiFileBytes;
using fixtures::media::MidiTrack;

namespace {

constexpr int64_t kMs = 10'000;

std::unique_ptr<MidiFile> Parse(const std::vector<uint8_t>& bytes, Reason* reason = nullptr)
{
    return MidiFile::Parse(bytes.data(), bytes.size(), reason);
}

struct Expected {
    int64_t timeMs;
    uint8_t status, data1, data2;
};

void ExpectEvents(const MidiFile& file, const std::vector<Expected>& expected)
{
    ASSERT_EQ(file.Events().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const MidiEvent& e = file.Events()[i];
        EXPECT_EQ(e.time, expected[i].timeMs * kMs) << "event " << i;
        EXPECT_EQ(e.status, expected[i].status) << "event " << i;
        EXPECT_EQ(e.data1, expected[i].data1) << "event " << i;
        EXPECT_EQ(e.data2, expected[i].data2) << "event " << i;
    }
}

// Format 0 at the default tempo (120 beats a minute, 96 ticks a beat: a tick is 5.2083 ms):
// running status continues a message, a sysex in between is skipped and cancels it.
TEST(MidiFile, Format0RunningStatusAndSysex)
{
    MidiTrack track;
    track.Program(0, 0, 5)
        .NoteOn(0, 0, 60, 100)
        .Event(0, {64, 100})             // running status: another note on
        .Event(0, {0xE0, 0x00, 0x40})    // pitch bend centre
        .Event(0, {0x00, 0x40})          // running status on pitch bend
        .Sysex(48, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .NoteOn(48, 0, 60, 0)            // explicit status again after the sysex
        .Event(0, {64, 0})
        .Event(0, {0xD0, 33})            // channel pressure: one data byte
        .Event(0, {34})                  // running status with one data byte
        .End(288);
    auto file = Parse(MidiFileBytes(0, 96, {track}));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Format(), 0);
    EXPECT_EQ(file->Tracks(), 1);
    ExpectEvents(*file, {{0, 0xC0, 5, 0},
                         {0, 0x90, 60, 100},
                         {0, 0x90, 64, 100},
                         {0, 0xE0, 0, 0x40},
                         {0, 0xE0, 0, 0x40},
                         {500, 0x90, 60, 0},
                         {500, 0x90, 64, 0},
                         {500, 0xD0, 33, 0},
                         {500, 0xD0, 34, 0}});
    EXPECT_EQ(file->Duration(), 2000 * kMs); // 384 ticks
}

// Format 1: the first track's tempo map applies to every track, which are merged by time.
TEST(MidiFile, Format1TempoMapAndMerge)
{
    MidiTrack conductor;
    conductor.Tempo(0, 500000).Tempo(192, 250000).End(192); // 1 s, then ticks twice as fast
    MidiTrack melody;
    melody.NoteOn(0, 0, 60, 90).NoteOff(96, 0, 60).NoteOn(192, 0, 62, 90).Event(0, {0x80, 62, 0}).End(192);
    MidiTrack bass;
    bass.NoteOn(200, 1, 36, 80).NoteOff(0, 1, 36).End(0);
    auto file = Parse(MidiFileBytes(1, 96, {conductor, melody, bass}));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Format(), 1);
    EXPECT_EQ(file->Tracks(), 3);
    ASSERT_EQ(file->TempoMap().size(), 2u);
    // Tick 200 is 1 s plus 8 ticks of 2.6042 ms: 1020.833 ms, which is 10208333 units.
    ASSERT_EQ(file->Events().size(), 6u);
    EXPECT_EQ(file->Events()[2].time, 10'208'333);
    EXPECT_EQ(file->Events()[2].status, 0x91);
    EXPECT_EQ(file->Events()[4].time, 1250 * kMs); // tick 288
    EXPECT_EQ(file->Events()[4].data1, 62);
    EXPECT_EQ(file->Duration(), 1750 * kMs);       // the melody ends at tick 480
    EXPECT_EQ(file->EventAt(0), 0u);
    EXPECT_EQ(file->EventAt(1), 1u);
    EXPECT_EQ(file->EventAt(1250 * kMs), 4u);
    EXPECT_EQ(file->EventAt(1251 * kMs), 6u);
}

TEST(MidiFile, SmpteDivisionAndExtremeTimes)
{
    MidiTrack track;
    track.NoteOn(500, 0, 60, 100).End(500);
    // 25 frames a second, 40 ticks a frame: a tick is 1 ms.
    auto file = Parse(MidiFileBytes(0, static_cast<uint16_t>((0x100 - 25) << 8 | 40), {track}));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Events().size(), 1u);
    EXPECT_EQ(file->Events()[0].time, 500 * kMs);
    EXPECT_EQ(file->Duration(), 1000 * kMs);

    // The longest deltas at the slowest tempo and a division of one: no overflow, time grows.
    MidiTrack slow;
    slow.Tempo(0, 0xFFFFFF);
    for (int i = 0; i < 8; ++i)
        slow.NoteOn(0x0FFFFFFF, 0, 60, 100);
    slow.End(0x0FFFFFFF);
    auto extreme = Parse(MidiFileBytes(0, 1, {slow}));
    ASSERT_TRUE(extreme);
    ASSERT_EQ(extreme->Events().size(), 8u);
    for (size_t i = 1; i < 8; ++i)
        EXPECT_GT(extreme->Events()[i].time, extreme->Events()[i - 1].time);
    EXPECT_GT(extreme->Duration(), extreme->Events().back().time);
}

// Hostile files fail to parse, or parse what comes before the damage; nothing is read outside
// the data (checked by the sanitizer builds and the fuzz target).
TEST(MidiFile, HostileInput)
{
    MidiTrack good;
    good.Program(0, 0, 1).NoteOn(10, 0, 60, 100).NoteOff(10, 0, 60).End(10);
    const auto valid = MidiFileBytes(1, 96, {good, good});

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool parses;
        size_t events; // when it parses
    };
    auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        auto copy = valid;
        for (uint8_t byte : bytes)
            copy.at(at++) = byte;
        return copy;
    };
    const size_t firstTrack = 14 + 8; // header chunk, then the first track's chunk header
    std::vector<Case> cases = {
        {"empty", {}, false, 0},
        {"not a MIDI file", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0}, false, 0},
        {"header cut", std::vector<uint8_t>(valid.begin(), valid.begin() + 13), false, 0},
        {"header length beyond the file", with(4, {0x7F, 0xFF, 0xFF, 0xFF}), false, 0},
        {"format 2", with(8, {0, 2}), false, 0},
        {"division 0", with(12, {0, 0}), false, 0},
        {"SMPTE 23 frames", with(12, {0xE9, 40}), false, 0},
        {"no tracks", std::vector<uint8_t>(valid.begin(), valid.begin() + 14), false, 0},
        {"track length beyond the file", with(18, {0x7F, 0xFF, 0xFF, 0xFF}), true, 3}, // swallows the second
        {"running status with nothing to run", with(firstTrack + 1, {0x10}), true, 3},
        {"delta of five bytes", with(firstTrack, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), true, 3},
        {"data byte with the top bit", with(firstTrack + 2, {0x80}), true, 3},
        {"system common byte", with(firstTrack + 1, {0xF2}), true, 3},
        {"sysex longer than the track", with(firstTrack + 1, {0xF0, 0x7F}), true, 3},
        {"meta longer than the track", with(firstTrack + 1, {0xFF, 0x01, 0x7F}), true, 3},
    };
    for (const auto& c : cases) {
        Reason reason = Reason::None;
        auto file = Parse(c.bytes, &reason);
        EXPECT_EQ(file != nullptr, c.parses) << c.what;
        if (file) {
            EXPECT_EQ(file->Events().size(), c.events) << c.what;
        } else {
            EXPECT_NE(reason, Reason::None) << c.what;
        }
    }
    for (size_t keep = 0; keep < valid.size(); ++keep) {
        auto file = MidiFile::Parse(valid.data(), keep);
        if (file) {
            EXPECT_LE(file->Events().size(), 6u);
        }
    }
}

} // namespace
