// decoder_video.cpp - the video decoder filter: a stream from a splitter (stream_format.h) in,
// MEDIASUBTYPE_RGB32 VIDEOINFOHEADER frames out, bottom row first (a positive height). Frames are
// decoded straight into the output pool's samples, so steady playback copies each frame once.
//
// One packet in may give no frame (the codec holds B-frame references) or several (after a
// hold-up), so Receive feeds the decoder and sends whatever it has ready. End of stream drains the
// codec first; a flush drops what it holds. A damaged packet is skipped, not fatal: the decoder
// starts again at the next picture it can make. Frames that end before the segment starts (the
// run-up from the keyframe a seek lands on) are decoded but not sent.
#include "decoder_filter.h"
#include "dshow_base/streams.h"
#include "filter_table.h"
#include "stream_format.h"
#include "video_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace plat::dshow {

namespace {

using media::Result;

bool ReadVideoInfo(const CMediaType* type, VIDEOINFOHEADER* info)
{
    if (!(type->majortype == MEDIATYPE_Video) || !(type->subtype == MEDIASUBTYPE_RGB32) ||
        !(type->formattype == FORMAT_VideoInfo) || !type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER))
        return false;
    std::memcpy(info, type->pbFormat, sizeof(VIDEOINFOHEADER));
    return info->bmiHeader.biBitCount == 32 && info->bmiHeader.biCompression == BI_RGB;
}

class VideoDecoderFilter final : public DecoderFilter<media::VideoDecoder> {
public:
    explicit VideoDecoderFilter(IUnknown* outer)
        : DecoderFilter("video decoder", outer, CLSID_PlatVideoDecoder, media::StreamKind::Video)
    {
    }

    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override
    {
        if (direction != PINDIR_INPUT)
            return S_OK;
        media::StreamInfo stream;
        if (!ReadStreamMediaType(type, &stream))
            return VFW_E_TYPE_NOT_ACCEPTED;
        std::unique_ptr<media::VideoDecoder> decoder = media::VideoDecoder::Create(stream);
        if (!decoder)
            return VFW_E_TYPE_NOT_ACCEPTED;
        CAutoLock receive(&m_csReceive);
        m_decoder = std::move(decoder);
        m_frameTime = stream.frameRateNum > 0 && stream.frameRateDen > 0
                          ? UNITS * stream.frameRateDen / stream.frameRateNum
                          : UNITS / 25;
        return S_OK;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        if (CheckInputType(in) != S_OK || !m_decoder)
            return VFW_E_TYPE_NOT_ACCEPTED;
        VIDEOINFOHEADER info;
        if (!ReadVideoInfo(out, &info))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Bottom-up rows of exactly the decoded width: we write the frame as one block.
        return info.bmiHeader.biWidth == m_decoder->Width() && info.bmiHeader.biHeight == m_decoder->Height()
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
        VIDEOINFOHEADER info{};
        info.rcSource = {0, 0, m_decoder->Width(), m_decoder->Height()};
        info.rcTarget = info.rcSource;
        info.AvgTimePerFrame = m_frameTime;
        info.dwBitRate = static_cast<DWORD>(std::min<uint64_t>(uint64_t(m_decoder->FrameBytes()) * 8 * UNITS / m_frameTime, UINT32_MAX));
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = m_decoder->Width();
        info.bmiHeader.biHeight = m_decoder->Height();
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        info.bmiHeader.biSizeImage = static_cast<DWORD>(m_decoder->FrameBytes());
        CMediaType made(&MEDIATYPE_Video);
        made.SetSubtype(&MEDIASUBTYPE_RGB32);
        made.SetFormatType(&FORMAT_VideoInfo);
        made.SetSampleSize(info.bmiHeader.biSizeImage);
        made.SetTemporalCompression(FALSE);
        if (!made.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info)))
            return E_OUTOFMEMORY;
        *type = made;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        if (!m_decoder)
            return E_UNEXPECTED;
        ALLOCATOR_PROPERTIES wanted = *properties;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 3);
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(m_decoder->FrameBytes()));
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 16);
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer < static_cast<LONG>(m_decoder->FrameBytes()) ? E_FAIL : S_OK;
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
        LONGLONG dts = LLONG_MIN, trims = 0;
        const int64_t decodeTime = sample->GetMediaTime(&dts, &trims) == S_OK && dts != LLONG_MIN ? dts : media::kNoTime;
        return Feed([&] {
            return m_decoder->Send(data, static_cast<size_t>(std::max<LONG>(size, 0)), pts, decodeTime);
        });
    }

private:
    // Sends every frame the decoder has ready.
    HRESULT SendReady() override
    {
        for (;;) {
            const HRESULT taken = TakeSpare();
            if (taken != S_OK)
                return taken;
            BYTE* target = nullptr;
            m_spare->GetPointer(&target);
            int64_t pts = media::kNoTime;
            const Result got = m_decoder->Receive(target, static_cast<size_t>(m_spare->GetSize()), pts);
            if (got == Result::Again || got == Result::End)
                return S_OK; // the buffer waits for the next frame
            if (got == Result::Error) {
                m_discontinuity = true;
                return S_OK;
            }
            REFERENCE_TIME t0 = pts != media::kNoTime ? pts : m_nextTime;
            REFERENCE_TIME t1 = t0 + m_frameTime;
            m_nextTime = t1;
            if (t1 <= 0)
                continue; // before the segment: the run-up of a seek
            const HRESULT hr = DeliverSpare(static_cast<LONG>(m_decoder->FrameBytes()), t0, t1);
            if (hr != S_OK)
                return hr;
        }
    }

    REFERENCE_TIME m_frameTime = UNITS / 25;
};

} // namespace

HRESULT CreateVideoDecoder(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) VideoDecoderFilter(outer), iid, object);
}

} // namespace plat::dshow
