// parser_filter.h - what the WAVE and MIDI parsers share: a filter that plays a segment of what
// its input read through one output, on one streaming thread per run. The thread starts when the
// output goes active and ends when it goes inactive, or around a seek, which flushes downstream
// and starts a new segment. The segment goes to the thread by value: a later seek changes only the
// next one.
#pragma once

#include "seeking_pin.h"

#include <atomic>
#include <thread>

namespace plat::dshow {

class ParserFilter : public CBaseFilter {
public:
    // lock: the filter lock, shared with the pins (it may be a member not yet constructed).
    ParserFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    // A derived filter stops streaming in its own destructor: the thread runs its Stream.
    ~ParserFilter() override;

    // The media's length (0 when there is none).
    virtual REFERENCE_TIME Duration() const = 0;

    // Starts the thread on the current segment, unless it runs or there is nothing to stream.
    void StartStreaming();
    // Ends the thread and waits for it.
    void StopStreaming();
    // Moves the segment to [start, stop], clamped to the media; restarts the thread there if it
    // runs. Called with the filter lock held.
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop);

    MediaSegment m_segment; // under the filter lock

protected:
    // The output the segment goes through.
    virtual CBaseOutputPin& Output() = 0;
    // Whether the input holds something to stream (the output's connection is checked here).
    virtual bool CanStream() const = 0;
    // The streaming thread: sends [start, stop] downstream, ending when it is done or m_quit is set.
    virtual void Stream(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

    std::atomic<bool> m_quit{false};

private:
    std::thread m_thread;
};

// A parser's output: it seeks the parser's segment, and the streaming thread runs while it is
// active. The derived pin says whether there is media (HasMedia) and offers its types.
class ParserOutputPin : public SeekingOutputPin {
public:
    ParserOutputPin(const char* objectName, ParserFilter* parser, CCritSec* lock, HRESULT* result, LPCWSTR pinName);

    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    REFERENCE_TIME MediaDuration() const override;
    HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) override;

private:
    ParserFilter* m_owner;
};

} // namespace plat::dshow
