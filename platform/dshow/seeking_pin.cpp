// seeking_pin.cpp - IMediaSeeking in media time for the output pins of the parsers and splitters.
#include "seeking_pin.h"

namespace plat::dshow {

// The segment belongs to the owning filter; the position methods read and change it under m_pLock.
SeekingOutputPin::SeekingOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result,
                                   LPCWSTR pinName, MediaSegment* segment)
    : CBaseOutputPin(objectName, filter, lock, result, pinName), m_segment(segment)
{
}

HRESULT SeekingOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

// No current-position capability is offered, as GetCurrentPosition leaves that to the graph.
HRESULT SeekingOutputPin::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

// Keeps the asked bits this pin has. Asking CanSeekAbsolute with CanPlayBackwards leaves
// CanSeekAbsolute and gives S_FALSE; asking only CanPlayBackwards leaves 0 and gives E_FAIL.
HRESULT SeekingOutputPin::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    const DWORD asked = *capabilities;
    *capabilities &= mine;
    return *capabilities == asked ? S_OK : *capabilities ? S_FALSE : E_FAIL;
}

// Media time, in 100 ns units, is the only format.
HRESULT SeekingOutputPin::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT SeekingOutputPin::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT SeekingOutputPin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
HRESULT SeekingOutputPin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

// Choosing media time succeeds with nothing to change; any other format is refused.
HRESULT SeekingOutputPin::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

// The duration is written even without media, and the result then says so.
HRESULT SeekingOutputPin::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    *duration = MediaDuration();
    return HasMedia() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT SeekingOutputPin::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *stop = m_segment->stop;
    return S_OK;
}

HRESULT SeekingOutputPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; } // the graph keeps it

// A null format stands for the current one, media time, so the conversion copies the value.
HRESULT SeekingOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                            const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    const bool ok = (!targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME) &&
                    (!sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME);
    if (!ok)
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

// Bits outside the positioning mask, such as key-frame seeking, are ignored, and no positioning
// keeps the segment's value. An incremental stop counts from the new start: from start 10 s, stop
// 60 s, a relative current of +5 s with an incremental stop of 20 s gives 15 s to 35 s.
HRESULT SeekingOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    const DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow && !current) || (stopHow && !stop))
        return E_POINTER;
    CAutoLock lock(m_pLock);
    REFERENCE_TIME start = m_segment->start;
    REFERENCE_TIME end = m_segment->stop;
    if (currentHow == AM_SEEKING_AbsolutePositioning)
        start = *current;
    else if (currentHow == AM_SEEKING_RelativePositioning)
        start += *current;
    if (stopHow == AM_SEEKING_AbsolutePositioning)
        end = *stop;
    else if (stopHow == AM_SEEKING_RelativePositioning)
        end += *stop;
    else if (stopHow == AM_SEEKING_IncrementalPositioning)
        end = start + *stop;
    // A negative stop is taken as an open end.
    return SeekTo(start, end < 0 ? OpenStop() : end);
}

HRESULT SeekingOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    CAutoLock lock(m_pLock);
    // The current position reported is the segment's start, not how far playback has gone.
    if (current)
        *current = m_segment->start;
    if (stop)
        *stop = m_segment->stop;
    return S_OK;
}

// Everything from zero to the media's duration is available.
HRESULT SeekingOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = MediaDuration();
    return S_OK;
}

HRESULT SeekingOutputPin::SetRate(double rate)
{
    // The negated test also refuses NaN as well as zero and negative rates.
    if (!(rate > 0.0))
        return E_INVALIDARG;
    CAutoLock lock(m_pLock);
    // Nothing is sent now; the next segment carries the rate downstream.
    m_segment->rate = rate; // carried by the next segment
    return S_OK;
}

HRESULT SeekingOutputPin::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = m_segment->rate;
    return S_OK;
}

HRESULT SeekingOutputPin::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

} // namespace plat::dshow
