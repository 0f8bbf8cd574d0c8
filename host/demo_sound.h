// demo_sound.h - the sound part of the demo host.
#pragma once

#include <atomic>

// What the player changes with keys in the graphics window while the music plays; the sound
// thread applies a change within a few milliseconds.
struct DemoMusicControls {
    std::atomic<int> volume{80}; // percent
    std::atomic<int> pan{0};     // -100 (left) ... 100 (right)
    std::atomic<int> tempo{100}; // percent of the written tempo
};

// Loads libVELStd6 and libVELDS6 from `libDir` and, for `seconds` seconds, plays a looping MIDI
// tune written in code through a media stream, a generated WAVE effect on a timer and an MP3
// bell now and then (`bellPath`, played through a second media stream), printing what it does.
// `controls` (may be null) set the music's volume, pan and tempo. Sound goes to the sound card
// (or silently keeps time when there is none). Returns 0 on success, non-zero when a library or
// an object could not be set up.
int RunSoundDemo(const char* libDir, int seconds, const char* bellPath, const DemoMusicControls* controls);
