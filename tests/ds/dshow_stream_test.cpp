// Media streams played through the media graph: MIDI files generated here, opened by name with no
// reader, on the manual sound output (positions follow what the mixer has played).
#include "DSFixture.h"
#include "MidiWriter.h"

#include "MediaPattern.h"
#include "win_com.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace dstest {
namespace {

using fixtures::media::MidiFileBytes;
using fixtures::media::MidiTrack;

// 100 ticks a quarter at 500000 us a quarter: 200 ticks a second.
constexpr uint16_t kDivision = 100;
constexpr uint32_t kTicksPerSecond = 200;
// The real output's device period, in frames.
constexpr size_t kDevicePeriod = 1024;

// A format 0 tune of `ms` (a multiple of 50): a new note every 50 ms, each held to the next, so
// there is sound at every moment and any stretch of silence is a gap in playback.
std::vector<uint8_t> Tune(uint32_t ms)
{
    MidiTrack track;
    track.Tempo(0, 500000).Program(0, 0, 80);
    const uint32_t step = kTicksPerSecond / 20; // 50 ms
    const uint32_t notes = ms / 50;
    for (uint32_t i = 0; i < notes; ++i)
        track.NoteOn(0, 0, 60 + static_cast<int>(i % 12), 100).NoteOff(step, 0, 60 + static_cast<int>(i % 12));
    track.End(0);
    return MidiFileBytes(0, kDivision, {track});
}

// A format 1 file whose tempo doubles after one second: 400 ticks last 1.5 s.
std::vector<uint8_t> TempoChange()
{
    std::vector<MidiTrack> tracks(2);
    tracks[0].Tempo(0, 500000).Tempo(kTicksPerSecond, 250000).End(kTicksPerSecond);
    tracks[1].Program(0, 1, 0).NoteOn(0, 1, 64, 90).NoteOff(2 * kTicksPerSecond, 1, 64).End(0);
    return MidiFileBytes(1, kDivision, tracks);
}

// A file of the media fixtures: the MP3 holds 1.5 s of a 440 Hz tone at half of full scale.
std::vector<uint8_t> MediaFixture(const char* name)
{
    std::ifstream in(std::string(VEL_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

class DShowStreamTest : public DSTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        DSTest::SetUp();
    }
    void TearDown() override
    {
        DSTest::TearDown();
        CoUninitialize();
    }

    VEL::IDSMediaStream* OpenMidi(const std::vector<uint8_t>& bytes, bool loop = false, uint32_t loopStart = 0,
                                  const char* name = "mid")
    {
        VEL::IDSMediaStream* m = NewMedia();
        EXPECT_TRUE(m->Open(Stream(bytes), name, loop, loopStart, nullptr));
        return m;
    }

    // Plays `ms` in mixer steps of `step` frames, giving the graph's threads `pause` ms after
    // each (10 ms steps and a short pause by default; device periods at the real pace for
    // timing that matters); calls `each` after every step.
    template <class Each>
    std::vector<int16_t> Play(uint32_t ms, Each each, uint32_t step = 441, DWORD pause = 2)
    {
        std::vector<int16_t> out;
        const uint64_t frames = uint64_t(ms) * 441 / 10;
        for (uint64_t done = 0; done < frames; done += step) {
            platctl_dsound_render_frames(step);
            const uint32_t made = platctl_dsound_available();
            const size_t at = out.size();
            out.resize(at + 2 * static_cast<size_t>(made));
            platctl_dsound_read(out.data() + at, made);
            Sleep(pause);
            each();
        }
        return out;
    }
    std::vector<int16_t> Play(uint32_t ms)
    {
        return Play(ms, [] {});
    }

    // Waits (up to 2 s) for the graph to fill the ring after a start or a seek, so the next
    // mixer steps play sound rather than the silence of a ring still being filled.
    static void Settle() { Sleep(100); }

    // The longest run of frames whose left sample stays under `quiet` in size, after the first
    // sound: the tone's zero crossings are a frame or two; a gap, or an encoder's silent
    // priming left in, is longer.
    static size_t LongestQuiet(const std::vector<int16_t>& out, int quiet)
    {
        size_t frame = 0;
        const size_t frames = out.size() / 2;
        while (frame < frames && std::abs(out[2 * frame]) < quiet)
            ++frame;
        size_t longest = 0, run = 0;
        for (; frame < frames; ++frame) {
            run = std::abs(out[2 * frame]) < quiet ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }

    // The longest run of silent frames after the first sound.
    static size_t LongestGap(const std::vector<int16_t>& out)
    {
        size_t frame = 0;
        const size_t frames = out.size() / 2;
        while (frame < frames && out[2 * frame] == 0 && out[2 * frame + 1] == 0)
            ++frame;
        size_t longest = 0, run = 0;
        for (; frame < frames; ++frame) {
            run = out[2 * frame] == 0 && out[2 * frame + 1] == 0 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }
};

TEST_F(DShowStreamTest, OpensMidiFilesOfEitherFormatWithTheirLength)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t length;
    };
    const Case cases[] = {{"mid", Tune(2000), 2000}, {"MIDI", TempoChange(), 1500}, {"MiD", Tune(50), 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VEL::IDSMediaStream* m = OpenMidi(c.bytes, false, 0, c.name);
        EXPECT_EQ(m->GetLength(), c.length);
        EXPECT_EQ(m->GetStatus(), 0);
        EXPECT_EQ(m->GetPosition(), 0u);
        EXPECT_EQ(m->GetVolume(), 100);
        EXPECT_EQ(m->GetPan(), 0);
        EXPECT_EQ(m->GetFrequency(), 100);
        EXPECT_FALSE(m->IsLoop());
        // A second Open is refused and leaves the first untouched.
        EXPECT_FALSE(m->Open(Stream(c.bytes), c.name, true, 0, nullptr));
        EXPECT_EQ(m->GetLength(), c.length);
        m->Close();
        EXPECT_EQ(m->GetStatus(), 4);
        EXPECT_EQ(m->GetLength(), 0u);
        EXPECT_EQ(m->GetPosition(), 0u);
        EXPECT_EQ(m->GetVolume(), 0);
        EXPECT_EQ(m->GetFrequency(), 0);
    }
}

TEST_F(DShowStreamTest, BadDataFailsOpenAndLeavesTheStreamClosed)
{
    auto truncated = Tune(1000);
    truncated.resize(30);
    auto noEvents = MidiFileBytes(0, kDivision, {MidiTrack().End(0)});
    auto wrongMagic = Tune(1000);
    wrongMagic[0] = 'X';
    fixtures::WavLayout wave;
    wave.data = fixtures::Pcm16Bytes(fixtures::Ramp(4410, 2));
    const std::vector<std::vector<uint8_t>> bad = {{}, {'M', 'T', 'h', 'd'}, truncated, noEvents, wrongMagic,
                                                   fixtures::MakeWav(wave), std::vector<uint8_t>(5000, 0xFF)};
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        VEL::IDSMediaStream* m = NewMedia();
        EXPECT_FALSE(m->Open(Stream(bad[i]), "midi", false, 0, nullptr));
        EXPECT_EQ(m->GetStatus(), 4);
        EXPECT_EQ(m->GetLength(), 0u);
        m->Play();
        EXPECT_EQ(m->GetStatus(), 4);
        // The failed stream was closed: the same object opens a good file next.
        EXPECT_TRUE(m->Open(Stream(Tune(500)), "midi", false, 0, nullptr));
        m->Close();
    }
}

TEST_F(DShowStreamTest, WithoutTheComponentSystemOpenFails)
{
    CoUninitialize();
    VEL::IDSMediaStream* m = NewMedia();
    EXPECT_FALSE(m->Open(Stream(Tune(500)), "mid", false, 0, nullptr));
    EXPECT_EQ(m->GetStatus(), 4);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_TRUE(m->Open(Stream(Tune(500)), "mid", false, 0, nullptr));
}

TEST_F(DShowStreamTest, WaveThenMidiOnOneMediaStream)
{
    fixtures::WavLayout wave;
    wave.data = fixtures::Pcm16Bytes(fixtures::Ramp(4410, 2));
    VEL::IDSMediaStream* m = NewMedia();
    ASSERT_TRUE(m->Open(Wav(wave), "wav", false, 0, nullptr));
    EXPECT_EQ(m->GetLength(), 100u);
    m->Close();
    ASSERT_TRUE(m->Open(Stream(Tune(1000)), "midi", false, 0, nullptr));
    EXPECT_EQ(m->GetLength(), 1000u);
    m->Play();
    Settle();
    const auto out = Play(300);
    EXPECT_GT(std::count_if(out.begin(), out.end(), [](int16_t s) { return s != 0; }), 0);
}

TEST_F(DShowStreamTest, PlaysToTheLastEventThenWaitsForStop)
{
    VEL::IDSMediaStream* m = OpenMidi(Tune(1000));
    m->Play();
    Settle();
    EXPECT_EQ(m->GetStatus(), 1);
    auto out = Play(500);
    EXPECT_NEAR(m->GetPosition(), 500, 30);
    out = Play(700);
    for (int i = 0; i < 200 && m->GetStatus() != 3; ++i)
        Sleep(5);
    EXPECT_EQ(m->GetStatus(), 3);
    EXPECT_EQ(m->GetPosition(), 1000u); // held at the end
    // Completion comes at the last event: the synthesiser's tails are cut there, so what
    // follows it is silence right away.
    EXPECT_TRUE(std::all_of(out.end() - 2 * 4410, out.end(), [](int16_t s) { return s == 0; }));

    m->Play(); // refused until Stop
    EXPECT_EQ(m->GetStatus(), 3);
    m->Stop();
    EXPECT_EQ(m->GetStatus(), 0);
    EXPECT_EQ(m->GetPosition(), 0u);
    m->Play();
    Settle();
    Play(200);
    EXPECT_EQ(m->GetStatus(), 1);
    EXPECT_NEAR(m->GetPosition(), 200, 30);
}

TEST_F(DShowStreamTest, AStopAtTheEndAlwaysRewinds)
{
    // Stop called just as the end is reached, while the event thread handles the completion:
    // the host's Stop wins, so the stream is stopped at 0 afterwards, never left at the loop
    // start (looping) or ended (not looping).
    for (const bool loop : {false, true}) {
        VEL::IDSMediaStream* m = OpenMidi(Tune(200), loop, 100);
        int wrong = 0;
        for (int round = 0; round < 24; ++round) {
            m->Play();
            Settle();
            Play(200, [] {}, 441, 0);
            platctl_dsound_render_frames(441);
            if (round % 3)
                Sleep(round % 3);
            m->Stop();
            Sleep(30);
            wrong += m->GetStatus() != 0 || m->GetPosition() != 0;
        }
        EXPECT_EQ(wrong, 0) << (loop ? "looping" : "not looping");
        // Paused as it ends, then resumed: the end is met again and handled then.
        m->Play();
        Settle();
        Play(200, [] {}, 441, 0);
        m->Pause();
        Sleep(30);
        m->Play();
        Play(100);
        for (int i = 0; i < 100 && m->GetStatus() != (loop ? 1 : 3); ++i)
            Sleep(5);
        EXPECT_EQ(m->GetStatus(), loop ? 1 : 3);
        if (loop) {
            EXPECT_GE(m->GetPosition(), 100u);
        }
        m->Close();
    }
}

TEST_F(DShowStreamTest, AnEndedStreamCostsNoCpu)
{
    VEL::IDSMediaStream* m = OpenMidi(Tune(200));
    m->Play();
    Settle();
    Play(400);
    for (int i = 0; i < 200 && m->GetStatus() != 3; ++i)
        Sleep(5);
    ASSERT_EQ(m->GetStatus(), 3);
    Sleep(50);
    const double before = ProcessCpuMs();
    Sleep(500);
    // The event thread sleeps on its events; nothing else in the graph runs.
    EXPECT_LT(ProcessCpuMs() - before, 25.0);
    EXPECT_EQ(m->GetStatus(), 3);
}

TEST_F(DShowStreamTest, ALoopJumpsBackOncePerPassWithoutAGap)
{
    // 1 s looping from 400 ms: over 3 s the position drops back four times (at 1 s, then every
    // 600 ms of play), the status never reads 3 and the position stays inside the loop after the
    // first pass.
    VEL::IDSMediaStream* m = OpenMidi(Tune(1000), true, 400);
    EXPECT_TRUE(m->IsLoop());
    EXPECT_EQ(m->GetLoopStart(), 400u);
    m->Play();
    Settle();
    uint32_t last = 0, jumps = 0;
    bool statusOk = true, inRange = true;
    const auto out = Play(3000, [&] {
        const uint32_t position = m->GetPosition();
        if (position < last)
            ++jumps;
        // At most the length: the graph holds the end until the event thread's jump.
        if (jumps > 0 && (position < 400 || position > 1000))
            inRange = false;
        last = position;
        statusOk = statusOk && m->GetStatus() == 1;
    }, kDevicePeriod, 20);
    EXPECT_TRUE(statusOk);
    EXPECT_TRUE(inRange);
    EXPECT_EQ(jumps, 4u);
    // The jump leaves no gap longer than one device period of the real output.
    const size_t gap = LongestGap(out);
    RecordProperty("longest_gap_frames", static_cast<int>(gap));
    EXPECT_LE(gap, kDevicePeriod);
}

TEST_F(DShowStreamTest, PauseKeepsThePositionAndStopRewinds)
{
    VEL::IDSMediaStream* m = OpenMidi(Tune(3000));
    m->Play();
    Settle();
    Play(600);
    m->Pause();
    EXPECT_EQ(m->GetStatus(), 2);
    const uint32_t paused = m->GetPosition();
    EXPECT_NEAR(paused, 600, 30);
    const auto silent = Play(300);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t s) { return s == 0; }));
    EXPECT_EQ(m->GetPosition(), paused);
    m->Play();
    EXPECT_EQ(m->GetStatus(), 1);
    Settle();
    Play(400);
    EXPECT_NEAR(m->GetPosition(), paused + 400, 30);

    // Seeks while playing and while stopped.
    m->SetPosition(2000);
    Settle();
    Play(200);
    EXPECT_NEAR(m->GetPosition(), 2200, 30);
    m->Stop();
    EXPECT_EQ(m->GetStatus(), 0);
    EXPECT_EQ(m->GetPosition(), 0u);
    m->SetPosition(1500);
    EXPECT_EQ(m->GetPosition(), 1500u);
    m->Play();
    Settle();
    Play(200);
    EXPECT_NEAR(m->GetPosition(), 1700, 30);
}

TEST_F(DShowStreamTest, LevelsAndRateGoThroughTheGraph)
{
    VEL::IDSMediaStream* m = OpenMidi(Tune(3000));
    struct Case {
        int32_t volume, pan, volumeBack, panBack;
    };
    for (const Case c : {Case{50, 0, 50, 0}, Case{7, -50, 6, -49}, Case{150, 250, 100, 100}, Case{-5, -100, 0, -100}}) {
        SCOPED_TRACE(testing::Message() << c.volume << " " << c.pan);
        m->SetVolume(c.volume);
        m->SetPan(c.pan);
        EXPECT_EQ(m->GetVolume(), c.volumeBack);
        EXPECT_EQ(m->GetPan(), c.panBack);
    }
    m->SetVolume(100);
    m->SetPan(-100); // all left
    m->SetFrequency(50);
    EXPECT_EQ(m->GetFrequency(), 50);
    m->Play();
    Settle();
    auto out = Play(1000);
    EXPECT_NEAR(m->GetPosition(), 500, 30);
    bool rightSilent = true, leftSounds = false;
    for (size_t f = 0; f < out.size() / 2; ++f) {
        rightSilent = rightSilent && out[2 * f + 1] == 0;
        leftSounds = leftSounds || out[2 * f] != 0;
    }
    EXPECT_TRUE(rightSilent);
    EXPECT_TRUE(leftSounds);
    m->SetFrequency(200);
    EXPECT_EQ(m->GetFrequency(), 200);
    Settle();
    Play(500);
    EXPECT_NEAR(m->GetPosition(), 1500, 40);
}

TEST_F(DShowStreamTest, Mp3PlaysItsLengthAndEnds)
{
    const auto mp3 = MediaFixture("tone.mp3");
    ASSERT_FALSE(mp3.empty());
    for (const char* name : {"mp3", "MP3"}) {
        SCOPED_TRACE(name);
        VEL::IDSMediaStream* m = NewMedia();
        ASSERT_TRUE(m->Open(Stream(mp3), name, false, 0, nullptr));
        EXPECT_EQ(m->GetLength(), 1500u); // the encoder's delay and padding are not counted
        EXPECT_EQ(m->GetVolume(), 100);
        m->Play();
        Settle();
        auto out = Play(700);
        EXPECT_NEAR(m->GetPosition(), 700, 30);
        EXPECT_LE(LongestQuiet(out, 1000), 3u);
        m->Pause();
        const uint32_t paused = m->GetPosition();
        Play(200);
        EXPECT_EQ(m->GetPosition(), paused);
        m->Play();
        Settle();
        Play(1100);
        for (int i = 0; i < 200 && m->GetStatus() != 3; ++i)
            Sleep(5);
        EXPECT_EQ(m->GetStatus(), 3);
        EXPECT_EQ(m->GetPosition(), 1500u);
        m->Stop();
        EXPECT_EQ(m->GetPosition(), 0u);
        m->Close();
    }
}

TEST_F(DShowStreamTest, Mp3LoopsGaplessly)
{
    // Looping from the start: the tone runs on through each jump with no priming silence and
    // no gap beyond one device period; the position drops back once per pass.
    VEL::IDSMediaStream* m = NewMedia();
    ASSERT_TRUE(m->Open(Stream(MediaFixture("tone.mp3")), "mp3", true, 0, nullptr));
    m->Play();
    Settle();
    uint32_t last = 0, jumps = 0;
    bool statusOk = true;
    const auto out = Play(4000, [&] {
        const uint32_t position = m->GetPosition();
        jumps += position < last ? 1 : 0;
        last = position;
        statusOk = statusOk && m->GetStatus() == 1;
    }, kDevicePeriod, 20);
    EXPECT_TRUE(statusOk);
    EXPECT_EQ(jumps, 2u);
    const size_t gap = LongestQuiet(out, 1000);
    RecordProperty("longest_quiet_frames", static_cast<int>(gap));
    EXPECT_LE(gap, kDevicePeriod);
}

// Music tracks run for minutes: more MP3 frames than the splitter queues ahead of playback
// (4096), so its reading thread waits for room and must be woken again as the queue drains.
// 72 copies of the 1.5 s tone back to back: about 4200 frames, 108 s, played fast to the end.
TEST_F(DShowStreamTest, AnMp3LongerThanTheReadAheadPlaysToItsEnd)
{
    const auto tone = MediaFixture("tone.mp3");
    ASSERT_FALSE(tone.empty());
    std::vector<uint8_t> track;
    for (int copy = 0; copy < 72; ++copy)
        track.insert(track.end(), tone.begin(), tone.end());
    VEL::IDSMediaStream* m = NewMedia();
    ASSERT_TRUE(m->Open(Stream(track), "mp3", false, 0, nullptr));
    const uint32_t length = m->GetLength();
    EXPECT_GT(length, 100000u);
    m->Play();
    Settle();
    uint32_t last = 0;
    bool forward = true;
    // In 100 ms steps, with up to twice the track's length for a graph that stalls.
    for (uint32_t played = 0; played < 2 * length && m->GetStatus() != 3; played += 100) {
        Play(100, [] {}, 4410, 3);
        const uint32_t position = m->GetPosition();
        forward = forward && position >= last;
        last = position;
    }
    EXPECT_TRUE(forward);
    EXPECT_EQ(m->GetStatus(), 3);
    EXPECT_EQ(m->GetPosition(), length);
    m->Close();
}

TEST_F(DShowStreamTest, HalfAndDoubleRate)
{
    for (const auto& [name, bytes] : {std::pair{"mp3", MediaFixture("tone.mp3")}, std::pair{"mid", Tune(3000)}}) {
        SCOPED_TRACE(name);
        VEL::IDSMediaStream* m = NewMedia();
        ASSERT_TRUE(m->Open(Stream(bytes), name, false, 0, nullptr));
        m->SetFrequency(50);
        EXPECT_EQ(m->GetFrequency(), 50);
        m->Play();
        Settle();
        Play(600);
        EXPECT_NEAR(m->GetPosition(), 300, 30);
        m->SetFrequency(200);
        EXPECT_EQ(m->GetFrequency(), 200);
        Settle();
        Play(300);
        EXPECT_NEAR(m->GetPosition(), 900, 40);
        m->Close();
    }
}

TEST_F(DShowStreamTest, HostileMp3DataFailsOpenOrEndsCleanly)
{
    const auto mp3 = MediaFixture("tone.mp3");
    ASSERT_GT(mp3.size(), 2000u);
    std::vector<std::vector<uint8_t>> cases = {
        {}, std::vector<uint8_t>(3000, 0xFF), std::vector<uint8_t>(mp3.begin(), mp3.begin() + 700), mp3, mp3};
    // Damaged frames in the middle, and garbage after a valid start.
    for (size_t i = 800; i < 1600; i += 7)
        cases[3][i] ^= 0x5A;
    std::fill(cases[4].begin() + 1200, cases[4].end(), 0xFF);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        VEL::IDSMediaStream* m = NewMedia();
        if (!m->Open(Stream(cases[i]), "mp3", false, 0, nullptr)) {
            EXPECT_EQ(m->GetStatus(), 4);
            EXPECT_EQ(m->GetLength(), 0u);
            continue;
        }
        // It opened: it plays to an end within its length, never hangs.
        m->Play();
        Settle();
        for (uint32_t played = 0; played < m->GetLength() + 1000 && m->GetStatus() != 3; played += 100)
            Play(100);
        for (int i = 0; i < 200 && m->GetStatus() != 3; ++i)
            Sleep(5);
        EXPECT_EQ(m->GetStatus(), 3);
        m->Close();
    }
}

// A host stream over a file whose reads fail once they reach past `failAt` bytes (a network
// stream that dropped, a damaged disc).
class FailingStream final : public VEL::IDataStream {
public:
    FailingStream(std::vector<uint8_t> bytes, uint32_t failAt) : failAt_(failAt), bytes_(std::move(bytes)) {}
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t GetRefCount() override { return refs; }
    bool IsEOF() override { return position_ == bytes_.size(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(bytes_.size()); }
    uint32_t GetPosition() override { return position_; }
    void Seek(int32_t offset, int32_t origin) override
    {
        if (origin == 0)
            position_ = std::min<uint32_t>(static_cast<uint32_t>(offset), GetSize());
    }
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        const uint64_t want = uint64_t{elementSize} * count;
        if (elementSize == 0 || position_ + want > failAt_)
            return 0;
        const uint64_t have = std::min<uint64_t>(want, bytes_.size() - position_);
        std::memcpy(destination, bytes_.data() + position_, have);
        position_ += static_cast<uint32_t>(have);
        return static_cast<uint32_t>(have / elementSize);
    }
    std::atomic<int32_t> refs{1};
    std::atomic<uint32_t> failAt_;

private:
    std::vector<uint8_t> bytes_;
    uint32_t position_ = 0;
};

TEST_F(DShowStreamTest, AFailingHostStreamFailsOpenOrEndsCleanly)
{
    const auto mp3 = MediaFixture("tone.mp3");
    const auto mid = Tune(1000);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        uint32_t failAt;
        bool afterOpen; // the reads start failing once Open has returned
    };
    const auto half = static_cast<uint32_t>(mp3.size() / 2);
    for (const Case c : {Case{"mid", &mid, 0, false}, Case{"mid", &mid, 40, false}, Case{"mp3", &mp3, 0, false},
                         Case{"mp3", &mp3, 100, false}, Case{"mp3", &mp3, half, false}, Case{"mp3", &mp3, half, true}}) {
        SCOPED_TRACE(testing::Message() << c.name << " failing at " << c.failAt << (c.afterOpen ? " after Open" : ""));
        FailingStream host(*c.bytes, c.afterOpen ? UINT32_MAX : c.failAt);
        {
            VEL::IDSMediaStream* m = NewMedia();
            const bool opened = m->Open(&host, c.name, false, 0, nullptr);
            EXPECT_TRUE(opened || !c.afterOpen);
            host.failAt_ = c.failAt;
            if (opened) {
                m->Play();
                Settle();
                for (uint32_t played = 0; played < 3000 && m->GetStatus() != 3; played += 100)
                    Play(100);
                EXPECT_EQ(m->GetStatus(), 3);
                m->Close();
            } else {
                EXPECT_EQ(m->GetStatus(), 4);
            }
            EXPECT_EQ(host.refs, 1); // closed or failed: the stream was let go
            objects.pop_back();
        }
    }
}

} // namespace
} // namespace dstest
