// base_pin.cpp - CBasePin, CBaseOutputPin, CBaseInputPin and the enumerators.
#include "dshow_base/pin.h"

#include <cwchar>
#include <new>

// --- CBasePin -------------------------------------------------------------------------------------

CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName,
                   PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr, result), m_dir(direction), m_pLock(lock), m_pFilter(filter)
{
    // Names longer than MAX_PIN_NAME - 1 characters are truncated, and the stored name is always
    // terminated.
    if (pinName) {
        std::wcsncpy(m_name, pinName, MAX_PIN_NAME - 1);
        m_name[MAX_PIN_NAME - 1] = 0;
    }
}

CBasePin::~CBasePin()
{
    // Releases the peer reference held while connected.
    if (m_Connected)
        m_Connected->Release();
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// A pin lives as long as its filter.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
// Counts returned here are the filter's, not the pin's.
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    // A type can only be changed while the filter is stopped.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    // No type given: any type the two pins agree on.
    CMediaType wanted(&GUID_NULL);
    if (type)
        wanted = *type;
    const HRESULT hr = AgreeMediaType(receivePin, &wanted);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* type)
{
    // A fully specified type gets one attempt. A partial one is a filter over types enumerated
    // first from the receiver, then from this pin. The result is the last error other than
    // VFW_E_NO_ACCEPTABLE_TYPES, or that code when nothing more specific came up.
    if (type && !type->IsPartiallySpecified())
        return AttemptConnection(receivePin, type);
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    // The receiver's preferences first, then ours.
    for (int pass = 0; pass < 2; ++pass) {
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = pass == 0 ? receivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
        if (SUCCEEDED(hr) && types) {
            hr = TryMediaTypes(receivePin, type, types);
            types->Release();
            if (SUCCEEDED(hr))
                return S_OK;
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
                failure = hr;
        }
    }
    return failure;
}

// Enumeration restarts from the beginning. Each candidate is copied and freed at once. Plain
// rejections (E_FAIL, VFW_E_TYPE_NOT_ACCEPTED, E_INVALIDARG) do not replace a more specific error
// kept from an earlier candidate.
HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types)
{
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    types->Reset();
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate)
            break;
        CMediaType type(*candidate);
        DeleteMediaType(candidate);
        if (partial && !type.MatchesPartial(partial))
            continue;
        const HRESULT hr = AttemptConnection(receivePin, &type);
        if (SUCCEEDED(hr))
            return S_OK;
        if (hr != E_FAIL && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != E_INVALIDARG)
            failure = hr;
    }
    return failure;
}

// The steps run in order: the direction and transport check, then CheckMediaType, which must
// return exactly S_OK. The peer and type are stored before ReceiveConnection, so this pin is
// already connected when the peer answers. CompleteConnect follows; if it fails, the peer is
// disconnected again.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr == S_OK) {
        m_Connected = receivePin;
        m_Connected->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), type);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr))
                    return hr;
                receivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Every failed path drops the peer reference and runs BreakConnect, so interfaces taken in
    // CheckConnect are released.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

// This is the receiving side of AttemptConnection. The offered type is copied once and checked,
// and the same codes are normalized. On failure the peer is dropped so another type can be tried.
HRESULT CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type)
{
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType offered(*type);
    hr = CheckMediaType(&offered);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = connector;
    m_Connected->AddRef();
    hr = SetMediaType(&offered);
    if (SUCCEEDED(hr))
        hr = CompleteConnect(connector);
    if (FAILED(hr)) {
        m_Connected->Release();
        m_Connected = nullptr;
        BreakConnect();
        return hr;
    }
    return S_OK;
}

HRESULT CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal()
{
    // S_FALSE means there was nothing to disconnect. If BreakConnect fails, the peer is kept.
    if (!m_Connected)
        return S_FALSE;
    const HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pin)
{
    if (!pin)
        return E_POINTER;
    *pin = m_Connected;
    // When not connected, *pin is still written, as null.
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // When not connected, the caller gets a zeroed record. Otherwise it gets its own format block
    // to free.
    if (!m_Connected) {
        *type = AM_MEDIA_TYPE{};
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = m_pFilter;
    // The filter reference is the caller's to release.
    m_pFilter->AddRef();
    std::wcsncpy(info->achName, m_name, MAX_PIN_NAME - 1);
    info->achName[MAX_PIN_NAME - 1] = 0;
    info->dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* direction)
{
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    // The buffer comes from CoTaskMemAlloc and is the caller's to free, sized for the name plus
    // terminator.
    const size_t bytes = (std::wcslen(m_name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    std::wcscpy(*id, m_name);
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* type)
{
    if (!type)
        return E_POINTER;
    const CMediaType offered(*type);
    // Any result other than exactly S_OK, including other success codes, is reported as S_FALSE.
    return CheckMediaType(&offered) == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    *types = new (std::nothrow) CEnumMediaTypes(this);
    return *types ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT CBasePin::EndOfStream() { return S_OK; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type)
{
    m_mt = *type;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pin)
{
    PIN_DIRECTION other;
    // Only the direction is checked: two inputs or two outputs are refused.
    pin->QueryDirection(&other);
    return other == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::GetMediaType(int position, CMediaType*)
{
    // With no types offered, position 0 is already past the end, so enumerators stop at once.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// --- CBaseOutputPin -------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
    if (m_pInputPin)
        m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    // The peer must take samples through IMemInputPin. That reference is used for delivery and
    // allocator negotiation and is released in BreakConnect.
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        // Decommit runs before Release, so delivery threads blocked in GetBuffer wake and return.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

// Runs once the peer has accepted the type; the chosen allocator lands in m_pAllocator.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// The input pin's allocator is tried first. A failure in GetAllocator, DecideBufferSize or
// NotifyAllocator falls back to a new CMemAllocator. If that fails too, the last error is returned
// with *allocator null.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator)
{
    if (!pin)
        return VFW_E_NO_TRANSPORT;
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES wanted{};
    pin->GetAllocatorRequirements(&wanted);
    // An alignment of 0 would be refused by SetProperties as VFW_E_BADALIGN, so it becomes 1.
    if (wanted.cbAlign == 0)
        wanted.cbAlign = 1;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &wanted);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // The input pin has none to offer (or refused its own): ours.
    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &wanted);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** allocator)
{
    HRESULT hr = S_OK;
    // The caller receives the reference from NonDelegatingQueryInterface. There is no outer
    // object, so the allocator is its own owner.
    auto* made = new (std::nothrow) CMemAllocator("output allocator", nullptr, &hr);
    if (!made)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete made;
        return hr;
    }
    return made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags)
{
    // Fails until CompleteConnect has chosen an allocator. Otherwise it may block, as GetBuffer
    // does without AM_GBF_NOWAIT.
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* sample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    // These Deliver calls read the peer without the pin lock and forward straight to it.
    IPin* peer = m_Connected;
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    IPin* peer = m_Connected;
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    IPin* peer = m_Connected;
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    IPin* peer = m_Connected;
    return peer ? peer->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// The allocator is committed when the filter leaves stopped, so buffers exist before streaming;
// Inactive decommits it.
HRESULT CBaseOutputPin::Active() { return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR; }
HRESULT CBaseOutputPin::Inactive() { return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR; }
// An output pin receives no stream notifications from upstream.
HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// --- CBaseInputPin --------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

// One CMemAllocator is created lazily and shared with every caller, each getting its own
// reference.
HRESULT CBaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* made = new (std::nothrow) CMemAllocator("input allocator", nullptr, &hr);
        if (!made)
            return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete made;
            return hr;
        }
        made->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The new allocator is AddRef'd before the old one is released, so notifying the same one
    // twice keeps it alive.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly != FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// The checks run in order: unconnected, stopped, flushing (S_FALSE, so the sample is dropped) and
// runtime error.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    // Only the streaming state is checked; derived pins do the actual processing.
    return CheckStreaming();
}

// Stops at the first sample not returning S_OK. E.g. three samples where the second gives S_FALSE
// yield processed 1 and S_FALSE. A count of 0 or less gives S_OK with 0.
HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() { return S_OK; }

HRESULT CBaseInputPin::BeginFlush()
{
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush()
{
    m_bFlushing = false;
    // Ending a flush also clears a runtime error, so streaming can resume.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = false;
    m_bFlushing = false;
    // The allocator is decommitted, which releases GetBuffer waiters.
    return m_pAllocator ? m_pAllocator->Decommit() : S_OK;
}

// --- CEnumPins ------------------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* filter, CEnumPins* copyFrom) : m_pFilter(filter)
{
    // Holding the filter also keeps its pins alive for the enumerator's life.
    m_pFilter->AddRef();
    m_Position = copyFrom ? copyFrom->m_Position : 0;
    // A clone copies position and version; a fresh enumerator snapshots the current pin version.
    m_Version = copyFrom ? copyFrom->m_Version : filter->GetPinVersion();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT CEnumPins::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IEnumPins || iid == IID_IUnknown)
        return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumPins::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CEnumPins::Release()
{
    const LONG count = --m_cRef;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched)
{
    if (!pins)
        return E_POINTER;
    // A null fetched is allowed only for a count of 1 or less.
    if (fetched)
        *fetched = 0;
    else if (count > 1)
        return E_INVALIDARG;
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    const int total = m_pFilter->GetPinCount();
    while (got < count && m_Position < total) {
        // A null pin is skipped, but the position still advances past it.
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            continue;
        pins[got] = pin;
        pin->AddRef();
        ++got;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG count)
{
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    const int total = m_pFilter->GetPinCount();
    // The sum is taken in 64 bits and clamped to the pin count, e.g. position 2 of 3 with Skip 5
    // ends at 3 and returns S_FALSE.
    const int64_t target = int64_t(m_Position) + count;
    m_Position = target > total ? total : static_cast<int>(target);
    return target > total ? S_FALSE : S_OK;
}

HRESULT CEnumPins::Reset()
{
    // Reset adopts the current pin version, clearing an out-of-sync state.
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}

// --- CEnumMediaTypes ------------------------------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* copyFrom) : m_pPin(pin)
{
    // The pin's AddRef is the filter's, so the filter stays alive while enumerating.
    m_pPin->AddRef();
    m_Position = copyFrom ? copyFrom->m_Position : 0;
    m_Version = copyFrom ? copyFrom->m_Version : pin->GetMediaTypeVersion();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT CEnumMediaTypes::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IEnumMediaTypes || iid == IID_IUnknown)
        return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumMediaTypes::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CEnumMediaTypes::Release()
{
    const LONG count = --m_cRef;
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

// GetMediaType is asked position by position until it returns anything but S_OK. Each type is a
// CreateMediaType copy for the caller to free with DeleteMediaType. The position advances before
// the copy, so a failed copy still moves past that type.
HRESULT CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched)
{
    if (!types)
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    else if (count > 1)
        return E_INVALIDARG;
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            break;
        ++m_Position;
        types[got] = CreateMediaType(&type);
        if (!types[got])
            break;
        ++got;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG count)
{
    // Types are walked one at a time. S_FALSE is returned when the list ends before count is used
    // up.
    while (count > 0) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            return S_FALSE;
        ++m_Position;
        --count;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset()
{
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** copy)
{
    if (!copy)
        return E_POINTER;
    *copy = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}
