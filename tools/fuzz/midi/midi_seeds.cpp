// midi_seeds <dir>: the MIDI fuzz seed corpus.
#include "MidiWriter.h"
#include "SeedCorpus.h"

using namespace fixtures::media;

int main(int argc, char** argv)
{
    fixtures::Seeds seeds;
    MidiTrack running;
    // Events whose first byte is below 0x80 carry no status byte, so the parser must reuse the
    // previous channel status. A sysex sits between them, and the track mixes note, channel
    // pressure and pitch bend messages.
    running.Program(0, 0, 5).NoteOn(0, 0, 60, 100).Event(0, {64, 100}).Sysex(48, {1, 2, 3, 0xF7}).NoteOn(48, 0, 60, 0)
        .Event(0, {64, 0}).Event(0, {0xD0, 3}).Event(0, {4}).Event(0, {0xE0, 0, 0x40}).End(96);
    seeds.emplace_back("format0_running", MidiFileBytes(0, 96, {running}));
    MidiTrack conductor;
    conductor.Tempo(0, 500000).Tempo(192, 250000).Event(0, {0xFF, 0x58, 4, 4, 2, 24, 8}).End(192);
    MidiTrack melody;
    melody.NoteOn(0, 0, 60, 90).NoteOff(96, 0, 60).Event(0, {0xB0, 7, 100}).Event(0, {10, 64}).End(192);
    seeds.emplace_back("format1_tempo", MidiFileBytes(1, 96, {conductor, melody, melody}));
    // A division with its high bit set is SMPTE timing: high byte 0xE2 is -30 (30 frames per
    // second) and the low byte is 80 ticks per frame.
    seeds.emplace_back("smpte", MidiFileBytes(0, static_cast<uint16_t>((0x100 - 30) << 8 | 80), {melody}));
    seeds.emplace_back("busy", BusyMidiPiece(4));
    auto cut = MidiFileBytes(1, 96, {conductor, melody});
    // Dropping the last 9 bytes leaves the final track shorter than its header declares.
    cut.resize(cut.size() - 9);
    seeds.emplace_back("cut", cut);
    return fixtures::WriteSeedCorpus(argc, argv, ".mid", seeds);
}
