// render_dsound.cpp - the sound renderer (CLSID_DSoundRender): the PCM input and the pins of the
// renderers declared in render_dsound.h.
#include "render_dsound.h"

#include "filter_table.h"

#include <new>

namespace plat::dshow {

// Accepts only PCM audio whose format block holds at least the 16 bytes before cbSize, and copies
// no more than a WAVEFORMATEX, so a 16-byte block leaves cbSize at zero. The sample rate must fit
// the buffer's frequency range, and the block size must match the rest: stereo 16-bit needs
// nBlockAlign 2 × 16 / 8 = 4.
HRESULT SoundRenderer::CheckInputType(const CMediaType* type)
{
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->subtype == MEDIASUBTYPE_PCM) ||
        !(type->formattype == FORMAT_WaveFormatEx) || type->cbFormat < 16 || !type->pbFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX f{};
    std::memcpy(&f, type->pbFormat, std::min<ULONG>(type->cbFormat, sizeof(f)));
    const bool ok = f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
                    (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) && f.nSamplesPerSec >= DSBFREQUENCY_MIN &&
                    f.nSamplesPerSec <= DSBFREQUENCY_MAX && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Runs only on a type CheckInputType accepted. nAvgBytesPerSec is recomputed because the ring size
// and the clock derive from it: 44100 Hz × 4 gives 176400 bytes per second and a ring of 352800
// bytes.
HRESULT SoundRenderer::ConnectInput(const CMediaType& type)
{
    WAVEFORMATEX f{};
    std::memcpy(&f, type.pbFormat, std::min<ULONG>(type.cbFormat, sizeof(f)));
    f.cbSize = 0;
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return CreateBuffer(f);
}

// Only the rate matters here; it sets the buffer's frequency and the lead.
HRESULT SoundRenderer::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double rate) { return SetSegmentRate(rate); }

// Reading the time also follows the play cursor, so the clock stands still while nothing plays.
REFERENCE_TIME SoundClock::Now() { return m_renderer->PlayedTime(); }

SoundInputPin::SoundInputPin(SoundRenderer* renderer, CCritSec* lock, HRESULT* result)
    : CBaseInputPin("sound input", renderer, lock, result, L"Audio Input pin (rendered)"), m_renderer(renderer)
{
}

HRESULT SoundInputPin::CheckMediaType(const CMediaType* type) { return m_renderer->CheckInputType(type); }

HRESULT SoundInputPin::SetMediaType(const CMediaType* type) { return CBaseInputPin::SetMediaType(type); }

// The ring is made before the base finishes, so a missing sound device refuses the connection.
HRESULT SoundInputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = m_renderer->ConnectInput(m_mt);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT SoundInputPin::BreakConnect()
{
    m_renderer->DisconnectInput();
    return CBaseInputPin::BreakConnect();
}

// Only a sample the base accepts reaches the renderer, where it may wait for room in the ring.
HRESULT SoundInputPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CBaseInputPin::Receive(sample);
    return hr == S_OK ? m_renderer->Receive(sample) : hr;
}

HRESULT SoundInputPin::EndOfStream()
{
    // Rejects the end of the stream while stopped or flushing.
    const HRESULT hr = CheckStreaming();
    return hr == S_OK ? m_renderer->EndOfStream() : hr;
}

HRESULT SoundInputPin::BeginFlush()
{
    // The base starts refusing samples before the ring is emptied and any waiting writer is woken.
    CBaseInputPin::BeginFlush();
    return m_renderer->BeginFlush();
}

HRESULT SoundInputPin::EndFlush()
{
    // The renderer clears its flushing flag before the base accepts samples, so the new segment's
    // first sample is not dropped.
    m_renderer->EndFlush();
    return CBaseInputPin::EndFlush();
}

HRESULT SoundInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The base records the segment before the renderer applies its rate.
    CBasePin::NewSegment(start, stop, rate);
    return m_renderer->NewSegment(start, stop, rate);
}

HRESULT CreateSoundRenderer(IUnknown* outer, REFIID iid, void** object)
{
    return HandOut(new (std::nothrow) SoundRenderer("sound renderer", outer, CLSID_DSoundRender), iid, object);
}

} // namespace plat::dshow
