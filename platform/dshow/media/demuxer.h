// demuxer.h - splits AVI, MPEG-1 system streams, MPEG audio elementary streams (MP3, with or
// without an ID3v2 tag) and WAVE files into packets, reading through the caller's ByteReader.
// One thread at a time; the reader is called only from inside Open, ReadPacket and Seek.
#pragma once

#include "media_types.h"

#include <memory>
#include <vector>

namespace plat::dshow::media {

// Which containers Open accepts; a splitter passes the families it stands for.
enum ContainerMask : unsigned {
    kContainerAvi = 1u << 0,
    kContainerMpegSystem = 1u << 1,
    kContainerMpegAudio = 1u << 2,
    kContainerWave = 1u << 3,
    kContainerAny = 0xFu,
};

enum class Container { Avi, MpegSystem, MpegAudio, Wave };

class Demuxer {
public:
    virtual ~Demuxer() = default;

    // Probes and opens the data; null when it is not one of the accepted containers, is damaged
    // beyond use, has no stream we can name, or the reader fails. *reason (optional) says why.
    static std::unique_ptr<Demuxer> Open(ByteReader reader, unsigned containers = kContainerAny,
                                         Reason* reason = nullptr);

    virtual Container Format() const = 0;
    virtual const std::vector<StreamInfo>& Streams() const = 0;
    // The first video or audio stream's index, -1 when there is none.
    virtual int BestStream(StreamKind kind) const = 0;
    // Time of the end of the last frame, from the start of the file, 100 ns; 0 when unknown.
    virtual int64_t Duration() const = 0;

    // Ok with the next packet; End at the end of the data (or after a short read); Error when the
    // reader failed. After End or Error only Seek brings packets back.
    virtual Result ReadPacket(Packet& packet) = 0;
    // Positions at the keyframe at or before time (100 ns, clamped to the file); the next packet
    // of the video stream (if any) is that keyframe. False leaves the demuxer at its end.
    virtual bool Seek(int64_t time) = 0;

    virtual Reason LastReason() const = 0;
};

} // namespace plat::dshow::media
