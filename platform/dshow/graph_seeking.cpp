// graph_seeking.cpp - the graph's IMediaSeeking and IMediaEvent, and the position it keeps.
//
// The position is the media time at stream time 0 (m_basePosition) plus the stream time elapsed on
// the clock, times the rate; it freezes while paused and is kept by Stop. Seeking and rate changes
// go to the streams (the IMediaSeeking of the output pins upstream of the renderers): a running
// graph is paused, the streams flush and start a new segment at the new position, and the graph runs
// on with stream time starting again from 0.
#include "graph.h"

#include <algorithm>

namespace plat::dshow {

namespace {

// The filter comes back referenced by QueryPinInfo, so the caller must release it, as
// CollectUpstream does.
IBaseFilter* OwnerOfPin(IPin* pin)
{
    PIN_INFO info{};
    return SUCCEEDED(pin->QueryPinInfo(&info)) ? info.pFilter : nullptr;
}

// Walks up from `input` to the first output pin that seeks.
void CollectUpstream(IPin* input, std::vector<IMediaSeeking*>& found, int depth)
{
    // The depth cap of 16 ends the walk on very long chains or on a loop of connections.
    IPin* peer = nullptr;
    if (depth > 16 || FAILED(input->ConnectedTo(&peer)) || !peer)
        return;
    IMediaSeeking* seeking = nullptr;
    // The first seeking peer ends this branch. A stream already collected through another renderer
    // is released, so each entry in `found` holds one reference.
    if (SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) && seeking) {
        if (std::find(found.begin(), found.end(), seeking) == found.end())
            found.push_back(seeking);
        else
            seeking->Release();
        peer->Release();
        return;
    }
    // A peer that cannot seek passes the walk up through every input pin of the filter that owns
    // it.
    IBaseFilter* owner = OwnerOfPin(peer);
    peer->Release();
    if (!owner)
        return;
    IEnumPins* pins = nullptr;
    if (SUCCEEDED(owner->EnumPins(&pins)) && pins) {
        IPin* pin = nullptr;
        ULONG got = 0;
        while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
            // The default of output means a pin whose direction cannot be read is skipped.
            PIN_DIRECTION d = PINDIR_OUTPUT;
            pin->QueryDirection(&d);
            if (d == PINDIR_INPUT)
                CollectUpstream(pin, found, depth + 1);
            pin->Release();
        }
        pins->Release();
    }
    owner->Release();
}

} // namespace

// The walk starts at every pin of every renderer. The result holds each seeking pin once, even
// when several renderers reach it.
std::vector<IMediaSeeking*> FilterGraph::SeekingStreams()
{
    std::vector<IMediaSeeking*> found;
    for (IBaseFilter* renderer : Renderers()) {
        IEnumPins* pins = nullptr;
        if (FAILED(renderer->EnumPins(&pins)) || !pins)
            continue;
        IPin* pin = nullptr;
        ULONG got = 0;
        while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
            CollectUpstream(pin, found, 0);
            pin->Release();
        }
        pins->Release();
    }
    return found;
}

// The longest duration wins: an audio stream of 30 s beside video of 29.9 s gives 30 s. It is 0
// when no stream seeks or every query fails.
REFERENCE_TIME FilterGraph::Duration()
{
    REFERENCE_TIME longest = 0;
    for (IMediaSeeking* s : SeekingStreams()) {
        LONGLONG d = 0;
        if (SUCCEEDED(s->GetDuration(&d)))
            longest = std::max<REFERENCE_TIME>(longest, d);
        s->Release();
    }
    return longest;
}

REFERENCE_TIME FilterGraph::CurrentPosition()
{
    REFERENCE_TIME streamTime = 0;
    if (m_state == State_Running)
        streamTime = ClockNow() - m_start;
    else if (m_state == State_Paused)
        streamTime = m_pausedStreamTime;
    // For example, with a base of 10 s, 2 s of clock elapsed while running and a rate of 2, the
    // position is 10 + 2 × 2 = 14 s.
    REFERENCE_TIME position = m_basePosition + static_cast<REFERENCE_TIME>(static_cast<double>(streamTime) * m_rate);
    // Held at the end of the streams; without a seekable stream there is no end to hold at.
    const REFERENCE_TIME end = m_stopPosition >= 0 ? m_stopPosition : Duration();
    // The result is clamped to [0, end]; when no positive end is known it is only kept from going
    // below 0.
    return end > 0 ? std::clamp<REFERENCE_TIME>(position, 0, end) : std::max<REFERENCE_TIME>(position, 0);
}

HRESULT FilterGraph::SeekStreams(REFERENCE_TIME position)
{
    HRESULT result = S_OK;
    std::vector<IMediaSeeking*> streams = SeekingStreams();
    for (IMediaSeeking* s : streams) {
        // The rate goes first so that the segment SetPositions starts carries it; a failure of
        // SetRate is not reported.
        s->SetRate(m_rate);
        LONGLONG current = position;
        LONGLONG stop = m_stopPosition;
        const HRESULT hr = s->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                           m_stopPosition >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        s->Release();
    }
    // Only the first failure is returned. With no seekable stream the result is E_NOTIMPL, which
    // SetPositions and SetRate turn into S_OK.
    return streams.empty() ? E_NOTIMPL : result;
}

// --- IMediaSeeking ------------------------------------------------------------------------------------

HRESULT GraphSeeking::QueryInterface(REFIID iid, void** object) { return m_graph->GetOwner()->QueryInterface(iid, object); }
// Reference counts go to the graph's owner, because this object is a member of the graph and lives
// exactly as long as it.
ULONG GraphSeeking::AddRef() { return m_graph->GetOwner()->AddRef(); }
ULONG GraphSeeking::Release() { return m_graph->GetOwner()->Release(); }

namespace {
// The set is fixed and is not asked of the streams.
constexpr DWORD kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                                AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
// A null format counts as media time here.
bool IsMediaTime(const GUID* format) { return !format || *format == TIME_FORMAT_MEDIA_TIME; }
} // namespace

HRESULT GraphSeeking::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = kCapabilities;
    return S_OK;
}

HRESULT GraphSeeking::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    const DWORD asked = *capabilities;
    *capabilities &= kCapabilities;
    // A request for everything held gives S_OK, and an empty request also gives S_OK since 0
    // equals 0. A mix gives S_FALSE with only the held bits left; a request for nothing held gives
    // E_FAIL.
    return *capabilities == asked ? S_OK : *capabilities ? S_FALSE : E_FAIL;
}

HRESULT GraphSeeking::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT GraphSeeking::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT GraphSeeking::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }

HRESULT GraphSeeking::IsUsingTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT GraphSeeking::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    // The format can only be set while stopped, and media time is the only format accepted.
    if (m_graph->m_state != State_Stopped)
        return VFW_E_WRONG_STATE;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT GraphSeeking::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    std::vector<IMediaSeeking*> streams = m_graph->SeekingStreams();
    // The streams are walked here only to learn whether any exists. Duration walks them again, so
    // with none the caller gets E_NOTIMPL and a duration of 0.
    const bool any = !streams.empty();
    for (IMediaSeeking* s : streams)
        s->Release();
    *duration = m_graph->Duration();
    return any ? S_OK : E_NOTIMPL;
}

HRESULT GraphSeeking::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    *stop = m_graph->m_stopPosition >= 0 ? m_graph->m_stopPosition : m_graph->Duration();
    return S_OK;
}

HRESULT GraphSeeking::GetCurrentPosition(LONGLONG* current)
{
    if (!current)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    *current = m_graph->CurrentPosition();
    return S_OK;
}

HRESULT GraphSeeking::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    if (!IsMediaTime(targetFormat) || !IsMediaTime(sourceFormat))
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

HRESULT GraphSeeking::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    const DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    // A pointer is required only when its flags ask for positioning.
    if ((currentHow && !current) || (stopHow && !stop))
        return E_POINTER;
    FilterGraph& g = *m_graph;
    std::lock_guard<std::recursive_mutex> hold(g.m_lock);
    // The position is read before any state changes, so relative seeks and a stop-only change work
    // from the real current point.
    const REFERENCE_TIME now = g.CurrentPosition();
    REFERENCE_TIME target = now;
    if (currentHow == AM_SEEKING_AbsolutePositioning)
        target = *current;
    else if (currentHow == AM_SEEKING_RelativePositioning)
        target = now + *current;
    else if (currentHow == AM_SEEKING_IncrementalPositioning)
        return E_INVALIDARG;
    // A relative stop counts from the current stop, or from the duration when the stop is at the
    // end. An incremental stop counts from the new current target: a target of 5 s and *stop of 3
    // s give 8 s.
    REFERENCE_TIME stopTarget = g.m_stopPosition;
    if (stopHow == AM_SEEKING_AbsolutePositioning)
        stopTarget = *stop;
    else if (stopHow == AM_SEEKING_RelativePositioning)
        stopTarget = (g.m_stopPosition >= 0 ? g.m_stopPosition : g.Duration()) + *stop;
    else if (stopHow == AM_SEEKING_IncrementalPositioning)
        stopTarget = target + *stop;
    const REFERENCE_TIME duration = g.Duration();
    // The target is clamped to [0, duration], or only to at least 0 when no duration is known.
    target = duration > 0 ? std::clamp<REFERENCE_TIME>(target, 0, duration) : std::max<REFERENCE_TIME>(target, 0);
    if (stopHow)
        g.m_stopPosition = stopTarget >= duration ? -1 : std::max<REFERENCE_TIME>(stopTarget, 0);
    if (!currentHow) {
        // A change of stop alone resends the current position, so streams that are not stopped
        // pick up the new end without the graph pausing.
        if (stopHow && g.m_state != State_Stopped)
            g.SeekStreams(now);
        return S_OK;
    }
    // Pause the streams, move them (they flush and start a new segment), and go on from there.
    const FILTER_STATE was = g.m_state;
    // The filters pause before the seek so the streams flush and start the new segment while no
    // data is being run.
    if (was == State_Running)
        g.PauseFilters();
    g.m_basePosition = target;
    // Clearing the paused stream time makes CurrentPosition report the target at once while paused
    // or stopped.
    g.m_pausedStreamTime = 0;
    HRESULT hr = S_OK;
    // A stopped graph only records the new position; the streams are not moved here.
    if (was != State_Stopped) {
        // Completions from before the seek are dropped from both the renderer set and the queue,
        // so an old EC_COMPLETE cannot end a wait on the new segment.
        g.ResetCompletion();
        g.m_events.ClearCompletions();
        hr = g.SeekStreams(target);
    }
    if (was == State_Running) {
        // Stream time starts again from 0 at the current clock, matching m_basePosition = target.
        g.m_start = g.ClockNow();
        g.RunFilters(g.m_start);
    }
    if (currentFlags & AM_SEEKING_ReturnTime)
        *current = target;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop)
        *stop = g.m_stopPosition >= 0 ? g.m_stopPosition : duration;
    // Having no seekable stream is not an error here, because the graph still keeps the position
    // itself.
    return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT GraphSeeking::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    if (current)
        *current = m_graph->CurrentPosition();
    if (stop)
        *stop = m_graph->m_stopPosition >= 0 ? m_graph->m_stopPosition : m_graph->Duration();
    return S_OK;
}

HRESULT GraphSeeking::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = m_graph->Duration();
    return S_OK;
}

HRESULT GraphSeeking::SetRate(double rate)
{
    // Forward play only; a rate of 0 would stop the clock for ever.
    if (!(rate > 0.0) || rate > 16.0)
        return E_INVALIDARG;
    FilterGraph& g = *m_graph;
    std::lock_guard<std::recursive_mutex> hold(g.m_lock);
    if (rate == g.m_rate)
        return S_OK;
    if (g.m_state == State_Stopped) {
        // A stopped graph only stores the rate, and SeekStreams passes it on at the next seek.
        g.m_rate = rate;
        return S_OK;
    }
    // A new segment at the current position carries the new rate to the streams.
    const FILTER_STATE was = g.m_state;
    // The position must be taken before m_rate changes. Otherwise the elapsed time would be scaled
    // by the new rate: 4 s played at rate 1 is 4 s, not 8 s at rate 2.
    const REFERENCE_TIME position = g.CurrentPosition();
    if (was == State_Running)
        g.PauseFilters();
    g.m_rate = rate;
    // The new segment starts at that position, with stream time counted from 0 at the new rate.
    g.m_basePosition = position;
    g.m_pausedStreamTime = 0;
    // The renderers' completion set starts over, since the streams start a new segment.
    g.ResetCompletion();
    const HRESULT hr = g.SeekStreams(position);
    if (was == State_Running) {
        g.m_start = g.ClockNow();
        g.RunFilters(g.m_start);
    }
    return hr == E_NOTIMPL ? S_OK : hr;
}

HRESULT GraphSeeking::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
    *rate = m_graph->m_rate;
    return S_OK;
}

HRESULT GraphSeeking::GetPreroll(LONGLONG* preroll)
{
    // No preroll is reported; the value is always 0.
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

// --- IMediaEvent --------------------------------------------------------------------------------------

HRESULT GraphEvents::QueryInterface(REFIID iid, void** object) { return m_graph->GetOwner()->QueryInterface(iid, object); }
ULONG GraphEvents::AddRef() { return m_graph->GetOwner()->AddRef(); }
ULONG GraphEvents::Release() { return m_graph->GetOwner()->Release(); }
HRESULT GraphEvents::GetTypeInfoCount(UINT* count) { return m_graph->GetTypeInfoCount(count); }
HRESULT GraphEvents::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT GraphEvents::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT GraphEvents::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

HRESULT GraphEvents::GetEventHandle(OAEVENT* event)
{
    if (!event)
        return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(m_graph->m_events.Handle());
    return S_OK;
}

HRESULT GraphEvents::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout)
{
    return m_graph->m_events.GetEvent(code, param1, param2, timeout);
}

HRESULT GraphEvents::WaitForCompletion(LONG timeout, LONG* code)
{
    if (!code)
        return E_POINTER;
    {
        // Nothing can complete unless the graph runs.
        std::lock_guard<std::recursive_mutex> hold(m_graph->m_lock);
        // A timeout of 0 still polls while not running. The lock is released before the wait, so
        // other host calls are not held up for its whole length.
        if (m_graph->m_state != State_Running && timeout != 0) {
            *code = 0;
            return VFW_E_WRONG_STATE;
        }
    }
    return m_graph->m_events.WaitForCompletion(timeout, code);
}

HRESULT GraphEvents::CancelDefaultHandling(LONG) { return S_OK; }
HRESULT GraphEvents::RestoreDefaultHandling(LONG) { return S_OK; }

HRESULT GraphEvents::FreeEventParams(LONG, LONG_PTR, LONG_PTR)
{
    // No event here carries owned memory; nothing to free.
    return S_OK;
}

} // namespace plat::dshow
