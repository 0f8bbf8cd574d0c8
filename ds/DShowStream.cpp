// DShowStream.cpp - the media-graph stream: building the graph, its controls and the event thread.
#include "DShowStream.h"

#include "DSLevels.h"
#include "DataStreamModule.h"
#include "DataStreamReader.h"

#include <cmath>

namespace VEL {

namespace {

// Media time counts 100-nanosecond units, so one millisecond is 10000 of them; a duration of
// 25,000,000 units becomes 2500 ms.
constexpr LONGLONG kUnitsPerMs = 10000;

// The first pin of `direction`; with a major type, the first of that direction that offers a
// media type of it. A counted reference, or null.
IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* majorType = nullptr)
{
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    // Stops at the first pin that matches; the matching pin keeps the reference Next gave it and
    // passes it to the caller, and every other pin is released at once.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        bool match = SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction;
        // With a major type, the direction alone is not enough: at least one media type the pin
        // enumerates must carry that major type. Each enumerated type is freed whether or not it
        // matched.
        if (match && majorType) {
            match = false;
            IEnumMediaTypes* types = nullptr;
            if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types) {
                AM_MEDIA_TYPE* type = nullptr;
                while (!match && types->Next(1, &type, nullptr) == S_OK) {
                    match = type->majortype == *majorType;
                    DeleteMediaType(type);
                }
                types->Release();
            }
        }
        if (match)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Creates `clsid` as a filter and adds it to the graph under `name`. A counted reference, or null.
IBaseFilter* AddFilter(IFilterGraph* graph, REFCLSID clsid, LPCWSTR name)
{
    void* made = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &made)) || !made)
        return nullptr;
    auto* filter = static_cast<IBaseFilter*>(made);
    // If the graph refuses the filter, the creation reference is dropped so nothing leaks. On
    // success the caller gets that creation reference, and the graph keeps its own.
    if (FAILED(graph->AddFilter(filter, name))) {
        filter->Release();
        return nullptr;
    }
    return filter;
}

// Connects the output of `from` (of `majorType` when given) to the first input of `to`.
bool ConnectFilters(IGraphBuilder* builder, IBaseFilter* from, IBaseFilter* to, const GUID* majorType)
{
    IPin* out = FindPin(from, PINDIR_OUTPUT, majorType);
    IPin* in = FindPin(to, PINDIR_INPUT);
    // IGraphBuilder::Connect may place intermediate filters between the two pins; this is how the
    // decoder between splitter and renderer gets in. Both pin references are released whatever the
    // outcome.
    const bool ok = out && in && SUCCEEDED(builder->Connect(out, in));
    if (out)
        out->Release();
    if (in)
        in->Release();
    return ok;
}

template <class T>
bool Query(IUnknown* object, REFIID iid, T*& out)
{
    // On failure `out` is left as it was; on success it holds a counted reference the caller must
    // release.
    void* p = nullptr;
    if (FAILED(object->QueryInterface(iid, &p)) || !p)
        return false;
    out = static_cast<T*>(p);
    return true;
}

} // namespace

std::string LowerFormatName(const char* name)
{
    std::string lower = name ? name : "";
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

CDShowStream::CDShowStream(const char* format) : format_(format ? format : "") {}

CDShowStream::~CDShowStream()
{
    // Close does nothing on a stream that is not open, so ReleaseGraph is also called here to
    // cover a stream that was never opened.
    Close();
    ReleaseGraph();
}

bool CDShowStream::Open(IDataStream* stream, bool loop, uint32_t loopStart)
{
    // A second Open without Close fails and leaves the open graph as it is.
    if (open_)
        return false;
    const std::string name = LowerFormatName(format_.c_str());
    // The source filter announces a byte stream whose subtype comes from the format name; names it
    // does not know get GUID_NULL.
    mediaType_.SetType(&MEDIATYPE_Stream);
    if (name == "mid" || name == "midi")
        mediaType_.SetSubtype(&MEDIATYPE_Midi);
    else if (name == "wav" || name == "wave")
        mediaType_.SetSubtype(&MEDIASUBTYPE_WAVE);
    else
        mediaType_.SetSubtype(&GUID_NULL);

    // The host's stream is held before the graph is built, because the data module built in
    // BuildGraph reads through it.
    ReplaceReference(stream_, stream);
    // On any failure the partial graph is released and the length goes back to 0, so open_ stays
    // false and every getter returns its closed value.
    if (!BuildGraph(name)) {
        length_ = 0;
        ReleaseGraph();
        return false;
    }

    // The thread starts only after BuildGraph, because EventLoop copies quitEvent_ and graphEvent_
    // when it begins and would otherwise wait on null handles.
    thread_ = CreateThread(nullptr, 0, &CDShowStream::EventThread, this, 0, nullptr);
    if (!thread_) {
        length_ = 0;
        ReleaseGraph();
        return false;
    }
    LONGLONG zero = 0;
    mediaSeeking_->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    loop_ = loop;
    ended_ = false;
    playing_ = paused_ = false;
    // The loop start may not pass the end: a loopStart of 90000 ms on a 60000 ms stream becomes
    // 60000.
    loopStart_ = std::min(loopStart, length_);
    // Set last, so the transport and getter calls act only on a fully built graph with its event
    // thread running.
    open_ = true;
    return true;
}

// Steps 3 to 10 of Open: false on the first failure, leaving what was made for ReleaseGraph.
bool CDShowStream::BuildGraph(const std::string& name)
{
    void* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph, &graph)) || !graph)
        return false;
    graph_ = static_cast<IFilterGraph*>(graph);

    module_ = std::make_shared<CDataStreamModule>(stream_);
    // The reader gets a reference, then the IBaseFilter query adds the one `source` holds, then
    // the first is dropped. After that `source` holds our only reference, and it is null if the
    // query failed.
    auto* reader = new CDataStreamReader(module_.get(), &mediaType_);
    reader->NonDelegatingAddRef();
    IBaseFilter* source = nullptr;
    reader->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&source));
    reader->NonDelegatingRelease();
    if (!source)
        return false;
    const bool added = SUCCEEDED(graph_->AddFilter(source, L"Source"));
    IGraphBuilder* builder = nullptr;
    if (!added || !Query(graph_, IID_IGraphBuilder, builder)) {
        source->Release();
        return false;
    }

    // wav/wave take the WAVE parser, mp3 the MPEG-1 splitter and mid/midi the MIDI parser. Any
    // other name gets no splitter, so `built` stays false and Open fails.
    const bool midi = name == "mid" || name == "midi";
    const CLSID* splitterClass = nullptr;
    if (name == "wav" || name == "wave")
        splitterClass = &CLSID_WAVEParser;
    else if (name == "mp3")
        splitterClass = &CLSID_MPEG1Splitter;
    else if (midi)
        splitterClass = &CLSID_MIDIParser;
    IBaseFilter* splitter = splitterClass ? AddFilter(graph_, *splitterClass, L"Splitter") : nullptr;
    IBaseFilter* renderer = nullptr;
    bool built = splitter && ConnectFilters(builder, source, splitter, nullptr);
    if (built) {
        // MIDI goes to the MIDI renderer and everything else to the DirectSound renderer. Only a
        // splitter output of the matching major type is connected.
        renderer = AddFilter(graph_, midi ? CLSID_AVIMIDIRender : CLSID_DSoundRender, L"SoundRender");
        built = renderer && ConnectFilters(builder, splitter, renderer, midi ? &MEDIATYPE_Midi : &MEDIATYPE_Audio);
    }
    // Only the local references are dropped here: the graph holds its own on each filter it
    // contains, so the built chain lives on in graph_.
    for (IUnknown* held : {static_cast<IUnknown*>(renderer), static_cast<IUnknown*>(splitter),
                           static_cast<IUnknown*>(source), static_cast<IUnknown*>(builder)})
        if (held)
            held->Release();
    if (!built)
        return false;

    // All four interfaces are required; the transport, seeking, event and volume calls later use
    // them without null checks.
    if (!Query(graph_, IID_IMediaControl, mediaControl_) || !Query(graph_, IID_IMediaSeeking, mediaSeeking_) ||
        !Query(graph_, IID_IMediaEvent, mediaEvent_) || !Query(graph_, IID_IBasicAudio, basicAudio_))
        return false;
    OAEVENT event = 0;
    // The duplicate is a handle this object owns and closes in ReleaseGraph; the event thread
    // waits on it.
    if (FAILED(mediaEvent_->GetEventHandle(&event)) ||
        !DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(event), GetCurrentProcess(), &graphEvent_, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return false;
    // Manual reset: once Close sets it, it stays signalled, so the thread sees it on any later
    // wait.
    quitEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!quitEvent_)
        return false;

    if (FAILED(mediaSeeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)))
        return false;
    LONGLONG duration = 0;
    if (FAILED(mediaSeeking_->GetDuration(&duration)))
        return false;
    // A zero length, including a stream shorter than 1 ms, counts as a failure to open.
    length_ = static_cast<uint32_t>(duration / kUnitsPerMs);
    return length_ != 0;
}

void CDShowStream::ReleaseGraph()
{
    DropReference(basicAudio_);
    DropReference(mediaEvent_);
    DropReference(mediaSeeking_);
    DropReference(mediaControl_);
    DropReference(stream_);
    DropReference(graph_); // the graph's filters go with it, before the adapter they read
    module_.reset();
    if (graphEvent_) {
        CloseHandle(graphEvent_);
        graphEvent_ = nullptr;
    }
    if (quitEvent_) {
        CloseHandle(quitEvent_);
        quitEvent_ = nullptr;
    }
}

DWORD WINAPI CDShowStream::EventThread(void* self)
{
    static_cast<CDShowStream*>(self)->EventLoop();
    return 0;
}

void CDShowStream::EventLoop()
{
    // When both handles are signalled, the wait reports the lower index, so quitting wins over a
    // pending completion.
    const HANDLE handles[2] = {quitEvent_, graphEvent_};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1)
            return; // the quit event (served first), or a wait that failed
        // A zero wait takes the completion off the queue and resets the handle, so each
        // completion wakes this thread once.
        LONG code = 0;
        if (mediaEvent_->WaitForCompletion(0, &code) != S_OK || code != EC_COMPLETE)
            continue;
        // playing_ is checked under the same lock Stop and Pause take, so a completion that
        // arrives just after either of them is ignored.
        std::lock_guard<std::mutex> lock(transport_);
        if (!playing_)
            continue; // stopped or paused as it ended: the host's call stands
        if (loop_) {
            // The loop start is turned into media time, e.g. 1500 ms becomes 15,000,000 units. The
            // graph state is not touched, so playing_ stays true and playback goes on from there.
            LONGLONG start = static_cast<LONGLONG>(loopStart_) * kUnitsPerMs;
            mediaSeeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        } else {
            ended_ = true;
        }
    }
}

void CDShowStream::Play()
{
    std::lock_guard<std::mutex> lock(transport_);
    // An ended stream stays silent until Stop clears ended_. A paused one resumes from the graph's
    // kept position.
    if (!open_ || ended_ || playing_)
        return;
    mediaControl_->Run();
    paused_ = false;
    playing_ = true;
}

void CDShowStream::Pause()
{
    std::lock_guard<std::mutex> lock(transport_);
    if (!playing_)
        return;
    mediaControl_->Stop(); // the graph keeps its position
    playing_ = false;
    paused_ = true;
}

void CDShowStream::Stop()
{
    std::lock_guard<std::mutex> lock(transport_);
    // The event thread sets ended_ but leaves playing_ true, so an ended stream still reaches this
    // point and Stop can clear it.
    if (!playing_ && !paused_)
        return;
    mediaControl_->Stop();
    LONGLONG zero = 0;
    mediaSeeking_->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    ended_ = false;
    playing_ = paused_ = false;
}

void CDShowStream::Close()
{
    if (!open_)
        return;
    // The order matters: transport stopped, thread told to quit, then joined before ReleaseGraph,
    // because the thread uses mediaEvent_ and mediaSeeking_ until it returns.
    Stop();
    SetEvent(quitEvent_);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
    length_ = 0;
    ReleaseGraph();
    open_ = false;
}

uint32_t CDShowStream::GetLength() { return length_; }

uint32_t CDShowStream::GetPosition()
{
    if (!open_)
        return 0;
    LONGLONG current = 0;
    if (FAILED(mediaSeeking_->GetPositions(&current, nullptr)))
        return 0;
    // Media time is truncated to whole milliseconds: 15,009,999 units gives 1500 ms.
    return static_cast<uint32_t>(current / kUnitsPerMs);
}

void CDShowStream::SetPosition(uint32_t ms)
{
    if (!open_)
        return;
    LONGLONG position = static_cast<LONGLONG>(ms) * kUnitsPerMs;
    mediaSeeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

int32_t CDShowStream::GetVolume()
{
    LONG volume = 0;
    // A closed stream or a failed query reads as 0; the device level is mapped back to the host's
    // scale.
    return open_ && SUCCEEDED(basicAudio_->get_Volume(&volume)) ? DSLevels::VolumeFromDevice(volume) : 0;
}

void CDShowStream::SetVolume(int32_t percent)
{
    if (open_)
        basicAudio_->put_Volume(DSLevels::VolumeToDevice(percent));
}

int32_t CDShowStream::GetPan()
{
    LONG balance = 0;
    return open_ && SUCCEEDED(basicAudio_->get_Balance(&balance)) ? DSLevels::PanFromDevice(balance) : 0;
}

void CDShowStream::SetPan(int32_t pan)
{
    if (open_)
        basicAudio_->put_Balance(DSLevels::PanToDevice(pan));
}

int32_t CDShowStream::GetFrequency()
{
    double rate = 0;
    if (!open_ || FAILED(mediaSeeking_->GetRate(&rate)))
        return 0;
    // The playback rate is given as a truncated percentage: a rate of 1.5 gives 150, and 0.999
    // gives 99.
    return static_cast<int32_t>(std::trunc(rate * 100.0));
}

void CDShowStream::SetFrequency(int32_t percent)
{
    if (open_)
        mediaSeeking_->SetRate(percent / 100.0);
}

bool CDShowStream::IsLoop() { return loop_; }
uint32_t CDShowStream::GetLoopStart() { return loopStart_; }

int32_t CDShowStream::GetStatus()
{
    // The order sets precedence: ended is reported before playing, because playing_ stays true
    // after the end.
    if (!open_)
        return STREAM_CLOSED;
    if (ended_)
        return STREAM_ENDED;
    if (paused_)
        return STREAM_PAUSED;
    if (playing_)
        return STREAM_PLAYING;
    return STREAM_STOPPED;
}

} // namespace VEL
