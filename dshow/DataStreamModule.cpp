// DataStreamModule.cpp - byte-range reads over an engine data stream.
#include "DataStreamModule.h"

namespace VEL {

CDataStreamModule::CDataStreamModule(IDataStream* stream) : stream_(stream) {}

HRESULT CDataStreamModule::SetPointer(LONGLONG position)
{
    if (!stream_)
        return E_FAIL;
    // Streams are 32-bit: the low half is the position.
    stream_->Seek(static_cast<int32_t>(static_cast<uint32_t>(position)), 0);
    return S_OK;
}

HRESULT CDataStreamModule::Read(BYTE* buffer, DWORD count, BOOL, DWORD* bytesRead)
{
    if (!stream_)
        return E_FAIL;
    VELAutoLock lock(&lock_);
    // One element of `count` bytes: all of it or nothing.
    const uint32_t n = stream_->Read(buffer, count, 1);
    if (n == 0)
        return E_FAIL;
    *bytesRead = count * n;
    return S_OK;
}

LONGLONG CDataStreamModule::Size(LONGLONG* available)
{
    const LONGLONG total = stream_ ? static_cast<LONGLONG>(stream_->GetSize()) : 0;
    if (available)
        *available = total;
    return total;
}

} // namespace VEL
