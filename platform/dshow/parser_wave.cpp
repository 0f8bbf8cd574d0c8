// parser_wave.cpp - the WAVE parser (CLSID_WAVEParser): pulls a RIFF/WAVE file through the
// upstream IAsyncReader and pushes its PCM downstream in blocks of about 100 ms.
//
// Input "input pin" takes MEDIATYPE_Stream (subtype WAVE or any) from a pin that offers
// IAsyncReader; the header is read when it connects, so a file this parser cannot play fails the
// connection. Output "output" offers MEDIATYPE_Audio/PCM with the file's WAVEFORMATEX and seeks
// (IMediaSeeking on the pin: media time, duration, absolute positions, rate).
//
// Threads: one streaming thread per run, started when the filter leaves Stopped and ended when it
// goes back (or around a seek, which flushes downstream and starts a new segment). It stops on its
// own at the end of the data (EndOfStream downstream) or on a read error (EC_ERRORABORT, then
// EndOfStream, so the graph still completes).
#include "dshow_base/streams.h"
#include "filter_table.h"
#include "parser_filter.h"
#include "pull_input_pin.h"
#include "seeking_pin.h"
#include "wave_format.h"

#include <algorithm>
#include <new>

namespace plat::dshow {

namespace {

class WaveParser;

class ReaderSource final : public WaveByteSource {
public:
    explicit ReaderSource(IAsyncReader* reader) : m_reader(reader) {}
    bool Read(int64_t position, uint32_t length, uint8_t* buffer) override
    {
        return length <= INT32_MAX && m_reader->SyncRead(position, static_cast<LONG>(length), buffer) == S_OK;
    }

private:
    IAsyncReader* m_reader;
};

class WaveInputPin final : public PullInputPin {
public:
    WaveInputPin(WaveParser* parser, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;

private:
    void ReaderGone() override;

    WaveParser* m_parser;
};

class WaveOutputPin final : public ParserOutputPin {
public:
    WaveOutputPin(WaveParser* parser, CCritSec* lock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

private:
    bool HasMedia() const override;

    WaveParser* m_parser;
};

class WaveParser final : public ParserFilter {
public:
    explicit WaveParser(IUnknown* outer)
        : ParserFilter("wave parser", outer, &m_filterLock, CLSID_WAVEParser),
          m_input(this, &m_filterLock, &m_status),
          m_output(this, &m_filterLock, &m_status)
    {
    }
    ~WaveParser() override { StopStreaming(); }

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override
    {
        return n == 0 ? static_cast<CBasePin*>(&m_input) : n == 1 ? static_cast<CBasePin*>(&m_output) : nullptr;
    }

    bool HaveLayout() const { return m_haveLayout; }
    const WaveLayout& Layout() const { return m_layout; }
    void SetLayout(const WaveLayout& layout)
    {
        m_layout = layout;
        m_haveLayout = true;
        m_segment.start = 0;
        m_segment.stop = Duration();
    }
    void ClearLayout() { m_haveLayout = false; }

    REFERENCE_TIME Duration() const override
    {
        if (!m_haveLayout || m_layout.format.nAvgBytesPerSec == 0)
            return 0;
        return m_layout.dataBytes * UNITS / m_layout.format.nAvgBytesPerSec;
    }

private:
    CBaseOutputPin& Output() override { return m_output; }
    bool CanStream() const override { return m_haveLayout && m_input.Reader(); }

    int64_t ByteOf(REFERENCE_TIME time) const
    {
        const int64_t block = m_layout.format.nBlockAlign;
        // 128-bit free: time < 2^63 / rate-bytes is guaranteed by the clamp to the duration.
        const long double bytes = static_cast<long double>(time) * m_layout.format.nAvgBytesPerSec / UNITS;
        int64_t offset = static_cast<int64_t>(bytes);
        offset -= offset % block;
        return std::clamp<int64_t>(offset, 0, m_layout.dataBytes);
    }

    void Stream(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        int64_t position = ByteOf(start);
        const int64_t end = ByteOf(stop);
        const int64_t segmentBytes = position;
        const int64_t perSecond = m_layout.format.nAvgBytesPerSec;
        m_output.DeliverNewSegment(start, stop, rate);
        IAsyncReader* reader = m_input.Reader();
        bool first = true;
        while (!m_quit) {
            if (position >= end) {
                m_output.DeliverEndOfStream();
                return;
            }
            IMediaSample* sample = nullptr;
            if (FAILED(m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                return; // decommitted: stopping
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            int64_t n = sample->GetSize();
            n -= n % m_layout.format.nBlockAlign;
            n = std::min<int64_t>(n, end - position);
            const HRESULT read = n > 0 ? reader->SyncRead(m_layout.dataOffset + position, static_cast<LONG>(n), data) : E_FAIL;
            if (read != S_OK) {
                sample->Release();
                NotifyEvent(EC_ERRORABORT, FAILED(read) ? read : E_FAIL, 0);
                m_output.DeliverEndOfStream();
                return;
            }
            sample->SetActualDataLength(static_cast<LONG>(n));
            REFERENCE_TIME t0 = (position - segmentBytes) * UNITS / perSecond;
            REFERENCE_TIME t1 = (position + n - segmentBytes) * UNITS / perSecond;
            sample->SetTime(&t0, &t1);
            sample->SetSyncPoint(TRUE);
            sample->SetDiscontinuity(first ? TRUE : FALSE);
            first = false;
            const HRESULT hr = m_output.Deliver(sample);
            sample->Release();
            if (hr != S_OK)
                return; // flushing or stopping downstream, or an error there
            position += n;
        }
    }

    CCritSec m_filterLock;
    HRESULT m_status = S_OK;
    WaveInputPin m_input;
    WaveOutputPin m_output;
    WaveLayout m_layout;
    bool m_haveLayout = false;
};

// --- input ------------------------------------------------------------------------------------------

WaveInputPin::WaveInputPin(WaveParser* parser, CCritSec* lock, HRESULT* result)
    : PullInputPin("wave input", parser, lock, result, L"input pin"), m_parser(parser)
{
}

HRESULT WaveInputPin::CheckMediaType(const CMediaType* type)
{
    if (!(type->majortype == MEDIATYPE_Stream))
        return S_FALSE;
    return type->subtype == MEDIASUBTYPE_WAVE || type->subtype == GUID_NULL ? S_OK : S_FALSE;
}

HRESULT WaveInputPin::CompleteConnect(IPin*)
{
    IAsyncReader* reader = Reader();
    LONGLONG total = 0, available = 0;
    if (!reader || FAILED(reader->Length(&total, &available)))
        return VFW_E_INVALID_FILE_FORMAT;
    ReaderSource source(reader);
    WaveLayout layout;
    if (!ParseWave(source, total, &layout))
        return VFW_E_INVALID_FILE_FORMAT;
    m_parser->SetLayout(layout);
    return S_OK;
}

void WaveInputPin::ReaderGone() { m_parser->ClearLayout(); }

// --- output -----------------------------------------------------------------------------------------

WaveOutputPin::WaveOutputPin(WaveParser* parser, CCritSec* lock, HRESULT* result)
    : ParserOutputPin("wave output", parser, lock, result, L"output"), m_parser(parser)
{
}

bool WaveOutputPin::HasMedia() const { return m_parser->HaveLayout(); }

HRESULT WaveOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0 || !m_parser->HaveLayout())
        return VFW_S_NO_MORE_ITEMS;
    CMediaType made(&MEDIATYPE_Audio);
    made.SetSubtype(&MEDIASUBTYPE_PCM);
    made.SetFormatType(&FORMAT_WaveFormatEx);
    made.SetSampleSize(m_parser->Layout().format.nBlockAlign);
    made.SetTemporalCompression(FALSE);
    if (!made.SetFormat(reinterpret_cast<const BYTE*>(&m_parser->Layout().format), sizeof(WAVEFORMATEX)))
        return E_OUTOFMEMORY;
    *type = made;
    return S_OK;
}

HRESULT WaveOutputPin::CheckMediaType(const CMediaType* type)
{
    CMediaType mine;
    if (GetMediaType(0, &mine) != S_OK)
        return E_UNEXPECTED;
    return type->majortype == mine.majortype && type->subtype == mine.subtype && type->formattype == mine.formattype &&
                   type->cbFormat >= 16 && type->pbFormat &&
                   std::equal(type->pbFormat, type->pbFormat + 16, mine.pbFormat)
               ? S_OK
               : S_FALSE;
}

HRESULT WaveOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties)
{
    const WAVEFORMATEX& f = m_parser->Layout().format;
    // About 100 ms per buffer, whole blocks, four in flight.
    LONG bytes = static_cast<LONG>(std::max<DWORD>(f.nAvgBytesPerSec / 10, f.nBlockAlign));
    bytes -= bytes % f.nBlockAlign;
    ALLOCATOR_PROPERTIES wanted = *properties;
    wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
    wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, bytes);
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < f.nBlockAlign ? E_FAIL : S_OK;
}

} // namespace

HRESULT CreateWaveParser(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) WaveParser(outer), iid, object);
}

} // namespace plat::dshow
