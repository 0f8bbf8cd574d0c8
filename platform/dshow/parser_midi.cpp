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
#include "parser_filter.h"
#include "pull_input_pin.h"
#include "seeking_pin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace plat::dshow {

namespace {

// Larger files are not music: they are refused rather than read whole.
constexpr LONGLONG kMaxFileBytes = 16 << 20;

class MidiParser;

class MidiInputPin final : public PullInputPin {
public:
    MidiInputPin(MidiParser* parser, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;

private:
    void ReaderGone() override;

    MidiParser* m_parser;
};

class MidiOutputPin final : public ParserOutputPin {
public:
    MidiOutputPin(MidiParser* parser, CCritSec* lock, HRESULT* result);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

private:
    bool HasMedia() const override;

    MidiParser* m_parser;
};

class MidiParser final : public ParserFilter {
public:
    explicit MidiParser(IUnknown* outer)
        : ParserFilter("midi parser", outer, &m_filterLock, CLSID_MIDIParser),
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
        m_segment.start = 0;
        m_segment.stop = Duration();
    }
    void ClearFile()
    {
        m_file.reset();
        m_bytes.clear();
    }

    REFERENCE_TIME Duration() const override { return m_file ? m_file->Duration() : 0; }

private:
    CBaseOutputPin& Output() override { return m_output; }
    bool CanStream() const override { return m_file != nullptr; }

    static constexpr REFERENCE_TIME kSpan = UNITS / 10;

    void Stream(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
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
};

// --- input ------------------------------------------------------------------------------------------

MidiInputPin::MidiInputPin(MidiParser* parser, CCritSec* lock, HRESULT* result)
    : PullInputPin("midi input", parser, lock, result, L"input pin"), m_parser(parser)
{
}

HRESULT MidiInputPin::CheckMediaType(const CMediaType* type)
{
    if (!(type->majortype == MEDIATYPE_Stream))
        return S_FALSE;
    return type->subtype == MEDIATYPE_Midi || type->subtype == GUID_NULL ? S_OK : S_FALSE;
}

HRESULT MidiInputPin::CompleteConnect(IPin*)
{
    IAsyncReader* reader = Reader();
    LONGLONG total = 0, available = 0;
    if (!reader || FAILED(reader->Length(&total, &available)) || total <= 0 || total > kMaxFileBytes)
        return VFW_E_INVALID_FILE_FORMAT;
    // Intelligent connect offers this parser any stream: look at the header before reading it all.
    BYTE magic[4] = {};
    if (total < 14 || reader->SyncRead(0, 4, magic) != S_OK || std::memcmp(magic, "MThd", 4) != 0)
        return VFW_E_INVALID_FILE_FORMAT;
    std::vector<BYTE> bytes(static_cast<size_t>(total));
    if (reader->SyncRead(0, static_cast<LONG>(total), bytes.data()) != S_OK)
        return VFW_E_INVALID_FILE_FORMAT;
    auto file = media::MidiFile::Parse(bytes.data(), bytes.size());
    if (!file || file->Duration() <= 0)
        return VFW_E_INVALID_FILE_FORMAT;
    m_parser->SetFile(std::move(bytes), std::move(file));
    return S_OK;
}

void MidiInputPin::ReaderGone() { m_parser->ClearFile(); }

// --- output -----------------------------------------------------------------------------------------

MidiOutputPin::MidiOutputPin(MidiParser* parser, CCritSec* lock, HRESULT* result)
    : ParserOutputPin("midi output", parser, lock, result, L"output"), m_parser(parser)
{
}

bool MidiOutputPin::HasMedia() const { return m_parser->HaveFile(); }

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

} // namespace

HRESULT CreateMidiParser(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) MidiParser(outer), iid, object);
}

} // namespace plat::dshow
