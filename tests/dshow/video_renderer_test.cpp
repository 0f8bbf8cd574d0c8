// video_renderer_test.cpp - a host's video renderer on CBaseVideoRenderer fed by a host's push
// source, on the graph's system clock driven by the manual timeGetTime: frames shown when due,
// late frames dropped, the IQualProp figures, pause and stop while a frame waits, and completion.
#include "media_fixture.h"

#include <atomic>
#include <mutex>
#include <thread>

using namespace mediatest;

namespace {

constexpr CLSID kSourceClass = {0x1E57F117, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}};
constexpr CLSID kRendererClass = {0x1E57F117, 0x0003, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03}};
// Each frame lasts 40 ms, which is 25 frames per second.
constexpr REFERENCE_TIME kFrame = 40 * kMs;

// The picture is 4 × 2 RGB32 pixels, so 4 × 2 × 4 = 32 bytes. That is why the sample size, the
// buffer size and the memset in the source are all 32.
CMediaType FrameType()
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = kFrame;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 2;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biPlanes = 1;
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    type.SetSampleSize(32);
    return type;
}

class FrameSource;

class FramePin final : public CBaseOutputPin {
public:
    FramePin(FrameSource* source, CCritSec* lock, HRESULT* result);
    // Only the exact type built by FrameType is accepted, so the renderer must propose it
    // unchanged.
    HRESULT CheckMediaType(const CMediaType* type) override { return *type == FrameType() ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = FrameType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        ALLOCATOR_PROPERTIES wanted = *properties, actual{};
        wanted.cBuffers = 2;
        // There are just two one-frame buffers. While the renderer holds samples waiting for their
        // time, the source thread waits in GetDeliveryBuffer, so delivery is paced by the clock.
        wanted.cbBuffer = 32;
        return allocator->SetProperties(&wanted, &actual);
    }
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    // This points back to the owning filter, whose thread the pin starts in Active and halts in
    // Inactive.
    FrameSource* m_source;
};

// Pushes `frames` frames of 40 ms, frame i filled with the byte i, then the end of the stream.
class FrameSource final : public CBaseFilter {
public:
    explicit FrameSource(int frames)
        : CBaseFilter("frame source", nullptr, &m_lock, kSourceClass), m_pin(this, &m_lock, &m_status), m_frames(frames)
    {
    }
    // The thread is joined before members such as m_pin are destroyed, since it uses them.
    ~FrameSource() override { Halt(); }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    void Start()
    {
        m_quit = false;
        m_thread = std::thread([this] {
            // The new segment runs from 0 to frames × 40 ms at rate 1.0. For 10 frames that is 0
            // to 400 ms, the stop time the completion test advances to.
            m_pin.DeliverNewSegment(0, m_frames * kFrame, 1.0);
            for (int i = 0; i < m_frames && !m_quit; ++i) {
                IMediaSample* sample = nullptr;
                // If no buffer can be had, the thread returns without sending end of stream.
                if (FAILED(m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                    return;
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                // Each byte is set to i so that data[0] in the renderer identifies the frame.
                // Values wrap past 255, which none of these tests reach.
                std::memset(data, i, 32);
                // Frame i spans i × 40 ms to (i + 1) × 40 ms: frame 3 covers 120 to 160 ms.
                REFERENCE_TIME t0 = i * kFrame, t1 = (i + 1) * kFrame;
                sample->SetTime(&t0, &t1);
                const HRESULT hr = m_pin.Deliver(sample);
                sample->Release();
                // Any result other than S_OK ends delivery.
                if (hr != S_OK)
                    return;
            }
            // End of stream is sent only when the loop ran out of frames, not when Halt cut it
            // short.
            if (!m_quit)
                m_pin.DeliverEndOfStream();
        });
    }
    void Halt()
    {
        // The flag is atomic because Halt writes it while the delivery thread reads it.
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CCritSec m_lock;
    HRESULT m_status = S_OK;
    // m_lock and m_status are declared before m_pin, so they are constructed before the pin's
    // constructor takes their addresses. Reordering the members would hand the pin unconstructed
    // objects.
    FramePin m_pin;
    int m_frames;
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

FramePin::FramePin(FrameSource* source, CCritSec* lock, HRESULT* result)
    : CBaseOutputPin("frame pin", source, lock, result, L"Out"), m_source(source)
{
}

HRESULT FramePin::Active()
{
    // The thread starts only after the base Active succeeds, so its first GetDeliveryBuffer finds
    // the allocator ready.
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        m_source->Start();
    return hr;
}

HRESULT FramePin::Inactive()
{
    // The base Inactive runs before Halt. A thread blocked waiting for a buffer must be let go
    // first, otherwise the join could wait forever.
    const HRESULT hr = CBaseOutputPin::Inactive();
    m_source->Halt();
    return hr;
}

class FrameRenderer final : public CBaseVideoRenderer {
public:
    FrameRenderer() : CBaseVideoRenderer(kRendererClass, "frame renderer", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // Any RGB32 video is accepted, whatever its size.
        return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // DoRenderSample runs on the renderer's streaming thread while the test reads Shown and
        // Count, so the vector is guarded.
        std::lock_guard<std::mutex> hold(m_mutex);
        shown.push_back(data[0]);
        return S_OK;
    }
    std::vector<int> Shown()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // A copy is returned under the lock, so the caller never reads the vector while it grows.
        return shown;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return shown.size();
    }

private:
    std::mutex m_mutex;
    std::vector<int> shown;
};

class VideoRenderer : public GraphTest {
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        platctl_clock_use_manual(100000);
    }
    void TearDown() override
    {
        GraphTest::TearDown();
        // The real clock is restored only after the graph is torn down under the manual clock.
        platctl_clock_use_real();
    }

    void Build(int frames)
    {
        source = new FrameSource(frames);
        renderer = new FrameRenderer();
        // The filters come from new and are held through Com references. The graph takes its own
        // references in AddFilter.
        ASSERT_EQ(source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceFilter.Void()), S_OK);
        ASSERT_EQ(renderer->NonDelegatingQueryInterface(IID_IBaseFilter, rendererFilter.Void()), S_OK);
        ASSERT_EQ(graph_->AddFilter(sourceFilter.get(), L"Source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(rendererFilter.get(), L"VideoRender"), S_OK);
        Com<IPin> out = PinOf(sourceFilter.get(), PINDIR_OUTPUT), in = PinOf(rendererFilter.get(), PINDIR_INPUT);
        ASSERT_EQ(graph_->Connect(out.get(), in.get()), S_OK);
        ASSERT_EQ(rendererFilter->QueryInterface(IID_IQualProp, quality.Void()), S_OK);
    }

    // Waits (real time) until the renderer has shown `n` frames.
    bool WaitShown(size_t n)
    {
        for (int i = 0; i < 400 && renderer->Count() < n; ++i)
            Sleep(5);
        // This waits for up to 400 × 5 ms, about 2 s of real time. It succeeds only on an exact
        // count, so one frame too many also fails.
        return renderer->Count() == n;
    }

    FrameSource* source = nullptr;
    FrameRenderer* renderer = nullptr;
    Com<IBaseFilter> sourceFilter, rendererFilter;
    Com<IQualProp> quality;
};

TEST_F(VideoRenderer, ShowsEachFrameWhenTheClockReachesIt)
{
    Build(10);
    Cue(); // the first frame has arrived; nothing is shown while paused
    EXPECT_EQ(renderer->Count(), 0u);
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(WaitShown(1)); // frame 0 is due at once
    for (size_t k = 1; k < 10; ++k) {
        // The clock is moved halfway to the next frame's start. After 30 ms of real time the count
        // must be unchanged, and only the second 20 ms step makes the frame due.
        platctl_clock_advance(20);
        Sleep(30);
        EXPECT_EQ(renderer->Count(), k) << "frame " << k << " shown early";
        platctl_clock_advance(20);
        ASSERT_TRUE(WaitShown(k + 1)) << "frame " << k;
    }
    EXPECT_EQ(renderer->Shown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Nine steps of 40 ms take the clock to 360 ms, the start of frame 9.
    EXPECT_EQ(Position(), 360 * kMs); // the graph keeps time on the system clock
    int rate = 0, drawn = 0, dropped = -1;
    ASSERT_EQ(quality->get_AvgFrameRate(&rate), S_OK);
    EXPECT_EQ(rate, 2500); // 25 frames per second × 100
    quality->get_FramesDrawn(&drawn);
    quality->get_FramesDroppedInRenderer(&dropped);
    EXPECT_EQ(drawn, 10);
    EXPECT_EQ(dropped, 0);

    platctl_clock_advance(40); // the end of the last frame
    LONG code = 0;
    EXPECT_EQ(events_->WaitForCompletion(2000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Completion is reported once. Asking again with no wait returns E_ABORT.
    EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT);
}

TEST_F(VideoRenderer, DropsFramesThatAreLate)
{
    // 30 frames are used so that frames remain after the stall.
    Build(30);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(WaitShown(1));
    platctl_clock_advance(600); // a stall: frames 1..14 are all late by more than a frame
    for (int i = 0; i < 400 && renderer->Count() < 3; ++i)
        Sleep(5);
    Sleep(50);
    int dropped = 0;
    quality->get_FramesDroppedInRenderer(&dropped);
    // At least 8 of the 14 late frames are dropped rather than drawn.
    EXPECT_GE(dropped, 8);
    const std::vector<int> shown = renderer->Shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], 0);
    EXPECT_EQ(shown[1], 1 + CBaseVideoRenderer::kMaxDropsInRow); // a picture at least every few frames
    // Caught up: the frames of the present are drawn again.
    platctl_clock_advance(600);
    for (int i = 0; i < 400 && renderer->Shown().back() < 29; ++i)
        Sleep(5);
    EXPECT_EQ(renderer->Shown().back(), 29);
}

TEST_F(VideoRenderer, PauseHoldsAndStopReleasesAWaitingFrame)
{
    // 100 frames keep the stream from ending during the test.
    Build(100);
    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    ASSERT_TRUE(WaitShown(1));
    // 40 ms makes frame 1 due.
    platctl_clock_advance(40);
    ASSERT_TRUE(WaitShown(2));
    ASSERT_EQ(control_->Pause(), S_OK); // the renderer is cued already
    const REFERENCE_TIME paused = Position();
    // The graph paused at the start of frame 1, 40 ms.
    EXPECT_EQ(paused, 40 * kMs);
    platctl_clock_advance(400); // time passes, nothing is shown, the position stays
    Sleep(30);
    EXPECT_EQ(renderer->Count(), 2u);
    EXPECT_EQ(Position(), paused);
    ASSERT_EQ(control_->Run(), S_OK); // continues where it paused
    // The clock reaches 80 ms, the start of frame 2.
    platctl_clock_advance(40);
    ASSERT_TRUE(WaitShown(3));
    EXPECT_EQ(renderer->Shown()[2], 2);
    // Stop while the next frame waits for its time: returns at once and keeps the position.
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(Position(), 80 * kMs);
    OAFilterState state = -1;
    // With a zero timeout, S_OK means the transition to stopped has already finished.
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

} // namespace
