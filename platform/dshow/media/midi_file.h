// midi_file.h - Standard MIDI Files, format 0 and 1: every track's channel messages merged into
// one list in time order, times from the tempo map. Written for hostile input: every length is
// checked against the data, a damaged track ends where the damage starts.
#pragma once

#include "media_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat::dshow::media {

// One channel message (status 0x80..0xEF). Program change and channel pressure leave data2 0.
struct MidiEvent {
    int64_t time = 0; // 100 ns from the start
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

struct MidiTempo {
    uint64_t tick = 0;
    uint32_t microsecondsPerQuarter = 500'000;
};

class MidiFile {
public:
    // Null when the data is not a format 0 or 1 file with at least one track; *reason says why.
    static std::unique_ptr<MidiFile> Parse(const uint8_t* data, size_t size, Reason* reason = nullptr);

    int Format() const { return format_; }
    int Tracks() const { return tracks_; }
    const std::vector<MidiEvent>& Events() const { return events_; }
    const std::vector<MidiTempo>& TempoMap() const { return tempos_; }
    // The time of the last event of any track (its end-of-track mark), 100 ns.
    int64_t Duration() const { return duration_; }
    // The index of the first event at or after time: where playback resumes after a seek.
    size_t EventAt(int64_t time) const;

private:
    MidiFile() = default;

    int format_ = 0;
    int tracks_ = 0;
    std::vector<MidiEvent> events_;
    std::vector<MidiTempo> tempos_;
    int64_t duration_ = 0;
    friend class MidiFileParser;
};

} // namespace plat::dshow::media
