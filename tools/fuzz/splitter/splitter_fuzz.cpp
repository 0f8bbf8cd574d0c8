// splitter_fuzz: a data stream over the input, the stream source filter over it, and each splitter
// behind that: connected (the probe), paused so its threads run, and stopped once every output
// has taken kSamples samples or ended (or after kPatience), with sinks that check what arrives.
#include "DataStreamModule.h"
#include "DataStreamReader.h"
#include "filter_table.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Each sink pin answers S_FALSE from its 24th sample on, and counts as done from then.
constexpr int kSamples = 24;
// Upper bound on Sink::Wait, so a splitter that stalls still lets the run finish.
constexpr auto kPatience = std::chrono::seconds(2);

// The input as an engine data stream.
class InputStream final : public VEL::IDataStream {
public:
    // The size fits 32 bits because LLVMFuzzerTestOneInput skips inputs above 8 MiB.
    InputStream(const uint8_t* data, size_t size) : data_(data), size_(static_cast<uint32_t>(size)) {}
    // Reference counts are only tracked and never delete: the stream lives on RunSplitter's stack.
    int32_t AddRef() override { return ++refs_; }
    int32_t Release() override { return --refs_; }
    int32_t GetRefCount() override { return refs_; }
    bool IsEOF() override { return position_ == size_; }
    uint32_t GetSize() override { return size_; }
    uint32_t GetPosition() override { return position_; }
    // Only origin 0 (from the start) moves the position, clamped to the size; a negative offset
    // becomes a large unsigned value and lands at the end. Other origins leave the position
    // unchanged.
    void Seek(int32_t offset, int32_t origin) override
    {
        if (origin == 0)
            position_ = std::min<uint32_t>(static_cast<uint32_t>(offset), size_);
    }
    // Copies as many bytes as remain and returns only whole elements. With 10 bytes left,
    // elementSize 4 and count 3, it copies 10 bytes, advances 10 and returns 2.
    uint32_t Read(void* destination, uint32_t elementSize, uint32_t count) override
    {
        if (!elementSize)
            return 0;
        // The product is taken in 64 bits so that elementSize * count cannot overflow.
        const uint64_t have = std::min<uint64_t>(uint64_t{elementSize} * count, size_ - position_);
        if (have)
            std::memcpy(destination, data_ + position_, have);
        position_ += static_cast<uint32_t>(have);
        return static_cast<uint32_t>(have / elementSize);
    }

private:
    const uint8_t* data_;
    uint32_t size_;
    uint32_t position_ = 0;
    int32_t refs_ = 1;
};

constexpr CLSID kSinkClass = {0x5F0221E1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

class Sink;

// Takes whatever a splitter offers; reads every byte of each sample it is given.
class SinkPin final : public CBaseInputPin {
public:
    SinkPin(Sink* sink, CCritSec* lock, HRESULT* result);
    // Accepts any type, so every splitter output can connect.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    bool Done();

private:
    Sink* sink_;
    // received_ and ended_ change under Sink::mutex_, the same lock Wait's predicate runs under.
    int received_ = 0;
    bool ended_ = false;
};

class Sink final : public CBaseFilter {
public:
    // One input pin per splitter output. Each pin's construction result is ignored.
    explicit Sink(int pins) : CBaseFilter("sink", nullptr, &lock_, kSinkClass)
    {
        for (int i = 0; i < pins; ++i) {
            HRESULT hr = S_OK;
            pins_.push_back(new SinkPin(this, &lock_, &hr));
        }
    }
    // The filter owns its pins and deletes them.
    ~Sink() override
    {
        for (SinkPin* pin : pins_)
            delete pin;
    }
    int GetPinCount() override { return static_cast<int>(pins_.size()); }
    CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? pins_[n] : nullptr; }

    void Changed() { changed_.notify_all(); }
    // Until every connected pin is done, or the patience runs out.
    void Wait()
    {
        std::unique_lock<std::mutex> hold(mutex_);
        // Unconnected pins are skipped, and with no pins the predicate is true at once.
        changed_.wait_for(hold, kPatience, [this] {
            for (SinkPin* pin : pins_)
                if (pin->IsConnected() && !pin->Done())
                    return false;
            return true;
        });
    }
    // Public so that SinkPin can lock it when it updates its counts.
    std::mutex mutex_;

private:
    CCritSec lock_;
    std::vector<SinkPin*> pins_;
    std::condition_variable changed_;
};

SinkPin::SinkPin(Sink* sink, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("sink pin", sink, lock, result, L"In"), sink_(sink)
{
}

HRESULT SinkPin::Receive(IMediaSample* sample)
{
    // The base class rejects samples while the filter is stopped or flushing; such results pass
    // upstream uncounted.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    // A filled length outside the sample's buffer stops the run at once.
    if (length < 0 || length > sample->GetSize())
        __builtin_trap();
    // The volatile sum forces a read of every byte, so a sample that points outside its memory
    // shows up under the sanitizers.
    volatile uint8_t sum = 0;
    for (LONG i = 0; i < length; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    std::lock_guard<std::mutex> hold(sink_->mutex_);
    ++received_;
    sink_->Changed();
    // S_FALSE asks the upstream pin to stop delivering.
    return received_ >= kSamples ? S_FALSE : S_OK;
}

HRESULT SinkPin::EndOfStream()
{
    std::lock_guard<std::mutex> hold(sink_->mutex_);
    ended_ = true;
    sink_->Changed();
    return S_OK;
}

bool SinkPin::Done() { return ended_ || received_ >= kSamples; }

// Returns the first pin facing `direction` with the reference from Next held for the caller, or
// nullptr. Every other pin is released.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction)
{
    IEnumPins* pins = nullptr;
    IPin* found = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (!found && pins->Next(1, &pin, &got) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        if (d == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Builds reader, then splitter, then one sink per output. It pauses, waits, stops, then
// disconnects both ends of every link and releases in reverse.
void RunSplitter(const uint8_t* data, size_t size, HRESULT (*create)(IUnknown*, REFIID, void**))
{
    InputStream stream(data, size);
    VEL::CDataStreamModule module(&stream);
    CMediaType type(&MEDIATYPE_Stream);
    auto* reader = new VEL::CDataStreamReader(&module, &type);
    // Holds the reader alive until the final NonDelegatingRelease.
    reader->NonDelegatingAddRef();
    IPin* source = nullptr;
    reader->FindPin(L"Out", &source);

    IBaseFilter* splitter = nullptr;
    // Failing to create a splitter is not an input problem, so it traps.
    if (FAILED(create(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&splitter))))
        __builtin_trap();
    IPin* input = FirstPin(splitter, PINDIR_INPUT);
    // A failed connect means the splitter rejected the input, and nothing runs.
    if (source && input && SUCCEEDED(source->Connect(input, nullptr))) {
        // One sink pin per splitter output.
        std::vector<IPin*> outputs;
        IEnumPins* pins = nullptr;
        splitter->EnumPins(&pins);
        IPin* pin = nullptr;
        ULONG got = 0;
        while (pins->Next(1, &pin, &got) == S_OK) {
            PIN_DIRECTION d;
            pin->QueryDirection(&d);
            if (d == PINDIR_OUTPUT)
                outputs.push_back(pin);
            else
                pin->Release();
        }
        pins->Release();
        // With zero outputs the sink has no pins and Wait returns at once.
        auto* sink = new Sink(static_cast<int>(outputs.size()));
        sink->NonDelegatingAddRef();
        for (size_t i = 0; i < outputs.size(); ++i)
            outputs[i]->Connect(sink->GetPin(static_cast<int>(i)), nullptr);
        // The sink is paused first so that its pins accept samples once the splitter's threads
        // start delivering; a stopped sink rejects them.
        sink->Pause();
        splitter->Pause();
        sink->Wait();
        sink->Stop();
        splitter->Stop();
        // IPin::Disconnect breaks only its own side, so each peer and each output are disconnected
        // separately. ConnectedTo returns an added reference, released here.
        for (IPin* out : outputs) {
            IPin* peer = nullptr;
            if (SUCCEEDED(out->ConnectedTo(&peer)) && peer) {
                peer->Disconnect();
                peer->Release();
            }
            out->Disconnect();
            out->Release();
        }
        input->Disconnect();
        source->Disconnect();
        sink->NonDelegatingRelease();
    }
    if (input)
        input->Release();
    splitter->Release();
    if (source)
        source->Release();
    reader->NonDelegatingRelease();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs above 8 MiB are skipped.
    if (size > (8u << 20))
        return 0;
    // Both splitters run over the same bytes, each with a fresh stream at position 0.
    RunSplitter(data, size, plat::dshow::CreateMpeg1Splitter);
    RunSplitter(data, size, plat::dshow::CreateAviSplitter);
    return 0;
}
