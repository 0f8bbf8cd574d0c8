// A movie played into a 32-bit texture as fast as the graph can go (file source, splitter, the
// platform decoder chosen by intelligent connect, the video renderer filter, no clock), beside a
// plain loop of the FFmpeg calls doing the same work: demux, decode, convert to BGRA, one copy into
// a texture-pitched buffer. Goal: the graph at least 0.85 of the plain loop's frames per second.
// Both play a file opened once from its start each iteration; OpenAndPlay adds the graph's set-up
// (building, connecting, the texture) to every pass, for a movie played once.
#include "EngineLibrary.h"
#include "PlainVideoDecode.h"
#include "VELD3D.h"
#include "VideoRender.h"

#include "dshow.h"
#include "win_com.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

// The row of the power-of-two texture a movie of this width goes into.
size_t TexturePitch(int width)
{
    size_t pixels = 1;
    while (pixels < size_t(width))
        pixels *= 2;
    return pixels * 4;
}

std::string FixturePath(const char* name) { return std::string(VEL_MEDIA_FIXTURES) + "/" + name; }

template <class T>
struct Com {
    T* p = nullptr;
    ~Com()
    {
        if (p)
            p->Release();
    }
    void** Void() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
};

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* major)
{
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        bool match = d == direction;
        if (match && major) {
            IEnumMediaTypes* types = nullptr;
            AM_MEDIA_TYPE* type = nullptr;
            match = false;
            pin->EnumMediaTypes(&types);
            while (!match && types->Next(1, &type, nullptr) == S_OK) {
                match = type->majortype == *major;
                DeleteMediaType(type);
            }
            types->Release();
        }
        if (match)
            break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

// The host side: the graphics library, an offscreen device, COM on this thread.
struct Host {
    Host()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        CoInitialize(nullptr);
        SDL_InitSubSystem(SDL_INIT_VIDEO);
        window = SDL_CreateWindow("bench", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
        root = library.CreateRoot<VEL::IVELD3D>();
        ok = root && window && root->CreateDevice(window, 2, 64, 48, false, 0);
    }
    ~Host()
    {
        if (root)
            root->Release();
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        CoUninitialize();
    }
    veltest::EngineLibrary library{"VELD3D6"};
    SDL_Window* window = nullptr;
    VEL::IVELD3D* root = nullptr;
    bool ok = false;
};

// A movie's graph: file source, splitter, the decoder intelligent connect inserts, our renderer.
struct MovieGraph {
    bool Build(Host& host, const char* file, const CLSID& splitterClass)
    {
        const std::string path = FixturePath(file);
        const std::wstring widePath(path.begin(), path.end());
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Void());
        Com<IBaseFilter> source, splitter;
        graph->AddSourceFilter(widePath.c_str(), L"Source", &source.p);
        CoCreateInstance(splitterClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.Void());
        graph->AddFilter(splitter.p, L"Splitter");
        HRESULT hr = S_OK;
        renderer = new VEL::CVideoRender(&hr, static_cast<VEL::CVELD3D*>(host.root));
        renderer->SetTextureFormat(VEL::kVideoFormat32);
        renderer->NonDelegatingQueryInterface(IID_IBaseFilter, rendererFilter.Void());
        graph->AddFilter(rendererFilter.p, L"VideoRender");
        Com<IPin> sourceOut, splitterIn, videoOut, rendererIn;
        sourceOut.p = FindPin(source.p, PINDIR_OUTPUT, nullptr);
        splitterIn.p = FindPin(splitter.p, PINDIR_INPUT, nullptr);
        if (!sourceOut.p || !splitterIn.p || FAILED(graph->Connect(sourceOut.p, splitterIn.p)))
            return false;
        videoOut.p = FindPin(splitter.p, PINDIR_OUTPUT, &MEDIATYPE_Video);
        rendererIn.p = FindPin(rendererFilter.p, PINDIR_INPUT, nullptr);
        if (!videoOut.p || FAILED(graph->Connect(videoOut.p, rendererIn.p)))
            return false;
        graph->QueryInterface(IID_IMediaControl, control.Void());
        graph->QueryInterface(IID_IMediaEvent, events.Void());
        graph->QueryInterface(IID_IMediaSeeking, seeking.Void());
        return control.p && events.p && seeking.p;
    }

    // Plays the whole movie from its start as fast as it decodes; returns the frames rendered.
    int64_t PlayThrough()
    {
        const LONG before = renderer->FramesRendered();
        LONGLONG zero = 0;
        seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        // The graph hands its clock out as it leaves Stopped; taking it from the renderer then
        // lets every frame render as it arrives.
        control->Pause();
        rendererFilter->SetSyncSource(nullptr);
        control->Run();
        LONG code = 0;
        events->WaitForCompletion(INFINITE, &code);
        control->Stop();
        return renderer->FramesRendered() - before;
    }

    Com<IGraphBuilder> graph; // declared first: released last
    Com<IBaseFilter> rendererFilter;
    Com<IMediaControl> control;
    Com<IMediaEvent> events;
    Com<IMediaSeeking> seeking;
    VEL::CVideoRender* renderer = nullptr; // held through rendererFilter
};

// Steady playback: the graph built once, the movie played through from its start each iteration
// (as a looping movie plays), so the figure is the graph's frame rate, not its set-up.
void MovieIntoTexture(benchmark::State& state, const char* file, const CLSID& splitterClass)
{
    Host host;
    if (!host.ok) {
        state.SkipWithError("no device");
        return;
    }
    MovieGraph movie;
    if (!movie.Build(host, file, splitterClass)) {
        state.SkipWithError("the graph did not connect");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state)
        frames += movie.PlayThrough();
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// One movie from nothing: graph built, connected (the texture made), played through, released.
void MovieOpenAndPlay(benchmark::State& state, const char* file, const CLSID& splitterClass)
{
    Host host;
    if (!host.ok) {
        state.SkipWithError("no device");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        MovieGraph movie;
        if (!movie.Build(host, file, splitterClass)) {
            state.SkipWithError("the graph did not connect");
            return;
        }
        frames += movie.PlayThrough();
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// --- the plain loop ------------------------------------------------------------------------

// Demux, decode, convert to BGRA, one copy into a texture-pitched buffer; the file opened once and
// played from its start each iteration, as the graph does.
void PlainLoop(benchmark::State& state, const char* file)
{
    const std::string path = FixturePath(file);
    AVFormatContext* format = nullptr;
    PlainVideo v;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 || !OpenPlainVideo(format, v, 1)) {
        v.format = format;
        ClosePlainVideo(v);
        state.SkipWithError("the movie did not open");
        return;
    }
    const int width = v.width, height = v.height, stride = width * 4;
    std::vector<uint8_t> frame(static_cast<size_t>(stride) * height);
    const size_t pitch = TexturePitch(width);
    std::vector<uint8_t> texture(pitch * height);
    SwsContext* scaler = nullptr;
    int64_t frames = 0;
    for (auto _ : state) {
        av_seek_frame(v.format, -1, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(v.context);
        frames += DecodeAllPictures(v, [&](AVFrame* picture) {
            scaler = sws_getCachedContext(scaler, picture->width, picture->height,
                                          static_cast<AVPixelFormat>(picture->format), width, height,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            uint8_t* planes[4] = {frame.data()};
            const int strides[4] = {stride};
            sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides);
            for (int y = 0; y < height; ++y)
                std::memcpy(texture.data() + pitch * y, frame.data() + size_t(stride) * y, size_t(stride));
            benchmark::DoNotOptimize(texture.data());
        });
    }
    sws_freeContext(scaler);
    ClosePlainVideo(v);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// --- at real time, through the video texture ----------------------------------------------

// A host's data stream over a file's bytes in memory.
class MemoryStream final : public VEL::IDataStream {
public:
    explicit MemoryStream(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t GetRefCount() override { return refs; }
    bool IsEOF() override { return position >= bytes.size(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(bytes.size()); }
    uint32_t GetPosition() override { return position; }
    void Seek(int32_t offset, int32_t origin) override
    {
        const int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t{position} : int64_t(bytes.size());
        position = static_cast<uint32_t>(std::clamp<int64_t>(base + offset, 0, int64_t(bytes.size())));
    }
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        if (elementSize == 0)
            return 0;
        const uint64_t want = std::min<uint64_t>(uint64_t{elementSize} * count, bytes.size() - position);
        std::memcpy(destination, bytes.data() + position, want);
        position += static_cast<uint32_t>(want);
        return static_cast<uint32_t>(want / elementSize);
    }
    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    std::atomic<int32_t> refs{1};
};

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Three seconds of the 640x480 movie played at its own pace into a 32-bit texture while this
// thread sleeps: the share of one core the whole movie path takes (goal: under 0.03).
void BM_Mpeg1_640x480_RealTimeCoreShare(benchmark::State& state)
{
    Host host;
    auto* video = host.ok ? static_cast<VEL::ID3DVideoTexture*>(host.root->CreateInterface(&VEL::IID_ID3DVideoTexture)) : nullptr;
    MemoryStream movie(FixturePath("bench_mpeg1_640x480.mpg"));
    if (!video || !video->Open(&movie, "mpg", true, 0, 0, nullptr)) {
        state.SkipWithError("the movie did not open");
        if (video)
            video->Release();
        return;
    }
    double share = 0;
    for (auto _ : state) {
        video->Play();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // past the first frames' set-up
        const double cpu0 = ProcessCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        share = (ProcessCpuSeconds() - cpu0) / wall;
        video->Stop();
    }
    state.counters["core_share"] = share;
    state.counters["frames_per_s_drawn"] = video->GetFrameRate();
    video->Close();
    video->Release();
}
BENCHMARK(BM_Mpeg1_640x480_RealTimeCoreShare)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Mpeg1_640x480_IntoTexture(benchmark::State& s) { MovieIntoTexture(s, "bench_mpeg1_640x480.mpg", CLSID_MPEG1Splitter); }
void BM_Mpeg1_640x480_PlainLoop(benchmark::State& s) { PlainLoop(s, "bench_mpeg1_640x480.mpg"); }
void BM_Mpeg1_640x480_OpenAndPlay(benchmark::State& s) { MovieOpenAndPlay(s, "bench_mpeg1_640x480.mpg", CLSID_MPEG1Splitter); }
void BM_Mpeg4_640x480_IntoTexture(benchmark::State& s) { MovieIntoTexture(s, "bench_mpeg4_640x480.avi", CLSID_AviSplitter); }
void BM_Mpeg4_640x480_PlainLoop(benchmark::State& s) { PlainLoop(s, "bench_mpeg4_640x480.avi"); }
void BM_Mpeg4_1280x720_IntoTexture(benchmark::State& s) { MovieIntoTexture(s, "bench_mpeg4_1280x720.avi", CLSID_AviSplitter); }
void BM_Mpeg4_1280x720_PlainLoop(benchmark::State& s) { PlainLoop(s, "bench_mpeg4_1280x720.avi"); }
// Each graph run beside its plain loop, so the two see the same load.
BENCHMARK(BM_Mpeg1_640x480_IntoTexture)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg1_640x480_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg1_640x480_OpenAndPlay)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg4_640x480_IntoTexture)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg4_640x480_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg4_1280x720_IntoTexture)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Mpeg4_1280x720_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

} // namespace
