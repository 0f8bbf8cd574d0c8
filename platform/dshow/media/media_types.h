// media_types.h - the vocabulary shared by the demuxer, the decoders and their callers (the
// splitter, decoder and MIDI filters). Times are 100-nanosecond units throughout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace plat::dshow::media {

constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
constexpr int64_t kUnitsPerSecond = 10'000'000;

// Outcome of one processing step. Again and End are flow control, not failures: Again means
// "feed more input first", End means "nothing more will come until a flush".
enum class Result { Ok, Again, End, Error };

// Why the last call of an object failed; kept for tests and debugging, never printed.
enum class Reason { None, BadArgument, WrongState, ReadFailed, InvalidData, Unsupported, NoMemory, Codec };

// The caller's bytes: read(offset, size, buffer) returns the bytes copied (fewer than size only
// at the end of the data) or a negative value on a read error. length is the total size in bytes.
struct ByteReader {
    std::function<int64_t(int64_t offset, int32_t size, uint8_t* buffer)> read;
    int64_t length = 0;
};

// A reader over bytes in memory, which must outlive it.
inline ByteReader ReaderOverBytes(const std::vector<uint8_t>& bytes)
{
    ByteReader reader;
    reader.length = static_cast<int64_t>(bytes.size());
    reader.read = [&bytes](int64_t offset, int32_t size, uint8_t* buffer) -> int64_t {
        if (offset < 0 || size < 0)
            return -1;
        const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(bytes.size()) - offset, 0, size);
        if (n > 0)
            std::copy_n(bytes.data() + offset, n, buffer);
        return n;
    };
    return reader;
}

enum class StreamKind { Video, Audio };

// The codecs this layer decodes; anything else is reported as Unknown and cannot be decoded.
enum class Codec {
    Unknown,
    // video
    Mpeg1Video, Mpeg2Video, Mpeg4Part2, Mjpeg, H264, RawVideo,
    // audio
    Mp1, Mp2, Mp3, Ac3, AdpcmMs, AdpcmImaWav,
    PcmU8, PcmS16le, PcmS16be, PcmS24le, PcmS32le, PcmF32le, PcmF64le, PcmAlaw, PcmMulaw,
};

const char* CodecName(Codec codec);

// Everything a decoder needs to be created for a stream. Plain data, so the splitter can carry it
// to the decoder filter inside a media type's format block.
struct StreamInfo {
    int index = -1;
    StreamKind kind = StreamKind::Video;
    Codec codec = Codec::Unknown;
    uint32_t codecTag = 0;        // the container's four-character code, 0 when none
    int64_t bitRate = 0;          // bits per second, 0 when unknown
    int bitsPerCodedSample = 0;   // raw video depth, PCM/ADPCM sample size
    std::vector<uint8_t> extradata;
    // video
    int width = 0;
    int height = 0;
    int frameRateNum = 0;         // frames per second as a fraction; 0/0 when unknown
    int frameRateDen = 0;
    // audio
    int sampleRate = 0;
    int channels = 0;
    int blockAlign = 0;
    int64_t duration = 0;         // of this stream, 100 ns; 0 when unknown
};

// One compressed packet. Owned by the caller and reused: ReadPacket resizes data in place, so a
// steady stream of packets of similar size allocates nothing.
struct Packet {
    int stream = -1;
    int64_t pts = kNoTime;        // presentation time, 100 ns from the start of the file
    int64_t dts = kNoTime;        // decoding time, when the container gives one (AVI with B-frames
                                  // has only this); pass both to VideoDecoder::Send
    int64_t duration = 0;         // 100 ns, 0 when unknown
    bool keyframe = false;
    // Gapless audio: samples the decoder must drop from the start of this packet's output (encoder
    // delay) and from its end (padding). Pass both on to AudioDecoder::Send.
    uint32_t trimStart = 0;
    uint32_t trimEnd = 0;
    std::vector<uint8_t> data;
};

} // namespace plat::dshow::media
