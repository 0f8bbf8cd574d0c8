// wave_playback_test.cpp - a WAVE file played through source -> WAVE parser -> sound renderer on
// the manual sound output: what is heard, the clock and position, stop, seek, rate, volume and the
// completion event.
#include "media_fixture.h"

#include <algorithm>

using namespace mediatest;

namespace {

constexpr uint32_t kRate = 44100;

class WavePlayback : public GraphTest {
protected:
    void Open(uint32_t frames)
    {
        file_ = std::make_unique<veltest::TempFile>(WaveFile(2, 16, kRate, RampPcm(frames)), ".wav");
        BuildWaveGraph(file_->Path());
    }

    // The index in the file of the frame the mix holds at `frame` (-1 when it is none of them).
    static int64_t FileFrameOf(const std::vector<int16_t>& mix, size_t frame, int64_t hint)
    {
        const int16_t l = mix[frame * 2], r = mix[frame * 2 + 1];
        for (int64_t candidate = std::max<int64_t>(0, hint - 3000); candidate < hint + 3000; ++candidate)
            if (RampSample(static_cast<uint32_t>(candidate)) == l && -RampSample(static_cast<uint32_t>(candidate)) == r &&
                RampSample(static_cast<uint32_t>(candidate + 1)) == mix[frame * 2 + 2])
                return candidate;
        return -1;
    }

    // The file frame that the first recognisable frame of the mix stands for, counted back to the
    // start of the mix: where playback began even if the first milliseconds ran dry.
    static int64_t StartOf(const std::vector<int16_t>& mix, int64_t hint)
    {
        for (size_t f = 0; f + 1 < mix.size() / 2; f += 49) {
            const int64_t heard = FileFrameOf(mix, f, hint + static_cast<int64_t>(f));
            if (heard >= 0)
                return heard - static_cast<int64_t>(f);
        }
        return -1;
    }

    std::unique_ptr<veltest::TempFile> file_;
};

TEST_F(WavePlayback, PlaysTheFileExactlyAndCompletesOnce)
{
    Open(kRate * 3 / 2); // 1.5 s: the whole file is queued by the time the graph has cued
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 1500 * kMs);
    // The sound renderer, being connected, is the graph's clock.
    Com<IReferenceClock> clock;
    EXPECT_EQ(renderer_->QueryInterface(IID_IReferenceClock, clock.Void()), S_OK);

    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    std::vector<int16_t> mix = Render(1000);
    ASSERT_EQ(mix.size(), size_t(kRate) * 2);
    // Frame for frame the file: 16-bit stereo at the device's rate passes unchanged.
    const std::vector<uint8_t> pcm = RampPcm(kRate);
    EXPECT_EQ(std::memcmp(mix.data(), pcm.data(), pcm.size()), 0);
    EXPECT_NEAR(static_cast<double>(Position()), 1000.0 * kMs, 1.0 * kMs);

    OAEVENT handle = 0;
    events_->GetEventHandle(&handle);
    HANDLE event = reinterpret_cast<HANDLE>(handle);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    mix = Render(700); // past the end
    // The last half second of the file, then silence.
    const std::vector<uint8_t> tail = RampPcm(kRate * 3 / 2);
    EXPECT_EQ(std::memcmp(mix.data(), tail.data() + kRate * 4, kRate * 2), 0);
    EXPECT_TRUE(std::all_of(mix.begin() + kRate, mix.end(), [](int16_t s) { return s == 0; }));

    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    LONG code = 0;
    ASSERT_EQ(events_->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT); // looked at: reset
    Render(300);
    Sleep(50);
    EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT); // exactly once
    EXPECT_EQ(Position(), duration);                            // held at the end
}

TEST_F(WavePlayback, StopKeepsThePositionAndSeekingMovesIt)
{
    Open(kRate * 4);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    Render(300);
    ASSERT_EQ(control_->Stop(), S_OK);
    const REFERENCE_TIME stopped = Position();
    EXPECT_NEAR(static_cast<double>(stopped), 300.0 * kMs, 1.0 * kMs);
    Render(200); // the clock does not move while stopped
    EXPECT_EQ(Position(), stopped);

    // Run again: the sound goes on from where it stopped.
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    std::vector<int16_t> mix = Render(100);
    EXPECT_NEAR(static_cast<double>(StartOf(mix, kRate * 3 / 10)), kRate * 0.3, 50.0);

    // An absolute seek while running: flushed, and playing from the new place at once.
    LONGLONG to = 2000 * kMs;
    ASSERT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_NEAR(static_cast<double>(Position()), 2000.0 * kMs, 1.0 * kMs);
    Sleep(100); // let the new segment's data arrive before it is mixed
    mix = Render(500);
    EXPECT_NEAR(static_cast<double>(Position()), 2500.0 * kMs, 1.0 * kMs);
    int64_t heard = -1;
    for (size_t f = 0; f < mix.size() / 2 - 1 && heard < 0; f += 441)
        heard = FileFrameOf(mix, f, kRate * 2 + f);
    EXPECT_GE(heard, int64_t(kRate) * 2);
    EXPECT_LT(heard, int64_t(kRate) * 2 + kRate / 2);

    // Seeking while stopped sets where the next run starts.
    ASSERT_EQ(control_->Stop(), S_OK);
    to = 500 * kMs;
    ASSERT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_EQ(Position(), 500 * kMs);
    LONGLONG current = 0, stop = 0;
    ASSERT_EQ(seeking_->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 500 * kMs);
    EXPECT_EQ(stop, 4000 * kMs);
}

TEST_F(WavePlayback, LoopsBySeekingOnCompletion)
{
    // What the sound module's event thread does: on each completion, back to the loop start while
    // the graph keeps running.
    Open(kRate / 2);
    OAEVENT handle = 0;
    events_->GetEventHandle(&handle);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    for (int loop = 0; loop < 3; ++loop) {
        Render(loop == 0 ? 600 : 500);
        ASSERT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 5000), WAIT_OBJECT_0) << "loop " << loop;
        LONG code = 0;
        ASSERT_EQ(events_->WaitForCompletion(0, &code), S_OK);
        ASSERT_EQ(code, EC_COMPLETE);
        LONGLONG to = 100 * kMs;
        ASSERT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
        EXPECT_EQ(Position(), 100 * kMs);
        Sleep(100);
        const std::vector<int16_t> mix = Render(100);
        // From the loop start (or later in it, had the first frames been late).
        const int64_t start = StartOf(mix, kRate / 10);
        EXPECT_GE(start, int64_t(kRate / 10) - 4410) << "loop " << loop;
        EXPECT_LE(start, int64_t(kRate / 10)) << "loop " << loop;
    }
}

TEST_F(WavePlayback, RateScalesTimeAndPitch)
{
    Open(kRate * 6);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    Render(200);
    const struct {
        double rate;
        double msPer100;
    } cases[] = {{2.0, 200.0}, {0.5, 50.0}, {1.0, 100.0}};
    for (const auto& c : cases) {
        ASSERT_EQ(seeking_->SetRate(c.rate), S_OK);
        double rate = 0;
        seeking_->GetRate(&rate);
        EXPECT_EQ(rate, c.rate);
        Sleep(100); // the new segment's sound reaches the renderer
        const REFERENCE_TIME before = Position();
        Render(100);
        EXPECT_NEAR(static_cast<double>(Position() - before), c.msPer100 * kMs, 1.0 * kMs) << "rate " << c.rate;
    }
}

TEST_F(WavePlayback, VolumeAndBalanceReachTheMix)
{
    Open(kRate * 2);
    LONG level = 1;
    ASSERT_EQ(audio_->get_Volume(&level), S_OK);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(audio_->put_Volume(1), E_INVALIDARG);
    EXPECT_EQ(audio_->put_Balance(10001), E_INVALIDARG);
    ASSERT_EQ(audio_->put_Volume(-10000), S_OK);
    ASSERT_EQ(audio_->get_Volume(&level), S_OK);
    EXPECT_EQ(level, -10000);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    std::vector<int16_t> mix = Render(200);
    EXPECT_TRUE(std::all_of(mix.begin(), mix.end(), [](int16_t s) { return s == 0; }));
    // Full right: the left channel goes silent, the right keeps its level.
    ASSERT_EQ(audio_->put_Volume(0), S_OK);
    ASSERT_EQ(audio_->put_Balance(10000), S_OK);
    mix = Render(200);
    bool leftSilent = true, rightHeard = false;
    for (size_t i = 0; i + 1 < mix.size(); i += 2) {
        leftSilent = leftSilent && mix[i] == 0;
        rightHeard = rightHeard || mix[i + 1] != 0;
    }
    EXPECT_TRUE(leftSilent);
    EXPECT_TRUE(rightHeard);
}

TEST_F(WavePlayback, RenderFileFindsParserRendererAndConverter)
{
    // 24-bit PCM: the renderer takes 16 bits at most, so the converter goes in between.
    std::vector<uint8_t> pcm24(kRate * 2 * 3);
    for (size_t i = 0; i < kRate * 2; ++i) {
        const int16_t v = RampSample(static_cast<uint32_t>(i / 2));
        pcm24[i * 3] = 0x7F;
        pcm24[i * 3 + 1] = static_cast<uint8_t>(v);
        pcm24[i * 3 + 2] = static_cast<uint8_t>(v >> 8);
    }
    veltest::TempFile file(WaveFile(2, 24, kRate, pcm24), ".wav");
    ASSERT_EQ(graph_->RenderFile(Wide(file.Path()).c_str(), nullptr), S_OK);
    Com<IEnumFilters> all;
    ASSERT_EQ(graph_->EnumFilters(all.Out()), S_OK);
    std::vector<CLSID> classes;
    IBaseFilter* f = nullptr;
    ULONG n = 0;
    while (all->Next(1, &f, &n) == S_OK) {
        CLSID id{};
        f->GetClassID(&id);
        classes.push_back(id);
        f->Release();
    }
    EXPECT_EQ(classes.size(), 4u); // source, parser, converter, renderer
    EXPECT_TRUE(std::find(classes.begin(), classes.end(), CLSID_WAVEParser) != classes.end());
    EXPECT_TRUE(std::find(classes.begin(), classes.end(), CLSID_DSoundRender) != classes.end());
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    std::vector<int16_t> mix = Render(100);
    for (size_t i = 0; i < 4410; ++i)
        ASSERT_EQ(mix[i], RampSample(static_cast<uint32_t>(i / 2))) << "sample " << i;
}

TEST_F(WavePlayback, HostileFilesFailTheConnection)
{
    std::vector<uint8_t> good = WaveFile(2, 16, kRate, RampPcm(1000));
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});                                           // empty
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 20)); // cut in the header
    auto mutate = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::vector<uint8_t> copy = good;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(at));
        bad.push_back(copy);
    };
    mutate(8, {'A', 'V', 'I', ' '});        // not WAVE
    mutate(20, {0x55, 0x00});               // MPEG audio, not PCM
    mutate(22, {0x00, 0x00});               // no channels
    mutate(34, {12, 0});                    // 12-bit samples
    mutate(16, {0xFF, 0xFF, 0xFF, 0x7F});   // fmt chunk larger than the file
    mutate(36, {'j', 'u', 'n', 'k'});       // no data chunk
    for (const std::vector<uint8_t>& bytes : bad) {
        veltest::TempFile file(bytes, ".wav");
        Com<IBaseFilter> source, parser;
        ASSERT_EQ(graph_->AddSourceFilter(Wide(file.Path()).c_str(), L"Source", source.Out()), S_OK);
        parser = Create(CLSID_WAVEParser, L"Splitter");
        Com<IPin> out = PinOf(source.get(), PINDIR_OUTPUT), in = PinOf(parser.get(), PINDIR_INPUT);
        EXPECT_TRUE(FAILED(graph_->Connect(out.get(), in.get())));
        Com<IPin> peer;
        EXPECT_EQ(in->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
        graph_->RemoveFilter(source.get());
        graph_->RemoveFilter(parser.get());
    }
    // A data size beyond the file is cut to what the file holds.
    std::vector<uint8_t> longer = good;
    longer[40] = 0xFF, longer[41] = 0xFF, longer[42] = 0xFF, longer[43] = 0x0F;
    veltest::TempFile file(longer, ".wav");
    BuildWaveGraph(file.Path());
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 1000 * UNITS / kRate);
}

} // namespace
