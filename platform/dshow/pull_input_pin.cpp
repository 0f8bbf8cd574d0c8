// pull_input_pin.cpp - the IAsyncReader-holding input pin of the parsers and splitters.
#include "pull_input_pin.h"

namespace plat::dshow {

PullInputPin::PullInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, result, pinName, PINDIR_INPUT)
{
}

PullInputPin::~PullInputPin()
{
    if (m_reader)
        m_reader->Release();
}

HRESULT PullInputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    // A reader kept from an earlier connection attempt is released first, so a repeated
    // CheckConnect keeps only one reference.
    if (m_reader)
        m_reader->Release(), m_reader = nullptr;
    // Any failure of the query is reported as E_NOINTERFACE, whatever code it returned.
    hr = pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_reader));
    return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

HRESULT PullInputPin::BreakConnect()
{
    ReaderGone();
    if (m_reader) {
        m_reader->Release();
        m_reader = nullptr;
    }
    return S_OK;
}

} // namespace plat::dshow
