// CPU per second of playback, in percent of one core (counter cpu_percent), for an MP3 and a
// dense MIDI file: through IDSMediaStream (graph threads, renderer, manual mixer: every thread of
// the process counts) and through the plain decoder or synthesiser alone; for the MP3 also the
// plain decoder feeding a secondary buffer that the same mixer plays (PlainMp3WithMixer, and
// PlainMp3WithMixerPaced, which plays it exactly as the media stream is played here), so the
// difference to the media stream is what the graph adds. Goals: the media stream at most 1.2x
// the plain path for MP3 (and under 0.5% of a core), at most 1.1x for MIDI. The MP3 is the
// media fixtures' 10 s tone at 192 kbit/s, looping (and 15 times over, as long as a music
// track); the MIDI piece is written here. Every path
// uses the same decoder (the float MP3 decoder: the fixed-point one costs about twice as much
// here and gives the same 16-bit output after conversion) and the same demuxer.
// The machine's speed drifts: run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true and compare medians.
#include "EngineLibrary.h"
#include "MidiWriter.h"
#include "IVELDS.h"
#include "IVELStd.h"
#include "audio_decoder.h"
#include "dsound.h"
#include "demuxer.h"
#include "midi_synth.h"
#include "platform_control.h"
#include "win_com.h"
#include "win_kernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace plat::dshow::media;

std::vector<uint8_t> Load(const char* name)
{
    std::ifstream in(std::string(VEL_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A dense 16-channel piece of `seconds` at 120 beats a minute (96 ticks a beat): every channel
// (drums on 10) plays a two-note chord on each eighth, with its own program and volume.
std::vector<uint8_t> Dense16(int seconds)
{
    using fixtures::media::MidiTrack;
    std::vector<MidiTrack> tracks(17);
    tracks[0].Tempo(0, 500000).End(static_cast<uint32_t>(seconds * 192));
    for (int channel = 0; channel < 16; ++channel) {
        MidiTrack& track = tracks[channel + 1];
        track.Program(0, channel, channel * 8).Event(0, {static_cast<uint8_t>(0xB0 | channel), 7, 90});
        for (int tick = 0; tick + 48 <= seconds * 192; tick += 48) {
            const int key = channel == 9 ? 35 + (tick / 48) % 12 : 40 + channel * 2 + (tick / 48 * 5) % 12;
            track.NoteOn(0, channel, key, 80).NoteOn(0, channel, key + 7, 70);
            track.NoteOff(48, channel, key).NoteOff(0, channel, key + 7);
        }
        track.End(0);
    }
    return fixtures::media::MidiFileBytes(1, 96, tracks);
}

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Voluntary context switches of every thread but this one: the graph's threads going to sleep.
long GraphSleeps()
{
    rusage process{}, self{};
    getrusage(RUSAGE_SELF, &process);
    getrusage(RUSAGE_THREAD, &self);
    return process.ru_nvcsw - self.ru_nvcsw;
}

void Report(benchmark::State& state, double cpu, double audioSeconds)
{
    state.counters["cpu_percent"] = audioSeconds > 0 ? 100.0 * cpu / audioSeconds : 0.0;
    state.counters["audio_s"] = audioSeconds;
}

// --- through the media stream --------------------------------------------------------------

void ThroughMediaStream(benchmark::State& state, const std::vector<uint8_t>& bytes, const char* format)
{
    static int window;
    veltest::EngineLibrary ds{"VELDS6"};
    veltest::EngineLibrary stdLib{"VELStd6"};
    platctl_dsound_use_output(PLATCTL_DSOUND_MANUAL);
    CoInitialize(nullptr);
    auto* stdRoot = stdLib.CreateRoot<VEL::IVELStd>();
    auto* root = ds.CreateRoot<VEL::IVELDS>();
    auto* stream = static_cast<VEL::IStdFileStream*>(stdRoot->CreateInterface(&VEL::IID_IStdFileStream));
    auto* media = static_cast<VEL::IDSMediaStream*>(root->CreateInterface(&VEL::IID_IDSMediaStream));
    if (!root->Initialize(&window) || !stream->OpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size())) ||
        !media->Open(stream, format, true, 0, nullptr)) {
        state.SkipWithError("the media stream did not open");
    } else {
        const uint32_t length = media->GetLength();
        media->Play();
        Sleep(100);
        std::vector<int16_t> out(2 * 1024);
        double cpu = 0, played = 0, mixing = 0, graph = 0;
        long sleeps = 0;
        uint32_t last = media->GetPosition();
        for (auto _ : state) {
            // One second of output in device periods, at about four times the real pace. The
            // pauses that pace it are the harness's, not playback's: what this thread spends in
            // them (the calls, the switches) is left out. This thread's clock is read twice a
            // period (about 1.3 us a reading here, half of it counted as playback).
            const double before = ProcessCpuSeconds();
            const long sleepsBefore = GraphSleeps();
            double pausing = 0;
            double mark = ThreadCpuSeconds();
            const double selfBefore = mark;
            for (int period = 0; period < 43; ++period) {
                platctl_dsound_render_frames(1024);
                platctl_dsound_read(out.data(), 1024);
                const double mixed = ThreadCpuSeconds();
                mixing += mixed - mark;
                Sleep(5);
                mark = ThreadCpuSeconds();
                pausing += mark - mixed;
            }
            const double process = ProcessCpuSeconds() - before;
            cpu += process - pausing;
            graph += process - (ThreadCpuSeconds() - selfBefore);
            sleeps += GraphSleeps() - sleepsBefore;
            const uint32_t position = media->GetPosition();
            played += (position >= last ? position - last : length - last + position) / 1000.0;
            last = position;
        }
        Report(state, cpu, played);
        // Where it goes: the mixer's share (this thread's work), and how often the graph's threads
        // went to sleep (each sleep is a wake-up later) per second of playback.
        state.counters["mixer_percent"] = played > 0 ? 100.0 * mixing / played : 0.0;
        state.counters["graph_sleeps_per_s"] = played > 0 ? sleeps / played : 0.0;
        // Every other thread's work: the graph's threads (reading, splitting, decoding, writing the ring).
        state.counters["graph_percent"] = played > 0 ? 100.0 * graph / played : 0.0;
        media->Close();
    }
    media->Release();
    stream->Release();
    root->Release();
    stdRoot->Release();
    CoUninitialize();
}

// --- the plain paths -------------------------------------------------------------------------

void PlainMp3(benchmark::State& state)
{
    const auto bytes = Load("bench_192k.mp3");
    std::vector<int16_t> pcm(2 * 4096);
    double cpu = 0, frames = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        ByteReader reader = ReaderOverBytes(bytes);
        auto demuxer = Demuxer::Open(reader);
        const int audio = demuxer->BestStream(StreamKind::Audio);
        auto decoder = AudioDecoder::Create(demuxer->Streams()[audio]);
        Packet packet;
        size_t got = 0;
        int64_t pts = 0;
        auto drain = [&] {
            while (decoder->Receive(pcm.data(), 4096, got, pts) == Result::Ok)
                frames += static_cast<double>(got);
        };
        while (demuxer->ReadPacket(packet) == Result::Ok) {
            if (packet.stream != audio)
                continue;
            while (decoder->Send(packet.data.data(), packet.data.size(), packet.pts, packet.trimStart, packet.trimEnd) ==
                   Result::Again)
                drain();
            drain();
        }
        decoder->SendEnd();
        drain();
        cpu += ProcessCpuSeconds() - before;
    }
    Report(state, cpu, frames / 44100.0);
}

// The plain decoder's PCM written into a looping secondary buffer as the mixer plays it: what
// playing an MP3 costs without the graph. Unpaced (the lead's first peer): the device periods
// back to back, the ring topped up after each one on this thread, everything warm in the caches.
// Paced: the media stream's harness exactly (the same periods, the same 5 ms pauses left out the
// same way, the same clock readings) and the ring refilled as the sound renderer refills it
// (once half of it is free, up to full), so the decoder runs in the renderer's bursts; the
// difference to Mp3ThroughMediaStream is then the graph alone.
void PlainMp3ThroughMixer(benchmark::State& state, bool paced)
{
    static int window;
    const auto bytes = Load("bench_192k.mp3");
    platctl_dsound_use_output(PLATCTL_DSOUND_MANUAL);
    IDirectSound8* device = nullptr;
    if (FAILED(DirectSoundCreate8(nullptr, &device, nullptr))) {
        state.SkipWithError("no sound device");
        return;
    }
    device->SetCooperativeLevel(&window, DSSCL_PRIORITY);
    ByteReader reader = ReaderOverBytes(bytes);
    auto demuxer = Demuxer::Open(reader);
    const int audio = demuxer ? demuxer->BestStream(StreamKind::Audio) : -1;
    auto decoder = audio >= 0 ? AudioDecoder::Create(demuxer->Streams()[audio]) : nullptr;
    if (!decoder) {
        device->Release();
        state.SkipWithError("the MP3 did not open");
        return;
    }
    // The sound renderer's ring: two seconds of 44.1 kHz 16-bit stereo, the same controls.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    const DWORD ringBytes = format.nAvgBytesPerSec * 2;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY | DSBCAPS_GETCURRENTPOSITION2 |
                   DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = ringBytes;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    device->CreateSoundBuffer(&desc, &buffer, nullptr);
    std::vector<int16_t> pcm(2 * 4096);
    size_t held = 0; // frames of pcm decoded and not yet written
    int64_t pts = 0;
    Packet packet;
    // Decodes the next frames into pcm, from the start again at the end of the file.
    auto decode = [&] {
        for (;;) {
            if (decoder->Receive(pcm.data(), 4096, held, pts) == Result::Ok && held > 0)
                return;
            if (demuxer->ReadPacket(packet) != Result::Ok) {
                demuxer->Seek(0);
                decoder->Flush();
                continue;
            }
            if (packet.stream == audio)
                decoder->Send(packet.data.data(), packet.data.size(), packet.pts, packet.trimStart, packet.trimEnd);
        }
    };
    DWORD writePos = 0, queued = 0, lastPlay = 0;
    // Tops the ring up to the play cursor once at least `free` bytes of it are free.
    auto fill = [&](DWORD free) {
        DWORD play = 0;
        buffer->GetCurrentPosition(&play, nullptr);
        queued -= std::min(queued, (play + ringBytes - lastPlay) % ringBytes);
        lastPlay = play;
        if (ringBytes - queued < free)
            return;
        while (queued + 4 * 4096 < ringBytes) {
            decode();
            const DWORD n = static_cast<DWORD>(held * 4);
            void *p1 = nullptr, *p2 = nullptr;
            DWORD b1 = 0, b2 = 0;
            buffer->Lock(writePos, n, &p1, &b1, &p2, &b2, 0);
            std::memcpy(p1, pcm.data(), b1);
            if (p2)
                std::memcpy(p2, reinterpret_cast<const uint8_t*>(pcm.data()) + b1, b2);
            buffer->Unlock(p1, b1, p2, b2);
            writePos = (writePos + n) % ringBytes;
            queued += n;
            held = 0;
        }
    };
    const DWORD refillAt = paced ? ringBytes / 2 : 0;
    fill(0);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<int16_t> out(2 * 1024);
    double cpu = 0, frames = 0, mixing = 0, filling = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        double pausing = 0;
        double mark = paced ? ThreadCpuSeconds() : 0;
        for (int period = 0; period < 43; ++period) {
            platctl_dsound_render_frames(1024);
            platctl_dsound_read(out.data(), 1024);
            if (paced) {
                const double mixed = ThreadCpuSeconds();
                mixing += mixed - mark;
                fill(refillAt);
                const double filled = ThreadCpuSeconds();
                filling += filled - mixed;
                Sleep(5);
                mark = ThreadCpuSeconds();
                pausing += mark - filled;
            } else {
                fill(refillAt);
            }
            frames += 1024;
        }
        cpu += ProcessCpuSeconds() - before - pausing;
    }
    Report(state, cpu, frames / 44100.0);
    if (paced) {
        // The media stream's mixer_percent and graph_percent, for this path: the mix, and the
        // decoding and ring writes that the graph's threads do there.
        const double seconds = frames / 44100.0;
        state.counters["mixer_percent"] = seconds > 0 ? 100.0 * mixing / seconds : 0.0;
        state.counters["decode_percent"] = seconds > 0 ? 100.0 * filling / seconds : 0.0;
    }
    buffer->Release();
    device->Release();
}

// The synthesiser the MIDI renderer makes (the same factory: sound font, sample rate, default
// polyphony, rendering on the calling thread), driven by the same sequencer in the renderer's
// 1024-frame blocks.
void PlainMidi(benchmark::State& state)
{
    const auto bytes = Dense16(30);
    auto file = MidiFile::Parse(bytes.data(), bytes.size());
    auto synth = MidiSynth::Create();
    if (!file || !synth) {
        state.SkipWithError("no MIDI file or synthesiser");
        return;
    }
    MidiSequencer sequencer(*file, *synth);
    std::vector<int16_t> pcm(2 * 1024);
    double cpu = 0, frames = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        for (int period = 0; period < 43; ++period) {
            size_t made = sequencer.Render(pcm.data(), 1024);
            if (made < 1024) {
                sequencer.Seek(0);
                made += sequencer.Render(pcm.data(), 1024 - made);
            }
            frames += static_cast<double>(made);
        }
        cpu += ProcessCpuSeconds() - before;
    }
    Report(state, cpu, frames / 44100.0);
}

void PlainMp3WithMixer(benchmark::State& state) { PlainMp3ThroughMixer(state, false); }
void PlainMp3WithMixerPaced(benchmark::State& state) { PlainMp3ThroughMixer(state, true); }
void Mp3ThroughMediaStream(benchmark::State& state) { ThroughMediaStream(state, Load("bench_192k.mp3"), "mp3"); }
// The tone 15 times over (150 s, ~5700 frames), as long as a music track: more frames than the
// splitter reads ahead (4096), so its queue stays full while it plays.
void Mp3LongThroughMediaStream(benchmark::State& state)
{
    const auto tone = Load("bench_192k.mp3");
    std::vector<uint8_t> track;
    for (int copy = 0; copy < 15; ++copy)
        track.insert(track.end(), tone.begin(), tone.end());
    ThroughMediaStream(state, track, "mp3");
}
void MidiThroughMediaStream(benchmark::State& state) { ThroughMediaStream(state, Dense16(30), "mid"); }

BENCHMARK(Mp3ThroughMediaStream)->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(Mp3LongThroughMediaStream)->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMp3WithMixer)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMp3WithMixerPaced)->Iterations(16)->Unit(benchmark::kMillisecond);
BENCHMARK(MidiThroughMediaStream)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainMidi)->Unit(benchmark::kMillisecond);

} // namespace
