// The cost of the filter graph around the work it carries: 640x480 RGB32 frames delivered by a
// source pin through a CTransformFilter (which copies each frame) to a CBaseRenderer, in a running
// graph, beside a plain loop doing the same copy. The graph adds a pool sample per hop, the
// streaming checks, the sample properties and the renderer's scheduling (untimed samples render at
// once). graph_over_plain is the ratio of the two per-frame times; allocations_per_frame counts
// samples the pools created while frames flowed (0 in steady state).
#include "dshow.h"
#include "dshow_base/streams.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// Builds a three-filter graph (a hand-driven source, a copier that memcpys each frame into its own
// pool sample, a renderer that only touches the last byte) and pushes frames into it from the
// benchmark thread, timing them against the same memcpy done in a bare loop. Every pin accepts
// only the exact type FrameType builds, so connection succeeds only on that type. BM_PlainCopy
// must run before BM_GraphCopy: it leaves its per-frame time in g_plainSecondsPerFrame, and the
// graph run divides by it. Registration order gives that order.
constexpr int kWidth = 640, kHeight = 480;
// 640 * 480 * 4 = 1,228,800 bytes, used both as the pool buffer size and as the copy length.
constexpr LONG kFrameBytes = kWidth * kHeight * 4;
constexpr CLSID kBenchClass = {0x1E57F117, 0x00BE, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBE}};

// Builds a new media type on each call, and every CheckMediaType compares against one, so changing
// a field here changes what all pins accept.
CMediaType FrameType()
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = kHeight;
    info.bmiHeader.biBitCount = 32;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    type.SetSampleSize(kFrameBytes);
    return type;
}

class SourcePin final : public CBaseOutputPin {
public:
    SourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* result) : CBaseOutputPin("bench out", filter, lock, result, L"Out") {}
    // Any type that is not equal to FrameType is refused with S_FALSE, so the pin offers and
    // accepts this one type only.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == FrameType() ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        // Only position 0 exists: negative positions are an error, and positive ones end the
        // enumeration.
        if (position != 0)
            return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        *type = FrameType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        // Starts from the downstream request so fields not set here keep their values; the granted
        // values in actual are ignored and only SetProperties' result is returned.
        ALLOCATOR_PROPERTIES wanted = *properties, actual{};
        // Three samples for the source-to-copier hop; the copier's own output pool asks for two.
        wanted.cBuffers = 3;
        wanted.cbBuffer = kFrameBytes;
        wanted.cbAlign = 16;
        return allocator->SetProperties(&wanted, &actual);
    }
};

class Source final : public CBaseFilter {
public:
    Source() : CBaseFilter("bench source", nullptr, &m_lock, kBenchClass), pin(this, &m_lock, &m_status) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

private:
    // Declared before pin, so the lock and status exist before the pin's constructor receives
    // their addresses.
    CCritSec m_lock;
    HRESULT m_status = S_OK;

public:
    SourcePin pin;
};

class Copier final : public CTransformFilter {
public:
    Copier() : CTransformFilter("bench copier", nullptr, kBenchClass) {}
    HRESULT CheckInputType(const CMediaType* in) override { return *in == FrameType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    // Only an identical output type passes, so the copier converts nothing.
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override { return *in == *out ? S_OK : E_FAIL; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position != 0)
            return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        *type = FrameType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        ALLOCATOR_PROPERTIES wanted = *properties, actual{};
        wanted.cBuffers = 2;
        wanted.cbBuffer = kFrameBytes;
        wanted.cbAlign = 16;
        return allocator->SetProperties(&wanted, &actual);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Copies a full frame whatever the input's actual length, then sets the output length so
        // the renderer sees a whole frame.
        std::memcpy(dst, src, kFrameBytes);
        out->SetActualDataLength(kFrameBytes);
        return S_OK;
    }
};

class Sink final : public CBaseRenderer {
public:
    Sink() : CBaseRenderer(kBenchClass, "bench sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == FrameType() ? S_OK : E_FAIL; }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // Reading the last byte forces the delivered buffer to be touched; nothing is drawn.
        benchmark::DoNotOptimize(p[kFrameBytes - 1]);
        return S_OK;
    }
};

// Stays 0 until BM_PlainCopy has run; BM_GraphCopy then leaves out the ratio counter rather than
// dividing by zero.
double g_plainSecondsPerFrame = 0;

void BM_PlainCopy(benchmark::State& state)
{
    std::vector<BYTE> src(kFrameBytes, 7), dst(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst[kFrameBytes - 1]);
        benchmark::ClobberMemory();
    }
    // A fixed 200-copy pass timed separately from the framework loop gives a per-frame figure; for
    // example, 20 ms over 200 copies is 100 µs.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst[kFrameBytes - 1]);
        benchmark::ClobberMemory();
    }
    g_plainSecondsPerFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 200;
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);

void BM_GraphCopy(benchmark::State& state)
{
    CoInitialize(nullptr);
    IGraphBuilder* graph = nullptr;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
    IMediaControl* control = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    auto* source = new Source();
    auto* copier = new Copier();
    auto* sink = new Sink();
    IBaseFilter *f1 = nullptr, *f2 = nullptr, *f3 = nullptr;
    source->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f1));
    copier->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f2));
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f3));
    graph->AddFilter(f1, L"Source");
    graph->AddFilter(f2, L"Copier");
    graph->AddFilter(f3, L"Sink");
    // For the transform filter, pin 0 is its input and pin 1 its output; any result other than
    // S_OK skips the run.
    if (graph->Connect(&source->pin, copier->GetPin(0)) != S_OK || graph->Connect(copier->GetPin(1), sink->GetPin(0)) != S_OK) {
        state.SkipWithError("the graph did not connect");
        return;
    }
    // The graph must be running, or the pins' streaming checks refuse each delivery.
    control->Run();
    // The two pools the frames go through (the pins' agreed allocators).
    auto* firstPool = dynamic_cast<CBaseAllocator*>(source->pin.Allocator());
    auto* secondPool = dynamic_cast<CBaseAllocator*>(static_cast<CBaseOutputPin*>(copier->GetPin(1))->Allocator());
    auto created = [&] { return (firstPool ? firstPool->SamplesCreated() : 0) + (secondPool ? secondPool->SamplesCreated() : 0); };
    // Takes a sample from the first pool, marks it full, and delivers it. It passes through the
    // copier's Transform and the renderer on this thread. Release returns it to its pool. No
    // timestamps are set, so the renderer treats it as untimed.
    auto deliver = [&] {
        IMediaSample* sample = nullptr;
        source->pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        sample->SetActualDataLength(kFrameBytes);
        source->pin.Deliver(sample);
        sample->Release();
    };
    // The baselines are taken after ten frames, so samples the pools create on first use are not
    // counted.
    for (int i = 0; i < 10; ++i)
        deliver(); // pools warm
    const LONG renderedBefore = sink->FramesRendered();
    const LONG createdBefore = created();
    for (auto _ : state)
        deliver();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i)
        deliver();
    // The 200 frames timed alone, divided by 200, give a per-frame time comparable with the plain
    // one.
    const double graphSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 200;
    if (g_plainSecondsPerFrame > 0)
        state.counters["graph_over_plain"] = graphSeconds / g_plainSecondsPerFrame;
    // Counts frames from both the framework loop and the 200 timed ones. For example, 3 new
    // samples over 1,000 frames gives 0.003, and -1 means nothing was rendered.
    const double frames = static_cast<double>(sink->FramesRendered() - renderedBefore);
    state.counters["allocations_per_frame"] = frames > 0 ? (created() - createdBefore) / frames : -1;
    // Stopped before any references are dropped; the filters go away through the IBaseFilter
    // references taken above.
    control->Stop();
    control->Release();
    f1->Release();
    f2->Release();
    f3->Release();
    graph->Release();
    CoUninitialize();
}
BENCHMARK(BM_GraphCopy)->Unit(benchmark::kMicrosecond);

} // namespace
