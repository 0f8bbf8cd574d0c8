// D3DVideoTexture.cpp - building the movie graph, the watcher thread, transport and levels.
#include "D3DVideoTexture.h"

#include "DataStreamModule.h"
#include "DataStreamReader.h"
#include "VELD3D.h"
#include "VideoRender.h"

#include "win_com.h"
#include "win_kernel.h"

#include <cmath>
#include <string>

namespace VEL {

namespace {

// Converts between IMediaSeeking media time and milliseconds: a duration of 25,000,000 units
// becomes a length of 2500 ms, and a loop position of 1500 ms becomes 15,000,000 units. Division
// truncates, so anything under 10,000 units reads as 0 ms.
constexpr LONGLONG kUnitsPerMs = 10000; // 100-ns media time per millisecond

// Lowers single-byte letters; other bytes stay as they are.
std::string LowerType(const char* type)
{
    // A null type becomes an empty string, which matches no known kind, so Open then fails.
    std::string out = type ? type : "";
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

void FreeEnumeratedType(AM_MEDIA_TYPE* type)
{
    // The format block is freed only when cbFormat says one was given; the structure itself is
    // freed last.
    if (type->cbFormat != 0)
        CoTaskMemFree(type->pbFormat);
    if (type->pUnk)
        type->pUnk->Release();
    CoTaskMemFree(type);
}

// The filter's first pin of `direction` that offers `majorType` (GUID_NULL: any type), with a
// reference for the caller.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID& majorType, IPin** found)
{
    *found = nullptr;
    IEnumPins* pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr))
        return hr;
    IPin* pin = nullptr;
    // Each pin that Next returns carries a reference. Every branch either releases it or hands it
    // to *found.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (FAILED(pin->QueryDirection(&pinDirection)) || pinDirection != direction) {
            pin->Release();
            continue;
        }
        // GUID_NULL takes the first pin of the right direction without looking at its media types.
        if (majorType == GUID_NULL) {
            *found = pin;
            pins->Release();
            return S_OK;
        }
        IEnumMediaTypes* types = nullptr;
        bool matched = false;
        if (SUCCEEDED(pin->EnumMediaTypes(&types))) {
            AM_MEDIA_TYPE* type = nullptr;
            // Scanning stops at the first type whose major type matches. Every enumerated type is
            // freed, whether or not it matched.
            while (!matched && types->Next(1, &type, nullptr) == S_OK) {
                matched = type->majortype == majorType;
                FreeEnumeratedType(type);
            }
            types->Release();
        }
        if (matched) {
            *found = pin;
            pins->Release();
            return S_OK;
        }
        pin->Release();
    }
    pins->Release();
    // No matching pin: *found stays null.
    return E_FAIL;
}

// Holds one COM reference for the span of Open.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held()
    {
        if (p)
            p->Release();
    }
    // Returning the slot's address lets a Held go straight into an out-parameter, as in &builder.
    // Each Held here is filled once.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

template <class T>
void DropCom(T*& slot)
{
    // The slot is nulled before Release runs.
    if (T* old = slot) {
        slot = nullptr;
        old->Release();
    }
}

// Single-precision steps, as the sound module's level laws.
float Single(double v) { return static_cast<float>(v); }

// log10 then 100 to that power squares the input: 10 gives 100, 100 gives 10000, and 0 gives log10
// of 0 (minus infinity), so the result is 0.
int32_t SquareLaw(int32_t magnitude) // 0..100 -> 0..10000
{
    const float l = Single(std::log10(double(Single(magnitude))));
    return static_cast<int32_t>(std::trunc(Single(std::pow(100.0, double(l)))));
}

// Halving the log takes the square root: 10000 gives 100 and 100 gives 10, while 0 yields 0
// through minus infinity.
float RootLaw(int32_t level) // 0..10000 -> 0..100
{
    const float l = Single(std::log10(double(Single(level))));
    return Single(std::pow(10.0, double(Single(l * 0.5f))));
}

} // namespace

// The root stays referenced for the object's whole life and is released last in the destructor.
CD3DVideoTexture::CD3DVideoTexture(CVELD3D* root) : root_(root)
{
    root_->AddRef();
}

CD3DVideoTexture::~CD3DVideoTexture()
{
    Close();
    // After Close every slot is already null, so this only matters for an object that was never
    // opened.
    ReleaseGraph();
    root_->Release();
}

CVideoRender* CD3DVideoTexture::Renderer()
{
    // renderer_ always holds a CVideoRender, stored as IBaseFilter, so the cast goes back through
    // CBaseFilter.
    return renderer_ ? dynamic_cast<CVideoRender*>(static_cast<CBaseFilter*>(renderer_)) : nullptr;
}

ID3DTexture* CD3DVideoTexture::GetTexture()
{
    // Null while closed. It can also be null while open, until the renderer has received a media
    // type.
    CVideoRender* renderer = open_ ? Renderer() : nullptr;
    return renderer ? renderer->GetTexture() : nullptr;
}

void CD3DVideoTexture::ReleaseGraph()
{
    length_ = 0;
    DropCom(audio_);
    DropCom(events_);
    DropCom(seeking_);
    DropCom(control_);
    DropCom(renderer_);
    if (stream_) {
        stream_->Release();
        stream_ = nullptr;
    }
    // Interfaces queried from the graph are dropped before the graph. The renderer and the stream
    // are dropped before it as well.
    DropCom(graph_); // destroys the filters, the source before its module
    // The reader filter holds only module_.get(), so the module is reset only after the graph has
    // destroyed that filter.
    module_.reset();
    // Open's failure paths never reach a started watcher thread. Close joins the thread before it
    // gets here, so the thread handle can be closed.
    for (HANDLE* handle : {&graphEvent_, &quitEvent_, &watcher_}) {
        if (*handle)
            CloseHandle(*handle);
        *handle = nullptr;
    }
}

bool CD3DVideoTexture::Open(IDataStream* stream, const char* type, bool loop, uint32_t loopPosition, int32_t use16Bit,
                            CBaseFilter* transform)
{
    const std::string kind = LowerType(type);
    // An open movie or a null stream returns false before any state is touched.
    if (open_ || !stream)
        return false;
    const bool avi = kind == "avi", mpeg = kind == "mpg" || kind == "mpeg";

    // streamType_ is a member because the reader keeps a pointer to it. AVI gets its subtype, and
    // MPEG leaves the subtype null.
    streamType_ = CMediaType();
    streamType_.SetType(&MEDIATYPE_Stream);
    streamType_.SetSubtype(avi ? &MEDIASUBTYPE_Avi : &GUID_NULL);
    // The stream reference is taken before fail exists, so every failure path releases it in
    // ReleaseGraph.
    stream->AddRef();
    stream_ = stream;

    // Releases whatever has been acquired so far. open_ stays false.
    auto fail = [this] {
        ReleaseGraph();
        return false;
    };
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                reinterpret_cast<void**>(&graph_))))
        return fail();

    module_ = std::make_shared<CDataStreamModule>(stream_);
    Held<IBaseFilter> reader;
    {
        // Held takes the creation reference, and AddFilter takes the graph's own. Once Open
        // returns, the graph alone keeps the reader.
        auto* filter = new CDataStreamReader(module_.get(), &streamType_);
        filter->NonDelegatingAddRef();
        reader.p = filter;
    }
    graph_->AddFilter(reader.p, L"Source");

    HRESULT hr = S_OK;
    auto* renderer = new CVideoRender(&hr, root_);
    renderer->NonDelegatingAddRef();
    // renderer_ owns the creation reference, which ReleaseGraph drops.
    renderer_ = renderer;
    // A nonzero use16Bit selects an A4R4G4B4 texture, and zero selects A8R8G8B8.
    renderer->SetTextureFormat(use16Bit ? kVideoFormat16 : kVideoFormat32);
    if (FAILED(hr))
        return fail();
    graph_->AddFilter(renderer_, L"VideoRender");
    Held<IGraphBuilder> builder;
    graph_->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&builder));
    if (!builder)
        return fail();

    Held<IBaseFilter> splitter;
    // Only AVI and MPEG reach this point, so any other type fails even though the graph already
    // exists.
    if (!avi && !mpeg)
        return fail();
    if (FAILED(CoCreateInstance(avi ? CLSID_AviSplitter : CLSID_MPEG1Splitter, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IBaseFilter, reinterpret_cast<void**>(&splitter))))
        return fail();
    graph_->AddFilter(splitter.p, L"Splitter");

    {
        Held<IPin> splitterIn, readerOut;
        if (FAILED(FindPin(splitter.p, PINDIR_INPUT, GUID_NULL, &splitterIn)) ||
            FAILED(FindPin(reader.p, PINDIR_OUTPUT, GUID_NULL, &readerOut)))
            return fail();
        // IGraphBuilder::Connect may insert intermediate filters between the two pins.
        if (FAILED(builder->Connect(readerOut.p, splitterIn.p)))
            return fail();
    }
    if (!transform) {
        Held<IPin> rendererIn, videoOut;
        // The splitter's first output pin offering video feeds the renderer. Connect can place a
        // decoder between them.
        if (FAILED(FindPin(renderer_, PINDIR_INPUT, GUID_NULL, &rendererIn)) ||
            FAILED(FindPin(splitter.p, PINDIR_OUTPUT, MEDIATYPE_Video, &videoOut)))
            return fail();
        if (FAILED(builder->Connect(videoOut.p, rendererIn.p)))
            return fail();
    } else {
        // With a host transform, the chain is splitter video, then the transform, then the
        // renderer.
        IBaseFilter* filter = transform;
        graph_->AddFilter(filter, L"TransFormFilter");
        Held<IPin> transformIn, videoOut;
        if (FAILED(FindPin(filter, PINDIR_INPUT, GUID_NULL, &transformIn)) ||
            FAILED(FindPin(splitter.p, PINDIR_OUTPUT, MEDIATYPE_Video, &videoOut)))
            return fail();
        builder->Connect(videoOut.p, transformIn.p);
        Held<IPin> rendererIn, transformOut;
        if (FAILED(FindPin(renderer_, PINDIR_INPUT, GUID_NULL, &rendererIn)) ||
            FAILED(FindPin(filter, PINDIR_OUTPUT, GUID_NULL, &transformOut)))
            return fail();
        if (FAILED(builder->Connect(transformOut.p, rendererIn.p)))
            return fail();
    }

    // The sound path is optional: any failure leaves a silent movie.
    Held<IBaseFilter> sound;
    if (SUCCEEDED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&sound)))) {
        graph_->AddFilter(sound.p, L"SoundRender");
        Held<IPin> soundIn, audioOut;
        if (SUCCEEDED(FindPin(sound.p, PINDIR_INPUT, GUID_NULL, &soundIn)) &&
            SUCCEEDED(FindPin(splitter.p, PINDIR_OUTPUT, MEDIATYPE_Audio, &audioOut)))
            builder->Connect(audioOut.p, soundIn.p);
    }

    // audio_ may stay null, for example in a silent movie. The volume and pan calls then return 0
    // or do nothing.
    graph_->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control_));
    graph_->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking_));
    graph_->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events_));
    graph_->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio_));
    if (!control_ || !seeking_ || !events_)
        return fail();

    OAEVENT eventHandle = 0;
    // The graph owns its event handle. The duplicate gives the watcher a handle of its own, which
    // ReleaseGraph closes.
    if (FAILED(events_->GetEventHandle(&eventHandle)) ||
        !DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(eventHandle), GetCurrentProcess(),
                         &graphEvent_, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return fail();
    // Manual reset, so once Close sets it the event stays signalled.
    quitEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!quitEvent_)
        return fail();

    seeking_->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    LONGLONG duration = 0;
    seeking_->GetDuration(&duration);
    length_ = static_cast<uint32_t>(duration / kUnitsPerMs);
    // A duration under 1 ms, or a GetDuration that left 0, fails the open.
    if (length_ == 0)
        return fail();

    loop_ = loop;
    // Clamped to the length: for a length of 2500, a loop position of 4000 becomes 2500.
    loopPosition_ = loopPosition < length_ ? loopPosition : length_;
    ended_ = false;
    playing_ = paused_ = false;
    // _beginthreadex returns 0 on failure. The thread only waits, so starting it before open_ is
    // set is enough.
    watcher_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CD3DVideoTexture::WatcherMain, this, 0, nullptr));
    if (!watcher_)
        return fail();
    LONGLONG start = 0;
    // Rewinds to the start.
    seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    open_ = true;
    return true;
}

unsigned CD3DVideoTexture::WatcherMain(void* self)
{
    static_cast<CD3DVideoTexture*>(self)->Watch();
    return 0;
}

void CD3DVideoTexture::Watch()
{
    // The quit event is listed first, so it wins when both are signalled.
    const HANDLE handles[2] = {quitEvent_, graphEvent_};
    for (;;) {
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0 + 1)
            return; // the quit event, or a wait that can no longer succeed
        LONG code = 0;
        // Polls with a zero timeout. Any code other than EC_COMPLETE goes back to waiting.
        events_->WaitForCompletion(0, &code);
        if (code != EC_COMPLETE)
            continue;
        if (loop_) {
            LONGLONG position = LONGLONG{loopPosition_} * kUnitsPerMs;
            seeking_->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        } else {
            // ended_ blocks Play until Stop clears it.
            ended_ = true;
        }
    }
}

void CD3DVideoTexture::Play()
{
    // A movie that has ended will not play until it is stopped.
    if (!open_ || ended_ || playing_)
        return;
    control_->Run();
    playing_ = true;
    paused_ = false;
}

void CD3DVideoTexture::Pause()
{
    if (!playing_)
        return;
    // The graph is stopped but not rewound, so Play resumes from the same position.
    control_->Stop();
    paused_ = true;
    playing_ = false;
}

void CD3DVideoTexture::Stop()
{
    // Only a playing or paused movie is stopped. An ended movie still has playing_ set, so Stop
    // clears it.
    if (!playing_ && !paused_)
        return;
    control_->Stop();
    LONGLONG start = 0;
    seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    ended_ = false;
    playing_ = paused_ = false;
}

void CD3DVideoTexture::Close()
{
    if (!open_)
        return;
    // The graph is stopped and the watcher joined before ReleaseGraph frees the interfaces the
    // watcher uses.
    Stop();
    SetEvent(quitEvent_);
    WaitForSingleObject(watcher_, INFINITE);
    ReleaseGraph();
    open_ = false;
}

uint32_t CD3DVideoTexture::GetPosition()
{
    if (!open_)
        return 0;
    LONGLONG current = 0;
    seeking_->GetPositions(&current, nullptr);
    return static_cast<uint32_t>(current / kUnitsPerMs);
}

void CD3DVideoTexture::SetPosition(uint32_t position)
{
    if (!open_)
        return;
    // Not clamped to the length.
    LONGLONG current = LONGLONG{position} * kUnitsPerMs;
    seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

int32_t CD3DVideoTexture::GetVolume()
{
    if (!open_ || !audio_)
        return 0;
    LONG level = 0;
    audio_->get_Volume(&level);
    // IBasicAudio volume runs from -10000 to 0. For example, -10000 gives 100 - 100 = 0, -100
    // gives 100 - 10 = 90, and 0 gives 100.
    return static_cast<int32_t>(std::trunc(Single(100.0f - RootLaw(static_cast<int32_t>(-level)))));
}

void CD3DVideoTexture::SetVolume(int32_t volume)
{
    if (!open_ || !audio_)
        return;
    // Out-of-range values clamp. A volume of 90 maps to -SquareLaw(10) = -100, and 0 maps to
    // -10000.
    const LONG level = volume < 0 ? -10000 : volume > 100 ? 0 : -SquareLaw(100 - volume);
    audio_->put_Volume(level);
}

int32_t CD3DVideoTexture::GetPan()
{
    if (!open_ || !audio_)
        return 0;
    LONG balance = 0;
    audio_->get_Balance(&balance);
    // The sign is stripped, the root law applied, and the sign restored: a balance of -100 gives
    // -10.
    const auto magnitude = static_cast<int32_t>(std::trunc(RootLaw(static_cast<int32_t>(balance < 0 ? -balance : balance))));
    return balance < 0 ? -magnitude : magnitude;
}

void CD3DVideoTexture::SetPan(int32_t pan)
{
    if (!open_ || !audio_)
        return;
    // A pan of 10 gives 100 and -10 gives -100. Beyond ±100 the balance clamps to ±10000.
    const LONG balance = pan < -100 ? -10000 : pan > 100 ? 10000 : pan < 0 ? -SquareLaw(-pan) : SquareLaw(pan);
    audio_->put_Balance(balance);
}

int32_t CD3DVideoTexture::GetFrequency()
{
    if (!open_)
        return 0;
    double rate = 0;
    seeking_->GetRate(&rate);
    // A rate of 1.5 gives 150.
    return static_cast<int32_t>(std::trunc(rate * 100.0));
}

void CD3DVideoTexture::SetFrequency(int32_t percent)
{
    if (open_)
        seeking_->SetRate(percent / 100.0);
}

int32_t CD3DVideoTexture::GetStatus()
{
    // An ended movie reports ended even though playing_ is still set.
    if (!open_)
        return VIDEO_CLOSED;
    if (ended_)
        return VIDEO_ENDED;
    if (paused_)
        return VIDEO_PAUSED;
    return playing_ ? VIDEO_PLAYING : VIDEO_STOPPED;
}

int32_t CD3DVideoTexture::GetFrameRate()
{
    if (!open_ || !renderer_)
        return 0;
    IQualProp* quality = nullptr;
    if (FAILED(renderer_->QueryInterface(IID_IQualProp, reinterpret_cast<void**>(&quality))))
        return 0;
    int rate = 0;
    quality->get_AvgFrameRate(&rate);
    quality->Release();
    // IQualProp reports frames per second times 100, so 2997 becomes 29.
    return rate / 100;
}

} // namespace VEL
