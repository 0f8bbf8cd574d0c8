// audio_decoder.h - decodes one audio stream (MP3, MP2, AC-3, ADPCM, PCM) into interleaved signed
// 16-bit samples at the stream's own rate and channel count. MPEG audio carrying a LAME/Xing
// header comes out gapless: the encoder delay and padding that the demuxer reports in each
// Packet's trimStart/trimEnd are cut. One thread at a time.
#pragma once

#include "media_types.h"

#include <cstddef>
#include <memory>

namespace plat::dshow::media {

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    static std::unique_ptr<AudioDecoder> Create(const StreamInfo& stream, Reason* reason = nullptr);

    virtual int SampleRate() const = 0;
    virtual int Channels() const = 0;

    // Feeds one packet, with its time (100 ns, kNoTime when unknown) and the samples to trim from
    // the start and the end of its output. Again: Receive first, then send the same packet again.
    // Error: the packet was rejected; decoding may go on with the next one.
    virtual Result Send(const uint8_t* data, size_t size, int64_t pts, uint32_t trimStart = 0,
                        uint32_t trimEnd = 0) = 0;
    virtual Result SendEnd() = 0;
    // Copies up to capacityFrames frames (Channels() samples each) into target; frames says how
    // many, pts the time of the first (kNoTime when unknown). A decoded block larger than the
    // target is handed out over several calls. Again: send more. End: drained after SendEnd.
    virtual Result Receive(int16_t* target, size_t capacityFrames, size_t& frames, int64_t& pts) = 0;
    virtual void Flush() = 0;

    virtual Reason LastReason() const = 0;
};

} // namespace plat::dshow::media
