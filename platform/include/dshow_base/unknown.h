// unknown.h - the object base of every filter, pin and allocator: reference counting, the
// non-delegating IUnknown that makes aggregation possible, and the lock types.
//
// A class built on CUnknown answers QueryInterface in NonDelegatingQueryInterface (asking its base
// for anything it does not know) and gets the IUnknown methods of its interfaces from
// DECLARE_IUNKNOWN, which forwards to the owner: the outer object when aggregated, else itself.
#pragma once

#include "../dshow.h"
#include "../win_kernel.h"

#include <atomic>

#define DSHOW_CLASS __attribute__((visibility("default")))

struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};

class DSHOW_CLASS CUnknown : public INonDelegatingUnknown {
public:
    // `outer` null: the object is its own owner. `result` is left alone (constructors of derived
    // classes report through it).
    CUnknown(const char* name, IUnknown* outer, HRESULT* result = nullptr);
    virtual ~CUnknown();

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return m_pUnknown; }
    const char* Name() const { return m_pName; }

protected:
    std::atomic<LONG> m_cRef{0};

private:
    const char* m_pName;
    IUnknown* m_pUnknown;
};

// Hands out `unknown` (already the right interface pointer) with a reference.
DSHOW_CLASS HRESULT GetInterface(IUnknown* unknown, void** object);

// The IUnknown of each interface of a CUnknown-based class, routed to the owner.
#define DECLARE_IUNKNOWN                                                                      \
    HRESULT QueryInterface(REFIID iid, void** object) override                               \
    {                                                                                         \
        return GetOwner()->QueryInterface(iid, object);                                       \
    }                                                                                         \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                                  \
    ULONG Release() override { return GetOwner()->Release(); }

// A re-entrant lock (the platform critical section).
class DSHOW_CLASS CCritSec {
public:
    CCritSec();
    ~CCritSec();
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION m_section;
};

class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};
