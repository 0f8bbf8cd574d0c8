// graph.h - the filter graph manager (CLSID_FilterGraph).
//
// It holds the filters (one reference each), connects pins (directly, or through platform filters
// inserted by merit), moves every filter through Stop/Pause/Run with renderers first, chooses the
// clock (the first connected filter that offers one, which is the sound renderer, else the system
// clock), keeps the play position, and collects events (events.h). Seeking (graph_seeking.cpp)
// reaches the streams through the IMediaSeeking of the output pins upstream of each renderer.
//
// Threads: every host-facing call takes m_lock (the watcher thread of a movie seeks while the host
// plays it). Filters report through IMediaEventSink::Notify from their streaming threads; that path
// takes only the event queue's and the completion set's own locks, because the graph may be
// waiting for those threads while it holds m_lock.
#pragma once

#include "clock.h"
#include "events.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace plat::dshow {

class FilterGraph;

class GraphSeeking final : public IMediaSeeking {
public:
    explicit GraphSeeking(FilterGraph* graph) : m_graph(graph) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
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

private:
    FilterGraph* m_graph;
};

class GraphEvents final : public IMediaEvent {
public:
    explicit GraphEvents(FilterGraph* graph) : m_graph(graph) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout) override;
    HRESULT WaitForCompletion(LONG timeout, LONG* code) override;
    HRESULT CancelDefaultHandling(LONG code) override;
    HRESULT RestoreDefaultHandling(LONG code) override;
    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override;

private:
    FilterGraph* m_graph;
};

class FilterGraph final : public CUnknown, public IGraphBuilder, public IMediaControl, public IMediaEventSink,
                          public IBasicAudio {
public:
    explicit FilterGraph(IUnknown* outer);
    ~FilterGraph() override;
    bool Valid() const { return m_events.Valid(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT EnumFilters(IEnumFilters** filters) override;
    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;
    // IGraphBuilder
    HRESULT Connect(IPin* output, IPin* input) override;
    HRESULT Render(IPin* output) override;
    HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) override;
    HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) override;
    HRESULT SetLogFile(DWORD_PTR file) override;
    HRESULT Abort() override;
    HRESULT ShouldOperationContinue() override;
    // IDispatch (of IMediaControl and IBasicAudio): not scriptable here.
    HRESULT GetTypeInfoCount(UINT* count) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    // IMediaControl
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG timeout, OAFilterState* state) override;
    HRESULT RenderFile(BSTR file) override;
    HRESULT AddSourceFilter(BSTR file, IDispatch** filter) override;
    HRESULT get_FilterCollection(IDispatch** collection) override;
    HRESULT get_RegFilterCollection(IDispatch** collection) override;
    HRESULT StopWhenReady() override;
    // IMediaEventSink
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;
    // IBasicAudio: the first filter of the graph that has it.
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;
    HRESULT put_Balance(LONG balance) override;
    HRESULT get_Balance(LONG* balance) override;

private:
    friend class GraphSeeking;
    friend class GraphEvents;
    struct Member {
        IBaseFilter* filter; // referenced
        std::wstring name;
    };

    // All under m_lock.
    std::vector<IBaseFilter*> FiltersRenderersFirst();
    std::vector<IBaseFilter*> Renderers();
    std::vector<IMediaSeeking*> SeekingStreams(); // referenced; the caller releases them
    bool Contains(IBaseFilter* filter);
    HRESULT PauseFilters();
    HRESULT RunFilters(REFERENCE_TIME start);
    void StopFilters();
    REFERENCE_TIME ClockNow();
    REFERENCE_TIME CurrentPosition();
    REFERENCE_TIME Duration();
    HRESULT SeekStreams(REFERENCE_TIME position);
    void ResetCompletion();
    HRESULT ConnectVia(IPin* output, IPin* input, int depth);
    HRESULT RenderVia(IPin* output, int depth);
    void RemoveQuietly(IBaseFilter* filter);
    IBasicAudio* FirstBasicAudio(); // referenced or null

    std::recursive_mutex m_lock; // guards everything below but the completion state
    std::vector<Member> m_filters;
    FILTER_STATE m_state = State_Stopped;
    IReferenceClock* m_clock = nullptr; // referenced; chosen on the first Pause or Run
    bool m_clockChosenByHost = false;
    REFERENCE_TIME m_start = 0;          // clock time at stream time 0 while running
    REFERENCE_TIME m_pausedStreamTime = 0;
    REFERENCE_TIME m_basePosition = 0;   // media position at stream time 0
    REFERENCE_TIME m_stopPosition = -1;  // -1: the end of the streams
    double m_rate = 1.0;

    std::mutex m_completionMutex;        // guards the two below
    std::set<IBaseFilter*> m_completed;  // renderers that reported EC_COMPLETE since the last start
    bool m_completionPosted = false;
    size_t m_rendererCount = 0;          // renderers that must complete

    EventQueue m_events;
    GraphSeeking m_seeking{this};
    GraphEvents m_eventsInterface{this};
};

} // namespace plat::dshow
