// base_renderer.cpp - CBaseRenderer, its input pin, and CBaseVideoRenderer.
//
// Threads: Receive and EndOfStream block the upstream streaming thread (see renderer.h); state
// changes and flushes come from the graph's thread and wake it through m_wake. The clock is polled
// in steps of at most kPollMs real milliseconds, so a clock that jumps (a manual clock, the sound
// device's clock) is followed promptly without a timer per sample.
#include "dshow_base/renderer.h"

#include <chrono>
#include <cmath>
#include <cwchar>
#include <new>

namespace {
constexpr int64_t kPollMs = 5;
}

// --- input pin ------------------------------------------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR name)
    : CBaseInputPin("renderer input", renderer, &renderer->m_InterfaceLock, result, name), m_pRenderer(renderer)
{
}

// Type checks go straight to the renderer; the pin adds no rules of its own.
HRESULT CRendererInputPin::CheckMediaType(const CMediaType* type) { return m_pRenderer->CheckMediaType(type); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* type)
{
    // The renderer's hook runs first, and the base pin records the type only if the renderer
    // accepted it.
    const HRESULT hr = m_pRenderer->SetMediaType(type);
    return FAILED(hr) ? hr : CBaseInputPin::SetMediaType(type);
}

HRESULT CRendererInputPin::BreakConnect()
{
    // The renderer's hook runs before the base pin releases its connection state, so the hook
    // still sees the connection.
    m_pRenderer->BreakConnect();
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin)
{
    // As in SetMediaType, the renderer can refuse the connection before the base pin finishes it.
    const HRESULT hr = m_pRenderer->CompleteConnect(receivePin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

// The whole call is forwarded; CBaseRenderer::Receive calls the base pin's Receive itself for the
// streaming checks.
HRESULT CRendererInputPin::Receive(IMediaSample* sample) { return m_pRenderer->Receive(sample); }

HRESULT CRendererInputPin::EndOfStream()
{
    // CheckStreaming refuses end-of-stream while the pin is not streaming, and its result is
    // passed back unchanged without reaching the renderer.
    const HRESULT hr = CheckStreaming();
    return hr == S_OK ? m_pRenderer->EndOfStream() : hr;
}

HRESULT CRendererInputPin::BeginFlush()
{
    // The base pin enters its flushing state first; the renderer then sets m_bFlushing and wakes
    // any blocked Receive or EndOfStream.
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush()
{
    // This is the reverse of BeginFlush: the renderer clears m_bFlushing first, and the base pin
    // leaves flushing only if that succeeded.
    const HRESULT hr = m_pRenderer->EndFlush();
    return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

HRESULT CRendererInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The base pin stores the segment first, so CurrentRate already holds the new rate when
    // Receive next divides by it.
    CBasePin::NewSegment(start, stop, rate);
    return m_pRenderer->NewSegment(start, stop, rate);
}

HRESULT CRendererInputPin::QueryId(LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(3 * sizeof(WCHAR)));
    if (!*id)
        return E_OUTOFMEMORY;
    std::wcscpy(*id, L"In");
    return S_OK;
}

// --- CBaseRenderer --------------------------------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result)
    : CBaseFilter(name, outer, &m_InterfaceLock, clsid, result)
{
}

// The filter owns the input pin, which GetPin creates lazily.
CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

int CBaseRenderer::GetPinCount() { return 1; }

CBasePin* CBaseRenderer::GetPin(int n)
{
    if (n != 0)
        return nullptr;
    // The pin is built on first request. If construction fails it is deleted and null is returned,
    // so a later call tries again.
    if (!m_pInputPin) {
        HRESULT hr = S_OK;
        m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, L"In");
        if (m_pInputPin && FAILED(hr)) {
            delete m_pInputPin;
            m_pInputPin = nullptr;
        }
    }
    return m_pInputPin;
}

HRESULT CBaseRenderer::FindPin(LPCWSTR id, IPin** pin)
{
    if (!pin || !id)
        return E_POINTER;
    *pin = nullptr;
    // "In" is the only identifier; a null from GetPin then means the pin could not be built.
    if (std::wcscmp(id, L"In") != 0)
        return VFW_E_NOT_FOUND;
    CBasePin* input = GetPin(0);
    if (!input)
        return E_OUTOFMEMORY;
    // The caller receives its own reference to the pin.
    input->AddRef();
    *pin = input;
    return S_OK;
}

void CBaseRenderer::Wake()
{
    // Taking the mutex orders the flag changes before the waiter's next check.
    { std::lock_guard<std::mutex> hold(m_waitMutex); }
    m_wake.notify_all();
}

bool CBaseRenderer::ShouldAbort()
{
    // This is the condition under which a blocked streaming call must give up: stopped, flushing,
    // no pin, or pin disconnected.
    return m_State == State_Stopped || m_bFlushing || !m_pInputPin || !m_pInputPin->IsConnected();
}

HRESULT CBaseRenderer::Stop()
{
    {
        // The flags are cleared before the interface lock is taken. An EndOfStream still waiting
        // will then find m_bEOS false and send no EC_COMPLETE.
        std::lock_guard<std::mutex> hold(m_waitMutex);
        m_bEOS = false;
        m_bCued = false;
        m_bHaveLastEnd = false;
    }
    // The state goes first so a waiting Receive gives up, then the base decommits the pin.
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped)
        return S_OK;
    m_State = State_Stopped;
    Wake();
    m_State = State_Paused; // let the base walk the pins from an active state
    const HRESULT hr = CBaseFilter::Stop();
    // m_bStreaming pairs OnStopStreaming with the OnStartStreaming called by Pause or Run, so each
    // hook runs once per streaming period.
    if (m_bStreaming) {
        m_bStreaming = false;
        OnStopStreaming();
    }
    // This second wake comes after the base Stop, so waiters recheck the state the base has left.
    Wake();
    return hr;
}

HRESULT CBaseRenderer::Pause()
{
    CAutoLock lock(&m_InterfaceLock);
    const FILTER_STATE before = m_State;
    // Only a start from Stopped clears cue and end-of-stream; pausing from Running keeps a cued
    // frame.
    if (before == State_Stopped) {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        m_bCued = false;
        m_bEOS = false;
        m_bHaveLastEnd = false;
    }
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    // Streaming starts only when leaving Stopped, and m_bStreaming stops a second OnStartStreaming
    // if Run follows Pause.
    if (before == State_Stopped && !m_bStreaming) {
        m_bStreaming = true;
        OnStartStreaming();
    }
    // Nothing upstream: count as cued so the graph does not wait for a sample.
    if (!m_pInputPin || !m_pInputPin->IsConnected()) {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        m_bCued = true;
    }
    // The wake lets WaitUntil see the filter is no longer running, and lets GetState see m_bCued.
    Wake();
    return S_OK;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start)
{
    CAutoLock lock(&m_InterfaceLock);
    const FILTER_STATE before = m_State;
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    // Run straight from Stopped starts streaming just as Pause would.
    if (before == State_Stopped && !m_bStreaming) {
        m_bStreaming = true;
        OnStartStreaming();
    }
    // A renderer with nothing upstream completes at once.
    if (!m_pInputPin || !m_pInputPin->IsConnected())
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    // The wake releases Receive and EndOfStream from WaitWhilePaused so they schedule against the
    // start time from CBaseFilter::Run.
    Wake();
    return S_OK;
}

HRESULT CBaseRenderer::GetState(DWORD milliseconds, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    std::unique_lock<std::mutex> hold(m_waitMutex);
    // Only a paused, not-yet-cued renderer waits. INFINITE is capped at 3600000 ms, one hour, and
    // a zero timeout returns at once.
    if (m_State == State_Paused && !m_bCued && milliseconds) {
        m_wake.wait_for(hold, std::chrono::milliseconds(milliseconds == INFINITE ? 3600000 : milliseconds),
                        [this] { return m_bCued || m_State != State_Paused; });
    }
    *state = m_State;
    // If the renderer is still paused without a sample after the wait, the caller gets an
    // intermediate state.
    return m_State == State_Paused && !m_bCued ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

bool CBaseRenderer::WaitWhilePaused()
{
    std::unique_lock<std::mutex> hold(m_waitMutex);
    // The 50 ms timeout rechecks the loop even if a notify is missed. Flushing breaks the loop,
    // and ShouldAbort then reports it.
    while (m_State == State_Paused && !m_bFlushing)
        m_wake.wait_for(hold, std::chrono::milliseconds(50));
    return !ShouldAbort();
}

// Returns true once stream time due (relative to m_tStart) is reached, or when there is no clock
// or it fails. Returns false if aborted or no longer running.
bool CBaseRenderer::WaitUntil(REFERENCE_TIME due)
{
    for (;;) {
        if (ShouldAbort() || m_State != State_Running)
            return false;
        IReferenceClock* clock = m_pClock;
        REFERENCE_TIME now = 0;
        if (!clock || FAILED(clock->GetTime(&now)))
            return true;
        const REFERENCE_TIME remaining = m_tStart + due - now;
        if (remaining <= 0)
            return true;
        int64_t ms = remaining / MILLISECONDS;
        // Each wait is clamped to 1..kPollMs ms. For example, 12 ms left waits 5 ms and loops,
        // while under 1 ms left waits 1 ms.
        ms = ms < 1 ? 1 : ms > kPollMs ? kPollMs : ms;
        std::unique_lock<std::mutex> hold(m_waitMutex);
        m_wake.wait_for(hold, std::chrono::milliseconds(ms));
    }
}

HRESULT CBaseRenderer::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    // The base pin's checks (streaming, flushing) come first, and any result other than S_OK is
    // returned without rendering.
    HRESULT hr = m_pInputPin->CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    REFERENCE_TIME start = 0, end = 0;
    // An untimed sample skips scheduling and lateness checks and is rendered at once.
    const HRESULT timed = sample->GetTime(&start, &end);
    {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        if (SUCCEEDED(timed)) {
            m_tLastEnd = end;
            m_bHaveLastEnd = true;
        }
        // OnReceiveFirstSample runs only for the first sample while paused, and it runs under
        // m_waitMutex, so the hook must not take that mutex.
        if (!m_bCued && m_State == State_Paused) {
            m_bCued = true;
            OnReceiveFirstSample(sample);
        }
        m_bCued = true;
    }
    // The notify releases GetState callers waiting for the renderer to cue.
    m_wake.notify_all();
    // A rate of zero or below is treated as 1.0, which keeps the division below finite.
    const double rate = m_pInputPin->CurrentRate() > 0 ? m_pInputPin->CurrentRate() : 1.0;
    for (;;) {
        if (!WaitWhilePaused())
            return S_FALSE;
        if (FAILED(timed) || !m_pClock)
            break;
        // Scheduling divides by the rate: a start of 2,000,000 at rate 2.0 falls due at 1,000,000
        // after m_tStart.
        const REFERENCE_TIME due = static_cast<REFERENCE_TIME>(static_cast<double>(start) / rate);
        if (WaitUntil(due))
            break;
        // WaitUntil returning false without an abort means the state left Running, so the loop
        // goes back to WaitWhilePaused.
        if (ShouldAbort())
            return S_FALSE;
        // Paused while waiting: wait for Run again and reschedule against the new start.
    }
    if (SUCCEEDED(timed) && m_pClock) {
        REFERENCE_TIME now = 0;
        m_pClock->GetTime(&now);
        // Lateness is positive when the clock has passed the sample's scheduled time, and it uses
        // the same rate-scaled time as the wait.
        const REFERENCE_TIME lateness = now - (m_tStart + static_cast<REFERENCE_TIME>(static_cast<double>(start) / rate));
        if (ShouldDropLate(sample, lateness)) {
            // A dropped sample counts toward FramesDropped and returns S_OK, and none of the
            // render hooks run for it.
            ++m_cDropped;
            return S_OK;
        }
    }
    OnRenderStart(sample);
    hr = DoRenderSample(sample);
    OnRenderEnd(sample);
    // The count includes frames whose DoRenderSample failed.
    ++m_cRendered;
    // A render failure drops the frame; the stream goes on.
    return S_OK;
}

// Completion is held back until the clock reaches the last timed sample's end, so EC_COMPLETE
// follows the final frame's display time.
HRESULT CBaseRenderer::EndOfStream()
{
    REFERENCE_TIME end = 0;
    bool timed = false;
    {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        m_bEOS = true;
        m_bCued = true;
        // The end time is copied under the mutex because Receive, EndFlush and Stop change it on
        // other threads.
        timed = m_bHaveLastEnd;
        end = m_tLastEnd;
    }
    m_wake.notify_all();
    const double rate = m_pInputPin->CurrentRate() > 0 ? m_pInputPin->CurrentRate() : 1.0;
    for (;;) {
        // Aborting returns S_OK but sends no EC_COMPLETE.
        if (!WaitWhilePaused())
            return S_OK;
        if (!timed || !m_pClock || WaitUntil(static_cast<REFERENCE_TIME>(static_cast<double>(end) / rate)))
            break;
        if (ShouldAbort())
            return S_OK;
    }
    bool signal = false;
    {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        // m_bEOS is checked again here because Stop or BeginFlush clears it during the wait, which
        // suppresses completion after a flush.
        signal = m_bEOS && !m_bFlushing && m_State == State_Running;
        // Clearing the flag makes EC_COMPLETE fire at most once per end-of-stream.
        m_bEOS = false;
    }
    if (signal)
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush()
{
    {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        m_bFlushing = true;
        // A flush cancels a pending end-of-stream that is waiting for its end time.
        m_bEOS = false;
    }
    m_wake.notify_all();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush()
{
    {
        std::lock_guard<std::mutex> hold(m_waitMutex);
        m_bFlushing = false;
        // Without a last end time, an end-of-stream after the flush completes without waiting on
        // samples from before the flush.
        m_bHaveLastEnd = false;
        // A flush while paused leaves the renderer waiting for a new first sample.
        if (m_State == State_Paused)
            m_bCued = false;
    }
    m_wake.notify_all();
    return S_OK;
}

// These hooks do nothing here; derived renderers override the ones they need.
HRESULT CBaseRenderer::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }
HRESULT CBaseRenderer::SetMediaType(const CMediaType*) { return S_OK; }
HRESULT CBaseRenderer::CompleteConnect(IPin*) { return S_OK; }
HRESULT CBaseRenderer::BreakConnect() { return S_OK; }
HRESULT CBaseRenderer::OnStartStreaming() { return S_OK; }
HRESULT CBaseRenderer::OnStopStreaming() { return S_OK; }
void CBaseRenderer::OnReceiveFirstSample(IMediaSample*) {}
void CBaseRenderer::OnRenderStart(IMediaSample*) {}
void CBaseRenderer::OnRenderEnd(IMediaSample*) {}
// The base renderer never drops late samples.
bool CBaseRenderer::ShouldDropLate(IMediaSample*, REFERENCE_TIME) { return false; }
LONG CBaseRenderer::FramesRendered() { return m_cRendered; }
LONG CBaseRenderer::FramesDropped() { return m_cDropped; }

// --- CBaseVideoRenderer ---------------------------------------------------------------------------

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result)
    : CBaseRenderer(clsid, name, outer, result)
{
}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;

HRESULT CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IQualProp is exposed only by the video renderer; every other interface goes to the base
    // filter.
    if (iid == IID_IQualProp)
        return GetInterface(static_cast<IQualProp*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseVideoRenderer::OnStartStreaming()
{
    // Statistics reset each time streaming starts. m_statsMutex guards them because IQualProp
    // getters run on other threads than Receive.
    std::lock_guard<std::mutex> hold(m_statsMutex);
    m_cFramesDrawn = m_cFramesDropped = m_cDropsInRow = 0;
    m_tFirstDrawn = m_tLastDrawn = 0;
    m_syncSum = m_syncSquares = m_jitterSum = m_jitterSquares = 0;
    return S_OK;
}

bool CBaseVideoRenderer::ShouldDropLate(IMediaSample* sample, REFERENCE_TIME lateness)
{
    REFERENCE_TIME start = 0, end = 0;
    // The frame length defaults to 40 ms when the sample has no time or a zero or negative length.
    REFERENCE_TIME frame = 40 * MILLISECONDS;
    if (sample->GetTime(&start, &end) == S_OK && end > start)
        frame = end - start;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    // The lateness is kept for OnRenderStart's sync statistics; a dropped sample's value is
    // overwritten by the next call.
    m_tPendingLateness = lateness;
    // A sample later than one frame is dropped, but only kMaxDropsInRow times in a row; then one
    // is rendered and the run resets. For example, with 25 ms frames a sample 30 ms late is
    // dropped.
    if (lateness > frame && m_cDropsInRow < kMaxDropsInRow) {
        ++m_cFramesDropped;
        ++m_cDropsInRow;
        return true;
    }
    m_cDropsInRow = 0;
    return false;
}

void CBaseVideoRenderer::OnRenderStart(IMediaSample*)
{
    REFERENCE_TIME now = 0;
    // Without a working clock no statistics are recorded for the frame.
    if (!m_pClock || FAILED(m_pClock->GetTime(&now)))
        return;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    const double syncMs = static_cast<double>(m_tPendingLateness) / MILLISECONDS;
    m_syncSum += syncMs;
    m_syncSquares += syncMs * syncMs;
    if (m_cFramesDrawn == 0) {
        m_tFirstDrawn = now;
    } else {
        // Jitter comes from the gaps between successive draws, so the first frame only sets
        // m_tFirstDrawn.
        const double interval = static_cast<double>(now - m_tLastDrawn) / MILLISECONDS;
        m_jitterSum += interval;
        m_jitterSquares += interval * interval;
    }
    m_tLastDrawn = now;
    ++m_cFramesDrawn;
    // The reset makes a frame with no lateness measured count as a sync offset of zero.
    m_tPendingLateness = 0;
}

HRESULT CBaseVideoRenderer::get_FramesDroppedInRenderer(int* frames)
{
    if (!frames)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    *frames = m_cFramesDropped;
    return S_OK;
}

HRESULT CBaseVideoRenderer::get_FramesDrawn(int* frames)
{
    if (!frames)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    *frames = m_cFramesDrawn;
    return S_OK;
}

HRESULT CBaseVideoRenderer::get_AvgFrameRate(int* rate)
{
    if (!rate)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    // Frames drawn over the time between the first and the last of them.
    const REFERENCE_TIME span = m_tLastDrawn - m_tFirstDrawn;
    *rate = m_cFramesDrawn > 1 && span > 0
                ? static_cast<int>(int64_t(m_cFramesDrawn - 1) * 100 * UNITS / span)
                : 0;
    return S_OK;
}

namespace {
// This computes population standard deviation from a running sum and sum of squares, truncated to
// int. Values 10 and 14 give mean 12 and variance 148 − 144 = 4, so 2. Below two values, or with
// variance at or under zero from rounding, it returns 0.
int Deviation(double sum, double squares, int count)
{
    if (count < 2)
        return 0;
    const double mean = sum / count;
    const double variance = squares / count - mean * mean;
    return variance > 0 ? static_cast<int>(std::sqrt(variance)) : 0;
}
} // namespace

HRESULT CBaseVideoRenderer::get_Jitter(int* jitter)
{
    if (!jitter)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    *jitter = Deviation(m_jitterSum, m_jitterSquares, m_cFramesDrawn - 1);
    return S_OK;
}

HRESULT CBaseVideoRenderer::get_AvgSyncOffset(int* offset)
{
    if (!offset)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    *offset = m_cFramesDrawn ? static_cast<int>(m_syncSum / m_cFramesDrawn) : 0;
    return S_OK;
}

HRESULT CBaseVideoRenderer::get_DevSyncOffset(int* deviation)
{
    if (!deviation)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_statsMutex);
    *deviation = Deviation(m_syncSum, m_syncSquares, m_cFramesDrawn);
    return S_OK;
}
