// parser_filter.cpp - the streaming thread and seeking of the parsers.
#include "parser_filter.h"

#include <algorithm>

namespace plat::dshow {

ParserFilter::ParserFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CBaseFilter(name, outer, lock, clsid)
{
}

// The derived destructors shown stop streaming first, so this call normally finds no joinable
// thread and only sets m_quit.
ParserFilter::~ParserFilter() { StopStreaming(); }

void ParserFilter::StartStreaming()
{
    // A running thread is left alone, so calling this again while active never starts a second
    // one; a restart must join first.
    if (m_thread.joinable() || !CanStream() || !Output().IsConnected())
        return;
    // StopStreaming left m_quit true; without this reset the new thread would leave its loop at
    // once.
    m_quit = false;
    m_thread = std::thread(&ParserFilter::Stream, this, m_segment.start, m_segment.stop, m_segment.rate);
}

void ParserFilter::StopStreaming()
{
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT ParserFilter::Seek(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    const REFERENCE_TIME duration = Duration();
    // This is computed before anything stops, so a seek while stopped or unconnected only moves
    // the segment.
    const bool streaming = m_State != State_Stopped && Output().IsConnected();
    if (streaming) {
        // Flush what is on its way and end the old segment's thread.
        Output().DeliverBeginFlush();
        // Joined between the two flush calls, so a Deliver blocked downstream returns and the
        // thread can end.
        StopStreaming();
        Output().DeliverEndFlush();
    }
    // With a duration of 100000000, a start of -5 becomes 0 and a stop of 200000000 becomes
    // 100000000; a stop below start becomes start, which gives an empty segment.
    m_segment.start = std::clamp<REFERENCE_TIME>(start, 0, duration);
    m_segment.stop = std::clamp<REFERENCE_TIME>(stop, m_segment.start, duration);
    if (streaming)
        StartStreaming();
    return S_OK;
}

ParserOutputPin::ParserOutputPin(const char* objectName, ParserFilter* parser, CCritSec* lock, HRESULT* result,
                                 LPCWSTR pinName)
    : SeekingOutputPin(objectName, parser, lock, result, pinName, &parser->m_segment), m_owner(parser)
{
}

HRESULT ParserOutputPin::Active()
{
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        m_owner->StartStreaming();
    return hr;
}

HRESULT ParserOutputPin::Inactive()
{
    // Decommitting first releases a thread waiting for a buffer; downstream already stopped.
    const HRESULT hr = CBaseOutputPin::Inactive();
    m_owner->StopStreaming();
    return hr;
}

REFERENCE_TIME ParserOutputPin::MediaDuration() const { return m_owner->Duration(); }
HRESULT ParserOutputPin::SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) { return m_owner->Seek(start, stop); }

} // namespace plat::dshow
