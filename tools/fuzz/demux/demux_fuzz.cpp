// demux_fuzz: Demuxer::Open over the input, then up to kPackets packets through the decoders of
// their streams (pictures up to kLargestPicture pixels), a seek to the middle and a few more.
// The decoders' output buffers are followed by guard bytes that must come back untouched: the
// codec libraries are not built with the sanitizers, so their writes past a buffer are caught here.
#include "audio_decoder.h"
#include "demuxer.h"
#include "video_decoder.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace plat::dshow::media;

// Fuzzes the demuxer and decoders together. The input becomes a ByteReader over a shared copy,
// Demuxer::Open parses it, and each stream gets a decoder when it is audio or a small enough
// picture. Up to kPackets packets go through Feed; then the demuxer seeks to half its duration,
// the decoders are flushed, and up to a quarter as many packets follow. Feed gives each decoder a
// buffer followed by kGuardBytes of kGuard, and CheckGuard traps when any of them changed.
constexpr int kPackets = 64;
constexpr int64_t kLargestPicture = 640 * 480;
constexpr size_t kGuardBytes = 4096;
constexpr uint8_t kGuard = 0xAB;

void CheckGuard(const uint8_t* after)
{
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (after[i] != kGuard)
            __builtin_trap(); // a decoder wrote past the buffer it was given
}

void Feed(const Packet& packet, const std::vector<std::unique_ptr<VideoDecoder>>& videos,
          const std::vector<std::unique_ptr<AudioDecoder>>& audios, std::vector<uint8_t>& picture,
          std::vector<int16_t>& sound)
{
    int64_t pts;
    // A null entry (not video, or a picture larger than kLargestPicture) skips the stream.
    if (auto& video = videos[packet.stream]) {
        video->Send(packet.data.data(), packet.data.size(), packet.pts, packet.dts);
        const size_t bytes = video->FrameBytes();
        // The guard is refilled for every packet, and up to four pictures are taken from each.
        picture.assign(bytes + kGuardBytes, kGuard);
        for (int n = 0; n < 4 && video->Receive(picture.data(), bytes, pts) == Result::Ok; ++n)
            CheckGuard(picture.data() + bytes);
    }
    if (auto& audio = audios[packet.stream]) {
        audio->Send(packet.data.data(), packet.data.size(), packet.pts, packet.trimStart, packet.trimEnd);
        const size_t samples = 2048 * static_cast<size_t>(audio->Channels());
        // The guard is kGuardBytes / 2 samples, which is 4096 bytes. kGuard * 0x101 is 0xABAB, so
        // every guard byte is 0xAB in either byte order.
        sound.assign(samples + kGuardBytes / 2, static_cast<int16_t>(kGuard * 0x101));
        size_t frames;
        for (int n = 0; n < 64 && audio->Receive(sound.data(), 2048, frames, pts) == Result::Ok; ++n)
            CheckGuard(reinterpret_cast<const uint8_t*>(sound.data() + samples));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    ByteReader reader;
    reader.length = static_cast<int64_t>(size);
    // Past the end the callback returns -1, and at the exact end 0. With 100 bytes, offset 90 and
    // count 20 copy 10.
    reader.read = [bytes](int64_t offset, int32_t count, uint8_t* buffer) -> int64_t {
        if (offset < 0 || count < 0 || offset >= static_cast<int64_t>(bytes->size()))
            return offset == static_cast<int64_t>(bytes->size()) ? 0 : -1;
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes->size()) - offset);
        std::memcpy(buffer, bytes->data() + offset, static_cast<size_t>(n));
        return n;
    };
    auto demuxer = Demuxer::Open(reader);
    if (!demuxer)
        return 0;
    const auto& streams = demuxer->Streams();
    std::vector<std::unique_ptr<VideoDecoder>> videos(streams.size());
    std::vector<std::unique_ptr<AudioDecoder>> audios(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        // The widening cast keeps the area product in 64 bits.
        if (streams[i].kind == StreamKind::Video &&
            static_cast<int64_t>(streams[i].width) * streams[i].height <= kLargestPicture)
            videos[i] = VideoDecoder::Create(streams[i]);
        else if (streams[i].kind == StreamKind::Audio)
            audios[i] = AudioDecoder::Create(streams[i]);
    }
    std::vector<uint8_t> picture;
    std::vector<int16_t> sound;
    Packet packet;
    // Stream indexes outside Streams() are not passed to Feed, which indexes the decoder vectors
    // with them.
    for (int n = 0; n < kPackets && demuxer->ReadPacket(packet) == Result::Ok; ++n)
        if (packet.stream >= 0 && packet.stream < static_cast<int>(streams.size()))
            Feed(packet, videos, audios, picture, sound);
    if (demuxer->Seek(demuxer->Duration() / 2)) {
        for (auto& video : videos)
            if (video)
                video->Flush();
        for (auto& audio : audios)
            if (audio)
                audio->Flush();
        for (int n = 0; n < kPackets / 4 && demuxer->ReadPacket(packet) == Result::Ok; ++n)
            if (packet.stream >= 0 && packet.stream < static_cast<int>(streams.size()))
                Feed(packet, videos, audios, picture, sound);
    }
    return 0;
}
