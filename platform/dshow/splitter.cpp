// splitter.cpp - the MPEG-1 splitter (CLSID_MPEG1Splitter: MPEG-1 system streams and MPEG audio
// elementary streams such as MP3) and the AVI splitter (CLSID_AviSplitter): one filter over the
// decoding layer's Demuxer, told apart by the containers each accepts.
//
// Input "Input" takes MEDIATYPE_Stream from a pin that offers IAsyncReader; the container is probed
// when it connects (the Demuxer reads through SyncRead), so data this splitter cannot split fails
// the connection. Then one output pin appears per stream we can decode ("Video", "Audio", "Video 2"
// ...), each offering the stream packed for the decoder filters (stream_format.h), each with
// IMediaSeeking (media time, the Demuxer's duration, absolute positions, rate).
//
// Threads, per run: one reader thread pulls packets from the Demuxer and queues each on its pin;
// each output pin has a delivery thread that copies its packets into samples of its pool and sends
// them downstream. Separate delivery keeps one renderer that blocks (a video renderer cued while
// paused) from starving another (the sound renderer cues only once it holds two seconds), so a
// queue may run well ahead: it is bounded by bytes and packets, not by the pool. Packets are
// recycled through the filter, so steady playback allocates nothing. A seek flushes downstream, ends the
// threads, moves the Demuxer and starts them again with a new segment. At the end of the data every
// pin ends its stream; a read error also sends EC_ERRORABORT first.
#include "dshow_base/streams.h"
#include "demuxer.h"
#include "filter_table.h"
#include "pull_input_pin.h"
#include "seeking_pin.h"
#include "stream_format.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace plat::dshow {

namespace {

using media::Demuxer;

// DeliverPacket's answer for a packet too large for the pool's buffers (a success code of our own).
constexpr HRESULT kPacketSkipped = 2;

class Splitter;

class SplitterInputPin final : public PullInputPin {
public:
    SplitterInputPin(Splitter* splitter, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;

private:
    void ReaderGone() override;

    Splitter* m_splitter;
};

class SplitterOutputPin final : public SeekingOutputPin {
public:
    SplitterOutputPin(Splitter* splitter, CCritSec* lock, HRESULT* result, LPCWSTR name, const media::StreamInfo& stream);
    ~SplitterOutputPin() override { StopDelivery(); }

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;

    const media::StreamInfo& Stream() const { return m_stream; }

    // Delivery: the reader thread queues packets (null = end of stream); the pin's thread sends
    // them. Queue waits when the queue is full until it has drained to half; false when delivery
    // is stopping.
    void StartDelivery(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void StopDelivery();
    bool Queue(std::unique_ptr<media::Packet> packet);

private:
    bool HasMedia() const override;
    REFERENCE_TIME MediaDuration() const override;
    REFERENCE_TIME OpenStop() const override;
    HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) override;

    void DeliveryLoop(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    HRESULT DeliverPacket(const media::Packet& packet, REFERENCE_TIME start, bool discontinuity);

    static constexpr size_t kMaxQueuedBytes = 64u << 20;
    static constexpr size_t kMaxQueuedPackets = 4096;
    // Caller holds m_queueMutex.
    bool Full() const { return m_queuedBytes >= kMaxQueuedBytes || m_queue.size() >= kMaxQueuedPackets; }
    bool HalfDrained() const { return m_queuedBytes <= kMaxQueuedBytes / 2 && m_queue.size() <= kMaxQueuedPackets / 2; }

    Splitter* m_splitter;
    media::StreamInfo m_stream;
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<std::unique_ptr<media::Packet>> m_queue; // null marks the end of the stream
    size_t m_queuedBytes = 0;
    bool m_readerWaiting = false; // the reader thread waits for the queue to drain to half
    bool m_quit = false;
    std::thread m_thread;
};

class Splitter final : public CBaseFilter {
public:
    Splitter(IUnknown* outer, REFCLSID clsid, unsigned containers)
        : CBaseFilter("splitter", outer, &m_filterLock, clsid), m_containers(containers),
          m_input(this, &m_filterLock, &m_status)
    {
    }
    ~Splitter() override
    {
        StopStreaming();
        ClearOutputs();
        for (SplitterOutputPin* out : m_retired)
            delete out;
    }

    int GetPinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
    CBasePin* GetPin(int n) override
    {
        if (n == 0)
            return &m_input;
        return n > 0 && n <= static_cast<int>(m_outputs.size()) ? m_outputs[n - 1] : nullptr;
    }

    HRESULT Pause() override
    {
        CAutoLock lock(&m_filterLock);
        const bool wasStopped = m_State == State_Stopped;
        const HRESULT hr = CBaseFilter::Pause();
        if (SUCCEEDED(hr) && wasStopped)
            StartStreaming();
        return hr;
    }

    HRESULT Stop() override
    {
        CAutoLock lock(&m_filterLock);
        // Decommitting the pools first releases threads waiting for a buffer.
        const HRESULT hr = CBaseFilter::Stop();
        StopStreaming();
        return hr;
    }

    // The input connected: probe the data and make the output pins.
    HRESULT Open(IAsyncReader* reader)
    {
        LONGLONG total = 0, available = 0;
        if (FAILED(reader->Length(&total, &available)) || total <= 0)
            return VFW_E_INVALID_FILE_FORMAT;
        media::ByteReader bytes;
        bytes.length = total;
        bytes.read = [reader, total](int64_t offset, int32_t size, uint8_t* buffer) -> int64_t {
            if (offset < 0 || size < 0 || offset > total)
                return -1;
            const LONG n = static_cast<LONG>(std::min<int64_t>(size, total - offset));
            if (n == 0)
                return 0;
            return reader->SyncRead(offset, n, buffer) == S_OK ? n : -1;
        };
        std::unique_ptr<Demuxer> demuxer = Demuxer::Open(std::move(bytes), m_containers);
        if (!demuxer)
            return VFW_E_INVALID_FILE_FORMAT;
        std::vector<SplitterOutputPin*> outputs;
        int videos = 0, audios = 0;
        for (const media::StreamInfo& stream : demuxer->Streams()) {
            if (stream.codec == media::Codec::Unknown)
                continue;
            const bool video = stream.kind == media::StreamKind::Video;
            const int count = ++(video ? videos : audios);
            std::wstring name = video ? L"Video" : L"Audio";
            if (count > 1)
                name += L" " + std::to_wstring(count);
            HRESULT hr = S_OK;
            auto* pin = new (std::nothrow) SplitterOutputPin(this, &m_filterLock, &hr, name.c_str(), stream);
            if (!pin || FAILED(hr)) {
                delete pin;
                for (SplitterOutputPin* made : outputs)
                    delete made;
                return E_OUTOFMEMORY;
            }
            outputs.push_back(pin);
        }
        if (outputs.empty())
            return VFW_E_INVALID_FILE_FORMAT;
        m_demuxer = std::move(demuxer);
        m_outputs = std::move(outputs);
        m_segment.start = 0;
        m_segment.stop = End();
        IncrementPinVersion();
        return S_OK;
    }

    void Close()
    {
        StopStreaming();
        ClearOutputs();
        m_demuxer.reset();
    }

    REFERENCE_TIME Duration() const { return m_demuxer ? m_demuxer->Duration() : 0; }
    // Where segments may end: the duration, or no bound when the container does not say.
    REFERENCE_TIME End() const { return Duration() > 0 ? Duration() : INT64_MAX / 2; }
    bool IsOpen() const { return m_demuxer != nullptr; }

    // The pin that carries seeks for the whole filter: the first connected output. The graph asks
    // every stream; the others agree without seeking again.
    bool IsSeekingPin(const SplitterOutputPin* pin) const
    {
        for (SplitterOutputPin* out : m_outputs)
            if (out->IsConnected())
                return out == pin;
        return false;
    }

    // Called with the filter lock held.
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        const REFERENCE_TIME duration = End();
        const bool streaming = m_State != State_Stopped;
        if (streaming) {
            for (SplitterOutputPin* out : m_outputs)
                if (out->IsConnected())
                    out->DeliverBeginFlush();
            StopStreaming();
            for (SplitterOutputPin* out : m_outputs)
                if (out->IsConnected())
                    out->DeliverEndFlush();
        }
        m_segment.start = std::clamp<REFERENCE_TIME>(start, 0, duration);
        m_segment.stop = std::clamp<REFERENCE_TIME>(stop, m_segment.start, duration);
        if (streaming)
            StartStreaming();
        return S_OK;
    }

    MediaSegment m_segment; // under the filter lock

    // Packets for the reader, recycled from the delivery threads.
    std::unique_ptr<media::Packet> TakePacket()
    {
        std::lock_guard<std::mutex> hold(m_poolMutex);
        if (m_pool.empty())
            return std::make_unique<media::Packet>();
        std::unique_ptr<media::Packet> packet = std::move(m_pool.back());
        m_pool.pop_back();
        return packet;
    }
    void ReturnPacket(std::unique_ptr<media::Packet> packet)
    {
        if (!packet)
            return;
        std::lock_guard<std::mutex> hold(m_poolMutex);
        if (m_pool.size() < 256)
            m_pool.push_back(std::move(packet));
    }

private:
    void ClearOutputs()
    {
        for (SplitterOutputPin* out : m_outputs) {
            if (out->IsConnected()) {
                IPin* peer = out->GetConnected();
                peer->AddRef();
                peer->Disconnect();
                out->Disconnect();
                peer->Release();
            }
            // Kept until the filter goes: whoever enumerated the pins may still hold this one.
            m_retired.push_back(out);
        }
        m_outputs.clear();
        IncrementPinVersion();
    }

    void StartStreaming()
    {
        if (m_reader.joinable() || !m_demuxer || !m_input.Reader())
            return;
        bool any = false;
        for (SplitterOutputPin* out : m_outputs)
            any = any || out->IsConnected();
        if (!any)
            return;
        m_quit = false;
        for (SplitterOutputPin* out : m_outputs)
            if (out->IsConnected())
                out->StartDelivery(m_segment.start, m_segment.stop, m_segment.rate);
        m_reader = std::thread(&Splitter::Read, this, m_segment.start, m_segment.stop);
    }

    void StopStreaming()
    {
        m_quit = true;
        // Delivery first: that releases a reader waiting for room in a queue.
        for (SplitterOutputPin* out : m_outputs)
            out->StopDelivery();
        if (m_reader.joinable())
            m_reader.join();
    }

    void EndAll()
    {
        for (SplitterOutputPin* out : m_outputs)
            if (out->IsConnected())
                out->Queue(nullptr);
    }

    void Read(REFERENCE_TIME start, REFERENCE_TIME stop)
    {
        if (!m_demuxer->Seek(start)) {
            EndAll();
            return;
        }
        std::vector<SplitterOutputPin*> byStream;
        for (SplitterOutputPin* out : m_outputs) {
            if (!out->IsConnected() || out->Stream().index < 0)
                continue;
            if (static_cast<size_t>(out->Stream().index) >= byStream.size())
                byStream.resize(out->Stream().index + 1, nullptr);
            byStream[out->Stream().index] = out;
        }
        size_t open = std::count_if(byStream.begin(), byStream.end(), [](auto* p) { return p != nullptr; });
        std::unique_ptr<media::Packet> packet;
        while (!m_quit && open > 0) {
            if (!packet)
                packet = TakePacket();
            const media::Result result = m_demuxer->ReadPacket(*packet);
            if (result == media::Result::Error) {
                NotifyEvent(EC_ERRORABORT, VFW_E_INVALID_FILE_FORMAT, 0);
                break;
            }
            if (result != media::Result::Ok)
                break;
            const int index = packet->stream;
            if (index < 0 || static_cast<size_t>(index) >= byStream.size() || !byStream[index])
                continue;
            SplitterOutputPin* out = byStream[index];
            const int64_t time = packet->pts != media::kNoTime ? packet->pts : packet->dts;
            // Past the end of the segment this stream is done (B-frames reorder, so allow a little
            // before deciding).
            if (time != media::kNoTime && time > stop + UNITS / 5) {
                out->Queue(nullptr);
                byStream[index] = nullptr;
                --open;
                continue;
            }
            if (!out->Queue(std::move(packet)))
                break; // stopping
        }
        ReturnPacket(std::move(packet));
        if (!m_quit)
            for (SplitterOutputPin* out : byStream)
                if (out)
                    out->Queue(nullptr);
    }

    CCritSec m_filterLock;
    HRESULT m_status = S_OK;
    const unsigned m_containers;
    SplitterInputPin m_input;
    std::vector<SplitterOutputPin*> m_outputs; // owned; changed only while stopped
    std::vector<SplitterOutputPin*> m_retired; // owned; the outputs of an earlier connection
    std::unique_ptr<Demuxer> m_demuxer;        // used by the reader thread while it runs
    std::atomic<bool> m_quit{false};
    std::thread m_reader;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<media::Packet>> m_pool;
};

// --- input ------------------------------------------------------------------------------------------

SplitterInputPin::SplitterInputPin(Splitter* splitter, CCritSec* lock, HRESULT* result)
    : PullInputPin("splitter input", splitter, lock, result, L"Input"), m_splitter(splitter)
{
}

HRESULT SplitterInputPin::CheckMediaType(const CMediaType* type)
{
    // Any stream subtype: the content decides, when the connection completes.
    return type->majortype == MEDIATYPE_Stream ? S_OK : S_FALSE;
}

HRESULT SplitterInputPin::CompleteConnect(IPin*)
{
    IAsyncReader* reader = Reader();
    return reader ? m_splitter->Open(reader) : E_UNEXPECTED;
}

void SplitterInputPin::ReaderGone() { m_splitter->Close(); }

// --- output -----------------------------------------------------------------------------------------

SplitterOutputPin::SplitterOutputPin(Splitter* splitter, CCritSec* lock, HRESULT* result, LPCWSTR name,
                                     const media::StreamInfo& stream)
    : SeekingOutputPin("splitter output", splitter, lock, result, name, &splitter->m_segment), m_splitter(splitter),
      m_stream(stream)
{
}

bool SplitterOutputPin::HasMedia() const { return m_splitter->IsOpen(); }
REFERENCE_TIME SplitterOutputPin::MediaDuration() const { return m_splitter->Duration(); }
REFERENCE_TIME SplitterOutputPin::OpenStop() const { return m_splitter->End(); }

HRESULT SplitterOutputPin::SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop)
{
    if (!m_splitter->IsSeekingPin(this))
        return S_OK; // the filter's streams move together, through the first connected pin
    return m_splitter->Seek(start, stop);
}

HRESULT SplitterOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return MakeStreamMediaType(m_stream, type) ? S_OK : E_OUTOFMEMORY;
}

HRESULT SplitterOutputPin::CheckMediaType(const CMediaType* type)
{
    media::StreamInfo offered;
    if (!ReadStreamMediaType(type, &offered))
        return S_FALSE;
    return offered.index == m_stream.index && offered.codec == m_stream.codec ? S_OK : S_FALSE;
}

HRESULT SplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties)
{
    // A buffer holds the largest packet the stream can sensibly carry: a raw frame for video, two
    // seconds of PCM (or 256 KB) for sound.
    int64_t bytes = 0;
    LONG count = 0;
    if (m_stream.kind == media::StreamKind::Video) {
        const int64_t pixels = std::clamp<int64_t>(int64_t(m_stream.width) * m_stream.height, 64 * 64, 4096 * 4096);
        bytes = pixels * 4 + 65536;
        count = 4;
    } else {
        const int64_t pcm = int64_t(std::clamp(m_stream.sampleRate, 8000, 192000)) * std::clamp(m_stream.channels, 1, 8) * 4 * 2;
        bytes = std::max<int64_t>(pcm, 256 * 1024);
        count = 8;
    }
    ALLOCATOR_PROPERTIES wanted = *properties;
    wanted.cBuffers = std::max<LONG>(wanted.cBuffers, count);
    wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(bytes));
    wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&wanted, &actual);
}

void SplitterOutputPin::StartDelivery(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    StopDelivery();
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        m_quit = false;
    }
    m_thread = std::thread(&SplitterOutputPin::DeliveryLoop, this, start, stop, rate);
}

void SplitterOutputPin::StopDelivery()
{
    std::deque<std::unique_ptr<media::Packet>> dropped;
    {
        std::lock_guard<std::mutex> hold(m_queueMutex);
        m_quit = true;
        dropped.swap(m_queue);
        m_queuedBytes = 0;
    }
    m_queueChanged.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    for (std::unique_ptr<media::Packet>& packet : dropped)
        m_splitter->ReturnPacket(std::move(packet));
}

bool SplitterOutputPin::Queue(std::unique_ptr<media::Packet> packet)
{
    std::unique_lock<std::mutex> hold(m_queueMutex);
    if (!m_quit && Full()) {
        // A long file keeps the queue full: waiting for half of it to play, rather than for the
        // next packet to leave, wakes the reader once per half queue instead of once per packet.
        m_readerWaiting = true;
        m_queueChanged.wait(hold, [this] { return m_quit || HalfDrained(); });
        m_readerWaiting = false;
    }
    if (m_quit) {
        hold.unlock();
        m_splitter->ReturnPacket(std::move(packet));
        return false;
    }
    m_queuedBytes += packet ? packet->data.size() : 0;
    m_queue.push_back(std::move(packet));
    hold.unlock();
    m_queueChanged.notify_all();
    return true;
}

void SplitterOutputPin::DeliveryLoop(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    DeliverNewSegment(start, stop, rate);
    bool failed = false, discontinuity = true;
    for (;;) {
        std::unique_ptr<media::Packet> packet;
        bool end = false, wake = false;
        {
            std::unique_lock<std::mutex> hold(m_queueMutex);
            m_queueChanged.wait(hold, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            packet = std::move(m_queue.front());
            m_queue.pop_front();
            end = !packet;
            m_queuedBytes -= packet ? packet->data.size() : 0;
            wake = m_readerWaiting && HalfDrained();
        }
        if (wake)
            m_queueChanged.notify_all();
        if (end) {
            if (!failed)
                DeliverEndOfStream();
            failed = true; // nothing more until stopped
            continue;
        }
        if (!failed) {
            const HRESULT hr = DeliverPacket(*packet, start, discontinuity);
            if (hr == kPacketSkipped) {
                discontinuity = true; // skipped
            } else {
                discontinuity = false;
                failed = hr != S_OK; // flushing, stopping or an error downstream: drop the rest
            }
        }
        m_splitter->ReturnPacket(std::move(packet));
    }
}

// S_OK: sent; kPacketSkipped: skipped (too large for any buffer); anything else: stop sending.
HRESULT SplitterOutputPin::DeliverPacket(const media::Packet& packet, REFERENCE_TIME start, bool discontinuity)
{
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr; // decommitted: stopping
    if (packet.data.size() > static_cast<size_t>(sample->GetSize())) {
        // Larger than any frame of this stream can be: damaged, skipped.
        sample->Release();
        return kPacketSkipped;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (!packet.data.empty())
        std::memcpy(data, packet.data.data(), packet.data.size());
    sample->SetActualDataLength(static_cast<LONG>(packet.data.size()));
    if (packet.pts != media::kNoTime) {
        REFERENCE_TIME t0 = packet.pts - start;
        REFERENCE_TIME t1 = t0 + std::max<int64_t>(packet.duration, 1);
        sample->SetTime(&t0, &t1);
    } else {
        sample->SetTime(nullptr, nullptr);
    }
    // The decoding time and the gapless trims ride in the media times (the decoders read them
    // back): start = dts (LLONG_MIN when none), end = trimStart << 32 | trimEnd.
    LONGLONG dts = packet.dts == media::kNoTime ? LLONG_MIN : packet.dts - start;
    LONGLONG trims = static_cast<LONGLONG>((static_cast<uint64_t>(packet.trimStart) << 32) | packet.trimEnd);
    sample->SetMediaTime(&dts, &trims);
    sample->SetSyncPoint(packet.keyframe ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity ? TRUE : FALSE);
    hr = CBaseOutputPin::Deliver(sample);
    sample->Release();
    return hr;
}

} // namespace

HRESULT CreateMpeg1Splitter(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) Splitter(outer, CLSID_MPEG1Splitter, media::kContainerMpegSystem | media::kContainerMpegAudio),
                   iid, object);
}

HRESULT CreateAviSplitter(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) Splitter(outer, CLSID_AviSplitter, media::kContainerAvi), iid, object);
}

} // namespace plat::dshow
