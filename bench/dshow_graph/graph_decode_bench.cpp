// Whole movies decoded to bottom-up RGB32: through a graph the way a game builds one (file source,
// then the splitter and video decoder that Render inserts, into a sink that takes every frame as
// it comes, no clock), against a plain loop of the same FFmpeg calls with nothing around them.
// Each pair runs the plain loop first; the graph's run reports graph_over_plain, the ratio of the
// two wall-clock times per movie (goal: at most 1.15). Wall clock, because the graph's work runs
// on its streaming threads (the splitter's reader and delivery threads) while the caller waits.
#include "dshow.h"
#include "dshow_base/streams.h"
#include "PlainVideoDecode.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr CLSID kSinkClass = {0x1E57F117, 0x00BF, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF}};

std::string Fixture(const char* name) { return std::string(VEL_MEDIA_FIXTURES) + "/" + name; }

std::map<std::string, double> g_plainSeconds; // per movie, per whole decode

// --- the plain loop ---------------------------------------------------------------------------

int64_t DecodePlain(const std::string& path, std::vector<uint8_t>& frame)
{
    int64_t frames = 0;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    PlainVideo v;
    OpenPlainVideo(format, v);
    const int width = v.width, height = v.height, stride = width * 4;
    frame.resize(static_cast<size_t>(stride) * height);
    SwsContext* scaler = nullptr;
    frames = DecodeAllPictures(v, [&](AVFrame* picture) {
        ConvertBottomUp(scaler, picture, frame.data(), width, height);
    });
    sws_freeContext(scaler);
    ClosePlainVideo(v);
    return frames;
}

void Plain(benchmark::State& state, const char* file)
{
    std::vector<uint8_t> frame;
    int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        frames += DecodePlain(Fixture(file), frame);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    g_plainSeconds[file] = seconds / static_cast<double>(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// --- the graph --------------------------------------------------------------------------------

class Sink;

class SinkPin final : public CBaseInputPin {
public:
    SinkPin(Sink* sink, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;

private:
    Sink* m_sink;
};

// Takes every frame at once (no clock) and says when the stream has ended.
class Sink final : public CBaseFilter {
public:
    Sink() : CBaseFilter("bench sink", nullptr, &m_lock, kSinkClass), pin(this, &m_lock, &m_status) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    void WaitForEnd()
    {
        std::unique_lock<std::mutex> hold(mutex);
        ended.wait(hold, [this] { return done; });
    }

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    int64_t frames = 0;

private:
    CCritSec m_lock;
    HRESULT m_status = S_OK;

public:
    SinkPin pin;
};

SinkPin::SinkPin(Sink* sink, CCritSec* lock, HRESULT* result) : CBaseInputPin("bench sink in", sink, lock, result, L"In"), m_sink(sink) {}

HRESULT SinkPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    benchmark::DoNotOptimize(p[sample->GetActualDataLength() - 1]);
    ++m_sink->frames;
    return S_OK;
}

HRESULT SinkPin::EndOfStream()
{
    std::lock_guard<std::mutex> hold(m_sink->mutex);
    m_sink->done = true;
    m_sink->ended.notify_all();
    return S_OK;
}

IPin* OutputOf(IBaseFilter* filter)
{
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    ULONG got = 0;
    IPin* found = nullptr;
    while (!found && pins->Next(1, &pin, &got) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == PINDIR_OUTPUT)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// One whole movie through a new graph; the frames that reached the sink (-1: no graph).
int64_t DecodeThroughGraph(const std::string& path)
{
    IGraphBuilder* graph = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    auto* sink = new Sink();
    IBaseFilter* sinkFilter = nullptr;
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&sinkFilter));
    graph->AddFilter(sinkFilter, L"Sink");
    const std::wstring wide(path.begin(), path.end());
    IBaseFilter* source = nullptr;
    int64_t frames = -1;
    if (graph->AddSourceFilter(wide.c_str(), L"Source", &source) == S_OK) {
        IPin* out = OutputOf(source);
        if (graph->Render(out) == S_OK) {
            control->Run();
            sink->WaitForEnd();
            frames = sink->frames;
            control->Stop();
        }
        out->Release();
        source->Release();
    }
    control->Release();
    sinkFilter->Release();
    graph->Release();
    return frames;
}

void Graph(benchmark::State& state, const char* file)
{
    CoInitialize(nullptr);
    int64_t frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t got = DecodeThroughGraph(Fixture(file));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (got <= 0) {
            state.SkipWithError("the graph did not play the movie");
            break;
        }
        frames += got;
    }
    const double perMovie = seconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    if (g_plainSeconds.count(file))
        state.counters["graph_over_plain"] = perMovie / g_plainSeconds[file];
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    CoUninitialize();
}

void BM_Mpeg1_640x480_PlainLoop(benchmark::State& state) { Plain(state, "bench_mpeg1_640x480.mpg"); }
void BM_Mpeg1_640x480_Graph(benchmark::State& state) { Graph(state, "bench_mpeg1_640x480.mpg"); }
void BM_Mpeg4_1280x720_PlainLoop(benchmark::State& state) { Plain(state, "bench_mpeg4_1280x720.avi"); }
void BM_Mpeg4_1280x720_Graph(benchmark::State& state) { Graph(state, "bench_mpeg4_1280x720.avi"); }
BENCHMARK(BM_Mpeg1_640x480_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg1_640x480_Graph)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg4_1280x720_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg4_1280x720_Graph)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

} // namespace
