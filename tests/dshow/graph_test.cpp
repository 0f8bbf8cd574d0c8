// graph_test.cpp - the filter graph manager as an object: creation through the component system,
// its interfaces, membership, connection rules and the event handle.
#include "media_fixture.h"

using namespace mediatest;

namespace {

TEST(GraphCreation, NeedsTheComponentSystemOnTheCallingThread)
{
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Com<IFilterGraph> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph, graph.Void()), S_OK);
    // Every interface the media Parts ask for, on one object.
    Com<IUnknown> identity, again;
    ASSERT_EQ(graph->QueryInterface(IID_IUnknown, identity.Void()), S_OK);
    for (const GUID& iid : {IID_IGraphBuilder, IID_IMediaControl, IID_IMediaSeeking, IID_IMediaEvent, IID_IBasicAudio}) {
        Com<IUnknown> part;
        ASSERT_EQ(graph->QueryInterface(iid, part.Void()), S_OK);
        ASSERT_EQ(part->QueryInterface(IID_IUnknown, again.Void()), S_OK);
        EXPECT_EQ(again.get(), identity.get());
    }
    Com<IUnknown> none;
    EXPECT_EQ(graph->QueryInterface(IID_IMemAllocator, none.Void()), E_NOINTERFACE);
    // The platform filters by the ids the media Parts use.
    for (const CLSID& clsid : {CLSID_WAVEParser, CLSID_DSoundRender, CLSID_AsyncReader}) {
        Com<IBaseFilter> filter;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.Void()), S_OK);
        CLSID reported{};
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->GetClassID(&reported), S_OK);
        EXPECT_TRUE(reported == clsid);
    }
    graph.Reset();
    identity.Reset();
    again.Reset();
    CoUninitialize();
}

// An object that aggregates the graph: the graph's interfaces answer for the outer object.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    ULONG refs = 1;
    IUnknown* inner = nullptr;
};

TEST(GraphCreation, CanBeAggregated)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Outer outer;
    void* object = nullptr;
    // An aggregating caller must ask for IUnknown.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, &outer, CLSCTX_INPROC_SERVER, IID_IMediaControl, &object),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IMediaControl* control = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    EXPECT_EQ(outer.refs, 2u); // the reference went to the outer object
    IUnknown* identity = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    identity->Release();
    control->Release();
    EXPECT_EQ(outer.refs, 1u);
    EXPECT_EQ(outer.inner->Release(), 0u); // the inner object's own count
    CoUninitialize();
}

class GraphObject : public GraphTest {};

TEST_F(GraphObject, KeepsItsFiltersByName)
{
    Com<IBaseFilter> a = Create(CLSID_WAVEParser, L"Splitter");
    Com<IBaseFilter> b;
    ASSERT_EQ(CoCreateInstance(CLSID_WAVEParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, b.Void()), S_OK);
    // A taken name is made unique, and says so.
    EXPECT_EQ(graph_->AddFilter(b.get(), L"Splitter"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(graph_->AddFilter(b.get(), L"Other"), VFW_E_DUPLICATE_NAME); // already a member
    EXPECT_EQ(graph_->AddFilter(nullptr, L"x"), E_POINTER);

    FILTER_INFO info{};
    ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"Splitter");
    EXPECT_NE(info.pGraph, nullptr);
    info.pGraph->Release();

    Com<IEnumFilters> all;
    ASSERT_EQ(graph_->EnumFilters(all.Out()), S_OK);
    IBaseFilter* got[4] = {};
    ULONG n = 0;
    EXPECT_EQ(all->Next(4, got, &n), S_FALSE);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i)
        got[i]->Release();

    Com<IBaseFilter> found;
    EXPECT_EQ(graph_->FindFilterByName(L"Splitter", found.Out()), S_OK);
    EXPECT_EQ(found.get(), a.get());
    EXPECT_EQ(graph_->FindFilterByName(L"Nobody", found.Out()), VFW_E_NOT_FOUND);
    EXPECT_EQ(graph_->RemoveFilter(a.get()), S_OK);
    EXPECT_EQ(graph_->RemoveFilter(a.get()), VFW_E_NOT_FOUND);
    ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(GraphObject, ConnectsOnlyWhatFits)
{
    Com<IBaseFilter> parser = Create(CLSID_WAVEParser, L"Splitter");
    Com<IBaseFilter> renderer = Create(CLSID_DSoundRender, L"SoundRender");
    Com<IPin> parserIn = PinOf(parser.get(), PINDIR_INPUT), rendererIn = PinOf(renderer.get(), PINDIR_INPUT);
    Com<IPin> parserOut = PinOf(parser.get(), PINDIR_OUTPUT);
    // Wrong directions, a pin outside the graph, and an output with no type yet.
    EXPECT_EQ(graph_->Connect(parserIn.get(), rendererIn.get()), VFW_E_INVALID_DIRECTION);
    Com<IBaseFilter> stranger;
    ASSERT_EQ(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, stranger.Void()), S_OK);
    Com<IPin> strangerIn = PinOf(stranger.get(), PINDIR_INPUT);
    EXPECT_EQ(graph_->ConnectDirect(parserOut.get(), strangerIn.get(), nullptr), VFW_E_NOT_IN_GRAPH);
    EXPECT_TRUE(FAILED(graph_->Connect(parserOut.get(), rendererIn.get())));
    Com<IPin> peer;
    EXPECT_EQ(rendererIn->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
    // A failed intelligent connect leaves no inserted filter behind.
    Com<IEnumFilters> all;
    ASSERT_EQ(graph_->EnumFilters(all.Out()), S_OK);
    IBaseFilter* got[4] = {};
    ULONG n = 0;
    all->Next(4, got, &n);
    EXPECT_EQ(n, 2u);
    for (ULONG i = 0; i < n; ++i)
        got[i]->Release();
}

TEST_F(GraphObject, EventHandleFollowsPendingNotifications)
{
    OAEVENT handle = 0;
    ASSERT_EQ(events_->GetEventHandle(&handle), S_OK);
    HANDLE event = reinterpret_cast<HANDLE>(handle);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    Com<IMediaEventSink> sink;
    ASSERT_EQ(graph_->QueryInterface(IID_IMediaEventSink, sink.Void()), S_OK);

    // A notification sets it; taking it off resets it.
    sink->Notify(EC_PAUSED, S_OK, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_PAUSED);
    EXPECT_EQ(events_->FreeEventParams(code, p1, p2), S_OK);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(events_->GetEvent(&code, &p1, &p2, 0), E_ABORT);

    // A zero-wait completion query counts as looking: the handle resets even when it found none,
    // and the watcher of a movie is not woken again until something new arrives.
    sink->Notify(EC_PAUSED, S_OK, 0);
    EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // The graph completes once every renderer has (a graph without renderers: at the first).
    sink->Notify(EC_COMPLETE, S_OK, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(events_->WaitForCompletion(0, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(events_->WaitForCompletion(0, &code), E_ABORT);
    // The earlier EC_PAUSED is still there for GetEvent.
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_PAUSED);
}

TEST_F(GraphObject, AClockLeavesWithItsFilter)
{
    veltest::TempFile file(WaveFile(2, 16, 44100, RampPcm(44100)), ".wav");
    BuildWaveGraph(file.Path());
    Cue();
    Com<IReferenceClock> used, own;
    ASSERT_EQ(parser_->GetSyncSource(used.Out()), S_OK);
    ASSERT_EQ(renderer_->QueryInterface(IID_IReferenceClock, own.Void()), S_OK);
    EXPECT_EQ(used.get(), own.get()); // the connected sound renderer keeps the time
    ASSERT_EQ(control_->Stop(), S_OK);
    ASSERT_EQ(graph_->RemoveFilter(renderer_.get()), S_OK);
    Cue();
    ASSERT_EQ(parser_->GetSyncSource(used.Out()), S_OK);
    ASSERT_TRUE(used);
    EXPECT_NE(used.get(), own.get()); // the system clock now
}

TEST_F(GraphObject, SeekingRulesWithoutStreams)
{
    GUID format{};
    EXPECT_EQ(seeking_->GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    GUID frames = TIME_FORMAT_MEDIA_TIME; // any other time format (frames, bytes, ...)
    frames.Data1 = ~frames.Data1;
    EXPECT_EQ(seeking_->SetTimeFormat(&frames), E_INVALIDARG);
    for (double bad : {0.0, -1.0})
        EXPECT_EQ(seeking_->SetRate(bad), E_INVALIDARG);
    EXPECT_EQ(seeking_->SetRate(0.5), S_OK);
    double rate = 0;
    EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 0.5);
    EXPECT_EQ(seeking_->GetCurrentPosition(nullptr), E_POINTER);
    LONG volume = 0;
    EXPECT_EQ(audio_->get_Volume(&volume), E_NOTIMPL); // no audio renderer in the graph
}

} // namespace
