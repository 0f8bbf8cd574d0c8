// filter.h - CBaseFilter: the IBaseFilter of every filter. A derived filter owns its pins and
// answers GetPinCount/GetPin; state changes reach the connected pins (Pause from Stopped
// activates them, Stop deactivates them, Run passes the start time on).
//
// The graph holds the filters; a filter keeps only a weak pointer to its graph (the graph's
// reference on the filter would otherwise make a cycle). Events go to the graph's
// IMediaEventSink with the filter as an extra parameter where the code defines one.
#pragma once

#include "media_type.h"

class CBasePin;

class DSHOW_CLASS CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // `lock` guards the filter state; the derived filter owns it and it must outlive the base.
    CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* result = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IPersist, IMediaFilter
    HRESULT GetClassID(CLSID* classId) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override; // by pin name
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT QueryVendorInfo(LPWSTR* vendorInfo) override;
    // IAMovieSetup: nothing is registered system-wide here; S_FALSE says so.
    HRESULT Register() override;
    HRESULT Unregister() override;

    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    // Bumped whenever the set of pins changes, so enumerators notice.
    virtual LONG GetPinVersion();
    void IncrementPinVersion();

    // The current stream time: clock time minus the run start (VFW_E_NO_CLOCK without a clock).
    HRESULT StreamTime(REFERENCE_TIME& time);
    // Passes an event to the graph; S_OK when delivered, E_NOTIMPL outside a graph.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

    bool IsActive();
    bool IsStopped();
    FILTER_STATE State() const { return m_State.load(); }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    IReferenceClock* Clock() const { return m_pClock; }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    CCritSec* FilterLock() const { return m_pLock; }

protected:
    std::atomic<FILTER_STATE> m_State{State_Stopped}; // written under the filter lock, read by streaming threads
    IReferenceClock* m_pClock = nullptr; // referenced
    std::atomic<REFERENCE_TIME> m_tStart{0}; // written under the filter lock, read by streaming threads
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR m_name[MAX_FILTER_NAME] = {};
    IFilterGraph* m_pGraph = nullptr;    // weak
    IMediaEventSink* m_pSink = nullptr;  // weak, the graph's
    std::atomic<LONG> m_PinVersion{1};
};
