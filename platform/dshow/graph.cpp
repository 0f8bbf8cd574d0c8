// graph.cpp - FilterGraph: membership, connection, state, clock, events from filters, audio.
#include "graph.h"

#include "filter_table.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <new>

namespace plat::dshow {

namespace {

// Releases the reference and nulls the pointer, so a second call on the same variable does
// nothing. The graph uses it for owner filters and its clock, which may be null.
template <class T>
void SafeRelease(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// The pins of a filter, referenced (the caller releases them).
std::vector<IPin*> PinsOf(IBaseFilter* filter)
{
    // Returns an empty list when the filter cannot enumerate. Each pin put in the list carries the
    // reference that Next added.
    std::vector<IPin*> pins;
    IEnumPins* e = nullptr;
    if (FAILED(filter->EnumPins(&e)) || !e)
        return pins;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (e->Next(1, &pin, &got) == S_OK && got == 1) {
        pins.push_back(pin);
        // Stops after 257 pins, because the check comes after the push. This bounds a filter whose
        // enumerator never ends.
        if (pins.size() > 256)
            break;
    }
    e->Release();
    return pins;
}

// Drops the references that PinsOf took and empties the vector, so the caller cannot release the
// same pins twice.
void ReleaseAll(std::vector<IPin*>& pins)
{
    for (IPin* pin : pins)
        pin->Release();
    pins.clear();
}

PIN_DIRECTION DirectionOf(IPin* pin)
{
    // The result of QueryDirection is not checked. A pin that fails and leaves `d` alone is
    // treated as an input.
    PIN_DIRECTION d = PINDIR_INPUT;
    pin->QueryDirection(&d);
    return d;
}

bool IsConnected(IPin* pin)
{
    // Only the connection state is wanted, so the peer reference that ConnectedTo added is
    // released at once.
    IPin* peer = nullptr;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
        peer->Release();
        return true;
    }
    return false;
}

IBaseFilter* OwnerOf(IPin* pin) // referenced
{
    // QueryPinInfo hands back `pFilter` with a reference, so the caller must release the filter;
    // SafeRelease is used for this. Returns null when the query fails.
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    return info.pFilter;
}

// A renderer has input pins and no output pins.
bool IsRenderer(IBaseFilter* filter)
{
    std::vector<IPin*> pins = PinsOf(filter);
    bool inputs = false, outputs = false;
    for (IPin* pin : pins)
        (DirectionOf(pin) == PINDIR_INPUT ? inputs : outputs) = true;
    ReleaseAll(pins);
    // A filter with no pins at all has neither inputs nor outputs and is not a renderer.
    return inputs && !outputs;
}

// Enumerates a snapshot of the graph's filters taken when it was made. Later AddFilter or
// RemoveFilter calls do not affect it, and it holds its own reference to each filter until it is
// destroyed.
class FilterEnumerator final : public IEnumFilters {
public:
    // Takes one reference on every filter in the list, so a filter removed from the graph stays
    // alive while the enumerator lists it.
    explicit FilterEnumerator(std::vector<IBaseFilter*> filters, size_t position = 0)
        : m_filters(std::move(filters)), m_position(position)
    {
        for (IBaseFilter* f : m_filters)
            f->AddRef();
    }
    ~FilterEnumerator()
    {
        for (IBaseFilter* f : m_filters)
            f->Release();
    }
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumFilters)
            return GetInterface(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 (see m_ref), so a new enumerator already owns the single reference its
    // creator hands out. Release deletes it when the count drops back to zero.
    ULONG AddRef() override { return static_cast<ULONG>(++m_ref); }
    ULONG Release() override
    {
        const LONG n = --m_ref;
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override
    {
        if (!filters)
            return E_POINTER;
        // Without `fetched`, the caller could not learn how many entries were filled, so only a
        // single-item request is allowed.
        if (!fetched && count > 1)
            return E_INVALIDARG;
        ULONG got = 0;
        while (got < count && m_position < m_filters.size()) {
            filters[got] = m_filters[m_position++];
            filters[got++]->AddRef();
        }
        if (fetched)
            *fetched = got;
        // With 3 filters and a fresh position, Next(5) fills 3 entries, each with a reference
        // added, sets `*fetched` to 3 and returns S_FALSE.
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        m_position = std::min(m_filters.size(), m_position + count);
        // Reaching the end gives S_FALSE even when exactly `count` were skipped. With 3 filters at
        // position 2, Skip(1) moves to 3 and returns S_FALSE; Skip(0) always gives S_OK.
        return m_position < m_filters.size() || count == 0 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumFilters** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = new (std::nothrow) FilterEnumerator(m_filters, m_position);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::atomic<LONG> m_ref{1};
    std::vector<IBaseFilter*> m_filters;
    size_t m_position;
};

} // namespace

// Hands out the requested interface of a new graph. A graph that fails its Valid check is deleted
// here, because HandOut would only query it. A failed allocation reaches HandOut as null, which
// returns E_OUTOFMEMORY.
HRESULT CreateFilterGraph(IUnknown* outer, REFIID iid, void** object)
{
    auto* graph = new (std::nothrow) FilterGraph(outer);
    if (graph && !graph->Valid()) {
        delete graph;
        return E_OUTOFMEMORY;
    }
    return HandOut(graph, iid, object);
}

FilterGraph::FilterGraph(IUnknown* outer) : CUnknown("filter graph", outer) {}

FilterGraph::~FilterGraph()
{
    // Filters are stopped before any pins are disconnected or any references dropped.
    Stop();
    // Connections first, so no filter is released while a peer still points at it.
    for (Member& m : m_filters) {
        std::vector<IPin*> pins = PinsOf(m.filter);
        for (IPin* pin : pins)
            pin->Disconnect();
        ReleaseAll(pins);
    }
    for (Member& m : m_filters) {
        // Each filter is detached from the graph and from the clock before the graph drops its
        // reference.
        m.filter->JoinFilterGraph(nullptr, nullptr);
        m.filter->SetSyncSource(nullptr);
        m.filter->Release();
    }
    m_filters.clear();
    SafeRelease(m_clock);
}

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    // IFilterGraph and IGraphBuilder share one view of the object. IMediaSeeking and IMediaEvent
    // are served by member objects, and everything else goes to CUnknown.
    if (iid == IID_IFilterGraph || iid == IID_IGraphBuilder)
        return GetInterface(static_cast<IGraphBuilder*>(this), object);
    if (iid == IID_IMediaControl)
        return GetInterface(static_cast<IMediaControl*>(this), object);
    if (iid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), object);
    if (iid == IID_IBasicAudio)
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    if (iid == IID_IMediaSeeking)
        return GetInterface(&m_seeking, object);
    if (iid == IID_IMediaEvent)
        return GetInterface(&m_eventsInterface, object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// --- membership -------------------------------------------------------------------------------------

bool FilterGraph::Contains(IBaseFilter* filter)
{
    // Reads m_filters without locking. Every caller shown here already holds m_lock.
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.filter == filter; });
}

HRESULT FilterGraph::AddFilter(IBaseFilter* filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (Contains(filter))
        return VFW_E_DUPLICATE_NAME;
    // A null or empty name becomes "Filter". Longer names are cut to MAX_FILTER_NAME - 1
    // characters, leaving room for the terminator.
    std::wstring wanted = name && *name ? name : L"Filter";
    if (wanted.size() >= MAX_FILTER_NAME)
        wanted.resize(MAX_FILTER_NAME - 1);
    HRESULT result = S_OK;
    std::wstring chosen = wanted;
    // Adds the suffix " n" until the name is unused. If "Filter" and "Filter 1" are taken, the
    // result is "Filter 2". The base is cut so that the suffix still fits the name limit.
    for (int n = 1; std::any_of(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.name == chosen; }); ++n) {
        // VFW_S_DUPLICATE_NAME is reported only when the caller asked for a name. Renaming the
        // default name returns S_OK.
        if (name && *name)
            result = VFW_S_DUPLICATE_NAME;
        chosen = wanted.substr(0, MAX_FILTER_NAME - 8) + L" " + std::to_wstring(n);
    }
    // The filter is asked to join before the graph takes a reference. If it refuses, nothing has
    // been recorded and its error is returned.
    const HRESULT hr = filter->JoinFilterGraph(this, chosen.c_str());
    if (FAILED(hr))
        return hr;
    filter->AddRef();
    m_filters.push_back({filter, chosen});
    // A filter added after a clock was chosen gets that clock now. Otherwise it gets one from the
    // next SetDefaultSyncSource.
    if (m_clock)
        filter->SetSyncSource(m_clock);
    return result;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    const auto found = std::find_if(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.filter == filter; });
    if (found == m_filters.end())
        return VFW_E_NOT_FOUND;
    // A running or paused graph stops just this filter before its pins are torn down.
    if (m_state != State_Stopped)
        filter->Stop();
    std::vector<IPin*> pins = PinsOf(filter);
    for (IPin* pin : pins) {
        IPin* peer = nullptr;
        // Both ends are disconnected, so the peer pin on a remaining filter is left unconnected
        // rather than pointing at the removed filter.
        if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
            peer->Disconnect();
            peer->Release();
        }
        pin->Disconnect();
    }
    ReleaseAll(pins);
    filter->SetSyncSource(nullptr);
    filter->JoinFilterGraph(nullptr, nullptr);
    m_filters.erase(found);
    // A clock that leaves with its filter is replaced (by the next Pause when stopped).
    IReferenceClock* own = nullptr;
    // Checks whether the removed filter is the graph's clock by comparing its IReferenceClock
    // pointer with m_clock.
    if (m_clock && SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&own))) && own) {
        const bool leaving = own == m_clock;
        own->Release();
        if (leaving) {
            SafeRelease(m_clock);
            // In a running or paused graph, a new clock is chosen at once. When stopped, m_clock
            // stays null and Pause chooses one.
            if (m_state != State_Stopped)
                SetDefaultSyncSource();
        }
    }
    // Drops the reference taken in AddFilter. This comes last, after every call made on the filter
    // above.
    filter->Release();
    return S_OK;
}

// The result of RemoveFilter is ignored. It is used to undo filters that intelligent connect added
// and then could not use.
void FilterGraph::RemoveQuietly(IBaseFilter* filter) { RemoveFilter(filter); }

HRESULT FilterGraph::EnumFilters(IEnumFilters** filters)
{
    if (!filters)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Copies the member list under the lock. The enumerator then runs without it.
    std::vector<IBaseFilter*> all;
    for (const Member& m : m_filters)
        all.push_back(m.filter);
    *filters = new (std::nothrow) FilterEnumerator(std::move(all));
    return *filters ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter** filter)
{
    if (!name || !filter)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const Member& m : m_filters) {
        // Exact, case-sensitive match against the names chosen by AddFilter, including any " n"
        // suffix. The filter is returned with a reference.
        if (m.name == name) {
            *filter = m.filter;
            m.filter->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// --- connection -------------------------------------------------------------------------------------

HRESULT FilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type)
{
    if (!output || !input)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Connections change only while stopped. ConnectVia and RenderVia keep this error, since it
    // holds for every retry.
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    IBaseFilter* from = OwnerOf(output);
    IBaseFilter* to = OwnerOf(input);
    // Both owning filters must be members. The owner references from OwnerOf are released before
    // the result is used.
    const bool members = from && to && Contains(from) && Contains(to);
    SafeRelease(from);
    SafeRelease(to);
    if (!members)
        return VFW_E_NOT_IN_GRAPH;
    if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    // The media type, when given, is passed to the output pin. Null lets the pins negotiate a
    // type.
    return output->Connect(input, type);
}

HRESULT FilterGraph::Connect(IPin* output, IPin* input)
{
    if (!output || !input)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    // Pins already in use are rejected before any intermediate filter is created.
    if (IsConnected(output) || IsConnected(input))
        return VFW_E_ALREADY_CONNECTED;
    return ConnectVia(output, input, 0);
}

// Direct first; then each platform filter that is not a renderer, by merit, between the two, its
// outputs tried against `input` the same way (a decoder, then a converter...).
HRESULT FilterGraph::ConnectVia(IPin* output, IPin* input, int depth)
{
    HRESULT hr = ConnectDirect(output, input, nullptr);
    // Depth 4 bounds the chain of inserted filters. After a direct failure at that depth, no more
    // filters are tried.
    if (SUCCEEDED(hr) || depth >= 4)
        return hr;
    HRESULT failure = hr;
    for (const FilterEntry& entry : Filters()) {
        // Skips filters at or below MERIT_DO_NOT_USE, so they are never inserted.
        if (entry.merit <= MERIT_DO_NOT_USE)
            continue;
        IBaseFilter* middle = nullptr;
        // Each attempt creates a fresh, unaggregated instance. The creation reference is released
        // on every path below.
        if (FAILED(entry.create(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&middle))))
            continue;
        // A renderer has no output to carry the stream on, so it cannot sit in the middle.
        // AddFilter failing (for example a refused join) also skips the entry.
        if (IsRenderer(middle) || FAILED(AddFilter(middle, entry.name))) {
            middle->Release();
            continue;
        }
        bool joined = false;
        std::vector<IPin*> pins = PinsOf(middle);
        for (IPin* pin : pins) {
            // Only the first input of the middle filter that accepts `output` is tried. The break
            // below ends the pin loop whether or not its outputs reach the target.
            if (DirectionOf(pin) != PINDIR_INPUT || FAILED(ConnectDirect(output, pin, nullptr)))
                continue;
            // Input joined: now one of its outputs must reach the target.
            std::vector<IPin*> outs = PinsOf(middle);
            for (IPin* out : outs) {
                // Tries the free outputs in order. The `!joined` test stops after the first one
                // that reaches `input`, possibly through further filters.
                if (!joined && DirectionOf(out) == PINDIR_OUTPUT && !IsConnected(out))
                    joined = SUCCEEDED(ConnectVia(out, input, depth + 1));
            }
            ReleaseAll(outs);
            // Undoes the upstream link at both ends, so `output` is free for the next table entry.
            if (!joined)
                pin->Disconnect(), output->Disconnect();
            break;
        }
        ReleaseAll(pins);
        if (joined) {
            middle->Release();
            return S_OK;
        }
        // The graph's reference and every pin connection of the unused filter go with
        // RemoveFilter. The creation reference is then dropped.
        RemoveQuietly(middle);
        middle->Release();
    }
    // Any other failure, including the direct one, is reported as VFW_E_CANNOT_CONNECT.
    return failure == VFW_E_NOT_STOPPED ? failure : VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* output)
{
    if (!output)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (IsConnected(output))
        return VFW_E_ALREADY_CONNECTED;
    return RenderVia(output, 0);
}

// An unconnected input of a filter already in the graph first; then platform filters by merit,
// whose own outputs are rendered in turn until the streams end in renderers.
HRESULT FilterGraph::RenderVia(IPin* output, int depth)
{
    IBaseFilter* owner = OwnerOf(output);
    std::vector<IBaseFilter*> members;
    // The pin's own filter is left out, so an output is never fed back into its owner's inputs.
    for (const Member& m : m_filters)
        if (m.filter != owner)
            members.push_back(m.filter);
    SafeRelease(owner);
    for (IBaseFilter* filter : members) {
        std::vector<IPin*> pins = PinsOf(filter);
        for (IPin* pin : pins) {
            // Takes the first free input of an existing member that accepts the stream. For
            // example, a second splitter output can reach a decoder that is already in the graph.
            if (DirectionOf(pin) == PINDIR_INPUT && !IsConnected(pin) && SUCCEEDED(ConnectDirect(output, pin, nullptr))) {
                ReleaseAll(pins);
                return S_OK;
            }
        }
        ReleaseAll(pins);
    }
    // The depth limit applies only to adding new filters. Existing members are still tried at
    // every depth.
    if (depth >= 4)
        return VFW_E_CANNOT_RENDER;
    // Unlike ConnectVia, renderers are candidates here, since a renderer is where a stream is
    // meant to end.
    for (const FilterEntry& entry : Filters()) {
        if (entry.merit <= MERIT_DO_NOT_USE)
            continue;
        IBaseFilter* next = nullptr;
        if (FAILED(entry.create(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&next))))
            continue;
        if (FAILED(AddFilter(next, entry.name))) {
            next->Release();
            continue;
        }
        bool rendered = false;
        std::vector<IPin*> pins = PinsOf(next);
        for (IPin* pin : pins) {
            if (DirectionOf(pin) != PINDIR_INPUT || FAILED(ConnectDirect(output, pin, nullptr)))
                continue;
            // Success unless some free output of the new filter fails to render. A renderer has no
            // outputs, so connecting its input is enough.
            rendered = true;
            std::vector<IPin*> outs = PinsOf(next);
            for (IPin* out : outs)
                if (DirectionOf(out) == PINDIR_OUTPUT && !IsConnected(out) && FAILED(RenderVia(out, depth + 1)))
                    rendered = false;
            ReleaseAll(outs);
            break;
        }
        ReleaseAll(pins);
        if (rendered) {
            next->Release();
            return S_OK;
        }
        RemoveQuietly(next); // undoes its connections, including any made downstream of it
        next->Release();
    }
    return VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::Reconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer)
        return VFW_E_NOT_CONNECTED;
    // Works from either end of the link. The output side drives both the reconnect and the type
    // query.
    IPin* output = DirectionOf(pin) == PINDIR_OUTPUT ? pin : peer;
    IPin* input = output == pin ? peer : pin;
    AM_MEDIA_TYPE type{};
    output->ConnectionMediaType(&type);
    output->Disconnect();
    input->Disconnect();
    // Tries the type that was in use first, then any type the pins agree on.
    HRESULT hr = output->Connect(input, &type);
    if (FAILED(hr))
        hr = output->Connect(input, nullptr);
    // Frees the format block that ConnectionMediaType allocated in `type`.
    FreeMediaType(type);
    peer->Release();
    return hr;
}

HRESULT FilterGraph::Disconnect(IPin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Only the given pin is disconnected. Its peer keeps its side of the link.
    return pin->Disconnect();
}

HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR)
{
    IBaseFilter* source = nullptr;
    // The path doubles as the filter's name in the graph. The second parameter is not used.
    HRESULT hr = AddSourceFilter(file, file, &source);
    if (FAILED(hr))
        return hr;
    // AddSourceFilter runs before the lock is taken. Render takes the recursive lock again for
    // each pin.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    hr = VFW_E_CANNOT_RENDER;
    std::vector<IPin*> pins = PinsOf(source);
    // The file counts as rendered when at least one output renders. Outputs that fail are left
    // unconnected.
    for (IPin* pin : pins)
        if (DirectionOf(pin) == PINDIR_OUTPUT && SUCCEEDED(Render(pin)))
            hr = S_OK;
    ReleaseAll(pins);
    // A source with no rendered output is taken back out of the graph.
    if (FAILED(hr))
        RemoveFilter(source);
    // Releases the reference from AddSourceFilter. The graph keeps its own from AddFilter.
    source->Release();
    return hr;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter)
{
    if (!file || !filter)
        return E_POINTER;
    *filter = nullptr;
    IBaseFilter* source = nullptr;
    HRESULT hr = CreateFileSource(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&source));
    if (FAILED(hr))
        return hr;
    IUnknown* loader = source; // the file source opens through its own interface
    hr = OpenFileSource(loader, file);
    if (SUCCEEDED(hr))
        hr = AddFilter(source, name ? name : file);
    if (FAILED(hr)) {
        // On failure this drops the only reference, whether opening or joining failed.
        source->Release();
        return hr;
    }
    *filter = source;
    return S_OK;
}

// These accept their arguments, do nothing and report success.
HRESULT FilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }
HRESULT FilterGraph::Abort() { return S_OK; }
HRESULT FilterGraph::ShouldOperationContinue() { return S_OK; }

// --- state ------------------------------------------------------------------------------------------

// Renderers first, then each filter after everything downstream of it.
std::vector<IBaseFilter*> FilterGraph::FiltersRenderersFirst()
{
    // Level 0 means no connected downstream filter, as with a renderer. Each output link sets a
    // filter one above the filter it feeds. For source → splitter → decoder → renderer, the levels
    // are 3, 2, 1, 0.
    std::map<IBaseFilter*, int> level;
    std::vector<IBaseFilter*> all;
    for (const Member& m : m_filters)
        all.push_back(m.filter);
    // level = longest path to the end of the graph; a few passes settle it (graphs are short).
    for (IBaseFilter* f : all)
        level[f] = 0;
    // Each pass lets a level travel one more link upstream. At most all.size() + 1 passes run, and
    // the loop stops early once a pass changes nothing.
    for (size_t pass = 0; pass < all.size() + 1; ++pass) {
        bool changed = false;
        for (IBaseFilter* f : all) {
            std::vector<IPin*> pins = PinsOf(f);
            for (IPin* pin : pins) {
                IPin* peer = nullptr;
                if (DirectionOf(pin) != PINDIR_OUTPUT || FAILED(pin->ConnectedTo(&peer)) || !peer)
                    continue;
                IBaseFilter* next = OwnerOf(peer);
                peer->Release();
                // Levels grow only below 64, so a connection loop cannot push them up without
                // limit.
                if (next && level.count(next) && level[next] + 1 > level[f] && level[next] < 64) {
                    level[f] = level[next] + 1;
                    changed = true;
                }
                SafeRelease(next);
            }
            ReleaseAll(pins);
        }
        if (!changed)
            break;
    }
    // Ascending level puts renderers first and sources last. stable_sort keeps filters of equal
    // level in the order they were added.
    std::stable_sort(all.begin(), all.end(), [&](IBaseFilter* a, IBaseFilter* b) { return level[a] < level[b]; });
    return all;
}

std::vector<IBaseFilter*> FilterGraph::Renderers()
{
    // Rebuilt from the filters' pins on each call, so it follows the current connections.
    std::vector<IBaseFilter*> found;
    for (const Member& m : m_filters)
        if (IsRenderer(m.filter))
            found.push_back(m.filter);
    return found;
}

HRESULT FilterGraph::SetDefaultSyncSource()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IReferenceClock* chosen = nullptr;
    // The first filter with a connected input that keeps time: the sound renderer.
    for (const Member& m : m_filters) {
        IReferenceClock* clock = nullptr;
        // Filters that offer no clock are skipped. The reference from QueryInterface is either
        // kept as the choice or released below.
        if (FAILED(m.filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) || !clock)
            continue;
        bool connected = false;
        std::vector<IPin*> pins = PinsOf(m.filter);
        // The short-circuit stops checking pins once a connected input has been found.
        for (IPin* pin : pins)
            connected = connected || (DirectionOf(pin) == PINDIR_INPUT && IsConnected(pin));
        ReleaseAll(pins);
        if (connected) {
            chosen = clock;
            break;
        }
        clock->Release();
    }
    // With no suitable filter, the graph makes a system clock of its own.
    if (!chosen) {
        auto* system = new (std::nothrow) SystemClock();
        if (!system)
            return E_OUTOFMEMORY;
        // HandOut leaves `chosen` with the one reference the graph will own, or deletes the clock
        // and leaves it null.
        HandOut(system, IID_IReferenceClock, reinterpret_cast<void**>(&chosen));
        if (!chosen)
            return E_OUTOFMEMORY;
    }
    SafeRelease(m_clock);
    m_clock = chosen;
    // Clearing this flag means a later Pause from stopped picks a clock again instead of keeping
    // this one.
    m_clockChosenByHost = false;
    // Every member, including ones already set, is pointed at the new clock.
    for (const Member& m : m_filters)
        m.filter->SetSyncSource(m_clock);
    return S_OK;
}

REFERENCE_TIME FilterGraph::ClockNow()
{
    // Gives 0 when there is no clock. GetTime's result is not checked.
    REFERENCE_TIME now = 0;
    if (m_clock)
        m_clock->GetTime(&now);
    return now;
}

void FilterGraph::ResetCompletion()
{
    // The renderer count is taken before m_completionMutex is locked, so filter calls are not made
    // while holding it.
    const size_t renderers = Renderers().size();
    std::lock_guard<std::mutex> hold(m_completionMutex);
    m_completed.clear();
    m_completionPosted = false;
    m_rendererCount = renderers;
}

HRESULT FilterGraph::PauseFilters()
{
    HRESULT result = S_OK;
    // Every filter is paused even after one fails, and the first failure is the result. Renderers
    // go first, so they are ready before upstream filters deliver data.
    for (IBaseFilter* f : FiltersRenderersFirst()) {
        const HRESULT hr = f->Pause();
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT FilterGraph::RunFilters(REFERENCE_TIME start)
{
    HRESULT result = S_OK;
    for (IBaseFilter* f : FiltersRenderersFirst()) {
        const HRESULT hr = f->Run(start);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

void FilterGraph::StopFilters()
{
    // Stop results are ignored, and stopping follows the same renderers-first order.
    for (IBaseFilter* f : FiltersRenderersFirst())
        f->Stop();
}

HRESULT FilterGraph::Pause()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == State_Paused)
        return S_OK;
    if (m_state == State_Stopped) {
        // A clock that is missing or was picked by default is chosen again. This follows
        // connections made since the last run.
        if (!m_clock || !m_clockChosenByHost) {
            const HRESULT hr = SetDefaultSyncSource();
            if (FAILED(hr))
                return hr;
        }
        // Streams start again where Stop left them.
        SeekStreams(m_basePosition);
        m_pausedStreamTime = 0;
        ResetCompletion();
    } else {
        // Records the stream time reached. With m_start 1000 and the clock at 5000, this gives
        // 4000.
        m_pausedStreamTime = ClockNow() - m_start;
    }
    const HRESULT hr = PauseFilters();
    if (FAILED(hr)) {
        // A partial pause is undone: every filter is stopped and the graph reports stopped.
        StopFilters();
        m_state = State_Stopped;
        return hr;
    }
    m_state = State_Paused;
    // S_FALSE while a renderer is still cueing: GetState says when they all are.
    OAFilterState state;
    // Polls with a zero wait. GetState takes the recursive lock that Pause already holds.
    return GetState(0, &state) == VFW_S_STATE_INTERMEDIATE ? S_FALSE : S_OK;
}

HRESULT FilterGraph::Run()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == State_Running)
        return S_OK;
    if (m_state == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    // Shifts the start so the stream time carries on. Paused at 4000 with the clock at 9000,
    // m_start becomes 5000. From stopped, m_pausedStreamTime is 0, so m_start is the current clock
    // time.
    m_start = ClockNow() - m_pausedStreamTime;
    const HRESULT hr = RunFilters(m_start);
    if (FAILED(hr)) {
        StopFilters();
        m_state = State_Stopped;
        return hr;
    }
    m_state = State_Running;
    return S_OK;
}

HRESULT FilterGraph::Stop()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == State_Stopped)
        return S_OK;
    // The position is kept: the next Pause or Run starts from here.
    m_basePosition = CurrentPosition();
    m_pausedStreamTime = 0;
    StopFilters();
    m_state = State_Stopped;
    return S_OK;
}

HRESULT FilterGraph::StopWhenReady()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Pause's result and the wait's result are ignored. The graph stops after at most about a
    // second of cueing per paused filter.
    Pause();
    OAFilterState state;
    GetState(1000, &state);
    return Stop();
}

HRESULT FilterGraph::GetState(LONG timeout, OAFilterState* state)
{
    if (!state)
        return E_POINTER;
    std::vector<IBaseFilter*> filters;
    {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        *state = m_state;
        if (m_state != State_Paused)
            return S_OK;
        for (const Member& m : m_filters) {
            // References keep each filter alive after the lock is dropped, even if it is removed
            // meanwhile.
            m.filter->AddRef();
            filters.push_back(m.filter);
        }
    }
    // Outside the lock: a renderer cues on its streaming thread, which may need the graph.
    HRESULT result = S_OK;
    for (IBaseFilter* f : filters) {
        FILTER_STATE fs;
        // A negative timeout waits without limit. Each filter is waited on in turn, so the total
        // can reach the timeout times the number of filters.
        if (f->GetState(timeout < 0 ? INFINITE : static_cast<DWORD>(timeout), &fs) == VFW_S_STATE_INTERMEDIATE)
            result = VFW_S_STATE_INTERMEDIATE;
        f->Release();
    }
    return result;
}

HRESULT FilterGraph::RenderFile(BSTR file) { return RenderFile(file, nullptr); }
// The automation entry points below report no type information, and the dispatch calls are not
// implemented.
HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT FilterGraph::get_FilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT FilterGraph::get_RegFilterCollection(IDispatch**) { return E_NOTIMPL; }
HRESULT FilterGraph::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}
HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_NOTIMPL; }

// --- events from filters ------------------------------------------------------------------------------

HRESULT FilterGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    // All codes except EC_COMPLETE go to the event queue unchanged, from whatever thread the
    // filter calls on.
    if (code != EC_COMPLETE) {
        m_events.Post(code, param1, param2);
        return S_OK;
    }
    // One EC_COMPLETE for the graph, once every renderer has reached its end.
    bool post = false;
    {
        std::lock_guard<std::mutex> hold(m_completionMutex);
        // `param2` is taken as the reporting filter. The set counts each filter once, so a
        // renderer that repeats EC_COMPLETE does not count twice.
        m_completed.insert(reinterpret_cast<IBaseFilter*>(param2));
        // With two renderers, A, A, B posts only on B. Later completions are ignored until
        // ResetCompletion. With no renderers counted, the first completion posts.
        if (!m_completionPosted && m_completed.size() >= m_rendererCount) {
            m_completionPosted = true;
            post = true;
        }
    }
    // Posted after m_completionMutex is released. The queue has a lock of its own.
    if (post)
        m_events.Post(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// --- audio --------------------------------------------------------------------------------------------

IBasicAudio* FilterGraph::FirstBasicAudio()
{
    // The first member in the order added that answers IBasicAudio is used. It is returned with a
    // reference, which the caller must release.
    for (const Member& m : m_filters) {
        IBasicAudio* audio = nullptr;
        if (SUCCEEDED(m.filter->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio))) && audio)
            return audio;
    }
    return nullptr;
}

HRESULT FilterGraph::put_Volume(LONG volume)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IBasicAudio* audio = FirstBasicAudio();
    // A graph with no audio filter reports E_NOTIMPL, as the other three audio methods do.
    if (!audio)
        return E_NOTIMPL;
    const HRESULT hr = audio->put_Volume(volume);
    audio->Release();
    return hr;
}

HRESULT FilterGraph::get_Volume(LONG* volume)
{
    if (!volume)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IBasicAudio* audio = FirstBasicAudio();
    if (!audio)
        return E_NOTIMPL;
    const HRESULT hr = audio->get_Volume(volume);
    audio->Release();
    return hr;
}

HRESULT FilterGraph::put_Balance(LONG balance)
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IBasicAudio* audio = FirstBasicAudio();
    if (!audio)
        return E_NOTIMPL;
    const HRESULT hr = audio->put_Balance(balance);
    audio->Release();
    return hr;
}

HRESULT FilterGraph::get_Balance(LONG* balance)
{
    if (!balance)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    IBasicAudio* audio = FirstBasicAudio();
    if (!audio)
        return E_NOTIMPL;
    const HRESULT hr = audio->get_Balance(balance);
    audio->Release();
    return hr;
}

} // namespace plat::dshow
