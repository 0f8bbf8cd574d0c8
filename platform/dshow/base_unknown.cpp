// base_unknown.cpp - CUnknown, CCritSec and GetInterface.
#include "dshow_base/unknown.h"

CUnknown::CUnknown(const char* name, IUnknown* outer, HRESULT*)
    : m_pName(name),
      // Without an outer object the non-delegating IUnknown is the owner: its three slots line up
      // with IUnknown's.
      m_pUnknown(outer ? outer : reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)))
{
}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (iid == IID_IUnknown)
        return GetInterface(reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(this)), object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease()
{
    const LONG count = --m_cRef;
    if (count == 0) {
        // Guard against re-entry while the destructor releases what it holds.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(IUnknown* unknown, void** object)
{
    if (!object)
        return E_POINTER;
    *object = unknown;
    unknown->AddRef();
    return S_OK;
}

CCritSec::CCritSec() { InitializeCriticalSection(&m_section); }
CCritSec::~CCritSec() { DeleteCriticalSection(&m_section); }
void CCritSec::Lock() { EnterCriticalSection(&m_section); }
void CCritSec::Unlock() { LeaveCriticalSection(&m_section); }
