// allocator.h - media samples and the allocator pool that hands them out.
//
// A committed CMemAllocator owns cBuffers samples over one block of memory; GetBuffer takes a
// free one (waiting unless AM_GBF_NOWAIT), the last Release of a sample puts it back. Nothing is
// allocated per sample in steady state. Each sample handed out holds a reference on its
// allocator, so the pool outlives the samples in flight. Decommit fails waiting GetBuffer calls
// with VFW_E_NOT_COMMITTED; the memory goes once every sample has come back.
#pragma once

#include "media_type.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class CBaseAllocator;

class DSHOW_CLASS CMediaSample : public IMediaSample {
public:
    CMediaSample(const char* name, CBaseAllocator* allocator, HRESULT* result, BYTE* buffer = nullptr, LONG length = 0);
    virtual ~CMediaSample();

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetPointer(BYTE** buffer) override;
    LONG GetSize() override;
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT IsSyncPoint() override;
    HRESULT SetSyncPoint(BOOL sync) override;
    HRESULT IsPreroll() override;
    HRESULT SetPreroll(BOOL preroll) override;
    LONG GetActualDataLength() override;
    HRESULT SetActualDataLength(LONG length) override;
    HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
    HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT IsDiscontinuity() override;
    HRESULT SetDiscontinuity(BOOL discontinuity) override;
    HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // Points the sample at `buffer` (owned elsewhere).
    HRESULT SetPointer(BYTE* buffer, LONG length);
    // Clears times, flags and the attached type for the next user (the allocator calls it).
    void ResetProperties();

protected:
    friend class CBaseAllocator;
    enum : DWORD { kSyncPoint = 1, kPreroll = 2, kDiscontinuity = 4, kTimeValid = 8, kStopValid = 16, kMediaTimeValid = 32, kTypeChanged = 64 };
    DWORD m_dwFlags = 0;
    BYTE* m_pBuffer;
    LONG m_lActual = 0;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;
    std::atomic<LONG> m_cRef{0};
};

class DSHOW_CLASS CBaseAllocator : public CUnknown, public IMemAllocator {
public:
    CBaseAllocator(const char* name, IUnknown* outer, HRESULT* result);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* properties) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    // Samples of this pool that are out with a user (tests prove the pool is reused).
    LONG OutstandingSamples();
    // Samples ever created by this pool.
    LONG SamplesCreated();

protected:
    // Creates the samples and their memory for the properties set (under the lock).
    virtual HRESULT Alloc() = 0;
    // Frees them; called once every sample is back after Decommit (under the lock).
    virtual void Free() = 0;

    std::mutex m_mutex;                  // guards everything below
    std::condition_variable m_freed;     // a sample came back or the pool was decommitted
    std::vector<CMediaSample*> m_free;   // samples ready to hand out
    std::vector<CMediaSample*> m_all;    // every sample of the pool
    LONG m_lCount = 0, m_lSize = 0, m_lAlignment = 0, m_lPrefix = 0;
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;
    bool m_bChanged = false; // properties changed since the last Alloc
    LONG m_lOutstanding = 0;
    LONG m_lCreated = 0;
};

// The pool over one block of memory of cBuffers × (prefix + size, aligned).
class DSHOW_CLASS CMemAllocator : public CBaseAllocator {
public:
    CMemAllocator(const char* name, IUnknown* outer, HRESULT* result);
    ~CMemAllocator() override;
    HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;

protected:
    HRESULT Alloc() override;
    void Free() override;

private:
    BYTE* m_pMemory = nullptr;
};
