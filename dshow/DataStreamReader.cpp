// DataStreamReader.cpp - the source filter over an engine data stream.
#include "DataStreamReader.h"

namespace VEL {

CDataStreamReader::CDataStreamReader(CAsyncStream* stream, const CMediaType* mediaType) : CAsyncReader(stream)
{
    if (mediaType && mediaType != &mt_)
        mt_ = *mediaType; // a deep copy; the default type's format block is freed first
}

} // namespace VEL
