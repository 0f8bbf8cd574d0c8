// decoder_audio.cpp - the audio decoder filter: a stream from a splitter (stream_format.h) in,
// 16-bit PCM (WAVEFORMATEX, the stream's rate and channels) out, in blocks of about 100 ms.
//
// The gapless trims of MPEG audio ride on each input sample (see splitter.cpp) and go to the
// decoder with its packet, so they are right after a seek as well as from the start. Sound that
// ends before the segment starts (the run-up from where a seek lands) is cut, so the first block
// starts at the segment's time 0. A damaged packet is skipped; end of stream drains the codec.
#include "audio_decoder.h"
#include "decoder_filter.h"
#include "dshow_base/streams.h"
#include "filter_table.h"
#include "stream_format.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace plat::dshow {

namespace {

using media::Result;

class AudioDecoderFilter final : public DecoderFilter<media::AudioDecoder> {
public:
    explicit AudioDecoderFilter(IUnknown* outer)
        : DecoderFilter("audio decoder", outer, CLSID_PlatAudioDecoder, media::StreamKind::Audio)
    {
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override
    {
        if (direction != PINDIR_INPUT)
            return S_OK;
        media::StreamInfo stream;
        if (!ReadStreamMediaType(type, &stream))
            return VFW_E_TYPE_NOT_ACCEPTED;
        std::unique_ptr<media::AudioDecoder> decoder = media::AudioDecoder::Create(stream);
        if (!decoder || decoder->SampleRate() <= 0 || decoder->Channels() <= 0 || decoder->Channels() > 8)
            return VFW_E_TYPE_NOT_ACCEPTED;
        CAutoLock receive(&m_csReceive);
        m_decoder = std::move(decoder);
        return S_OK;
    }

    WAVEFORMATEX Format() const
    {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = static_cast<WORD>(m_decoder->Channels());
        f.nSamplesPerSec = static_cast<DWORD>(m_decoder->SampleRate());
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<WORD>(f.nChannels * 2);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        return f;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        if (CheckInputType(in) != S_OK || !m_decoder)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (!(out->majortype == MEDIATYPE_Audio) || !(out->subtype == MEDIASUBTYPE_PCM) ||
            !(out->formattype == FORMAT_WaveFormatEx) || !out->pbFormat || out->cbFormat < 16)
            return VFW_E_TYPE_NOT_ACCEPTED;
        WAVEFORMATEX offered{};
        std::memcpy(&offered, out->pbFormat, std::min<ULONG>(out->cbFormat, sizeof(offered)));
        const WAVEFORMATEX mine = Format();
        return offered.wFormatTag == WAVE_FORMAT_PCM && offered.nChannels == mine.nChannels &&
                       offered.nSamplesPerSec == mine.nSamplesPerSec && offered.wBitsPerSample == 16
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        if (!m_decoder)
            return E_UNEXPECTED;
        const WAVEFORMATEX f = Format();
        CMediaType made(&MEDIATYPE_Audio);
        made.SetSubtype(&MEDIASUBTYPE_PCM);
        made.SetFormatType(&FORMAT_WaveFormatEx);
        made.SetSampleSize(f.nBlockAlign);
        made.SetTemporalCompression(FALSE);
        if (!made.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof(f)))
            return E_OUTOFMEMORY;
        *type = made;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        if (!m_decoder)
            return E_UNEXPECTED;
        const WAVEFORMATEX f = Format();
        ALLOCATOR_PROPERTIES wanted = *properties;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 8);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(f.nAvgBytesPerSec / 10 / f.nBlockAlign * f.nBlockAlign + f.nBlockAlign));
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer < f.nBlockAlign ? E_FAIL : S_OK;
    }

    HRESULT Receive(IMediaSample* sample) override
    {
        if (!m_pOutput->IsConnected() || !m_decoder)
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG size = sample->GetActualDataLength();
        REFERENCE_TIME start = 0, stop = 0;
        const int64_t pts = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : media::kNoTime;
        LONGLONG dts = 0, trims = 0;
        if (sample->GetMediaTime(&dts, &trims) != S_OK)
            trims = 0;
        const auto trimStart = static_cast<uint32_t>(static_cast<uint64_t>(trims) >> 32);
        const auto trimEnd = static_cast<uint32_t>(trims);
        return Feed([&] {
            return m_decoder->Send(data, static_cast<size_t>(std::max<LONG>(size, 0)), pts, trimStart, trimEnd);
        });
    }

private:
    void Restart() override { m_nextTime = 0; }

    // Fills blocks with the sound the decoder has ready and sends each full one; at the end of
    // the stream (the codec drained) the last, partial block goes too. A block holds many codec
    // frames (an MP3 frame is 26 ms), so the renderer downstream is called about ten times a
    // second, not forty.
    HRESULT SendReady() override
    {
        const int channels = m_decoder->Channels();
        const int64_t rate = m_decoder->SampleRate();
        const LONG frameBytes = 2 * channels;
        for (;;) {
            const HRESULT taken = TakeSpare();
            if (taken != S_OK)
                return taken;
            BYTE* bytes = nullptr;
            m_spare->GetPointer(&bytes);
            const size_t capacity = static_cast<size_t>(m_spare->GetSize() / frameBytes);
            const size_t filled = static_cast<size_t>(m_spareFilled / frameBytes);
            auto* target = reinterpret_cast<int16_t*>(bytes) + filled * channels;
            size_t frames = 0;
            int64_t pts = media::kNoTime;
            const Result got = m_decoder->Receive(target, capacity - filled, frames, pts);
            if (got != Result::Ok) {
                // Again: the block waits for more. End: the codec is drained, the block goes.
                return got == Result::End && filled > 0 ? DeliverBlock(rate) : S_OK;
            }
            if (frames == 0)
                continue;
            REFERENCE_TIME t0 = pts != media::kNoTime ? pts : m_nextTime;
            // Cut what lies before the segment's start.
            if (t0 < 0) {
                const int64_t before = (-t0 * rate + UNITS - 1) / UNITS;
                if (before >= static_cast<int64_t>(frames)) {
                    m_nextTime = t0 + static_cast<int64_t>(frames) * UNITS / rate;
                    continue;
                }
                std::memmove(target, target + before * channels, (frames - before) * channels * 2);
                frames -= static_cast<size_t>(before);
                t0 = 0;
            }
            if (filled == 0)
                m_blockStart = t0;
            m_nextTime = t0 + static_cast<int64_t>(frames) * UNITS / rate;
            m_spareFilled += static_cast<LONG>(frames) * frameBytes;
            if (filled + frames == capacity) {
                const HRESULT hr = DeliverBlock(rate);
                if (hr != S_OK)
                    return hr;
            }
        }
    }

    HRESULT DeliverBlock(int64_t rate)
    {
        const LONG length = m_spareFilled;
        const int64_t frames = length / (2 * m_decoder->Channels());
        return DeliverSpare(length, m_blockStart, m_blockStart + frames * UNITS / rate);
    }

    REFERENCE_TIME m_blockStart = 0; // the time of the first sound in the spare
};

} // namespace

HRESULT CreateAudioDecoder(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) AudioDecoderFilter(outer), iid, object);
}

} // namespace plat::dshow
