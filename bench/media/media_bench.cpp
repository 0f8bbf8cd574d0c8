// Each pair runs the same work: our layer first, then the plain loop it is measured against.
// Goals: decoding through Demuxer + VideoDecoder at most 1.15x the plain FFmpeg loop; MIDI
// through MidiSequencer + MidiSynth at most 1.1x FluidSynth's own player rendering offline.
#include "demuxer.h"
#include "midi_synth.h"
#include "video_decoder.h"
#include "PlainVideoDecode.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <fluidsynth.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace plat::dshow::media;

// Reads the whole fixture into memory, so the timed loops below never touch the disk; a file that
// does not open gives an empty vector, because both iterators then meet at once.
std::vector<uint8_t> Load(const char* name)
{
    std::ifstream in(std::string(VEL_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- our layer -----------------------------------------------------------------------------

void DecodeThroughLayer(benchmark::State& state, const char* file)
{
    const auto bytes = Load(file);
    std::vector<uint8_t> frame;
    int64_t frames = 0;
    for (auto _ : state) {
        // Each iteration builds a fresh reader, demuxer and decoder over the same bytes, so every
        // pass decodes the file from its start, as the plain loop reopens its input each pass.
        ByteReader reader = ReaderOverBytes(bytes);
        auto demuxer = Demuxer::Open(reader);
        const int video = demuxer->BestStream(StreamKind::Video);
        auto decoder = VideoDecoder::Create(demuxer->Streams()[video]);
        // One picture's worth of bytes, overwritten by every Receive; only the count of pictures
        // is kept.
        frame.resize(decoder->FrameBytes());
        Packet packet;
        int64_t pts;
        while (demuxer->ReadPacket(packet) == Result::Ok) {
            if (packet.stream != video)
                continue;
            decoder->Send(packet.data.data(), packet.data.size(), packet.pts, packet.dts);
            // After each packet, every picture the decoder has ready is drained before the next
            // packet is read.
            while (decoder->Receive(frame.data(), frame.size(), pts) == Result::Ok)
                ++frames;
        }
        // Ending the input releases pictures the decoder still holds; without this drain the count
        // would fall short of the plain loop, which also drains with a null packet.
        decoder->SendEnd();
        while (decoder->Receive(frame.data(), frame.size(), pts) == Result::Ok)
            ++frames;
    }
    // kIsRate divides the frames summed over all iterations by the total time, giving frames per
    // second.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// --- the plain loop: the same libavformat, libavcodec and libswscale calls, nothing around them

struct Memory {
    // Not owned; the loaded fixture outlives every Memory made over it.
    const std::vector<uint8_t>* bytes;
    int64_t position;
};

int MemoryRead(void* opaque, uint8_t* buffer, int size)
{
    auto* m = static_cast<Memory*>(opaque);
    // The remaining bytes clipped to the request: 100000 bytes at position 98304 with size 32768
    // gives 1696; at the end n is 0 and AVERROR_EOF ends reading.
    const int64_t n = std::min<int64_t>(size, static_cast<int64_t>(m->bytes->size()) - m->position);
    if (n <= 0)
        return AVERROR_EOF;
    std::memcpy(buffer, m->bytes->data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return static_cast<int>(n);
}

int64_t MemorySeek(void* opaque, int64_t offset, int whence)
{
    auto* m = static_cast<Memory*>(opaque);
    // The AVSEEK_FORCE bit is masked off before each comparison; AVSEEK_SIZE asks for the length
    // without moving.
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE)
        return static_cast<int64_t>(m->bytes->size());
    // A position past the end makes the next MemoryRead see n <= 0 and report AVERROR_EOF.
    m->position = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? m->position + offset
                  : (whence & ~AVSEEK_FORCE) == SEEK_END ? static_cast<int64_t>(m->bytes->size()) + offset
                                                         : offset;
    return m->position;
}

void DecodePlainLoop(benchmark::State& state, const char* file)
{
    const auto bytes = Load(file);
    std::vector<uint8_t> frame;
    int64_t frames = 0;
    for (auto _ : state) {
        Memory memory{&bytes, 0};
        // Allocated with av_malloc because the I/O context may replace its buffer; that is why it
        // is freed through io->buffer, not through this pointer.
        auto* buffer = static_cast<uint8_t*>(av_malloc(32 * 1024));
        // Write flag 0 and no write callback make the context read-only; MemorySeek lets demuxers
        // seek and ask for the size.
        AVIOContext* io = avio_alloc_context(buffer, 32 * 1024, 0, &memory, MemoryRead, nullptr, MemorySeek);
        AVFormatContext* format = avformat_alloc_context();
        format->pb = io;
        // With pb set beforehand and no URL, the input is read through MemoryRead; the caller
        // keeps ownership of io.
        avformat_open_input(&format, nullptr, nullptr, nullptr);
        PlainVideo v;
        OpenPlainVideo(format, v);
        const int width = v.width, height = v.height, stride = width * 4;
        // One BGRA picture: 640x480 gives a stride of 2560 and 1228800 bytes.
        frame.resize(static_cast<size_t>(stride) * height);
        SwsContext* scaler = nullptr;
        // Each picture is also converted, with the scaler cached across pictures, so the plain
        // loop pays for conversion as well as decoding.
        frames += DecodeAllPictures(v, [&](AVFrame* picture) {
            ConvertBottomUp(scaler, picture, frame.data(), width, height);
        });
        sws_freeContext(scaler);
        ClosePlainVideo(v);
        // Freed after ClosePlainVideo, since closing the input leaves a caller-supplied I/O
        // context alone.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Mpeg1_640x480_Layer(benchmark::State& state) { DecodeThroughLayer(state, "bench_mpeg1_640x480.mpg"); }
void BM_Mpeg1_640x480_PlainLoop(benchmark::State& state) { DecodePlainLoop(state, "bench_mpeg1_640x480.mpg"); }
void BM_Mpeg4_1280x720_Layer(benchmark::State& state) { DecodeThroughLayer(state, "bench_mpeg4_1280x720.avi"); }
void BM_Mpeg4_1280x720_PlainLoop(benchmark::State& state) { DecodePlainLoop(state, "bench_mpeg4_1280x720.avi"); }
// Each layer run sits beside its plain loop, each measured for at least two seconds.
BENCHMARK(BM_Mpeg1_640x480_Layer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Mpeg1_640x480_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Mpeg4_1280x720_Layer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Mpeg4_1280x720_PlainLoop)->Unit(benchmark::kMillisecond)->MinTime(2);

// --- MIDI ------------------------------------------------------------------------------------

constexpr size_t kRenderFrames = 4096;

void BM_Midi_Sequencer(benchmark::State& state)
{
    const auto bytes = Load("bench.mid");
    auto synth = MidiSynth::Create();
    if (!synth) {
        state.SkipWithError("no SoundFont");
        return;
    }
    // kRenderFrames interleaved stereo frames: 4096 x 2 = 8192 samples.
    std::vector<int16_t> out(kRenderFrames * 2);
    int64_t rendered = 0;
    for (auto _ : state) {
        auto file = MidiFile::Parse(bytes.data(), bytes.size());
        MidiSequencer sequencer(*file, *synth);
        size_t n;
        // Render returns the frames it wrote; 0 ends the file.
        while ((n = sequencer.Render(out.data(), kRenderFrames)) > 0)
            rendered += static_cast<int64_t>(n);
        // Silences notes still sounding, so no tail carries into the next iteration.
        synth->AllNotesOff();
    }
    // Frames divided by the sample rate give seconds of audio; as a rate, seconds of audio per
    // second of run time.
    state.counters["seconds/s"] = benchmark::Counter(static_cast<double>(rendered) / MidiSynth::kSampleRate,
                                                     benchmark::Counter::kIsRate);
}

void BM_Midi_FluidSynthPlayer(benchmark::State& state)
{
    const auto bytes = Load("bench.mid");
    const std::string soundFont = MidiSynth::DefaultSoundFont();
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", MidiSynth::kSampleRate);
    // The player advances with the samples written instead of the system clock, so offline
    // rendering runs as fast as it can.
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (soundFont.empty() || fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED) {
        state.SkipWithError("no SoundFont");
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return;
    }
    // The same length as the sequencer renders: the file's, up to its last event.
    const auto parsed = MidiFile::Parse(bytes.data(), bytes.size());
    // Multiplying before dividing keeps the sample count exact to within one frame.
    const int64_t length = parsed->Duration() * MidiSynth::kSampleRate / kUnitsPerSecond;
    std::vector<int16_t> out(kRenderFrames * 2);
    int64_t rendered = 0;
    for (auto _ : state) {
        fluid_player_t* player = new_fluid_player(synth);
        fluid_player_add_mem(player, bytes.data(), bytes.size());
        fluid_player_play(player);
        for (int64_t done = 0; done < length && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING;) {
            // Chunks of at most kRenderFrames: a length of 10000 renders 4096, 4096 and 1808.
            const int now = static_cast<int>(std::min<int64_t>(kRenderFrames, length - done));
            // Left and right both go into out, at offsets 0 and 1 with an increment of 2, giving
            // interleaved stereo.
            fluid_synth_write_s16(synth, now, out.data(), 0, 2, out.data(), 1, 2);
            done += now;
            rendered += now;
        }
        delete_fluid_player(player);
        // Channel -1 silences every channel, so the next player starts from quiet.
        fluid_synth_all_sounds_off(synth, -1);
    }
    state.counters["seconds/s"] = benchmark::Counter(static_cast<double>(rendered) / MidiSynth::kSampleRate,
                                                     benchmark::Counter::kIsRate);
    // The synth is freed before the settings it was created from.
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}

BENCHMARK(BM_Midi_Sequencer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Midi_FluidSynthPlayer)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
