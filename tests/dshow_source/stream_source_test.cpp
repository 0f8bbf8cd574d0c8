// The stream source filter over a host's data stream: byte ranges inside sample times, reads cut
// at the stream's end, the queue's order, flushes (queued reads cancelled, a read in progress
// waited for), the pin's id, types and connection rule, and the allocator it hands out.
#include "DataStreamModule.h"
#include "DataStreamReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace VEL;

namespace {

constexpr LONGLONG kUnit = 10000000; // media-time units per byte

// A host's own data stream over bytes in memory. With the gate closed, reads wait until it opens
// (to hold the worker inside a read).
class HostStream : public IDataStream {
public:
    explicit HostStream(size_t size)
    {
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    int32_t GetRefCount() override { return refs; }
    bool IsEOF() override { return position == bytes.size(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(bytes.size()); }
    uint32_t GetPosition() override { return position; }
    void Seek(int32_t offset, int32_t origin) override
    {
        if (origin == 0)
            position = std::min<uint32_t>(static_cast<uint32_t>(offset), GetSize());
    }
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        {
            std::unique_lock lock(mutex);
            ++readsEntered;
            entered.notify_all();
            opened.wait(lock, [&] { return gateOpen; });
        }
        const uint64_t want = uint64_t{elementSize} * count;
        const uint64_t have = std::min<uint64_t>(want, bytes.size() - position);
        if (have)
            std::memcpy(destination, bytes.data() + position, have);
        position += static_cast<uint32_t>(have);
        return elementSize ? static_cast<uint32_t>(have / elementSize) : 0;
    }

    void Close()
    {
        std::lock_guard lock(mutex);
        gateOpen = false;
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        gateOpen = true;
        opened.notify_all();
    }
    void WaitForReads(int n)
    {
        std::unique_lock lock(mutex);
        entered.wait(lock, [&] { return readsEntered >= n; });
    }

    std::vector<uint8_t> bytes;
    uint32_t position = 0;
    int32_t refs = 1;
    std::mutex mutex;
    std::condition_variable opened, entered;
    bool gateOpen = true;
    int readsEntered = 0;
};

// The filter over a stream, as the media code builds it, and samples from the platform allocator.
struct Source {
    explicit Source(HostStream* stream, const GUID& major = MEDIATYPE_Stream, const GUID& sub = MEDIASUBTYPE_Avi)
        : module(stream)
    {
        CMediaType type;
        type.SetType(&major);
        type.SetSubtype(&sub);
        reader = new CDataStreamReader(&module, &type);
        reader->NonDelegatingAddRef();
        EXPECT_EQ(reader->FindPin(L"Out", &pin), S_OK);
        EXPECT_EQ(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);

        HRESULT hr = S_OK;
        auto* made = new CMemAllocator("test samples", nullptr, &hr);
        made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
        ALLOCATOR_PROPERTIES want{8, 4096, 1, 0}, got{};
        EXPECT_EQ(allocator->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(allocator->Commit(), S_OK);
    }
    ~Source()
    {
        allocator->Decommit();
        allocator->Release();
        async->Release();
        pin->Release();
        reader->NonDelegatingRelease();
    }
    IMediaSample* Sample(LONGLONG first, LONGLONG end)
    {
        IMediaSample* sample = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = first * kUnit, stop = end * kUnit;
        sample->SetTime(&start, &stop);
        return sample;
    }

    CDataStreamModule module;
    CDataStreamReader* reader = nullptr;
    IPin* pin = nullptr;
    IAsyncReader* async = nullptr;
    IMemAllocator* allocator = nullptr;
};

bool SameBytes(IMediaSample* sample, const HostStream& stream, LONGLONG first, LONG length)
{
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    return sample->GetActualDataLength() == length &&
           std::memcmp(data, stream.bytes.data() + first, static_cast<size_t>(length)) == 0;
}

} // namespace

TEST(StreamSource, RequestsCompleteInOrderWithTheirBytesAndAreCutAtTheEnd)
{
    HostStream stream(1000);
    Source source(&stream);
    LONGLONG total = -1, available = -1;
    ASSERT_EQ(source.async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);
    EXPECT_EQ(source.async->Length(nullptr, &available), E_POINTER);

    // Three reads queued at once come back in queue order with their user values; the one that
    // reaches past the end is shortened to end there and its stop time says so.
    const struct {
        LONGLONG first, end;
        LONG expect;
    } reads[] = {{0, 100, 100}, {500, 900, 400}, {900, 1200, 100}};
    std::vector<IMediaSample*> samples;
    for (DWORD_PTR i = 0; i < 3; ++i) {
        samples.push_back(source.Sample(reads[i].first, reads[i].end));
        ASSERT_EQ(source.async->Request(samples.back(), 10 + i), S_OK);
    }
    for (DWORD_PTR i = 0; i < 3; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(source.async->WaitForNext(5000, &done, &user), S_OK) << i;
        EXPECT_EQ(done, samples[i]);
        EXPECT_EQ(user, 10 + i);
        EXPECT_TRUE(SameBytes(done, stream, reads[i].first, reads[i].expect)) << i;
    }
    REFERENCE_TIME start, stop;
    samples[2]->GetTime(&start, &stop);
    EXPECT_EQ(stop, 1000 * kUnit);

    // A read at or past the end fails; nothing pending times out.
    ASSERT_EQ(source.async->Request(samples[0], 7), S_OK);
    REFERENCE_TIME at = 1000 * kUnit, after = 1010 * kUnit;
    samples[1]->SetTime(&at, &after);
    ASSERT_EQ(source.async->Request(samples[1], 8), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.async->WaitForNext(5000, &done, &user), S_OK);
    EXPECT_EQ(source.async->WaitForNext(5000, &done, &user), E_FAIL);
    EXPECT_EQ(done, samples[1]);
    EXPECT_EQ(source.async->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(done, nullptr);

    // Reads on the caller's thread.
    BYTE bytes[16];
    EXPECT_EQ(source.async->SyncRead(990, 10, bytes), S_OK);
    EXPECT_EQ(std::memcmp(bytes, stream.bytes.data() + 990, 10), 0);
    EXPECT_EQ(source.async->SyncRead(995, 10, bytes), E_FAIL) << "past the end as a whole";
    EXPECT_EQ(source.async->SyncReadAligned(samples[0]), S_OK);
    EXPECT_TRUE(SameBytes(samples[0], stream, 0, 100));
    EXPECT_EQ(source.async->Request(nullptr, 0), E_POINTER);
    for (IMediaSample* s : samples)
        s->Release();
}

TEST(StreamSource, EmptyStreamFailsEveryRead)
{
    HostStream stream(0);
    Source source(&stream);
    LONGLONG total = -1, available = -1;
    EXPECT_EQ(source.async->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(available, 0);
    IMediaSample* sample = source.Sample(0, 10);
    EXPECT_EQ(source.async->SyncReadAligned(sample), E_FAIL);
    ASSERT_EQ(source.async->Request(sample, 1), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.async->WaitForNext(5000, &done, &user), E_FAIL);
    sample->Release();
}

TEST(StreamSource, FlushCancelsQueuedReadsAndWaitsForTheOneInProgress)
{
    HostStream stream(1000);
    Source source(&stream);
    stream.Close();
    IMediaSample* samples[3] = {source.Sample(0, 10), source.Sample(10, 20), source.Sample(20, 30)};
    for (DWORD_PTR i = 0; i < 3; ++i)
        ASSERT_EQ(source.async->Request(samples[i], i), S_OK);
    stream.WaitForReads(1); // the worker is inside the first read

    std::atomic<bool> flushed{false};
    std::thread flusher([&] {
        EXPECT_EQ(source.async->BeginFlush(), S_OK);
        flushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(flushed) << "BeginFlush returned while a read was in progress";
    stream.Open();
    flusher.join();
    EXPECT_TRUE(flushed);

    // Between the flush's two halves nothing new is queued.
    IMediaSample* late = source.Sample(30, 40);
    EXPECT_EQ(source.async->Request(late, 9), VFW_E_WRONG_STATE);

    // The cancelled reads and the finished one are all collected; the cancelled ones say so.
    int cancelled = 0, completed = 0;
    for (int i = 0; i < 3; ++i) {
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        const HRESULT hr = source.async->WaitForNext(1000, &done, &user);
        ASSERT_NE(done, nullptr) << i;
        if (hr == VFW_E_TIMEOUT)
            ++cancelled;
        else if (hr == S_OK && user == 0)
            ++completed;
    }
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(completed, 1);
    IMediaSample* none = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.async->WaitForNext(1000, &none, &user), VFW_E_WRONG_STATE) << "flushing, nothing left";

    EXPECT_EQ(source.async->EndFlush(), S_OK);
    ASSERT_EQ(source.async->Request(late, 9), S_OK);
    EXPECT_EQ(source.async->WaitForNext(5000, &none, &user), S_OK);
    EXPECT_EQ(none, late);
    for (IMediaSample* s : samples)
        s->Release();
    late->Release();
}

TEST(StreamSource, PinNameTypesAndAllocator)
{
    HostStream stream(64);
    Source source(&stream, MEDIATYPE_Stream, GUID_NULL);
    IPin* pin = nullptr;
    EXPECT_EQ(source.reader->FindPin(L"Source Output", &pin), VFW_E_NOT_FOUND);
    EXPECT_EQ(pin, nullptr);
    EXPECT_EQ(source.reader->FindPin(L"Out", nullptr), E_POINTER);
    CLSID id{};
    EXPECT_EQ(source.reader->GetClassID(&id), S_OK);
    const CLSID published = {0xC553F2C0, 0x1529, 0x11D0, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
    EXPECT_TRUE(id == published);

    auto* output = static_cast<CAsyncOutputPin*>(source.reader->GetPin(0));
    EXPECT_EQ(source.reader->GetPin(1), nullptr);
    CMediaType type;
    EXPECT_EQ(output->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type.majortype == MEDIATYPE_Stream);
    EXPECT_EQ(output->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(output->GetMediaType(-1, &type), E_INVALIDARG);

    // A reader type with no subtype takes any subtype of its major type; an equal subtype is
    // taken whatever the major type.
    const struct {
        GUID major, sub;
        HRESULT expect;
    } cases[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi, S_OK}, {MEDIATYPE_Stream, MEDIASUBTYPE_WAVE, S_OK},
                 {GUID_NULL, MEDIASUBTYPE_Avi, S_FALSE}, {GUID_NULL, GUID_NULL, S_OK}};
    for (const auto& c : cases) {
        CMediaType offered;
        offered.SetType(&c.major);
        offered.SetSubtype(&c.sub);
        EXPECT_EQ(output->CheckMediaType(&offered), c.expect);
    }

    // Allocator: the downstream one when it takes the properties (alignment defaulted to the
    // stream's), else one of the filter's own (the committed one refuses new properties).
    HRESULT hr = S_OK;
    IMemAllocator* preferred = nullptr;
    (new CMemAllocator("preferred", nullptr, &hr))
        ->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&preferred));
    for (IMemAllocator* offered : {preferred, source.allocator}) {
        IMemAllocator* got = nullptr;
        ALLOCATOR_PROPERTIES props{2, 256, 0, 0};
        EXPECT_EQ(source.async->RequestAllocator(nullptr, &props, &got), E_POINTER);
        ASSERT_EQ(source.async->RequestAllocator(offered, &props, &got), S_OK);
        EXPECT_EQ(got == offered, offered == preferred);
        EXPECT_EQ(props.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        EXPECT_EQ(got->GetProperties(&actual), S_OK);
        EXPECT_EQ(actual.cbBuffer, 256);
        got->Release();
    }
    preferred->Release();
}

namespace {

// A downstream parser's input pin, reduced to connecting: it asks the source for IAsyncReader
// only when told to.
class ParserPin : public CBasePin {
public:
    ParserPin(CBaseFilter* filter, CCritSec* lock, bool pull)
        : CBasePin("parser input", filter, lock, nullptr, L"Input", PINDIR_INPUT), pull_(pull)
    {
    }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT CompleteConnect(IPin* peer) override
    {
        if (pull_) {
            IAsyncReader* reader = nullptr;
            if (FAILED(peer->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
                return E_FAIL;
            reader->Release();
        }
        return S_OK;
    }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    bool pull_;
};

class ParserFilter : public CBaseFilter {
public:
    explicit ParserFilter(bool pull)
        : CBaseFilter("parser", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, pull)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

private:
    CCritSec lock_;
    ParserPin pin_;
};

} // namespace

TEST(StreamSource, OnlyAPullConsumerConnects)
{
    for (bool pull : {false, true}) {
        SCOPED_TRACE(pull ? "pull" : "push");
        HostStream stream(64);
        Source source(&stream);
        auto* parser = new ParserFilter(pull);
        parser->NonDelegatingAddRef();
        IPin* input = nullptr;
        ASSERT_EQ(parser->FindPin(L"Input", &input), S_OK);
        // The source's own check refuses the push consumer (E_FAIL from completing the
        // connection); the connection as a whole then fails.
        auto* output = static_cast<CAsyncOutputPin*>(source.reader->GetPin(0));
        EXPECT_EQ(output->CheckConnect(input), S_OK); // forgets earlier questions
        EXPECT_EQ(output->CompleteConnect(input), E_FAIL) << "nobody has asked for the reader";
        const HRESULT connected = source.pin->Connect(input, nullptr);
        EXPECT_EQ(SUCCEEDED(connected), pull) << std::hex << connected;
        IPin* peer = nullptr;
        EXPECT_EQ(source.pin->ConnectedTo(&peer) == S_OK, pull);
        if (peer) {
            EXPECT_EQ(peer, input);
            peer->Release();
            source.pin->Disconnect();
            input->Disconnect();
        }
        input->Release();
        parser->NonDelegatingRelease();
    }
}
