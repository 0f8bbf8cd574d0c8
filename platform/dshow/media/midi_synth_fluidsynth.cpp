// midi_synth_fluidsynth.cpp - MidiSynth on FluidSynth, with its own logging silenced (library
// code prints nothing).
#include "midi_synth.h"

#include <fluidsynth.h>

#include <filesystem>
#include <mutex>

namespace plat::dshow::media {
namespace {

void SilenceFluidSynthOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Clears the handler for each level from FLUID_PANIC through FLUID_DBG. call_once makes
        // only the first Create do this, even when several threads call Create at once.
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, nullptr, nullptr);
    });
}

class FluidSynth final : public MidiSynth {
public:
    FluidSynth(fluid_settings_t* settings, fluid_synth_t* synth) : settings_(settings), synth_(synth) {}
    // The synth is deleted before the settings it was created from.
    ~FluidSynth() override
    {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }

    void Send(const MidiEvent& event) override
    {
        // The low nibble of the status byte is the channel, 0..15.
        const int channel = event.status & 0x0F;
        switch (event.status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth_, channel, event.data1);
            break;
        case 0x90:
            fluid_synth_noteon(synth_, channel, event.data1, event.data2); // velocity 0 is note off
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, channel, event.data1, event.data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, channel, event.data1, event.data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth_, channel, event.data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, channel, event.data1);
            break;
        case 0xE0:
            // Rebuilds the 14-bit bend value from two 7-bit data bytes, low byte first. With data1
            // 0 and data2 64 it gives 8192, the centre.
            fluid_synth_pitch_bend(synth_, channel, event.data1 | event.data2 << 7);
            break;
        default:
            break;
        }
    }

    void AllNotesOff() override
    {
        // Channel -1 stops sound on every channel at once. Each of the 16 channels then gets
        // controller 121 and a centred pitch bend.
        fluid_synth_all_sounds_off(synth_, -1);
        for (int channel = 0; channel < 16; ++channel) {
            fluid_synth_cc(synth_, channel, 121, 0); // reset all controllers
            fluid_synth_pitch_bend(synth_, channel, 8192);
        }
    }

    void Render(int16_t* target, size_t frames) override
    {
        // FluidSynth takes an int count; long requests go in slices.
        constexpr size_t kSlice = 1 << 20;
        while (frames > 0) {
            const size_t now = frames < kSlice ? frames : kSlice;
            // The left samples go to target from offset 0 and the right from offset 1, each with a
            // step of 2, which yields interleaved stereo. A slice of 1 << 20 frames always fits
            // the int count.
            fluid_synth_write_s16(synth_, static_cast<int>(now), target, 0, 2, target, 1, 2);
            target += now * 2;
            frames -= now;
        }
    }

private:
    fluid_settings_t* settings_;
    fluid_synth_t* synth_;
};

} // namespace

std::string MidiSynth::DefaultSoundFont()
{
    // The two paths are tried in order and the first regular file wins. The error_code overload
    // turns a filesystem error into "not found" instead of an exception.
    for (const char* path : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            return path;
    }
    return {};
}

std::unique_ptr<MidiSynth> MidiSynth::Create(const std::string& soundFont, Reason* reason)
{
    Reason local = Reason::None;
    Reason& why = reason ? *reason : local;
    why = Reason::None;
    if (soundFont.empty()) {
        why = Reason::BadArgument;
        return nullptr;
    }
    // Logging is silenced before any FluidSynth object exists, so setup messages are suppressed
    // too.
    SilenceFluidSynthOnce();
    fluid_settings_t* settings = new_fluid_settings();
    if (!settings) {
        why = Reason::NoMemory;
        return nullptr;
    }
    // The rate must match kSampleRate, since MidiSequencer converts event times to frames with
    // that constant.
    fluid_settings_setnum(settings, "synth.sample-rate", kSampleRate);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth) {
        delete_fluid_settings(settings);
        why = Reason::NoMemory;
        return nullptr;
    }
    // On failure, everything created so far is freed, synth first, and the SoundFont is reported
    // as invalid data.
    if (fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        why = Reason::InvalidData;
        return nullptr;
    }
    // FluidSynth takes ownership of both handles and frees them in its destructor.
    return std::make_unique<FluidSynth>(settings, synth);
}

} // namespace plat::dshow::media
