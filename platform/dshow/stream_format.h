// stream_format.h - how a splitter describes a compressed stream to the decoder filters: the
// decoding layer's StreamInfo packed into a media type's format block (our own format type), so the
// decoder is created for exactly the stream the demuxer found.
#pragma once

#include "dshow_base/media_type.h"
#include "media_types.h"

namespace plat::dshow {

// The format type of a packed StreamInfo, and the subtypes the splitters give their streams.
inline constexpr GUID FORMAT_PlatStreamInfo = {0x6C1D2E3F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
inline constexpr GUID MEDIASUBTYPE_PlatCompressedVideo = {0x6C1D2E40, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
inline constexpr GUID MEDIASUBTYPE_PlatCompressedAudio = {0x6C1D2E41, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};

// A media type for `stream` (major type by kind, the subtype above, the packed format).
bool MakeStreamMediaType(const media::StreamInfo& stream, CMediaType* type);

// Unpacks a type made by MakeStreamMediaType; false for any other type or a damaged block.
bool ReadStreamMediaType(const CMediaType* type, media::StreamInfo* stream);

} // namespace plat::dshow
