// decoder_filter.h - what the audio and video decoder filters share: a decoding-layer decoder
// (media::AudioDecoder or media::VideoDecoder) behind a transform filter, fed one input sample at a
// time, its output written straight into pooled samples.
//
// The output side holds at most one pooled sample ahead (the spare): taken before the decoder is
// asked for output, kept when it has none yet, so no output is lost and the pool is not churned.
// A sound decoder fills its spare across several codec frames before sending it (m_spareFilled).
// A packet the codec cannot take because its output waits is sent again once that output is out.
// End of stream drains the codec; a stop or a flush drops the spare and what the codec holds, and
// the next sample out is marked a discontinuity. Derived filters make the decoder in SetMediaType
// (under m_csReceive) and write SendReady, which sends whatever the decoder has ready.
#pragma once

#include "dshow_base/streams.h"
#include "media_types.h"
#include "stream_format.h"

#include <memory>

namespace plat::dshow {

template <class Decoder>
class DecoderFilter : public CTransformFilter {
public:
    // kind: the streams this filter decodes.
    DecoderFilter(const char* name, IUnknown* outer, REFCLSID clsid, media::StreamKind kind)
        : CTransformFilter(name, outer, clsid), m_kind(kind)
    {
    }
    ~DecoderFilter() override { DropSpare(); }

    HRESULT CheckInputType(const CMediaType* in) override
    {
        media::StreamInfo stream;
        return ReadStreamMediaType(in, &stream) && stream.kind == m_kind && stream.codec != media::Codec::Unknown
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT BreakConnect(PIN_DIRECTION direction) override
    {
        if (direction == PINDIR_INPUT) {
            CAutoLock receive(&m_csReceive);
            DropSpare();
            m_decoder.reset();
        }
        return S_OK;
    }

    HRESULT StopStreaming() override
    {
        DropSpare();
        ResetDecoder();
        return S_OK;
    }

    HRESULT EndOfStream() override
    {
        if (m_decoder && m_pOutput->IsConnected()) {
            m_decoder->SendEnd();
            SendReady();
        }
        DropSpare();
        return CTransformFilter::EndOfStream();
    }

    HRESULT EndFlush() override
    {
        {
            CAutoLock receive(&m_csReceive);
            DropSpare();
            ResetDecoder();
            m_discontinuity = true;
        }
        return CTransformFilter::EndFlush();
    }

protected:
    // Sends every output the decoder has ready. S_FALSE or a failure: stop sending.
    virtual HRESULT SendReady() = 0;
    // After the codec is flushed (a stop or a flush): what the filter keeps about the stream.
    virtual void Restart() {}

    // Feeds one packet: send() hands it to the decoder. While the codec is full its output goes
    // first (a bounded number of times, so a codec that never takes the packet cannot hang us); a
    // packet it refuses is skipped and the next output says so. Then sends what is ready.
    template <class Send>
    HRESULT Feed(Send send)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            const media::Result sent = send();
            if (sent == media::Result::Again) {
                const HRESULT hr = SendReady();
                if (hr != S_OK)
                    return hr;
                continue;
            }
            if (sent == media::Result::Error)
                m_discontinuity = true; // skipped; the next output says so
            break;
        }
        return SendReady();
    }

    // Makes sure a spare is held. S_OK; S_FALSE when the pool is decommitted (stopping); or the
    // failure.
    HRESULT TakeSpare()
    {
        if (m_spare)
            return S_OK;
        const HRESULT hr = m_pOutput->GetDeliveryBuffer(&m_spare, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            m_spare = nullptr;
            return hr == VFW_E_NOT_COMMITTED ? S_FALSE : hr;
        }
        return S_OK;
    }

    // Sends the spare, holding length bytes, as the sound or picture of [t0, t1].
    HRESULT DeliverSpare(LONG length, REFERENCE_TIME t0, REFERENCE_TIME t1)
    {
        IMediaSample* out = m_spare;
        m_spare = nullptr;
        m_spareFilled = 0;
        out->SetActualDataLength(length);
        out->SetTime(&t0, &t1);
        out->SetMediaTime(nullptr, nullptr);
        out->SetSyncPoint(TRUE);
        out->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
        out->SetPreroll(FALSE);
        m_discontinuity = false;
        const HRESULT hr = m_pOutput->Deliver(out);
        out->Release();
        return hr;
    }

    std::unique_ptr<Decoder> m_decoder; // under m_csReceive while streaming
    IMediaSample* m_spare = nullptr;    // a pooled sample taken for output that had not come yet
    LONG m_spareFilled = 0;             // bytes of output already in the spare (sound fills blocks)
    REFERENCE_TIME m_nextTime = 0;      // where the next output starts when the codec gives no time
    bool m_discontinuity = true;

private:
    const media::StreamKind m_kind;

    void ResetDecoder()
    {
        if (m_decoder)
            m_decoder->Flush();
        Restart();
    }

    void DropSpare()
    {
        m_spareFilled = 0;
        if (m_spare) {
            m_spare->Release();
            m_spare = nullptr;
        }
    }
};

} // namespace plat::dshow
