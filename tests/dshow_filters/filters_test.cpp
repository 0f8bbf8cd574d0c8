// filters_test.cpp - the splitters and decoders as a game's graph uses them: the generated MPEG-1
// system stream, AVIs and MP3s from the file source through the splitter and decoders that
// intelligent connect inserts, to a recording video renderer and the sound renderer on the manual
// sound output. Durations, the picture against the pattern, the sound against the tone, the
// position with the clock, seeks, rate, completion once, and damaged files ending cleanly.
#include "MediaPattern.h"
#include "media_fixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

using namespace mediatest;
namespace pattern = fixtures::media;

namespace {

constexpr CLSID kSinkClass = {0x1E57F117, 0x0010, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}};

std::string Fixture(const std::string& name) { return std::string(VEL_MEDIA_FIXTURES) + "/" + name; }

std::vector<uint8_t> LoadFixture(const std::string& name)
{
    std::ifstream in(Fixture(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Frame {
    REFERENCE_TIME start;
    double blue;      // mean over the picture: 5 levels a frame
    int patternFrame; // from that blue
    int topGreen;     // the last row in memory is the top of the picture: green 0 there
    int bottomGreen;  // the first row in memory is the bottom: green 255
};

// A video renderer that records what it is given to show.
class FrameSink final : public CBaseVideoRenderer {
public:
    FrameSink() : CBaseVideoRenderer(kSinkClass, "frame sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == MEDIASUBTYPE_RGB32) ||
            !(type->formattype == FORMAT_VideoInfo) || type->cbFormat < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
        width = info->bmiHeader.biWidth;
        height = info->bmiHeader.biHeight;
        return height > 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (sample->GetActualDataLength() < width * height * 4)
            return E_FAIL;
        REFERENCE_TIME t0 = 0, t1 = 0;
        sample->GetTime(&t0, &t1);
        // The blue averaged over the picture (B, G, R, X): coding noise evens out.
        double sum = 0;
        for (size_t i = 0; i < size_t(width) * height; ++i)
            sum += data[i * 4];
        const double blue = sum / (double(width) * height);
        Frame f{t0, blue, pattern::PatternFrameFromBlue(blue), data[(size_t(height - 1) * width + width / 2) * 4 + 1],
                data[size_t(width / 2) * 4 + 1]};
        std::lock_guard<std::mutex> hold(m_mutex);
        frames.push_back(f);
        return S_OK;
    }
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return frames;
    }
    int width = 0, height = 0;

private:
    std::mutex m_mutex;
    std::vector<Frame> frames;
};

// Frequency of channel 0 from its rising zero crossings, over interleaved samples.
double Frequency(const std::vector<int16_t>& mix, int channels, int rate)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = channels; i < mix.size(); i += channels)
        if (mix[i - channels] < 0 && mix[i] >= 0) {
            if (!crossings)
                first = i / channels;
            last = i / channels;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * double(rate) / double(last - first) : 0.0;
}

class FilterGraph : public GraphTest {
protected:
    void TearDown() override
    {
        sinkFilter_.Reset();
        GraphTest::TearDown();
    }

    // The file through RenderFile, with the frame sink in the graph for any picture.
    HRESULT Open(const std::string& path, bool withSink = true)
    {
        if (withSink) {
            sink_ = new FrameSink();
            EXPECT_EQ(sink_->NonDelegatingQueryInterface(IID_IBaseFilter, sinkFilter_.Void()), S_OK);
            EXPECT_EQ(graph_->AddFilter(sinkFilter_.get(), L"Video Renderer"), S_OK);
        }
        return graph_->RenderFile(Wide(path).c_str(), nullptr);
    }

    // Mixes until EC_COMPLETE (or `limitMs` of sound); the mix of the whole run.
    std::vector<int16_t> PlayToEnd(uint32_t limitMs, bool* completed)
    {
        std::vector<int16_t> mix;
        *completed = false;
        LONG code = 0;
        for (uint32_t done = 0; done < limitMs && !*completed; done += 100) {
            std::vector<int16_t> part = Render(100);
            mix.insert(mix.end(), part.begin(), part.end());
            if (events_->WaitForCompletion(0, &code) == S_OK)
                *completed = code == EC_COMPLETE;
        }
        return mix;
    }

    bool HasFilter(LPCWSTR name)
    {
        Com<IBaseFilter> found;
        return graph_->FindFilterByName(name, found.Out()) == S_OK;
    }

    FrameSink* sink_ = nullptr;
    Com<IBaseFilter> sinkFilter_;
};

// Each movie: its splitter and decoders inserted, its exact duration, every picture bottom-up with
// the pattern of its time, the sound the tone, and completion once.
struct MovieCase {
    const char* file;
    LPCWSTR splitter;
    REFERENCE_TIME duration; // 0: only checked positive
    int width, height;
    bool sound;
};

class Movies : public FilterGraph, public testing::WithParamInterface<MovieCase> {};

TEST_P(Movies, PlayEndToEndWithThePatternAndTheTone)
{
    const MovieCase c = GetParam();
    ASSERT_EQ(Open(Fixture(c.file)), S_OK);
    EXPECT_TRUE(HasFilter(c.splitter));
    EXPECT_TRUE(HasFilter(L"Video Decoder"));
    EXPECT_EQ(HasFilter(L"Audio Decoder"), c.sound);
    EXPECT_EQ(sink_->width, c.width);
    EXPECT_EQ(sink_->height, c.height);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    if (c.duration) {
        EXPECT_EQ(duration, c.duration);
    }
    EXPECT_GT(duration, 0);

    if (!c.sound)
        platctl_clock_use_manual(100000); // the system clock is the graph's
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    bool completed = false;
    std::vector<int16_t> mix;
    if (c.sound) {
        mix = PlayToEnd(static_cast<uint32_t>(duration / kMs) + 2000, &completed);
    } else {
        LONG code = 0;
        for (int i = 0; i < 400 && !completed; ++i) {
            platctl_clock_advance(20);
            Sleep(5);
            completed = events_->WaitForCompletion(0, &code) == S_OK && code == EC_COMPLETE;
        }
    }
    ASSERT_TRUE(completed);
    LONG code = 0;
    Render(200);
    Sleep(50);
    EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT); // exactly once
    EXPECT_EQ(Position(), duration);

    const std::vector<Frame> frames = sink_->Frames();
    ASSERT_GE(frames.size(), 10u);
    for (const Frame& f : frames) {
        // The frame of its time, within what lossy coding does to the blue (less than a frame's 5).
        const int frame = static_cast<int>((f.start + 20 * kMs) / (UNITS / pattern::kMpegFps));
        const double off = std::abs(f.blue - frame * 5 % 256);
        EXPECT_LT(std::min(off, 256 - off), 2.5) << c.file << " at " << f.start / kMs << " ms";
        EXPECT_LT(f.topGreen, 40);
        EXPECT_GT(f.bottomGreen, 215);
    }
    EXPECT_LE(frames.front().start, 200 * kMs); // the renderer may drop a late first frame
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].start, frames[i - 1].start);
    if (c.sound) {
        // Skip the first tenth of a second (the codec's start-up), then 440 Hz.
        const std::vector<int16_t> body(mix.begin() + 44100 / 10 * 2, mix.begin() + 44100 * 2 * 8 / 10);
        EXPECT_NEAR(Frequency(body, 2, 44100), pattern::kToneHz, 2.0);
    }
    if (!c.sound)
        platctl_clock_use_real();
}

INSTANTIATE_TEST_SUITE_P(
    Files, Movies,
    testing::Values(MovieCase{"mpeg1_320x240.mpg", L"MPEG-I Stream Splitter", 2000 * kMs, 320, 240, true},
                    MovieCase{"raw_pcm.avi", L"AVI Splitter", 1000 * kMs, 160, 120, true},
                    MovieCase{"mjpeg_pcm.avi", L"AVI Splitter", 1000 * kMs, 320, 240, true},
                    MovieCase{"mpeg4_mp3.avi", L"AVI Splitter", 0, 320, 240, true},
                    MovieCase{"bench_mpeg1_640x480.mpg", L"MPEG-I Stream Splitter", 4000 * kMs, 640, 480, false}),
    [](const testing::TestParamInfo<MovieCase>& info) {
        std::string name = info.param.file;
        std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
        return name;
    });

// The MP3s (with and without an ID3 tag): through the MPEG-1 splitter, gapless, exactly the
// frames encoded, the tone, the position following the sound clock.
TEST_F(FilterGraph, Mp3PlaysGaplessAndTheClockMoves)
{
    for (const char* file : {"tone.mp3", "tone_id3.mp3"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(Open(Fixture(file), false), S_OK);
        EXPECT_TRUE(HasFilter(L"MPEG-I Stream Splitter"));
        LONGLONG duration = 0;
        ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, pattern::kMp3Frames * UNITS / pattern::kMp3Rate);
        Cue();
        ASSERT_EQ(control_->Run(), S_OK);
        std::vector<int16_t> mix = Render(500);
        EXPECT_NEAR(static_cast<double>(Position()), 500.0 * kMs, 1.0 * kMs);
        bool completed = false;
        std::vector<int16_t> rest = PlayToEnd(3000, &completed);
        ASSERT_TRUE(completed);
        mix.insert(mix.end(), rest.begin(), rest.end());
        // The tone ends at exactly its encoded length: the last non-silent frame.
        size_t last = mix.size() / 2;
        while (last > 0 && mix[(last - 1) * 2] == 0 && mix[(last - 1) * 2 + 1] == 0)
            --last;
        EXPECT_NEAR(static_cast<double>(last), static_cast<double>(pattern::kMp3Frames), 30.0);
        EXPECT_NEAR(Frequency(std::vector<int16_t>(mix.begin() + 8820, mix.begin() + 88200), 2, 44100), pattern::kToneHz, 2.0);
        ASSERT_EQ(control_->Stop(), S_OK);
        // A fresh graph for the next file.
        TearDown();
        SetUp();
    }
}

// Seeks while running flush and start a new segment: the pictures come from the new place, the
// position follows; rate reaches the streams; Stop keeps the place.
TEST_F(FilterGraph, SeekAndRateOnTheSystemStream)
{
    ASSERT_EQ(Open(Fixture("mpeg1_320x240.mpg")), S_OK);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    Render(300);
    EXPECT_NEAR(static_cast<double>(Position()), 300.0 * kMs, 1.0 * kMs);
    LONGLONG to = 1200 * kMs;
    ASSERT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    const size_t before = sink_->Frames().size();
    Sleep(100);
    Render(200);
    EXPECT_NEAR(static_cast<double>(Position()), 1400.0 * kMs, 1.0 * kMs);
    std::vector<Frame> frames = sink_->Frames();
    ASSERT_GT(frames.size(), before);
    // The first picture after the seek is the one at 1.2 s (segment time 0).
    EXPECT_LE(frames[before].start, 100 * kMs);
    EXPECT_NEAR(frames[before].patternFrame, 30 + frames[before].start / (UNITS / pattern::kMpegFps), 1);

    ASSERT_EQ(seeking_->SetRate(2.0), S_OK);
    double rate = 0;
    EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    Sleep(100);
    const REFERENCE_TIME at = Position();
    Render(200, 20); // at double rate the decoders feed twice the sound per step
    EXPECT_NEAR(static_cast<double>(Position() - at), 400.0 * kMs, 5.0 * kMs);

    ASSERT_EQ(control_->Stop(), S_OK);
    const REFERENCE_TIME stopped = Position();
    Cue();
    EXPECT_EQ(Position(), stopped);
    ASSERT_EQ(control_->Run(), S_OK);
    bool completed = false;
    PlayToEnd(3000, &completed);
    EXPECT_TRUE(completed);
}

// Damaged data: not a movie at all, cut short, or scrambled in the middle. Either the graph
// cannot be built, or it plays and completes; Stop always returns.
TEST_F(FilterGraph, DamagedFilesFailOrEndEarly)
{
    const std::vector<uint8_t> mpeg = LoadFixture("mpeg1_320x240.mpg");
    const std::vector<uint8_t> avi = LoadFixture("mpeg4_mp3.avi");
    const std::vector<uint8_t> mp3 = LoadFixture("tone.mp3");
    ASSERT_FALSE(mpeg.empty());
    struct Damaged {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* suffix;
        bool mustFail;
    };
    std::vector<Damaged> cases;
    cases.push_back({"zero bytes", {}, ".mpg", true});
    cases.push_back({"noise", std::vector<uint8_t>(4096, 0x5A), ".avi", true});
    cases.push_back({"mpeg header only", std::vector<uint8_t>(mpeg.begin(), mpeg.begin() + 64), ".mpg", false});
    cases.push_back({"mpeg cut in half", std::vector<uint8_t>(mpeg.begin(), mpeg.begin() + mpeg.size() / 2), ".mpg", false});
    cases.push_back({"avi cut at a third", std::vector<uint8_t>(avi.begin(), avi.begin() + avi.size() / 3), ".avi", false});
    cases.push_back({"mp3 cut short", std::vector<uint8_t>(mp3.begin(), mp3.begin() + mp3.size() / 4), ".mp3", false});
    std::vector<uint8_t> scrambled = mpeg;
    for (size_t i = scrambled.size() / 3; i < scrambled.size() / 2; ++i)
        scrambled[i] = static_cast<uint8_t>(i * 131);
    cases.push_back({"mpeg scrambled", scrambled, ".mpg", false});
    std::vector<uint8_t> badAvi = avi;
    for (size_t i = 12; i < 600 && i < badAvi.size(); i += 7)
        badAvi[i] ^= 0xFF; // the headers
    cases.push_back({"avi headers scrambled", badAvi, ".avi", false});

    for (const Damaged& d : cases) {
        SCOPED_TRACE(d.what);
        veltest::TempFile file(d.bytes, d.suffix);
        const HRESULT hr = Open(file.Path());
        if (d.mustFail) {
            EXPECT_TRUE(FAILED(hr));
        }
        if (SUCCEEDED(hr)) {
            control_->Pause();
            OAFilterState state = 0;
            control_->GetState(2000, &state);
            control_->Run();
            bool completed = false;
            PlayToEnd(4000, &completed);
            EXPECT_TRUE(completed);
        }
        EXPECT_EQ(control_->Stop(), S_OK);
        TearDown();
        SetUp();
    }
}

} // namespace
