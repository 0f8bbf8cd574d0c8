// AsyncIo.cpp - the source filter's read queue and its worker thread.
#include "AsyncIo.h"

#include <initializer_list>
#include <new>

namespace VEL {

// --- CAsyncRequest -------------------------------------------------------------------------------

CAsyncRequest::CAsyncRequest(CAsyncStream* stream, LONGLONG position, LONG length, BOOL aligned,
                             BYTE* buffer, LPVOID context, DWORD_PTR user)
    : stream_(stream), position_(position), aligned_(aligned != FALSE), length_(length), buffer_(buffer),
      context_(context), user_(user), result_(VFW_E_TIMEOUT)
{
}

// Seek and read run under the stream's lock so that no other request moves the pointer in between.
// A failed seek is stored as the result without reading.
HRESULT CAsyncRequest::Complete()
{
    stream_->Lock();
    HRESULT hr = stream_->SetPointer(position_);
    if (hr != S_OK) {
        stream_->Unlock();
        result_ = hr;
        return hr;
    }
    DWORD actual = 0;
    hr = stream_->Read(buffer_, static_cast<DWORD>(length_), aligned_, &actual);
    // OLE_S_FIRST with a sample as context marks that sample discontinuous and counts as success.
    if (hr == OLE_S_FIRST && context_) {
        static_cast<IMediaSample*>(context_)->SetDiscontinuity(TRUE);
        hr = S_OK;
    }
    // A short successful read shrinks the request to what arrived: asking for 4096 bytes and
    // getting 1000 leaves length_ at 1000, which WaitForNext reports as the actual size.
    if (hr == S_OK && static_cast<LONG>(actual) != length_)
        length_ = static_cast<LONG>(actual);
    stream_->Unlock();
    result_ = hr;
    return hr;
}

// --- CRequestList --------------------------------------------------------------------------------

CRequestList::~CRequestList()
{
    // Both the active chain and the spare chain are freed. The requests they point to are not
    // deleted here.
    for (Node* list : {head_, spare_})
        while (list) {
            Node* next = list->next;
            delete list;
            list = next;
        }
}

bool CRequestList::Append(CAsyncRequest* request)
{
    // A spare node is reused when one exists, so steady traffic allocates nothing; otherwise a
    // failed allocation is reported rather than thrown.
    Node* node = spare_;
    if (node) {
        spare_ = node->next;
        --spareCount_;
    } else {
        node = new (std::nothrow) Node;
        if (!node)
            return false;
    }
    node->request = request;
    node->next = nullptr;
    if (tail_)
        tail_->next = node;
    else
        head_ = node;
    tail_ = node;
    return true;
}

CAsyncRequest* CRequestList::RemoveHead()
{
    Node* node = head_;
    if (!node)
        return nullptr;
    head_ = node->next;
    if (!head_)
        tail_ = nullptr;
    CAsyncRequest* request = node->request;
    // Up to kSpareNodes freed nodes are kept for reuse, and any beyond that are deleted.
    if (spareCount_ < kSpareNodes) {
        node->next = spare_;
        spare_ = node;
        ++spareCount_;
    } else {
        delete node;
    }
    return request;
}

// --- CAsyncIo ------------------------------------------------------------------------------------

namespace {

// A platform error as a result code: values of 0 or below pass as they are.
HRESULT ResultFromError(DWORD error)
{
    const auto value = static_cast<HRESULT>(error);
    // Positive codes take the Win32 facility form, so error 5 becomes 0x80070005.
    return value <= 0 ? value : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

} // namespace

// The work, done and stop events are manual reset; allDoneEvent_ is auto reset, so each wake of
// the flusher consumes it.
CAsyncIo::CAsyncIo(CAsyncStream* stream)
    : stream_(stream), workEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      doneEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      allDoneEvent_(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      stopEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

CAsyncIo::~CAsyncIo()
{
    // Flushing first waits out any read in progress and moves pending requests to done_. The
    // requests left there were never collected, so they are deleted here.
    BeginFlush();
    if (thread_) {
        SetEvent(stopEvent_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    while (CAsyncRequest* request = done_.RemoveHead())
        delete request;
    for (HANDLE event : {workEvent_, doneEvent_, allDoneEvent_, stopEvent_})
        if (event)
            CloseHandle(event);
}

HRESULT CAsyncIo::Request(LONGLONG position, LONG length, BYTE* buffer, LPVOID context, DWORD_PTR user)
{
    // Only aligned position, length and buffer may be queued; unaligned reads must go through
    // SyncRead.
    if (!IsAligned(position) || !IsAligned(length) || !IsAligned(buffer))
        return VFW_E_BADALIGN;
    auto* request = new (std::nothrow) CAsyncRequest(stream_, position, length, TRUE, buffer, context, user);
    if (!request)
        return E_OUTOFMEMORY;
    VELAutoLock lock(&listLock_);
    // While a flush is in progress, new requests are refused and deleted before being queued.
    if (flushing_) {
        delete request;
        return VFW_E_WRONG_STATE;
    }
    if (!work_.Append(request)) {
        delete request;
        return E_OUTOFMEMORY;
    }
    SetEvent(workEvent_);
    // The worker thread starts on the first request and is reused afterwards.
    return StartThread();
}

HRESULT CAsyncIo::StartThread()
{
    if (thread_)
        return S_OK;
    ResetEvent(stopEvent_);
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &CAsyncIo::ThreadMain, this, 0, nullptr));
    return thread_ ? S_OK : ResultFromError(GetLastError());
}

unsigned CAsyncIo::ThreadMain(void* argument)
{
    auto* io = static_cast<CAsyncIo*>(argument);
    // Stop sits first, so it wins over pending work; a stop or a failed wait ends the thread.
    const HANDLE events[2] = {io->stopEvent_, io->workEvent_};
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
        io->ProcessRequests();
    return 0;
}

void CAsyncIo::ProcessRequests()
{
    for (;;) {
        CAsyncRequest* request;
        {
            VELAutoLock lock(&listLock_);
            request = work_.RemoveHead();
            // The work event is cleared once the queue is empty, so the thread sleeps until the
            // next Append sets it. outstanding_ counts requests taken but not yet in done_, and
            // BeginFlush waits on that count.
            if (work_.Empty())
                ResetEvent(workEvent_);
            if (!request)
                return;
            ++outstanding_;
        }
        request->Complete(); // no lock of ours held while reading
        VELAutoLock lock(&listLock_);
        // Appending cannot fail here in practice; should it, the request is not lost to the
        // collector: it is completed in place of a node-less list by deleting it.
        if (done_.Append(request))
            SetEvent(doneEvent_);
        else
            delete request;
        // The flusher is woken only when it is waiting and the last request in flight has landed
        // in done_.
        if (--outstanding_ == 0 && waiting_)
            SetEvent(allDoneEvent_);
    }
}

HRESULT CAsyncIo::WaitForNext(DWORD timeout, LPVOID* context, DWORD_PTR* user, LONG* actual)
{
    if (!context || !user || !actual)
        return E_POINTER;
    *context = nullptr;
    CAsyncRequest* request = nullptr;
    for (;;) {
        if (WaitForSingleObject(doneEvent_, timeout) != WAIT_OBJECT_0)
            return VFW_E_TIMEOUT;
        VELAutoLock lock(&listLock_);
        request = done_.RemoveHead();
        // During a flush with no flusher waiting, the done event is left set, so every blocked
        // caller wakes and gets VFW_E_WRONG_STATE instead of sleeping through it.
        if (done_.Empty() && (!flushing_ || waiting_))
            ResetEvent(doneEvent_);
        if (request)
            break;
        if (flushing_ && !waiting_)
            return VFW_E_WRONG_STATE;
        // Another caller took the item: wait again.
    }
    HRESULT hr = request->Result();
    // A short read (S_FALSE) counts as success only when it ends exactly at the stream's size:
    // position 8192 with 1000 bytes on a 9192-byte stream gives S_OK, and anything else gives
    // E_FAIL.
    if (hr == S_FALSE)
        hr = request->Position() + request->Length() == stream_->Size() ? S_OK : E_FAIL;
    *actual = request->Length();
    *context = request->Context();
    *user = request->User();
    // The request is deleted here; the caller keeps only the copied length, context and user
    // value.
    delete request;
    return hr;
}

HRESULT CAsyncIo::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual, LPVOID context)
{
    if (!actual)
        return E_POINTER;
    if (!IsAligned(position) || !IsAligned(length) || !IsAligned(buffer))
        return VFW_E_BADALIGN;
    // Synchronous reads use a request on the stack and bypass the queue and the thread.
    CAsyncRequest request(stream_, position, length, TRUE, buffer, context, 0);
    const HRESULT hr = request.Complete();
    *actual = request.Length();
    return hr;
}

HRESULT CAsyncIo::SyncRead(LONGLONG position, LONG length, BYTE* buffer)
{
    if (IsAligned(position) && IsAligned(length) && IsAligned(buffer)) {
        LONG ignored;
        return SyncReadAligned(position, length, buffer, &ignored, nullptr);
    }
    CAsyncRequest request(stream_, position, length, FALSE, buffer, nullptr, 0);
    return request.Complete();
}

HRESULT CAsyncIo::Length(LONGLONG* total, LONGLONG* available)
{
    *total = stream_->Size(available);
    return S_OK;
}

HRESULT CAsyncIo::BeginFlush()
{
    {
        VELAutoLock lock(&listLock_);
        // Pending requests move to done_ unread, so their result stays the constructor's
        // VFW_E_TIMEOUT, and callers collect them with that.
        flushing_ = true;
        while (CAsyncRequest* request = work_.RemoveHead()) {
            if (done_.Append(request))
                SetEvent(doneEvent_);
            else
                delete request;
        }
        ResetEvent(workEvent_);
        if (outstanding_ == 0) {
            SetEvent(doneEvent_);
            return S_OK;
        }
        // Tells the worker to signal allDoneEvent_ when it finishes the last request in flight.
        waiting_ = true;
    }
    for (;;) {
        WaitForSingleObject(allDoneEvent_, INFINITE);
        VELAutoLock lock(&listLock_);
        // The count is checked again under the lock after each wake rather than trusting the event
        // alone.
        if (outstanding_ == 0) {
            waiting_ = false;
            SetEvent(doneEvent_);
            return S_OK;
        }
    }
}

HRESULT CAsyncIo::EndFlush()
{
    VELAutoLock lock(&listLock_);
    flushing_ = false;
    // After the flush, the done event is set exactly when results are left to collect.
    if (done_.Empty())
        ResetEvent(doneEvent_);
    else
        SetEvent(doneEvent_);
    return S_OK;
}

} // namespace VEL
