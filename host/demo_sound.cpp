// demo_sound.cpp - plays generated music and effects through the sound library the way a game does.
#include "demo_sound.h"

#include "VEL.h"
#include "MidiWriter.h"
#include "WavWriter.h"
#include "control_dsound.h"
#include "demo_library.h"
#include "win_com.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A short falling chirp with a fast decay: 250 ms, 16-bit mono at 22050 Hz.
std::vector<uint8_t> MakeEffect()
{
    fixtures::WavLayout layout;
    layout.channels = 1;
    layout.rate = 22050;
    const uint32_t frames = layout.rate / 4;
    std::vector<int16_t> samples(frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / layout.rate;
        phase += 2.0 * kPi * (1200.0 - 3200.0 * t) / layout.rate;
        samples[i] = static_cast<int16_t>(std::lround(12000.0 * std::exp(-12.0 * t) * std::sin(phase)));
    }
    layout.data = fixtures::Pcm16Bytes(samples);
    return fixtures::MakeWav(layout);
}

// The music: five bars of 4/4 at 120 beats a minute written as a Standard MIDI File (format 1:
// a tempo track and a band track): a one-bar intro, then four bars over A minor, F, C and G meant
// to loop (the tune is opened with its loop start at 2000 ms, the second bar).
std::vector<uint8_t> MakeTune()
{
    using fixtures::media::MidiTrack;
    constexpr uint16_t kQuarter = 96;
    constexpr uint32_t kBar = 4 * kQuarter, kEighth = kQuarter / 2;
    constexpr int kMelody = 0, kPad = 1, kBass = 2, kDrums = 9;
    struct Event {
        uint32_t tick;
        bool on;
        int channel, key, velocity;
    };
    std::vector<Event> events;
    auto note = [&](uint32_t at, uint32_t length, int channel, int key, int velocity) {
        events.push_back({at, true, channel, key, velocity});
        events.push_back({at + length, false, channel, key, 0});
    };
    struct Chord {
        int root, third, fifth, bass;
    };
    const Chord chords[] = {{69, 72, 76, 45}, {65, 69, 72, 41}, {60, 64, 67, 48}, {67, 71, 74, 43}};
    for (uint32_t bar = 0; bar < 5; ++bar) {
        const uint32_t at = bar * kBar;
        const Chord& c = chords[bar == 0 ? 0 : bar - 1];
        for (int key : {c.root - 12, c.third - 12, c.fifth - 12})
            note(at, kBar, kPad, key, 50);
        for (uint32_t beat = 0; beat < 8; ++beat) {
            note(at + beat * kEighth, kEighth / 2, kDrums, 42, beat % 2 ? 40 : 70); // closed hi-hat
            if (beat % 2 == 0)
                note(at + beat * kEighth, kEighth, kDrums, beat % 4 ? 38 : 36, 100); // kick, snare
        }
        if (bar == 0)
            continue;
        const int arpeggio[] = {c.root, c.third, c.fifth, c.root + 12, c.third + 12, c.root + 12, c.fifth, c.third};
        for (uint32_t i = 0; i < 8; ++i)
            note(at + i * kEighth, kEighth, kMelody, arpeggio[i], i == 0 ? 110 : 85);
        const int bass[] = {c.bass, c.bass + 7, c.bass + 12, c.bass + 7};
        for (uint32_t i = 0; i < 4; ++i)
            note(at + i * kQuarter, kQuarter - 8, kBass, bass[i], 100);
    }
    // In time order, a note's end before another's start on the same tick.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.tick != b.tick ? a.tick < b.tick : !a.on && b.on; });

    MidiTrack tempo;
    tempo.Tempo(0, 500000).End(5 * kBar);
    MidiTrack band;
    band.Program(0, kMelody, 11).Program(0, kPad, 89).Program(0, kBass, 33); // vibraphone, pad, bass
    uint32_t now = 0;
    for (const Event& e : events) {
        const auto status = static_cast<uint8_t>((e.on ? 0x90 : 0x80) | e.channel);
        band.Event(e.tick - now, {status, static_cast<uint8_t>(e.key), static_cast<uint8_t>(e.on ? e.velocity : 64)});
        now = e.tick;
    }
    band.End(5 * kBar - now);
    return fixtures::media::MidiFileBytes(1, kQuarter, {tempo, band});
}

// Which output the platform chose when the sound root opened its device: one line, in place of
// whatever the audio system would print about a missing card.
void ReportSoundOutput()
{
    switch (platctl_dsound_output()) {
    case PLATCTL_DSOUND_DEVICE: {
        const char* driver = SDL_GetCurrentAudioDriver();
        std::printf("sound: playing on the sound card (SDL audio driver %s)\n", driver ? driver : "unknown");
        break;
    }
    case PLATCTL_DSOUND_NULL:
        std::printf("sound: no sound card found; playing to the silent null output, which keeps time\n");
        break;
    default:
        std::printf("sound: playing to the manual output\n");
        break;
    }
}

// The music's volume, pan and tempo follow the player's keys. `applied` holds what was last set
// (the stream reports its levels back in its own steps, so they are not compared).
void FollowControls(VEL::IDSMediaStream* music, const DemoMusicControls& controls, int (&applied)[3])
{
    const int wanted[3] = {controls.volume.load(), controls.pan.load(), controls.tempo.load()};
    if (std::equal(wanted, wanted + 3, applied))
        return;
    std::copy(wanted, wanted + 3, applied);
    music->SetVolume(wanted[0]);
    music->SetPan(wanted[1]);
    music->SetFrequency(wanted[2]);
    std::printf("sound: music volume %d%%, pan %d, tempo %d%%\n", music->GetVolume(), music->GetPan(),
                music->GetFrequency());
}

} // namespace

int RunSoundDemo(const char* libDir, int seconds, const char* bellPath, const DemoMusicControls* controls)
{
    DemoLibrary stdLib(libDir, "VELStd6");
    DemoLibrary dsLib(libDir, "VELDS6");
    VEL::IVELStd* stdRoot = stdLib.CreateRoot<VEL::IVELStd>();
    VEL::IVELDS* ds = dsLib.CreateRoot<VEL::IVELDS>();
    if (!stdRoot || !ds) {
        DemoRelease(stdRoot);
        DemoRelease(ds);
        return 1;
    }
    // MP3 and MIDI play through the media graph, which needs COM on the thread that opens them.
    CoInitialize(nullptr);
    // The sound root only needs a window handle to bind to; this demo shows no window of its own.
    static int placeholderWindow;
    int result = 0;
    const std::vector<uint8_t> effectBytes = MakeEffect();
    const std::vector<uint8_t> tuneBytes = MakeTune();
    auto* effectFile = static_cast<VEL::IStdFileStream*>(stdRoot->CreateInterface(&VEL::IID_IStdFileStream));
    auto* tuneFile = static_cast<VEL::IStdFileStream*>(stdRoot->CreateInterface(&VEL::IID_IStdFileStream));
    auto* bellFile = static_cast<VEL::IStdFileStream*>(stdRoot->CreateInterface(&VEL::IID_IStdFileStream));
    auto* effect = static_cast<VEL::IDSSoundBuffer*>(ds->CreateInterface(&VEL::IID_IDSSoundBuffer));
    auto* music = static_cast<VEL::IDSMediaStream*>(ds->CreateInterface(&VEL::IID_IDSMediaStream));
    auto* bell = static_cast<VEL::IDSMediaStream*>(ds->CreateInterface(&VEL::IID_IDSMediaStream));

    const bool initialized = ds->Initialize(&placeholderWindow);
    if (initialized)
        ReportSoundOutput();
    if (!initialized) {
        std::printf("sound: no audio device\n");
        result = 2;
    } else if (!effectFile->OpenMemory(effectBytes.data(), static_cast<uint32_t>(effectBytes.size())) ||
               !tuneFile->OpenMemory(tuneBytes.data(), static_cast<uint32_t>(tuneBytes.size())) ||
               !effect->Load(effectFile, nullptr) || !music->Open(tuneFile, "mid", true, 2000, nullptr)) {
        std::printf("sound: the generated WAVE effect or MIDI tune could not be loaded\n");
        result = 3;
    } else {
        const bool bellOpen = bellFile->OpenFile(bellPath) && bell->Open(bellFile, "mp3", false, 0, nullptr);
        std::printf("sound: effect %u ms (WAVE, 22050 Hz mono), MIDI tune %u ms looping from %u ms, ", effect->GetLength(),
                    music->GetLength(), music->GetLoopStart());
        if (bellOpen)
            std::printf("MP3 bell %u ms\n", bell->GetLength());
        else
            std::printf("no MP3 bell (%s)\n", bellPath);
        std::printf("sound: keys - and = set the music's volume, [ and ] its pan, comma and period its tempo\n");
        const DemoMusicControls defaults;
        int applied[3] = {-1, -1, -1};
        FollowControls(music, controls ? *controls : defaults, applied);
        music->Play();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        auto nextEffect = start + std::chrono::milliseconds(500);
        auto nextBell = start + std::chrono::milliseconds(1700);
        auto nextReport = start;
        int shots = 0;
        for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
            if (controls)
                FollowControls(music, *controls, applied);
            if (now >= nextEffect) {
                // Alternate sides and pitch: the mixer resamples the effect on the fly.
                const bool left = shots % 2 == 0;
                effect->Stop();
                effect->SetPan(left ? -60 : 60);
                effect->SetFrequency(shots % 3 == 2 ? 150 : 100);
                effect->Play();
                std::printf("sound: effect %d on the %s at %d%% speed\n", ++shots, left ? "left" : "right",
                            effect->GetFrequency());
                nextEffect += std::chrono::milliseconds(900);
            }
            if (bellOpen && now >= nextBell) {
                // An ended stream plays again from its start once stopped.
                bell->Stop();
                bell->Play();
                nextBell += std::chrono::milliseconds(2600);
            }
            if (now >= nextReport) {
                std::printf("sound: music at %u ms, status %d\n", music->GetPosition(), music->GetStatus());
                nextReport += std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        music->Stop();
        std::printf("sound: stopped (music status %d)\n", music->GetStatus());
        music->Close();
        bell->Close();
    }

    DemoRelease(bell);
    DemoRelease(music);
    DemoRelease(effect);
    DemoRelease(bellFile);
    DemoRelease(tuneFile);
    DemoRelease(effectFile);
    DemoRelease(ds);
    DemoRelease(stdRoot);
    CoUninitialize();
    return result;
}
