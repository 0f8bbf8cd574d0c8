// AsyncReader.cpp - the pull-mode source filter and its output pin.
#include "AsyncReader.h"

#include <cwchar>
#include <new>

namespace VEL {

namespace {

constexpr LONGLONG kUnitsPerByte = 10000000; // byte offsets travel as media times

// The filter's class id, {C553F2C0-1529-11D0-B4D1-00805F6CBBEA}.
constexpr CLSID kAsyncReaderClass = {0xC553F2C0, 0x1529, 0x11D0, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

} // namespace

// --- CAsyncOutputPin -----------------------------------------------------------------------------

CAsyncOutputPin::CAsyncOutputPin(HRESULT* result, CAsyncReader* reader, CAsyncIo* io, CCritSec* lock)
    : CBasePin("Async output pin", reader, lock, result, L"Source Output", PINDIR_OUTPUT), reader_(reader), io_(io)
{
}

// Answering for IAsyncReader also sets queriedForReader_, which is how CompleteConnect later
// learns that the peer is a pull-mode pin.
HRESULT CAsyncOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IAsyncReader) {
        queriedForReader_ = true;
        return GetInterface(static_cast<IAsyncReader*>(this), object);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

// The flag is cleared at the start of each connection attempt, so a query made during an earlier,
// failed attempt cannot let this one complete.
HRESULT CAsyncOutputPin::CheckConnect(IPin* pin)
{
    queriedForReader_ = false;
    return CBasePin::CheckConnect(pin);
}

HRESULT CAsyncOutputPin::BreakConnect()
{
    queriedForReader_ = false;
    return S_OK;
}

HRESULT CAsyncOutputPin::CompleteConnect(IPin*)
{
    // A downstream pin that never asked for IAsyncReader would wait for pushed samples forever.
    return queriedForReader_ ? S_OK : E_FAIL;
}

// The pin offers exactly one type, the reader's own, at position 0; any higher position ends the
// list.
HRESULT CAsyncOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!type)
        return E_POINTER;
    if (!reader_)
        return E_UNEXPECTED;
    *type = *reader_->MediaType();
    return S_OK;
}

// A type is accepted when its major type matches and the reader's subtype is GUID_NULL (any
// subtype), or when its subtype equals the reader's whatever the major type. For example, with the
// reader's subtype GUID_NULL, every type with the same major type is accepted.
HRESULT CAsyncOutputPin::CheckMediaType(const CMediaType* type)
{
    CAutoLock lock(m_pLock);
    const CMediaType* own = reader_->MediaType();
    if ((type->majortype == own->majortype && own->subtype == GUID_NULL) || type->subtype == own->subtype)
        return S_OK;
    return S_FALSE;
}

// The reader connects through the pin's CBasePin::Connect by qualified name, so this override and
// the reader's Connect do not call each other in a loop.
HRESULT CAsyncOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    return reader_->Connect(receivePin, type);
}

// Sample times of 40 000 000 to 80 000 000 give a read of 4 bytes at byte offset 4.
HRESULT CAsyncOutputPin::Range(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer)
{
    REFERENCE_TIME start, stop;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (hr != S_OK)
        return hr;
    *position = start / kUnitsPerByte;
    *length = static_cast<LONG>((stop - start) / kUnitsPerByte);
    LONGLONG available;
    const LONGLONG total = io_->Stream()->Size(&available);
    if (*position + *length > total) {
        // Cut the read back to the (aligned) end of the stream and say so in the sample's time.
        const LONGLONG alignment = io_->Stream()->Alignment();
        // The limit is the total rounded up to the alignment. With a total of 10 and an alignment
        // of 4 the limit is 12. A read of 8 bytes at offset 8 then becomes 4 bytes, and its stop
        // time is set to 120 000 000.
        const LONGLONG limit = (total + alignment - 1) & ~(alignment - 1);
        if (*position + *length > limit) {
            *length = static_cast<LONG>(limit - *position);
            stop = limit * kUnitsPerByte;
            sample->SetTime(&start, &stop);
        }
    }
    return sample->GetPointer(buffer);
}

HRESULT CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    LONGLONG position;
    LONG length;
    BYTE* buffer;
    HRESULT hr = Range(sample, &position, &length, &buffer);
    if (hr != S_OK)
        return hr;
    return io_->Request(position, length, buffer, sample, user);
}

// The actual data length is written even when the read fails. It starts at 0, so a failed read
// leaves the sample empty unless the queue reports some bytes.
HRESULT CAsyncOutputPin::SyncReadAligned(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    LONGLONG position;
    LONG length;
    BYTE* buffer;
    HRESULT hr = Range(sample, &position, &length, &buffer);
    if (hr != S_OK)
        return hr;
    LONG actual = 0;
    hr = io_->SyncReadAligned(position, length, buffer, &actual, sample);
    sample->SetActualDataLength(actual);
    return hr;
}

HRESULT CAsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user)
{
    if (!sample)
        return E_POINTER;
    LPVOID context = nullptr;
    LONG actual = 0;
    const HRESULT hr = io_->WaitForNext(timeout, &context, user, &actual);
    // The sample is handed back whatever the result, so the caller can reclaim it, for example
    // after a flush. Its data length is set only for a read that succeeded.
    if (hr == S_OK && context)
        static_cast<IMediaSample*>(context)->SetActualDataLength(actual);
    *sample = static_cast<IMediaSample*>(context);
    return hr;
}

HRESULT CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    return io_->SyncRead(position, length, buffer);
}

HRESULT CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available)
{
    if (!total)
        return E_POINTER;
    return io_->Length(total, available);
}

HRESULT CAsyncOutputPin::BeginFlush() { return io_->BeginFlush(); }
HRESULT CAsyncOutputPin::EndFlush() { return io_->EndFlush(); }

HRESULT CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                          IMemAllocator** actual)
{
    if (!preferred || !properties || !actual)
        return E_POINTER;
    // A requested alignment of 0, or one that is not a multiple of the stream's alignment, is
    // replaced by the stream's alignment.
    if (properties->cbAlign == 0 || !io_->IsAligned(static_cast<LONGLONG>(properties->cbAlign)))
        properties->cbAlign = static_cast<LONG>(io_->Stream()->Alignment());
    ALLOCATOR_PROPERTIES got{};
    // The caller's allocator is kept only if it accepts the properties and reports a usable
    // alignment. It is handed out with an added reference, since *actual is returned to the caller
    // as an owned pointer.
    if (preferred->SetProperties(properties, &got) == S_OK && io_->IsAligned(static_cast<LONGLONG>(got.cbAlign))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    HRESULT hr = S_OK;
    auto* own = new (std::nothrow) CMemAllocator("async reader allocator", nullptr, &hr);
    if (!own)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete own;
        return hr;
    }
    IMemAllocator* allocator = nullptr;
    if (FAILED(own->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator)))) {
        delete own;
        return E_NOINTERFACE;
    }
    // The reference from QueryInterface is the one handed out, or released when the allocator
    // cannot meet the alignment.
    hr = allocator->SetProperties(properties, &got);
    if (hr == S_OK && io_->IsAligned(static_cast<LONGLONG>(got.cbAlign))) {
        *actual = allocator;
        return S_OK;
    }
    allocator->Release();
    // A failure from SetProperties is returned as is. An accepted but misaligned allocator gives
    // VFW_E_BADALIGN.
    return hr != S_OK ? hr : VFW_E_BADALIGN;
}

// --- CAsyncReader --------------------------------------------------------------------------------

CAsyncReader::CAsyncReader(CAsyncStream* stream)
    : CBaseFilter("Async reader", nullptr, &lock_, kAsyncReaderClass), io_(stream), pin_(nullptr, this, &io_, &lock_)
{
}

CAsyncReader::~CAsyncReader() = default;

// The filter has one pin, at index 0.
CBasePin* CAsyncReader::GetPin(int n) { return n == 0 ? &pin_ : nullptr; }

HRESULT CAsyncReader::FindPin(LPCWSTR id, IPin** pin)
{
    if (!pin)
        return E_POINTER;
    // Only the id "Out" finds the pin, and the caller receives a new reference to it.
    if (id && std::wcscmp(id, L"Out") == 0) {
        *pin = static_cast<IPin*>(&pin_);
        pin_.AddRef();
        return S_OK;
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CAsyncReader::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type)
{
    return pin_.CBasePin::Connect(receivePin, type);
}

} // namespace VEL
