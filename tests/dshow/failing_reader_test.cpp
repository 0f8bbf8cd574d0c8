// failing_reader_test.cpp - a host's own pull source (CBasePin + IAsyncReader, as the engine's
// stream source filter is built) whose reads start failing part way: the WAVE parser reports the
// error, the graph still completes, and Stop returns.
#include "media_fixture.h"

using namespace mediatest;

namespace {

constexpr CLSID kMemorySourceClass = {0x1E57F117, 0x0004, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};

class MemorySource;

// This output pin serves a copy of the file bytes through IAsyncReader's SyncRead. Any read whose
// end goes past m_failAt fails.
class MemoryPin final : public CBasePin, public IAsyncReader {
public:
    MemoryPin(CBaseFilter* filter, CCritSec* lock, HRESULT* result, const std::vector<uint8_t>& bytes, int64_t failAt)
        : CBasePin("memory pin", filter, lock, result, L"Out", PINDIR_OUTPUT), m_bytes(bytes), m_failAt(failAt)
    {
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        // IAsyncReader is answered here; every other interface is left to CBasePin.
        if (iid == IID_IAsyncReader)
            return GetInterface(static_cast<IAsyncReader*>(this), object);
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType* type) override { return type->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE; }
    // Position 0 is the only type offered: Stream with WAVE subtype. Negative positions are
    // invalid, and higher ones end the list with VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = CMediaType(&MEDIATYPE_Stream);
        type->SetSubtype(&MEDIASUBTYPE_WAVE);
        return S_OK;
    }
    // Only SyncRead and Length do work; the allocator, queued and aligned read entries all answer
    // E_NOTIMPL.
    HRESULT RequestAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES*, IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT WaitForNext(DWORD, IMediaSample**, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT SyncReadAligned(IMediaSample*) override { return E_NOTIMPL; }
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override
    {
        // The whole read fails when its end passes m_failAt, even if it starts before it. Example:
        // with m_failAt 88244, a read of 1000 bytes at 88000 ends at 89000 and gets E_FAIL.
        if (position < 0 || length < 0 || position + length > m_failAt || position + length > int64_t(m_bytes.size()))
            return E_FAIL; // what the engine's source answers past the end of its stream
        std::memcpy(buffer, m_bytes.data() + position, static_cast<size_t>(length));
        return S_OK;
    }
    // Total and available both report the full file, so the missing tail is found only when
    // SyncRead fails.
    HRESULT Length(LONGLONG* total, LONGLONG* available) override
    {
        *total = *available = static_cast<LONGLONG>(m_bytes.size());
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_failAt;
};

class MemorySource final : public CBaseFilter {
public:
    MemorySource(const std::vector<uint8_t>& bytes, int64_t failAt)
        : CBaseFilter("memory source", nullptr, &m_lock, kMemorySourceClass), m_pin(this, &m_lock, &m_status, bytes, failAt)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

private:
    // m_lock and m_status are declared before m_pin, so both exist before the pin's constructor
    // receives their addresses.
    CCritSec m_lock;
    HRESULT m_status = S_OK;
    MemoryPin m_pin;
};

class FailingReader : public GraphTest {};

TEST_F(FailingReader, ReportsTheErrorAndStillCompletes)
{
    const std::vector<uint8_t> file = WaveFile(2, 16, 44100, RampPcm(44100 * 2));
    // 44 + 44100 * 4 / 2 = 88244: the 44 header bytes plus 88200 data bytes, which is half a
    // second at 4 bytes per frame and 44100 frames per second.
    auto* memory = new MemorySource(file, 44 + 44100 * 4 / 2); // half a second readable
    Com<IBaseFilter> source;
    // A CUnknown-based object starts with no references; this query gives the filter its first
    // counted one, held by source.
    ASSERT_EQ(memory->NonDelegatingQueryInterface(IID_IBaseFilter, source.Void()), S_OK);
    ASSERT_EQ(graph_->AddFilter(source.get(), L"Source"), S_OK);
    parser_ = Create(CLSID_WAVEParser, L"Splitter");
    renderer_ = Create(CLSID_DSoundRender, L"SoundRender");
    Com<IPin> out = PinOf(source.get(), PINDIR_OUTPUT), in = PinOf(parser_.get(), PINDIR_INPUT);
    ASSERT_EQ(graph_->Connect(out.get(), in.get()), S_OK);
    Com<IPin> audioOut = PinOf(parser_.get(), PINDIR_OUTPUT), audioIn = PinOf(renderer_.get(), PINDIR_INPUT);
    ASSERT_EQ(graph_->Connect(audioOut.get(), audioIn.get()), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    // The duration comes from the WAVE header and covers the full two seconds, even though reads
    // fail after half a second.
    EXPECT_EQ(duration, 2 * UNITS); // the header says two seconds

    Cue();
    ASSERT_EQ(control_->Run(), S_OK);
    Render(800);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The first event must be the abort, carrying the E_FAIL that SyncRead returned, and the wait
    // for it lasts up to 5000 ms.
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, E_FAIL);
    // What was read still plays out, then the graph completes.
    ASSERT_EQ(events_->GetEvent(&code, &p1, &p2, 5000), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Stop must still succeed on a graph whose source failed part way.
    EXPECT_EQ(control_->Stop(), S_OK);
}

} // namespace
