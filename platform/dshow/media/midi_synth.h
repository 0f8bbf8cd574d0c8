// midi_synth.h - a General MIDI synthesizer rendering interleaved 16-bit stereo at 44100 Hz into
// the caller's buffer, and the sequencer that plays a MidiFile on it. One thread at a time.
#pragma once

#include "midi_file.h"

#include <memory>
#include <string>

namespace plat::dshow::media {

class MidiSynth {
public:
    static constexpr int kSampleRate = 44100;
    static constexpr int kChannels = 2;

    virtual ~MidiSynth() = default;

    // The General MIDI SoundFont the set-up installs; empty when none is found.
    static std::string DefaultSoundFont();
    // Null when the synthesizer cannot start or the SoundFont cannot be loaded.
    static std::unique_ptr<MidiSynth> Create(const std::string& soundFont = DefaultSoundFont(),
                                             Reason* reason = nullptr);

    // Plays one channel message now (at the start of the next rendered frame).
    virtual void Send(const MidiEvent& event) = 0;
    // Silences every channel at once (notes and their release tails) and resets the controllers:
    // what a seek or a loop jump needs.
    virtual void AllNotesOff() = 0;
    // Renders frames frames (two samples each) into target.
    virtual void Render(int16_t* target, size_t frames) = 0;
};

// Feeds a file's events to a synthesizer while rendering, each at its own sample.
class MidiSequencer {
public:
    // Both must outlive the sequencer.
    MidiSequencer(const MidiFile& file, MidiSynth& synth) : file_(file), synth_(synth) {}

    // Renders up to frames frames; fewer only when the end of the file comes first (the return
    // value says how many). After the end it renders nothing until Seek.
    size_t Render(int16_t* target, size_t frames);
    // Jumps to time (100 ns, clamped to the file): silences the synthesizer, then replays the
    // program, controller and pitch-bend changes before that time so the instruments are right.
    void Seek(int64_t time);

    int64_t Position() const; // 100 ns
    bool Ended() const { return sample_ >= EndSample(); }

private:
    int64_t EndSample() const;

    const MidiFile& file_;
    MidiSynth& synth_;
    size_t next_ = 0;     // the next event to send
    int64_t sample_ = 0;  // frames rendered since the start of the file
};

} // namespace plat::dshow::media
