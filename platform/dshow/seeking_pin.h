// seeking_pin.h - the output pin of a filter that plays a segment of a file (the parsers and the
// splitters): it offers IMediaSeeking in media time only (duration, absolute and relative
// positions, rate; no current position, which the graph keeps).
//
// The segment belongs to the filter and is guarded by the filter lock the pin shares. The pin reads
// and moves it; the filter says, through the hooks, how long its media is and carries out a seek.
#pragma once

#include "dshow_base/streams.h"

namespace plat::dshow {

// The part of the media a filter plays, in media time, and the rate it carries in its NewSegment.
// Under the filter lock.
struct MediaSegment {
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
};

class SeekingOutputPin : public CBaseOutputPin, public IMediaSeeking {
public:
    // segment: the filter's, which outlives the pin.
    SeekingOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName,
                     MediaSegment* segment);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IMediaSeeking
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT CheckCapabilities(DWORD* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(LONGLONG* duration) override;
    HRESULT GetStopPosition(LONGLONG* stop) override;
    HRESULT GetCurrentPosition(LONGLONG* current) override;
    HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat) override;
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(LONGLONG* preroll) override;

protected:
    // Whether the filter has media to seek in (its input connected and the data read); without it
    // the duration is reported as not connected.
    virtual bool HasMedia() const = 0;
    // The media's length (0 when there is none).
    virtual REFERENCE_TIME MediaDuration() const = 0;
    // Where a segment asked to stop before 0 stops instead: by default the end of the media.
    virtual REFERENCE_TIME OpenStop() const { return MediaDuration(); }
    // Moves the segment to [start, stop] as asked (the filter clamps it to its media) and restarts
    // streaming there if it runs. Called with the filter lock held.
    virtual HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;

private:
    MediaSegment* m_segment;
};

} // namespace plat::dshow
