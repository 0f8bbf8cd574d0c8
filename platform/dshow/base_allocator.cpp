// base_allocator.cpp - CMediaSample, CBaseAllocator and CMemAllocator.
//
// Threads: GetBuffer runs on the delivering thread, the last Release of a sample on whichever
// thread lets go of it (often the receiving filter's), Commit/Decommit on the graph's thread as
// pins become active and inactive. m_mutex guards the pool.
#include "dshow_base/allocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

// --- CMediaSample ---------------------------------------------------------------------------------

CMediaSample::CMediaSample(const char*, CBaseAllocator* allocator, HRESULT* result, BYTE* buffer, LONG length)
    : m_pBuffer(buffer), m_cbBuffer(length), m_pAllocator(allocator)
{
    // Only a negative length is reported, as E_INVALIDARG; otherwise *result is left as the caller
    // set it, so callers start it at S_OK.
    if (result && length < 0)
        *result = E_INVALIDARG;
}

// Frees any media type attached through SetMediaType; DeleteMediaType ignores a null pointer.
CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IMediaSample || iid == IID_IUnknown)
        return GetInterface(this, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

// When the count reaches zero, a sample owned by an allocator is not destroyed. It goes back to
// the allocator's free list through ReleaseBuffer. Only a sample with no allocator deletes itself.
// The count is held in a local first, because the pool may free this object during the hand-back.
ULONG CMediaSample::Release()
{
    const LONG count = --m_cRef;
    if (count == 0) {
        if (m_pAllocator)
            m_pAllocator->ReleaseBuffer(this); // back to the pool, which keeps the object
        else
            delete this;
    }
    // A count that has gone below zero is reported as 0 instead of wrapping to a huge ULONG.
    return static_cast<ULONG>(count < 0 ? 0 : count);
}

HRESULT CMediaSample::GetPointer(BYTE** buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (!start || !end)
        return E_POINTER;
    if (!(m_dwFlags & kTimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    if (m_dwFlags & kStopValid) {
        *end = m_End;
        return S_OK;
    }
    *end = m_Start + 1; // only a start time was set
    return VFW_S_NO_STOP_TIME;
}

// A null start clears both times, and a null start with a non-null end is rejected. A null end
// keeps the start but clears the stop flag, so GetTime falls back to start + 1.
HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (!start) {
        if (end)
            return E_POINTER;
        m_dwFlags &= ~(kTimeValid | kStopValid);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= kTimeValid;
    if (end) {
        m_End = *end;
        m_dwFlags |= kStopValid;
    } else {
        m_dwFlags &= ~kStopValid;
    }
    return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & kSyncPoint) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL sync)
{
    m_dwFlags = sync ? (m_dwFlags | kSyncPoint) : (m_dwFlags & ~kSyncPoint);
    return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & kPreroll) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL preroll)
{
    m_dwFlags = preroll ? (m_dwFlags | kPreroll) : (m_dwFlags & ~kPreroll);
    return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(LONG length)
{
    // The length must lie in 0..m_cbBuffer; e.g. a 4096-byte buffer accepts 4096 but not 4097.
    if (length < 0 || length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (!type)
        return E_POINTER;
    *type = nullptr;
    // A copy is returned only when the type-changed flag is set and a type is stored. The caller
    // owns the copy and frees it with DeleteMediaType.
    if (!(m_dwFlags & kTypeChanged) || !m_pMediaType)
        return S_FALSE;
    *type = CreateMediaType(m_pMediaType);
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    // The old type is dropped first. A null type, or a failed copy, therefore leaves no type and a
    // cleared flag, so GetMediaType never returns a stale type.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (!type) {
        m_dwFlags &= ~kTypeChanged;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(type);
    if (!m_pMediaType) {
        m_dwFlags &= ~kTypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= kTypeChanged;
    return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & kDiscontinuity) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    m_dwFlags = discontinuity ? (m_dwFlags | kDiscontinuity) : (m_dwFlags & ~kDiscontinuity);
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (!start || !end)
        return E_POINTER;
    if (!(m_dwFlags & kMediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* start, LONGLONG* end)
{
    // A null start clears the media times; a start without an end is rejected, because both are
    // stored together.
    if (!start) {
        m_dwFlags &= ~kMediaTimeValid;
        return S_OK;
    }
    if (!end)
        return E_POINTER;
    m_MediaStart = *start;
    m_MediaEnd = *end;
    m_dwFlags |= kMediaTimeValid;
    return S_OK;
}

HRESULT CMediaSample::SetPointer(BYTE* buffer, LONG length)
{
    if (length < 0)
        return VFW_E_BUFFER_OVERFLOW;
    // Capacity and actual length both become length, so the whole new buffer counts as data until
    // SetActualDataLength narrows it.
    m_pBuffer = buffer;
    m_cbBuffer = length;
    m_lActual = length;
    return S_OK;
}

// GetBuffer calls this on every sample before handing it out. It clears every flag (times, sync
// point, preroll, discontinuity, type change), restores the actual length to full capacity and
// drops any attached type.
void CMediaSample::ResetProperties()
{
    m_dwFlags = 0;
    m_lActual = m_cbBuffer;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
}

// --- CBaseAllocator -------------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(const char* name, IUnknown* outer, HRESULT* result) : CUnknown(name, outer, result) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

// Properties can change only while decommitted and with every sample back. The alignment must be a
// positive power of two: x & (x - 1) is zero only then, e.g. 16 & 15 = 0 passes, 24 & 23 = 16
// fails. Values are stored unchanged and echoed as actual. m_bChanged makes the next Alloc rebuild
// the pool.
HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lOutstanding > 0 || m_bDecommitInProgress)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)))
        return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    m_lCount = request->cBuffers;
    m_lSize = request->cbBuffer;
    m_lAlignment = request->cbAlign;
    m_lPrefix = request->cbPrefix;
    m_bChanged = true;
    *actual = *request;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties)
{
    if (!properties)
        return E_POINTER;
    std::lock_guard<std::mutex> hold(m_mutex);
    *properties = {m_lCount, m_lSize, m_lAlignment, m_lPrefix};
    return S_OK;
}

// Committing twice is harmless. A count and a size must have been set by SetProperties first.
HRESULT CBaseAllocator::Commit()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_bCommitted)
        return S_OK;
    if (m_lCount <= 0 || m_lSize <= 0)
        return VFW_E_SIZENOTSET;
    if (m_bDecommitInProgress) {
        // The samples never all came back: take the pool up again as it is.
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        return S_OK;
    }
    // Alloc either builds the pool or keeps the existing one when the properties have not changed.
    const HRESULT hr = Alloc();
    if (FAILED(hr))
        return hr;
    m_bCommitted = true;
    return S_OK;
}

// GetBuffer is refused at once. The memory is freed now only when no sample is outstanding;
// otherwise the ReleaseBuffer that returns the last sample frees it.
HRESULT CBaseAllocator::Decommit()
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        if (!m_bCommitted)
            return S_OK;
        m_bCommitted = false;
        if (m_lOutstanding == 0)
            Free();
        else
            m_bDecommitInProgress = true;
    }
    // Every blocked GetBuffer wakes, sees the allocator decommitted and returns
    // VFW_E_NOT_COMMITTED. The notify happens after the lock is dropped, so the waiters can take
    // it.
    m_freed.notify_all();
    return S_OK;
}

// Without AM_GBF_NOWAIT this blocks on m_freed until a sample is free or the allocator is
// decommitted. The commit state is rechecked after every wakeup. Samples are taken from the back
// of m_free, so the most recently returned one is reused first.
HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    CMediaSample* taken = nullptr;
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;) {
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (!m_free.empty())
                break;
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            m_freed.wait(hold);
        }
        taken = m_free.back();
        m_free.pop_back();
        ++m_lOutstanding;
    }
    // The sample keeps its pool alive until it comes back.
    AddRef();
    // The properties are reset and the count is set to exactly 1, so the caller's single Release
    // hands the sample back through ReleaseBuffer.
    taken->ResetProperties();
    taken->m_cRef = 1;
    // A time is stamped only when a start is given; a null end then makes it a start-only time.
    if (start)
        taken->SetTime(start, end);
    *sample = taken;
    return S_OK;
}

// Reached from a sample's final Release. The sample rejoins the free list, and if a Decommit was
// waiting on this last outstanding sample, the pool is freed here under the same lock.
HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample)
{
    if (!sample)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_free.push_back(static_cast<CMediaSample*>(sample));
        --m_lOutstanding;
        if (m_bDecommitInProgress && m_lOutstanding == 0) {
            m_bDecommitInProgress = false;
            Free();
        }
    }
    // One sample came back, so one waiter is woken.
    m_freed.notify_one();
    Release(); // the reference GetBuffer took; may destroy the pool
    return S_OK;
}

LONG CBaseAllocator::OutstandingSamples()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lOutstanding;
}

LONG CBaseAllocator::SamplesCreated()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lCreated;
}

// --- CMemAllocator --------------------------------------------------------------------------------

CMemAllocator::CMemAllocator(const char* name, IUnknown* outer, HRESULT* result) : CBaseAllocator(name, outer, result) {}

// The pool is freed regardless of outstanding samples. Called from this destructor, Free is
// CMemAllocator's own.
CMemAllocator::~CMemAllocator()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_bCommitted = false;
    Free();
}

// The buffer size is rounded up so that prefix plus buffer is a whole number of alignment units.
// E.g. cbBuffer 1000, prefix 0, align 64: 1000 % 64 = 40, so size becomes 1024. With prefix 8 and
// align 16, 1008 % 16 = 0 and 1000 stays.
HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual)
{
    if (!request || !actual)
        return E_POINTER;
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)))
        return VFW_E_BADALIGN;
    if (request->cbBuffer < 0 || request->cbPrefix < 0 || request->cBuffers < 0)
        return E_INVALIDARG;
    // Each buffer with its prefix is a whole number of alignment units.
    ALLOCATOR_PROPERTIES adjusted = *request;
    // The sum is taken in 64 bits so large LONG inputs cannot overflow. A result past the LONG
    // range is refused as E_OUTOFMEMORY.
    int64_t size = int64_t(request->cbBuffer) + request->cbPrefix;
    const int64_t remainder = size % request->cbAlign;
    if (remainder)
        size += request->cbAlign - remainder;
    if (size - request->cbPrefix > INT32_MAX)
        return E_OUTOFMEMORY;
    adjusted.cbBuffer = static_cast<LONG>(size - request->cbPrefix);
    return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc()
{
    // An existing pool is kept when the properties are unchanged. Otherwise one contiguous block
    // of count × (prefix + size) bytes is built, capped at 1 << 30 bytes.
    if (!m_all.empty() && !m_bChanged)
        return S_OK;
    Free();
    const int64_t stride = int64_t(m_lSize) + m_lPrefix;
    const int64_t total = stride * m_lCount;
    if (total <= 0 || total > (int64_t(1) << 30))
        return E_OUTOFMEMORY;
    // The alignment is at least 16, and the byte count is rounded up to a multiple of it, e.g.
    // total 1000 with alignment 16 gives (1000 + 15) / 16 × 16 = 1008.
    const size_t alignment = m_lAlignment < 16 ? 16 : static_cast<size_t>(m_lAlignment);
    const size_t bytes = (static_cast<size_t>(total) + alignment - 1) / alignment * alignment;
    m_pMemory = static_cast<BYTE*>(std::aligned_alloc(alignment, bytes));
    if (!m_pMemory)
        return E_OUTOFMEMORY;
    m_all.reserve(m_lCount);
    m_free.reserve(m_lCount);
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hr = S_OK;
        // Sample i starts prefix bytes into its stride, at i × stride + prefix. E.g. prefix 8 and
        // size 1000 give stride 1008, and sample 2 begins at 2024.
        auto* sample = new (std::nothrow) CMediaSample("pool sample", this, &hr, m_pMemory + i * stride + m_lPrefix, m_lSize);
        if (!sample) {
            // Free drops the samples built so far and the block, so a failed Alloc leaves no
            // partial pool.
            Free();
            return E_OUTOFMEMORY;
        }
        m_all.push_back(sample);
        m_free.push_back(sample);
        ++m_lCreated;
    }
    // Clearing m_bChanged lets a later Commit reuse this pool.
    m_bChanged = false;
    return S_OK;
}

// Every sample object and the single backing block are destroyed, and both lists are emptied.
// m_lCreated keeps counting across pools.
void CMemAllocator::Free()
{
    for (CMediaSample* sample : m_all)
        delete sample;
    m_all.clear();
    m_free.clear();
    std::free(m_pMemory);
    m_pMemory = nullptr;
}
