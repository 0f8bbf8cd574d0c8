// midi_sequencer.cpp - MidiSequencer: events go to the synthesizer between rendered slices, so
// each takes effect at its own sample (within the synthesizer's own block granularity).
#include "midi_synth.h"

#include <algorithm>

namespace plat::dshow::media {

namespace {

// Converts a 100 ns time to a frame index at kSampleRate, truncating toward zero. The product is
// formed in 128 bits, so no int64 time overflows. For example, 2,500,000 (a quarter second) gives
// 2,500,000 * 44100 / 10,000,000 = 11025.
int64_t ToSample(int64_t time)
{
    return static_cast<int64_t>(static_cast<__int128>(time) * MidiSynth::kSampleRate / kUnitsPerSecond);
}

} // namespace

int64_t MidiSequencer::EndSample() const
{
    return ToSample(file_.Duration());
}

int64_t MidiSequencer::Position() const
{
    // The inverse of ToSample, also truncating: 44100 frames give 10,000,000.
    return static_cast<int64_t>(static_cast<__int128>(sample_) * kUnitsPerSecond / MidiSynth::kSampleRate);
}

size_t MidiSequencer::Render(int16_t* target, size_t frames)
{
    const auto& events = file_.Events();
    const int64_t end = EndSample();
    size_t done = 0;
    while (done < frames && sample_ < end) {
        // Every event whose sample has been reached is sent before the next slice renders, so it
        // sounds from that slice's first frame.
        while (next_ < events.size() && ToSample(events[next_].time) <= sample_)
            synth_.Send(events[next_++]);
        int64_t until = end;
        if (next_ < events.size())
            until = std::min(until, ToSample(events[next_].time));
        // The slice ends at the next event's sample, at the end of the file or at the room left in
        // target, whichever comes first. After the inner loop both until and end exceed sample_,
        // so each pass renders at least one frame.
        const size_t slice = static_cast<size_t>(std::min<int64_t>(until - sample_, static_cast<int64_t>(frames - done)));
        synth_.Render(target + done * MidiSynth::kChannels, slice);
        done += slice;
        sample_ += static_cast<int64_t>(slice);
    }
    // Only a call that comes up short at the end silences the synthesizer, so no note keeps
    // sounding once the file is over.
    if (sample_ >= end && done < frames)
        synth_.AllNotesOff();
    return done;
}

void MidiSequencer::Seek(int64_t time)
{
    time = std::clamp<int64_t>(time, 0, file_.Duration());
    synth_.AllNotesOff();
    const auto& events = file_.Events();
    next_ = file_.EventAt(time);
    // Only controller, program and pitch-bend messages before the seek point are replayed.
    // Note-ons are not, so notes struck earlier stay silent after the jump.
    for (size_t i = 0; i < next_; ++i) {
        const uint8_t kind = events[i].status & 0xF0;
        if (kind == 0xB0 || kind == 0xC0 || kind == 0xE0)
            synth_.Send(events[i]);
    }
    sample_ = ToSample(time);
}

} // namespace plat::dshow::media
