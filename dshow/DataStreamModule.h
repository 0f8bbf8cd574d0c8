// DataStreamModule.h - an engine IDataStream as the byte source of the source filter.
#pragma once

#include "AsyncStream.h"
#include "IDataStream.h"
#include "CriticalSection.h"

namespace VEL {

// The stream is borrowed: the creator keeps it alive for the module's life. A read must be
// satisfied whole: a read that reaches past the end of the stream fails.
class CDataStreamModule : public CAsyncStream {
public:
    explicit CDataStreamModule(IDataStream* stream);

    HRESULT SetPointer(LONGLONG position) override;
    HRESULT Read(BYTE* buffer, DWORD count, BOOL aligned, DWORD* bytesRead) override;
    LONGLONG Size(LONGLONG* available = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { lock_.Enter(); }
    void Unlock() override { lock_.Leave(); }

private:
    IDataStream* stream_;
    CCriticalSection lock_;
};

} // namespace VEL
