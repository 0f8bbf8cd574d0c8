// DataStreamReader.h - the source filter the media code creates over an engine data stream: an
// async reader whose one media type is given by its creator. It is never registered system-wide.
#pragma once

#include "AsyncReader.h"

namespace VEL {

class CDataStreamReader : public CAsyncReader {
public:
    CDataStreamReader(CAsyncStream* stream, const CMediaType* mediaType);

    HRESULT Register() override { return S_OK; }
    HRESULT Unregister() override { return S_OK; }
};

} // namespace VEL
