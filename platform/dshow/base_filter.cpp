// base_filter.cpp - CBaseFilter.
#include "dshow_base/filter.h"
#include "dshow_base/pin.h"

#include <cwchar>

// The lock is supplied by the caller and stored. Stop, Pause, Run, SetSyncSource, GetSyncSource,
// FindPin and JoinFilterGraph all hold it.
CBaseFilter::CBaseFilter(const char* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* result)
    : CUnknown(name, outer, result), m_clsid(clsid), m_pLock(lock)
{
}

CBaseFilter::~CBaseFilter()
{
    // Releases the clock reference taken in SetSyncSource.
    if (m_pClock)
        m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IBaseFilter, IMediaFilter and IPersist are all answered with the same IBaseFilter pointer.
    if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), object);
    if (iid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseFilter::GetClassID(CLSID* classId)
{
    if (!classId)
        return E_POINTER;
    *classId = m_clsid;
    return S_OK;
}

// Leaving a non-stopped state calls Inactive on each connected pin. It keeps going after a failure
// and returns the first one, and the state becomes stopped even then.
HRESULT CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

// From stopped, each connected pin is activated; output pins commit their allocators here. The
// first failure returns with the state still stopped. From running, only the state changes.
HRESULT CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// The start time is recorded before anything else, so pins and StreamTime see it. A stopped filter
// passes through Pause, and the pins' Run is called only on a change into running.
HRESULT CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock lock(m_pLock);
    m_tStart = start;
    if (m_State == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                const HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* state)
{
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* clock)
{
    CAutoLock lock(m_pLock);
    // The new clock gains its reference before the old one is released, so setting the same clock
    // again cannot drop it to zero.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** clock)
{
    if (!clock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** pins)
{
    if (!pins)
        return E_POINTER;
    *pins = new (std::nothrow) CEnumPins(this);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

// The id is compared with each pin's name exactly, case included. The returned pin carries a
// reference for the caller.
HRESULT CBaseFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!id)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && std::wcscmp(candidate->Name(), id) == 0) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* info)
{
    if (!info)
        return E_POINTER;
    // The name is truncated to MAX_FILTER_NAME - 1 characters and always terminated. The returned
    // graph is AddRef'd, so the caller must release it.
    std::wcsncpy(info->achName, m_name, MAX_FILTER_NAME - 1);
    info->achName[MAX_FILTER_NAME - 1] = 0;
    info->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name)
{
    CAutoLock lock(m_pLock);
    // A null graph clears the graph and sink pointers, as when the filter leaves its graph.
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        // Weak, like the graph pointer: the graph outlives its membership.
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            m_pSink = sink;
            sink->Release();
        }
    }
    m_name[0] = 0;
    if (name) {
        std::wcsncpy(m_name, name, MAX_FILTER_NAME - 1);
        m_name[MAX_FILTER_NAME - 1] = 0;
    }
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }
HRESULT CBaseFilter::Register() { return S_FALSE; }
HRESULT CBaseFilter::Unregister() { return S_FALSE; }
// CEnumPins compares this version with its own snapshot, so bumping it after pins change makes
// open enumerators return VFW_E_ENUM_OUT_OF_SYNC.
LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }
void CBaseFilter::IncrementPinVersion() { ++m_PinVersion; }

// Stream time is the clock time minus the start passed to Run, e.g. clock 5,000,000 and start
// 2,000,000 give 3,000,000.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& time)
{
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    const HRESULT hr = m_pClock->GetTime(&time);
    if (FAILED(hr))
        return hr;
    time -= m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    // The sink is the weak pointer JoinFilterGraph kept. Outside a graph there is none, and
    // E_NOTIMPL is returned.
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // EC_COMPLETE names the filter that completed, as the graph counts renderers by it.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

bool CBaseFilter::IsActive() { return m_State != State_Stopped; }
bool CBaseFilter::IsStopped() { return m_State == State_Stopped; }
