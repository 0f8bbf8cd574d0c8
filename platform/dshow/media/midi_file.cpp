// midi_file.cpp - the Standard MIDI File parser. Two passes: each track is read into (tick,
// message) pairs and tempo changes, then the tracks are merged by tick and the ticks turned into
// time through the tempo map, which applies to every track (format 1 keeps it in the first).
#include "midi_file.h"

#include <algorithm>

namespace plat::dshow::media {

namespace {

struct TickedEvent {
    uint64_t tick;
    MidiEvent event;
};

// A bounds-checked reader over one chunk.
class ByteCursor {
public:
    ByteCursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return position_ >= size_; }
    bool Byte(uint8_t& value)
    {
        if (position_ >= size_)
            return false;
        value = data_[position_++];
        return true;
    }
    // A variable-length quantity: at most four bytes, seven bits each.
    bool Quantity(uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t byte = 0;
            if (!Byte(byte))
                return false;
            value = (value << 7) | (byte & 0x7Fu);
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    bool Skip(uint32_t count)
    {
        if (count > size_ - position_)
            return false;
        position_ += count;
        return true;
    }
    const uint8_t* Here() const { return data_ + position_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

uint32_t Big32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Reads one track's events; stops quietly at the first damaged byte or at the end-of-track mark.
// Returns the tick of the track's last event.
uint64_t ReadTrack(ByteCursor cursor, std::vector<TickedEvent>& events, std::vector<MidiTempo>& tempos)
{
    uint64_t tick = 0;
    uint8_t running = 0; // the status a data byte continues; 0 when none
    while (!cursor.AtEnd()) {
        uint32_t delta = 0;
        uint8_t status = 0;
        if (!cursor.Quantity(delta) || !cursor.Byte(status))
            break;
        tick += delta;
        if (status < 0x80) { // running status: this byte is the first data byte
            if (!running)
                break;
            const uint8_t first = status;
            status = running;
            uint8_t second = 0;
            const bool twoBytes = (status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0;
            if (twoBytes && (!cursor.Byte(second) || second >= 0x80))
                break;
            events.push_back({tick, MidiEvent{0, status, first, second}});
            continue;
        }
        if (status < 0xF0) {
            uint8_t first = 0;
            uint8_t second = 0;
            const bool twoBytes = (status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0;
            if (!cursor.Byte(first) || first >= 0x80 || (twoBytes && (!cursor.Byte(second) || second >= 0x80)))
                break;
            running = status;
            events.push_back({tick, MidiEvent{0, status, first, second}});
            continue;
        }
        if (status == 0xF0 || status == 0xF7) { // system exclusive: skipped
            uint32_t length = 0;
            if (!cursor.Quantity(length) || !cursor.Skip(length))
                break;
            running = 0;
            continue;
        }
        if (status == 0xFF) {
            uint8_t type = 0;
            uint32_t length = 0;
            if (!cursor.Byte(type) || !cursor.Quantity(length))
                break;
            const uint8_t* body = cursor.Here();
            if (!cursor.Skip(length))
                break;
            running = 0;
            if (type == 0x2F) // end of track
                break;
            if (type == 0x51 && length == 3) {
                const uint32_t tempo = uint32_t{body[0]} << 16 | uint32_t{body[1]} << 8 | body[2];
                if (tempo > 0)
                    tempos.push_back({tick, tempo});
            }
            continue;
        }
        break; // system common and real-time bytes have no place in a file
    }
    return tick;
}

} // namespace

// Turns ticks into 100 ns units by walking the tempo map alongside ascending ticks.
class MidiFileParser {
public:
    static std::unique_ptr<MidiFile> Parse(const uint8_t* data, size_t size, Reason& reason);
};

std::unique_ptr<MidiFile> MidiFileParser::Parse(const uint8_t* data, size_t size, Reason& reason)
{
    if (!data || size < 14 || Big32(data) != 0x4D546864 /* MThd */) {
        reason = Reason::InvalidData;
        return nullptr;
    }
    const uint32_t headerLength = Big32(data + 4);
    if (headerLength < 6 || headerLength > size - 8) {
        reason = Reason::InvalidData;
        return nullptr;
    }
    const uint16_t format = Big16(data + 8);
    const uint16_t declaredTracks = Big16(data + 10);
    const uint16_t division = Big16(data + 12);
    if (format > 1) {
        reason = Reason::Unsupported;
        return nullptr;
    }
    // Ticks per second as a fraction: per quarter note it depends on the tempo, in SMPTE time it
    // is frames per second times ticks per frame (frame rate 29 stands for 29.97).
    const bool smpte = (division & 0x8000) != 0;
    uint64_t smpteNumerator = 0;
    uint64_t smpteDenominator = 1;
    if (smpte) {
        const int frames = -static_cast<int8_t>(division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if ((frames != 24 && frames != 25 && frames != 29 && frames != 30) || ticksPerFrame == 0) {
            reason = Reason::InvalidData;
            return nullptr;
        }
        smpteNumerator = frames == 29 ? 2997u * ticksPerFrame : 100u * frames * ticksPerFrame;
        smpteDenominator = 100;
    } else if (division == 0) {
        reason = Reason::InvalidData;
        return nullptr;
    }

    std::vector<std::vector<TickedEvent>> tracks;
    std::vector<MidiTempo> tempos;
    uint64_t lastTick = 0;
    size_t position = 8 + headerLength;
    // Format 0 has one track; extra chunks after it are ignored as the format says.
    const size_t wanted = format == 0 ? 1 : declaredTracks;
    while (tracks.size() < wanted && size - position >= 8) {
        const uint32_t id = Big32(data + position);
        const size_t length = std::min<size_t>(Big32(data + position + 4), size - position - 8);
        const uint8_t* body = data + position + 8;
        position += 8 + length;
        if (id != 0x4D54726B /* MTrk */)
            continue; // unknown chunks are skipped
        tracks.emplace_back();
        lastTick = std::max(lastTick, ReadTrack(ByteCursor(body, length), tracks.back(), tempos));
    }
    if (tracks.empty()) {
        reason = Reason::InvalidData;
        return nullptr;
    }

    auto file = std::unique_ptr<MidiFile>(new MidiFile());
    file->format_ = format;
    file->tracks_ = static_cast<int>(tracks.size());
    std::stable_sort(tempos.begin(), tempos.end(), [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
    file->tempos_ = tempos;

    // Merge by tick; at the same tick the earlier track first, each track in file order.
    std::vector<TickedEvent> merged;
    size_t total = 0;
    for (const auto& track : tracks)
        total += track.size();
    merged.reserve(total);
    for (const auto& track : tracks)
        merged.insert(merged.end(), track.begin(), track.end());
    std::stable_sort(merged.begin(), merged.end(), [](const TickedEvent& a, const TickedEvent& b) { return a.tick < b.tick; });

    // Walk ticks and tempo changes together. Times are exact fractions, computed in 128 bits so
    // no tick count or tempo a file can hold overflows; results beyond int64 are clamped.
    size_t nextTempo = 0;
    uint64_t segmentTick = 0;
    unsigned __int128 segmentTime = 0; // in microseconds * division, or 100 ns * ticks-per-second numerator
    uint32_t tempo = 500'000;
    auto timeOf = [&](uint64_t tick) -> int64_t {
        while (!smpte && nextTempo < tempos.size() && tempos[nextTempo].tick <= tick) {
            segmentTime += static_cast<unsigned __int128>(tempos[nextTempo].tick - segmentTick) * tempo;
            segmentTick = tempos[nextTempo].tick;
            tempo = tempos[nextTempo].microsecondsPerQuarter;
            ++nextTempo;
        }
        unsigned __int128 units;
        if (smpte) {
            units = static_cast<unsigned __int128>(tick) * 10'000'000u * smpteDenominator / smpteNumerator;
        } else {
            const unsigned __int128 micros = segmentTime + static_cast<unsigned __int128>(tick - segmentTick) * tempo;
            units = micros * 10u / division;
        }
        return units > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(units);
    };
    file->events_.reserve(merged.size());
    for (const auto& ticked : merged) {
        MidiEvent event = ticked.event;
        event.time = timeOf(ticked.tick);
        file->events_.push_back(event);
    }
    file->duration_ = timeOf(lastTick);
    return file;
}

std::unique_ptr<MidiFile> MidiFile::Parse(const uint8_t* data, size_t size, Reason* reason)
{
    Reason local = Reason::None;
    Reason& why = reason ? *reason : local;
    why = Reason::None;
    return MidiFileParser::Parse(data, size, why);
}

size_t MidiFile::EventAt(int64_t time) const
{
    return static_cast<size_t>(std::lower_bound(events_.begin(), events_.end(), time,
                                                [](const MidiEvent& e, int64_t t) { return e.time < t; }) -
                               events_.begin());
}

} // namespace plat::dshow::media
