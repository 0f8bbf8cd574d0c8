// codec_map.h - our codec names against libavcodec's ids (internal to this folder).
#pragma once

#include "media_types.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace plat::dshow::media {

Codec CodecFromAv(AVCodecID id);
AVCodecID CodecToAv(Codec codec);

} // namespace plat::dshow::media
