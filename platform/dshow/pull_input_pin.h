// pull_input_pin.h - the input pin of a filter that pulls its data (the parsers and the
// splitters): it connects only to a pin that offers IAsyncReader, holds that reader while
// connected, and is never pushed to. The filter reads the data when the connection completes
// (CompleteConnect, through Reader()) and forgets it when the connection breaks (ReaderGone).
#pragma once

#include "dshow_base/streams.h"

namespace plat::dshow {

class PullInputPin : public CBasePin {
public:
    PullInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* result, LPCWSTR pinName);
    ~PullInputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    // A pulling pin is never pushed to.
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

    // The upstream reader while connected (from CheckConnect on); null otherwise.
    IAsyncReader* Reader() const { return m_reader; }

protected:
    // The connection is breaking: the filter drops what it read. The reader is still held.
    virtual void ReaderGone() = 0;

private:
    IAsyncReader* m_reader = nullptr; // referenced while connected
};

} // namespace plat::dshow
