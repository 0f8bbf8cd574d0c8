// AsyncReader.h - a pull-mode source filter: one output pin that serves IAsyncReader requests
// from a CAsyncStream through a CAsyncIo queue. Byte ranges travel inside media-sample times
// (byte offset × 10 000 000).
#pragma once

#include "AsyncIo.h"
#include "dshow_base/streams.h"

namespace VEL {

class CAsyncReader;

class CAsyncOutputPin : public IAsyncReader, public CBasePin {
public:
    CAsyncOutputPin(HRESULT* result, CAsyncReader* reader, CAsyncIo* io, CCritSec* lock);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // CBasePin
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override; // only once the peer asked for IAsyncReader
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;

    // A pull pin is not sent end of stream.
    HRESULT EndOfStream() override { return E_UNEXPECTED; }

    // IAsyncReader
    HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                             IMemAllocator** actual) override;
    HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT SyncReadAligned(IMediaSample* sample) override;
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT Length(LONGLONG* total, LONGLONG* available) override;
    // IAsyncReader's flush (the same slots serve IPin's, which a pull pin is never sent).
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

private:
    // The byte range and buffer of a sample, its stop time cut back to the stream's end.
    HRESULT Range(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);

    CAsyncReader* reader_;
    CAsyncIo* io_;
    bool queriedForReader_ = false;
};

class CAsyncReader : public CBaseFilter {
public:
    explicit CAsyncReader(CAsyncStream* stream);
    ~CAsyncReader() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    // Connects the output pin to `receivePin`.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type);

    const CMediaType* MediaType() const { return &mt_; }

protected:
    CCritSec lock_;
    CAsyncIo io_;
    CAsyncOutputPin pin_;
    CMediaType mt_;
};

} // namespace VEL
