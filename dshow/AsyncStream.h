// AsyncStream.h - the byte source a pull-mode source filter reads from: a position, reads of
// whole byte ranges, the total size, the alignment reads must keep, and a lock that makes
// "seek, then read" one step.
#pragma once

#include "dshow.h"

namespace VEL {

class CAsyncStream {
public:
    virtual ~CAsyncStream() = default;
    virtual HRESULT SetPointer(LONGLONG position) = 0;
    virtual HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* bytesRead) = 0;
    // The total length; `available` (may be null) receives how much of it can be read now.
    virtual LONGLONG Size(LONGLONG* available = nullptr) = 0;
    virtual DWORD Alignment() = 0; // a power of two
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

} // namespace VEL
