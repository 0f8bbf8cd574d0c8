// transform.h - CTransformFilter: one input pin ("XForm In", id "In"), one output pin ("XForm
// Out", id "Out"), and a Transform of each input sample into a new output sample that is then
// delivered. A derived filter says which types it takes (CheckInputType), what it makes of them
// (CheckTransform, GetMediaType), how big its output buffers are (DecideBufferSize) and does the
// work (Transform). Transform returning S_FALSE drops the sample (not an error). Flushes, end of
// stream and new segments pass straight through. The output pin connects only once the input is.
#pragma once

#include "pin.h"

class CTransformFilter;

class DSHOW_CLASS CTransformInputPin : public CBaseInputPin {
public:
    CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class DSHOW_CLASS CTransformOutputPin : public CBaseOutputPin {
public:
    CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* result, LPCWSTR name);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
    HRESULT QueryId(LPWSTR* id) override;

protected:
    CTransformFilter* m_pTransformFilter;
};

class DSHOW_CLASS CTransformFilter : public CBaseFilter {
public:
    CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
    ~CTransformFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override; // "In", "Out"
    HRESULT Stop() override;
    HRESULT Pause() override;

    // The work.
    virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
    virtual HRESULT CheckInputType(const CMediaType* in) = 0;
    virtual HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) = 0;
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT GetMediaType(int position, CMediaType* type) = 0;

    // Optional hooks.
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT CheckConnect(PIN_DIRECTION direction, IPin* pin);
    virtual HRESULT BreakConnect(PIN_DIRECTION direction);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* receivePin);
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type);
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

protected:
    // A delivery buffer with the input sample's times and flags copied onto it.
    HRESULT InitializeOutputSample(IMediaSample* in, IMediaSample** out);

    friend class CTransformInputPin;
    friend class CTransformOutputPin;
    CCritSec m_csFilter;  // filter state and pins
    CCritSec m_csReceive; // one sample at a time, and streaming start/stop
    CTransformInputPin* m_pInput = nullptr;
    CTransformOutputPin* m_pOutput = nullptr;
    bool m_bEOSDelivered = false;
    bool m_bSampleSkipped = false;
};
