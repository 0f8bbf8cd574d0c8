// pin.h - CBasePin and its input and output flavours, and the pin and media-type enumerators.
//
// Connection (on the connecting thread, graph stopped): the output pin's Connect proposes types
// (the receiver's first, then its own) through AttemptConnection; each side runs CheckConnect,
// CheckMediaType, SetMediaType and CompleteConnect; any failure runs BreakConnect on that side
// and undoes the other. Pins share their filter's reference count.
//
// Streaming (on the upstream filter's thread): the output pin takes a sample from the agreed
// allocator (GetDeliveryBuffer), fills it and Delivers it to the input pin's Receive. A Receive
// result of S_FALSE means "stop sending" (flushing or stopping), not an error; a failure is an
// error and the sender should stop and report it. The sender owns its sample reference
// throughout; a receiver that keeps a sample AddRefs it.
#pragma once

#include "allocator.h"
#include "filter.h"

class DSHOW_CLASS CBasePin : public CUnknown, public IPin {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName,
             PIN_DIRECTION direction);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    // IPin
    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT EndOfStream() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // Hooks.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);   // direction check
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The preferred types in order: S_OK, VFW_S_NO_MORE_ITEMS past the end, E_INVALIDARG below 0.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    virtual LONG GetMediaTypeVersion();
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);
    virtual HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    virtual HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    virtual HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* type);
    virtual HRESULT DisconnectInternal();

    bool IsConnected() const { return m_Connected != nullptr; }
    IPin* GetConnected() const { return m_Connected; }
    CMediaType& CurrentMediaType() { return m_mt; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }
    LPCWSTR Name() const { return m_name; }
    PIN_DIRECTION Direction() const { return m_dir; }
    CBaseFilter* Filter() const { return m_pFilter; }
    bool IsStopped() const { return m_pFilter->State() == State_Stopped; }

protected:
    WCHAR m_name[MAX_PIN_NAME] = {};
    IPin* m_Connected = nullptr; // referenced
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    CBaseFilter* m_pFilter;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = INT64_MAX;
    double m_dRate = 1.0;
    LONG m_TypeVersion = 1;
};

class DSHOW_CLASS CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;   // the peer must offer IMemInputPin
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override; // agrees the allocator
    HRESULT Active() override;   // commits the allocator
    HRESULT Inactive() override; // decommits it, releasing a GetDeliveryBuffer that waits

    // Sizes the allocator's buffers: call SetProperties on it with what this pin needs.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
    virtual HRESULT InitAllocator(IMemAllocator** allocator);
    virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags);
    virtual HRESULT Deliver(IMediaSample* sample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // Output pins are not sent these.
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    IMemAllocator* Allocator() const { return m_pAllocator; }

protected:
    IMemAllocator* m_pAllocator = nullptr; // referenced while connected
    IMemInputPin* m_pInputPin = nullptr;   // referenced while connected
};

class DSHOW_CLASS CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IMemInputPin
    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
    // Checks the pin may stream (CheckStreaming); derived pins call it first, then render.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT ReceiveCanBlock() override;

    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK while samples may be taken; S_FALSE while flushing; VFW_E_WRONG_STATE when stopped.
    virtual HRESULT CheckStreaming();
    bool IsFlushing() const { return m_bFlushing; }
    bool IsReadOnly() const { return m_bReadOnly; }

protected:
    IMemAllocator* m_pAllocator = nullptr; // referenced
    std::atomic<bool> m_bFlushing{false};
    bool m_bReadOnly = false;
    std::atomic<bool> m_bRunTimeError{false};
};

class DSHOW_CLASS CEnumPins : public IEnumPins {
public:
    CEnumPins(CBaseFilter* filter, CEnumPins* copyFrom = nullptr);
    virtual ~CEnumPins();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumPins** copy) override;

private:
    std::atomic<LONG> m_cRef{1};
    CBaseFilter* m_pFilter; // referenced
    int m_Position = 0;
    LONG m_Version;
};

class DSHOW_CLASS CEnumMediaTypes : public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* copyFrom = nullptr);
    virtual ~CEnumMediaTypes();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT Skip(ULONG count) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumMediaTypes** copy) override;

private:
    std::atomic<LONG> m_cRef{1};
    CBasePin* m_pPin; // referenced
    int m_Position = 0;
    LONG m_Version;
};
