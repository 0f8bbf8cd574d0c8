// renderer.h - CBaseRenderer: one input pin ("In") and the scheduling of each sample against the
// graph's clock; CBaseVideoRenderer adds late-frame dropping and the IQualProp statistics.
//
// Receive runs on the upstream streaming thread and blocks there: while the filter is paused (the
// first sample is shown through OnReceiveFirstSample and the filter counts as cued), and while
// running until the sample's start time (start / rate after the run start) on the clock. Stop,
// Pause-from-Run, BeginFlush and a disconnection wake it; the sample is then dropped and S_FALSE
// or the pin's state result goes back upstream. A sample without times, or a graph without a
// clock, renders at once. EndOfStream waits likewise for the end of the last sample, then sends
// EC_COMPLETE to the graph, once per stream (a flush or Stop cancels a pending one).
#pragma once

#include "pin.h"

#include <condition_variable>
#include <mutex>

class CBaseRenderer;

class DSHOW_CLASS CRendererInputPin : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, LPCWSTR name);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CBaseRenderer* m_pRenderer;
};

class DSHOW_CLASS CBaseRenderer : public CBaseFilter {
public:
    CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result);
    ~CBaseRenderer() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override; // "In"
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // VFW_S_STATE_INTERMEDIATE while paused and not yet cued (no sample and no end of stream).
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;

    // The two operations a renderer must supply.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

    // Optional hooks.
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    virtual HRESULT OnStartStreaming();
    virtual HRESULT OnStopStreaming();
    virtual void OnReceiveFirstSample(IMediaSample* sample);
    virtual void OnRenderStart(IMediaSample* sample);
    virtual void OnRenderEnd(IMediaSample* sample);
    // Called when a due sample is `lateness` (100 ns) behind the clock: true drops it.
    virtual bool ShouldDropLate(IMediaSample* sample, REFERENCE_TIME lateness);
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    CRendererInputPin* InputPin() { return m_pInputPin; }
    LONG FramesRendered();
    LONG FramesDropped();

protected:
    // Waits until `due` (stream time) on the clock or until woken; false when woken by a stop,
    // flush or pause (then the caller gives up the sample).
    bool WaitUntil(REFERENCE_TIME due);
    // Waits while paused; false when the wait ended by stop or flush.
    bool WaitWhilePaused();
    bool ShouldAbort();
    void Wake();

    friend class CRendererInputPin;
    CCritSec m_InterfaceLock;        // the filter lock
    CRendererInputPin* m_pInputPin = nullptr;
    std::mutex m_waitMutex;          // guards the flags below with the condition
    std::condition_variable m_wake;
    std::atomic<bool> m_bFlushing{false};
    bool m_bCued = false;            // a sample or end of stream arrived since Pause
    bool m_bEOS = false;             // end of stream received and not yet signalled
    bool m_bStreaming = false;       // between OnStartStreaming and OnStopStreaming
    REFERENCE_TIME m_tLastEnd = 0;   // end time of the last sample received
    bool m_bHaveLastEnd = false;
    std::atomic<LONG> m_cRendered{0};
    std::atomic<LONG> m_cDropped{0};
};

class DSHOW_CLASS CBaseVideoRenderer : public CBaseRenderer, public IQualProp {
public:
    CBaseVideoRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result);
    ~CBaseVideoRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IQualProp. Frame rate in frames per second × 100, times in milliseconds.
    HRESULT get_FramesDroppedInRenderer(int* frames) override;
    HRESULT get_FramesDrawn(int* frames) override;
    HRESULT get_AvgFrameRate(int* rate) override;
    HRESULT get_Jitter(int* jitter) override;
    HRESULT get_AvgSyncOffset(int* offset) override;
    HRESULT get_DevSyncOffset(int* deviation) override;

    HRESULT OnStartStreaming() override;
    void OnRenderStart(IMediaSample* sample) override;
    // Drops a frame later than one frame time (40 ms when the sample does not say), but never
    // more than kMaxDropsInRow in a row, so a slow machine still shows a moving picture.
    bool ShouldDropLate(IMediaSample* sample, REFERENCE_TIME lateness) override;

    static constexpr int kMaxDropsInRow = 8;

protected:
    std::mutex m_statsMutex;          // guards the statistics
    int m_cFramesDrawn = 0;
    int m_cFramesDropped = 0;
    int m_cDropsInRow = 0;
    REFERENCE_TIME m_tFirstDrawn = 0; // clock time of the first and last frames drawn
    REFERENCE_TIME m_tLastDrawn = 0;
    double m_syncSum = 0, m_syncSquares = 0; // sync offsets (ms) of the frames drawn
    double m_jitterSum = 0, m_jitterSquares = 0; // intervals (ms) between frames drawn
    REFERENCE_TIME m_tPendingLateness = 0;
};
