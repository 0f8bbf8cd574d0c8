// transform_pcm.cpp - the PCM converter: 24- and 32-bit integer PCM to 16-bit (the top two bytes of
// each sample), same channels and rate. Intelligent connect puts it between a parser of wide PCM
// and the sound renderer, which takes 8- and 16-bit PCM only.
#include "dshow_base/streams.h"
#include "filter_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace plat::dshow {

namespace {

// Accepts only plain PCM with 1-8 channels and a nonzero rate whose nBlockAlign equals channels ×
// bits / 8. It copies at most sizeof(WAVEFORMATEX) bytes, so a 16-byte format leaves cbSize zero.
bool ReadFormat(const CMediaType* type, WAVEFORMATEX* format)
{
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->subtype == MEDIASUBTYPE_PCM) ||
        !(type->formattype == FORMAT_WaveFormatEx) || type->cbFormat < 16 || !type->pbFormat)
        return false;
    *format = WAVEFORMATEX{};
    std::memcpy(format, type->pbFormat, std::min<ULONG>(type->cbFormat, sizeof(WAVEFORMATEX)));
    return format->wFormatTag == WAVE_FORMAT_PCM && format->nChannels >= 1 && format->nChannels <= 8 &&
           format->nSamplesPerSec > 0 && format->nBlockAlign == format->nChannels * format->wBitsPerSample / 8;
}

class PcmConverter final : public CTransformFilter {
public:
    explicit PcmConverter(IUnknown* outer) : CTransformFilter("pcm converter", outer, CLSID_PcmConverter) {}

    HRESULT CheckInputType(const CMediaType* in) override
    {
        WAVEFORMATEX f;
        // The input must be 24- or 32-bit. Narrower PCM is refused so that the converter only sits
        // in front of wide formats.
        return ReadFormat(in, &f) && (f.wBitsPerSample == 24 || f.wBitsPerSample == 32) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override
    {
        WAVEFORMATEX a, b;
        if (!ReadFormat(in, &a) || !ReadFormat(out, &b))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // Only the sample width may change between input and output. Channel count and rate must
        // match.
        return b.wBitsPerSample == 16 && b.nChannels == a.nChannels && b.nSamplesPerSec == a.nSamplesPerSec
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Offers exactly one output type, at position 0, built from the connected input type.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        WAVEFORMATEX f;
        if (!ReadFormat(&m_pInput->CurrentMediaType(), &f))
            return E_UNEXPECTED;
        // For 24-bit stereo at 48000 Hz this gives nBlockAlign 4 and nAvgBytesPerSec 192000. The
        // resulting type also passes ReadFormat, which CheckTransform relies on.
        f.wBitsPerSample = 16;
        f.nBlockAlign = static_cast<WORD>(f.nChannels * 2);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        f.cbSize = 0;
        CMediaType made(&MEDIATYPE_Audio);
        made.SetSubtype(&MEDIASUBTYPE_PCM);
        made.SetFormatType(&FORMAT_WaveFormatEx);
        made.SetSampleSize(f.nBlockAlign);
        if (!made.SetFormat(reinterpret_cast<const BYTE*>(&f), sizeof(f)))
            return E_OUTOFMEMORY;
        *type = made;
        return S_OK;
    }

    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override
    {
        WAVEFORMATEX f;
        if (!ReadFormat(&m_pOutput->CurrentMediaType(), &f))
            return E_UNEXPECTED;
        // Half a second of output holds any block the parsers send (about 100 ms).
        ALLOCATOR_PROPERTIES wanted = *properties;
        wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 4);
        // For example, 48000 Hz stereo 16-bit gives 192000 / 2 + 4 = 96004 bytes per buffer.
        // Larger values the downstream pin asked for are kept.
        wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(f.nAvgBytesPerSec / 2 + f.nBlockAlign));
        wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(&wanted, &actual);
    }

    HRESULT Transform(IMediaSample* in, IMediaSample* out) override
    {
        WAVEFORMATEX f;
        if (!ReadFormat(&m_pInput->CurrentMediaType(), &f))
            return E_UNEXPECTED;
        // 3 for 24-bit and 4 for 32-bit input.
        const int width = f.wBitsPerSample / 8;
        BYTE *src = nullptr, *dst = nullptr;
        in->GetPointer(&src);
        out->GetPointer(&dst);
        // Counts individual channel samples, not frames. Trailing bytes that do not fill a whole
        // sample are dropped.
        const LONG samples = in->GetActualDataLength() / width;
        if (int64_t(samples) * 2 > out->GetSize())
            return E_FAIL; // a block larger than the buffers agreed
        // Little-endian: the top two bytes of each sample are its 16-bit value.
        for (LONG i = 0; i < samples; ++i) {
            // For a 24-bit sample with bytes b0 b1 b2 the output is b1 b2. For a 32-bit sample
            // with bytes b0 b1 b2 b3 it is b2 b3.
            dst[2 * i] = src[i * width + width - 2];
            dst[2 * i + 1] = src[i * width + width - 1];
        }
        out->SetActualDataLength(samples * 2);
        return S_OK;
    }
};

} // namespace

HRESULT CreatePcmConverter(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) PcmConverter(outer), iid, object);
}

} // namespace plat::dshow
