// parser_midi.cpp - the MIDI parser (CLSID_MIDIParser): pulls a Standard MIDI File whole through
// the upstream IAsyncReader and drives the MIDI renderer through it.
//
// Input "input pin" takes MEDIATYPE_Stream (subtype MIDI or any) from a pin that offers
// IAsyncReader; the file is read and parsed when it connects, so data that is not a format 0 or 1
// file fails the connection. Output "output" offers MEDIATYPE_Midi with the file's bytes as the
// format block (the renderer sequences them itself) and seeks like every parser (IMediaSeeking on
// the pin: media time, duration = the time of the last event, absolute positions, rate).
//
// The samples carry no data: each says which 100 ms of the segment the renderer is to synthesise
// next (its time stamps), so the renderer's pace, not this thread's, sets how far ahead it runs.
// Threads: one streaming thread per run, as in the WAVE parser; EndOfStream at the segment's stop.
#include "dshow_base/streams.h"
#include "filter_table.h"
#include "midi_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace plat::dshow {

namespace {

// Larger files are not music: they are refused rather than read whole.
constexpr LONGLONG kMaxFileBytes = 16 << 20;

class MidiParser;

class MidiInputPin final : public CBasePin {
public:
    MidiInputPin(MidiParser* parser, CCritSec* lock, HRESULT* result);
    ~MidiInputPin() override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // A pulling pin is never pushed to.
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    IAsyncReader* Reader() const { return m_reader; }

private:
    MidiParser* m_parser;
    IAsyncReader* m_reader = nullptr; // referenced while connected
};

class MidiOutputPin final : public CBaseOutputPin, public IMediaSeeking {
public:
    MidiOutputPin(MidiParser* parser, CCritSec* lock, HRESULT* result);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IMediaSeeking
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
    MidiParser* m_parser;
};

class MidiParser final : public CBaseFilter {
public:
    explicit MidiParser(IUnknown* outer)
        : CBaseFilter("midi parser", outer, &m_filterLock, CLSID_MIDIParser),
          m_input(this, &m_filterLock, &m_status),
          m_output(this, &m_filterLock, &m_status)
    {
    }
    ~MidiParser() override { StopStreaming(); }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        return n == 0 ? static_cast<CBasePin*>(&m_input) : n == 1 ? static_cast<CBasePin*>(&m_output) : nullptr;
    }

    bool HaveFile() const { return m_file != nullptr; }
    const std::vector<BYTE>& Bytes() const { return m_bytes; }
    void SetFile(std::vector<BYTE> bytes, std::unique_ptr<media::MidiFile> file)
    {
        m_bytes = std::move(bytes);
        m_file = std::move(file);
        m_start = 0;
        m_stop = Duration();
    }
    void ClearFile()
    {
        m_file.reset();
        m_bytes.clear();
    }

    REFERENCE_TIME Duration() const { return m_file ? m_file->Duration() : 0; }

    void StartStreaming()
    {
        if (m_thread.joinable() || !m_file || !m_output.IsConnected())
            return;
        m_quit = false;
        // The segment goes to the thread by value: later seeks change only the next one.
        m_thread = std::thread(&MidiParser::Stream, this, m_start, m_stop, m_rate);
    }

    void StopStreaming()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Called with the filter lock held.
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        const REFERENCE_TIME duration = Duration();
        const bool streaming = m_State != State_Stopped && m_output.IsConnected();
        if (streaming) {
            // Flush what is on its way and end the old segment's thread.
            m_output.DeliverBeginFlush();
            StopStreaming();
            m_output.DeliverEndFlush();
        }
        m_start = std::clamp<REFERENCE_TIME>(start, 0, duration);
        m_stop = std::clamp<REFERENCE_TIME>(stop, m_start, duration);
        if (streaming)
            StartStreaming();
        return S_OK;
    }

    REFERENCE_TIME m_start = 0, m_stop = 0; // the segment, media time; under the filter lock
    double m_rate = 1.0;

private:
    static constexpr REFERENCE_TIME kSpan = UNITS / 10;

    void Stream(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
    {
        m_output.DeliverNewSegment(start, stop, rate);
        bool first = true;
        for (REFERENCE_TIME done = 0; !m_quit;) {
            if (start + done >= stop) {
                m_output.DeliverEndOfStream();
                return;
            }
            IMediaSample* sample = nullptr;
            if (FAILED(m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                return; // decommitted: stopping
            REFERENCE_TIME t0 = done;
            REFERENCE_TIME t1 = std::min(done + kSpan, stop - start);
            sample->SetActualDataLength(0);
            sample->SetTime(&t0, &t1);
            sample->SetSyncPoint(TRUE);
            sample->SetDiscontinuity(first ? TRUE : FALSE);
            first = false;
            const HRESULT hr = m_output.Deliver(sample);
            sample->Release();
            if (hr != S_OK)
                return; // flushing or stopping downstream, or an error there
            done = t1;
        }
    }

    CCritSec m_filterLock;
    HRESULT m_status = S_OK;
    MidiInputPin m_input;
    MidiOutputPin m_output;
    std::vector<BYTE> m_bytes;                 // the whole file, for the renderer
    std::unique_ptr<media::MidiFile> m_file;   // its events, for the duration
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

// --- input ------------------------------------------------------------------------------------------

MidiInputPin::MidiInputPin(MidiParser* parser, CCritSec* lock, HRESULT* result)
    : CBasePin("midi input", parser, lock, result, L"input pin", PINDIR_INPUT), m_parser(parser)
{
}

MidiInputPin::~MidiInputPin()
{
    if (m_reader)
        m_reader->Release();
}

HRESULT MidiInputPin::CheckMediaType(const CMediaType* type)
{
    if (!(type->majortype == MEDIATYPE_Stream))
        return S_FALSE;
    return type->subtype == MEDIATYPE_Midi || type->subtype == GUID_NULL ? S_OK : S_FALSE;
}

HRESULT MidiInputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    if (m_reader)
        m_reader->Release(), m_reader = nullptr;
    hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_reader));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT MidiInputPin::CompleteConnect(IPin*)
{
    LONGLONG total = 0, available = 0;
    if (!m_reader || FAILED(m_reader->Length(&total, &available)) || total <= 0 || total > kMaxFileBytes)
        return VFW_E_INVALID_FILE_FORMAT;
    // Intelligent connect offers this parser any stream: look at the header before reading it all.
    BYTE magic[4] = {};
    if (total < 14 || m_reader->SyncRead(0, 4, magic) != S_OK || std::memcmp(magic, "MThd", 4) != 0)
        return VFW_E_INVALID_FILE_FORMAT;
    std::vector<BYTE> bytes(static_cast<size_t>(total));
    if (m_reader->SyncRead(0, static_cast<LONG>(total), bytes.data()) != S_OK)
        return VFW_E_INVALID_FILE_FORMAT;
    auto file = media::MidiFile::Parse(bytes.data(), bytes.size());
    if (!file || file->Duration() <= 0)
        return VFW_E_INVALID_FILE_FORMAT;
    m_parser->SetFile(std::move(bytes), std::move(file));
    return S_OK;
}

HRESULT MidiInputPin::BreakConnect()
{
    m_parser->ClearFile();
    if (m_reader) {
        m_reader->Release();
        m_reader = nullptr;
    }
    return S_OK;
}

// --- output -----------------------------------------------------------------------------------------

MidiOutputPin::MidiOutputPin(MidiParser* parser, CCritSec* lock, HRESULT* result)
    : CBaseOutputPin("midi output", parser, lock, result, L"output"), m_parser(parser)
{
}

HRESULT MidiOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT MidiOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0 || !m_parser->HaveFile())
        return VFW_S_NO_MORE_ITEMS;
    CMediaType made(&MEDIATYPE_Midi);
    made.SetSubtype(&GUID_NULL);
    made.SetFormatType(&FORMAT_None);
    made.SetSampleSize(1);
    made.SetTemporalCompression(FALSE);
    const std::vector<BYTE>& bytes = m_parser->Bytes();
    if (!made.SetFormat(bytes.data(), static_cast<ULONG>(bytes.size())))
        return E_OUTOFMEMORY;
    *type = made;
    return S_OK;
}

HRESULT MidiOutputPin::CheckMediaType(const CMediaType* type)
{
    const std::vector<BYTE>& bytes = m_parser->Bytes();
    return m_parser->HaveFile() && type->majortype == MEDIATYPE_Midi && type->cbFormat == bytes.size() &&
                   type->pbFormat && std::equal(bytes.begin(), bytes.end(), type->pbFormat)
               ? S_OK
               : S_FALSE;
}

HRESULT MidiOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties)
{
    // The samples only carry time stamps; two in flight keep the renderer fed.
    ALLOCATOR_PROPERTIES wanted = *properties;
    wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 2);
    wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, 1);
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
}

HRESULT MidiOutputPin::Active()
{
    const HRESULT hr = CBaseOutputPin::Active();
    if (SUCCEEDED(hr))
        m_parser->StartStreaming();
    return hr;
}

HRESULT MidiOutputPin::Inactive()
{
    // Decommitting first releases a thread waiting for a buffer; downstream already stopped.
    const HRESULT hr = CBaseOutputPin::Inactive();
    m_parser->StopStreaming();
    return hr;
}

HRESULT MidiOutputPin::GetCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}

HRESULT MidiOutputPin::CheckCapabilities(DWORD* capabilities)
{
    if (!capabilities)
        return E_POINTER;
    DWORD mine = 0;
    GetCapabilities(&mine);
    const DWORD asked = *capabilities;
    *capabilities &= mine;
    return *capabilities == asked ? S_OK : *capabilities ? S_FALSE : E_FAIL;
}

HRESULT MidiOutputPin::IsFormatSupported(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT MidiOutputPin::QueryPreferredFormat(GUID* format)
{
    if (!format)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT MidiOutputPin::GetTimeFormat(GUID* format) { return QueryPreferredFormat(format); }
HRESULT MidiOutputPin::IsUsingTimeFormat(const GUID* format) { return IsFormatSupported(format); }

HRESULT MidiOutputPin::SetTimeFormat(const GUID* format)
{
    if (!format)
        return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT MidiOutputPin::GetDuration(LONGLONG* duration)
{
    if (!duration)
        return E_POINTER;
    *duration = m_parser->Duration();
    return m_parser->HaveFile() ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT MidiOutputPin::GetStopPosition(LONGLONG* stop)
{
    if (!stop)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *stop = m_parser->m_stop;
    return S_OK;
}

HRESULT MidiOutputPin::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; } // the graph keeps it

HRESULT MidiOutputPin::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source, const GUID* sourceFormat)
{
    if (!target)
        return E_POINTER;
    const bool ok = (!targetFormat || *targetFormat == TIME_FORMAT_MEDIA_TIME) &&
                    (!sourceFormat || *sourceFormat == TIME_FORMAT_MEDIA_TIME);
    if (!ok)
        return E_INVALIDARG;
    *target = source;
    return S_OK;
}

HRESULT MidiOutputPin::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags)
{
    const DWORD currentHow = currentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD stopHow = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentHow && !current) || (stopHow && !stop))
        return E_POINTER;
    CAutoLock lock(m_pLock);
    REFERENCE_TIME start = m_parser->m_start;
    REFERENCE_TIME end = m_parser->m_stop;
    if (currentHow == AM_SEEKING_AbsolutePositioning)
        start = *current;
    else if (currentHow == AM_SEEKING_RelativePositioning)
        start += *current;
    if (stopHow == AM_SEEKING_AbsolutePositioning)
        end = *stop;
    else if (stopHow == AM_SEEKING_RelativePositioning)
        end += *stop;
    else if (stopHow == AM_SEEKING_IncrementalPositioning)
        end = start + *stop;
    return m_parser->Seek(start, end < 0 ? m_parser->Duration() : end);
}

HRESULT MidiOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    CAutoLock lock(m_pLock);
    if (current)
        *current = m_parser->m_start;
    if (stop)
        *stop = m_parser->m_stop;
    return S_OK;
}

HRESULT MidiOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest)
{
    if (earliest)
        *earliest = 0;
    if (latest)
        *latest = m_parser->Duration();
    return S_OK;
}

HRESULT MidiOutputPin::SetRate(double rate)
{
    if (!(rate > 0.0))
        return E_INVALIDARG;
    CAutoLock lock(m_pLock);
    m_parser->m_rate = rate; // carried by the next segment
    return S_OK;
}

HRESULT MidiOutputPin::GetRate(double* rate)
{
    if (!rate)
        return E_POINTER;
    *rate = m_parser->m_rate;
    return S_OK;
}

HRESULT MidiOutputPin::GetPreroll(LONGLONG* preroll)
{
    if (!preroll)
        return E_POINTER;
    *preroll = 0;
    return S_OK;
}

} // namespace

HRESULT CreateMidiParser(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) MidiParser(outer), iid, object);
}

} // namespace plat::dshow
