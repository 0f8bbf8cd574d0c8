// base_transform.cpp - CTransformFilter and its pins.
#include "dshow_base/transform.h"

#include <cwchar>
#include <new>

namespace {
// Copies text and its terminator into a CoTaskMemAlloc buffer, which the caller frees with
// CoTaskMemFree.
HRESULT CopyId(LPCWSTR text, LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((std::wcslen(text) + 1) * sizeof(WCHAR)));
    if (!*id)
        return E_OUTOFMEMORY;
    std::wcscpy(*id, text);
    return S_OK;
}
} // namespace

// --- input pin ------------------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR name)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, result, name), m_pTransformFilter(filter)
{
}

HRESULT CTransformInputPin::CheckConnect(IPin* pin)
{
    // The filter's hook can refuse the peer before the base pin's checks run.
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type)
{
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    // Only exactly S_OK accepts the type; S_FALSE from CheckInputType is returned as a refusal.
    if (hr != S_OK)
        return hr;
    // With the output already connected the new input must still make its type.
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (output && output->IsConnected())
        hr = m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
    return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type)
{
    // Unlike the check path, the base pin records the type first and the filter is told afterward.
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::Receive(IMediaSample* sample)
{
    // m_csReceive is held for the whole sample, so Stop can wait on this lock for an in-flight
    // transform before decommitting the output.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr == S_OK)
        hr = m_pTransformFilter->Receive(sample);
    return hr;
}

HRESULT CTransformInputPin::EndOfStream()
{
    // The same lock keeps end-of-stream from overtaking a sample still being transformed.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    const HRESULT hr = CheckStreaming();
    return hr == S_OK ? m_pTransformFilter->EndOfStream() : hr;
}

HRESULT CTransformInputPin::BeginFlush()
{
    // The flush takes m_csFilter, not m_csReceive, so it can run while Receive is blocked. It is
    // refused unless both pins are connected.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    const HRESULT hr = CBaseInputPin::BeginFlush();
    return FAILED(hr) ? hr : m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush()
{
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The downstream EndFlush goes out before the input pin leaves flushing, so new samples arrive
    // only after downstream is ready.
    const HRESULT hr = m_pTransformFilter->EndFlush();
    return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // The base pin stores the segment before it is passed downstream.
    CBasePin::NewSegment(start, stop, rate);
    return m_pTransformFilter->NewSegment(start, stop, rate);
}

HRESULT CTransformInputPin::QueryId(LPWSTR* id) { return CopyId(L"In", id); }

// --- output pin -----------------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR name)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, result, name), m_pTransformFilter(filter)
{
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin)
{
    // The output cannot connect until the input is connected, because output types are worked out
    // from the input type.
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect()
{
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type)
{
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input->IsConnected())
        return E_INVALIDARG;
    // An output type is valid only as a transform of the current input type, and with no input it
    // is rejected with E_INVALIDARG.
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type)
{
    const HRESULT hr = CBaseOutputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (!m_pTransformFilter->m_pInput->IsConnected())
        return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
    return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties)
{
    // Buffer negotiation is left entirely to the filter.
    return m_pTransformFilter->DecideBufferSize(allocator, properties);
}

HRESULT CTransformOutputPin::QueryId(LPWSTR* id) { return CopyId(L"Out", id); }

// --- filter ---------------------------------------------------------------------------------------

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid)
{
}

CTransformFilter::~CTransformFilter()
{
    // The filter owns both pins.
    delete m_pInput;
    delete m_pOutput;
}

int CTransformFilter::GetPinCount() { return 2; }

CBasePin* CTransformFilter::GetPin(int n)
{
    // Both pins are created together and share one result, so failure of either discards both and
    // the next call retries.
    if (!m_pInput) {
        HRESULT hr = S_OK;
        m_pInput = new (std::nothrow) CTransformInputPin("transform input", this, &hr, L"XForm In");
        m_pOutput = new (std::nothrow) CTransformOutputPin("transform output", this, &hr, L"XForm Out");
        if (!m_pInput || !m_pOutput || FAILED(hr)) {
            delete m_pInput;
            delete m_pOutput;
            m_pInput = nullptr;
            m_pOutput = nullptr;
            return nullptr;
        }
    }
    // Any index other than 0 or 1 yields null.
    return n == 0 ? static_cast<CBasePin*>(m_pInput) : n == 1 ? static_cast<CBasePin*>(m_pOutput) : nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR id, IPin** pin)
{
    if (!pin || !id)
        return E_POINTER;
    *pin = nullptr;
    // The identifiers "In" and "Out" differ from the pin names "XForm In" and "XForm Out".
    CBasePin* found = std::wcscmp(id, L"In") == 0 ? GetPin(0) : std::wcscmp(id, L"Out") == 0 ? GetPin(1) : nullptr;
    if (!found)
        return VFW_E_NOT_FOUND;
    found->AddRef();
    *pin = found;
    return S_OK;
}

HRESULT CTransformFilter::Stop()
{
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // With either side unconnected no streaming was started, so the state is set directly and
    // StopStreaming is skipped.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Decommitting first releases a Receive that waits for an output buffer.
    m_pInput->Inactive();
    // Taking m_csReceive after the input goes inactive waits for any running Receive to finish
    // before the output is decommitted.
    CAutoLock receive(&m_csReceive);
    m_pOutput->Inactive();
    const HRESULT hr = StopStreaming();
    // If StopStreaming fails the state is left unchanged and the error returned.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

HRESULT CTransformFilter::Pause()
{
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused)
        return S_OK;
    if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will ever arrive: say so downstream at once.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
        return S_OK;
    }
    if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
        return S_OK;
    }
    // StartStreaming runs only when leaving Stopped, under m_csReceive so it cannot overlap a
    // Receive.
    if (m_State == State_Stopped) {
        CAutoLock receive(&m_csReceive);
        hr = StartStreaming();
    }
    if (SUCCEEDED(hr))
        hr = CBaseFilter::Pause();
    // A new pause starts without a pending skipped-frame mark.
    m_bSampleSkipped = false;
    return hr;
}

// The default refuses every sample; a derived filter must supply the transform.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* in, IMediaSample** out)
{
    *out = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(in->GetTime(&start, &stop));
    // The input times are passed as hints to the output allocator, and AM_GBF_PREVFRAMESKIPPED
    // tells it the previous frame was dropped.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(out, timed ? &start : nullptr, timed ? &stop : nullptr,
                                              m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0);
    if (FAILED(hr))
        return hr;
    IMediaSample* made = *out;
    if (timed)
        made->SetTime(&start, &stop);
    made->SetSyncPoint(in->IsSyncPoint() == S_OK);
    // A skipped previous frame marks this output as a discontinuity even if the input is not one.
    made->SetDiscontinuity(m_bSampleSkipped || in->IsDiscontinuity() == S_OK);
    made->SetPreroll(in->IsPreroll() == S_OK);
    LONGLONG mediaStart = 0, mediaEnd = 0;
    if (in->GetMediaTime(&mediaStart, &mediaEnd) == S_OK)
        made->SetMediaTime(&mediaStart, &mediaEnd);
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample)
{
    if (!m_pOutput->IsConnected())
        return S_OK; // nowhere to send it; not an error
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr))
        return hr == VFW_E_NOT_COMMITTED ? S_FALSE : hr;
    hr = Transform(sample, out);
    // Any other result from Transform is passed back after the buffer is released.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = false;
    } else if (hr == S_FALSE) {
        // Dropped by the transform: the next one marks the gap.
        m_bSampleSkipped = true;
        hr = S_OK;
    }
    // This releases the delivery buffer's reference on every path once InitializeOutputSample
    // succeeded.
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream()
{
    // The flag is set even when the output is unconnected and end-of-stream goes nowhere.
    m_bEOSDelivered = true;
    return m_pOutput->IsConnected() ? m_pOutput->DeliverEndOfStream() : S_OK;
}

// Flush calls go downstream without a connection check; the input pin has already checked both
// connections.
HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }
HRESULT CTransformFilter::EndFlush() { return m_pOutput->DeliverEndFlush(); }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // Without an output connection the segment is dropped and S_OK returned.
    return m_pOutput->IsConnected() ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}
