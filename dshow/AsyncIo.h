// AsyncIo.h - the read queue of the source filter: requests queued by the downstream filter,
// completed one at a time in order by one worker thread, collected in completion order, and the
// flush that cancels what is queued and waits for the read in progress.
#pragma once

#include "AsyncStream.h"
#include "CriticalSection.h"

#include <cstdint>

namespace VEL {

// One read of `length` bytes at `position` into `buffer`; after completion `length` holds the
// bytes read and `result` the outcome (VFW_E_TIMEOUT until then, so a cancelled read says so).
class CAsyncRequest {
public:
    CAsyncRequest(CAsyncStream* stream, LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                  LPVOID context, DWORD_PTR user);
    virtual ~CAsyncRequest() = default;

    // Reads on the calling thread, holding the stream's lock from the seek to the end of the read.
    HRESULT Complete();

    HRESULT Result() const { return result_; }
    LONG Length() const { return length_; }
    LONGLONG Position() const { return position_; }
    LPVOID Context() const { return context_; }
    DWORD_PTR User() const { return user_; }

private:
    CAsyncStream* stream_;
    LONGLONG position_;
    bool aligned_;
    LONG length_;
    BYTE* buffer_;
    LPVOID context_; // the IMediaSample the read is for, or null
    DWORD_PTR user_;
    HRESULT result_;
};

// A first-in first-out list of requests that keeps up to 10 spare nodes, so steady streaming
// allocates nothing per request.
class CRequestList {
public:
    CRequestList() = default;
    ~CRequestList();
    CRequestList(const CRequestList&) = delete;
    CRequestList& operator=(const CRequestList&) = delete;

    bool Append(CAsyncRequest* request); // false when no node could be had
    CAsyncRequest* RemoveHead();         // null when empty
    bool Empty() const { return !head_; }

private:
    struct Node {
        CAsyncRequest* request;
        Node* next;
    };
    static constexpr int kSpareNodes = 10;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* spare_ = nullptr;
    int spareCount_ = 0;
};

class CAsyncIo {
public:
    explicit CAsyncIo(CAsyncStream* stream);
    ~CAsyncIo();
    CAsyncIo(const CAsyncIo&) = delete;
    CAsyncIo& operator=(const CAsyncIo&) = delete;

    HRESULT Request(LONGLONG position, LONG length, BYTE* buffer, LPVOID context, DWORD_PTR user);
    HRESULT WaitForNext(DWORD timeout, LPVOID* context, DWORD_PTR* user, LONG* actual);
    HRESULT SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual, LPVOID context);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT BeginFlush();
    HRESULT EndFlush();

    bool IsAligned(LONGLONG value) { return (value & (static_cast<LONGLONG>(stream_->Alignment()) - 1)) == 0; }
    bool IsAligned(const void* address) { return IsAligned(static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(address))); }
    CAsyncStream* Stream() const { return stream_; }

private:
    HRESULT StartThread();
    static unsigned ThreadMain(void* io);
    void ProcessRequests();

    CCriticalSection listLock_;   // the lists, the flags and the outstanding count
    CAsyncStream* stream_;
    bool flushing_ = false;
    bool waiting_ = false; // BeginFlush waits for the outstanding reads
    CRequestList work_;
    CRequestList done_;
    HANDLE workEvent_;    // manual reset: set while work is queued
    HANDLE doneEvent_;    // manual reset: set while completed reads wait (forced by a flush)
    LONG outstanding_ = 0;
    HANDLE allDoneEvent_; // auto reset: the last outstanding read finished while waiting
    HANDLE stopEvent_;    // manual reset: the worker exits
    HANDLE thread_ = nullptr;
};

} // namespace VEL
