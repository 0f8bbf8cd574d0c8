// output_sdl2.cpp - the sound card through SDL2 audio (the default output device).
//
// SDL calls the mixer from its audio thread for each device period (1024 frames, about 23 ms).
// LIMITATIONS: the play cursor is the mixer's read position, which runs one device period (plus
// whatever the system queues) ahead of what is heard.
#include "mixer.h"
#include "output.h"

#include "control_dsound.h"

#include <SDL2/SDL.h>

#include <dlfcn.h>

namespace plat::dsound {

namespace {

// ALSA's error handler prints every failed step of opening the default card to stderr (eight
// lines on a machine without one) while SDL probes it. A missing card is an expected outcome
// here (the registry falls back to the null output and the control API reports it), so the
// handler is quietened for the probe and given back afterwards. dlopen finds the same library
// instance SDL loads; without ALSA on the machine there is nothing to quieten.
class QuietAlsaProbe {
public:
    QuietAlsaProbe()
    {
        alsa_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (alsa_)
            setHandler_ = reinterpret_cast<SetHandler>(dlsym(alsa_, "snd_lib_error_set_handler"));
        if (setHandler_)
            setHandler_(&Quiet);
    }
    ~QuietAlsaProbe()
    {
        // The default handler again (null), before this library could ever be unloaded.
        if (setHandler_)
            setHandler_(nullptr);
        if (alsa_)
            dlclose(alsa_);
    }
    QuietAlsaProbe(const QuietAlsaProbe&) = delete;
    QuietAlsaProbe& operator=(const QuietAlsaProbe&) = delete;

private:
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    static void Quiet(const char*, int, const char*, int, const char*, ...) {}

    void* alsa_ = nullptr;
    SetHandler setHandler_ = nullptr;
};

class SdlOutput final : public Output {
public:
    SdlOutput() : Output(PLATCTL_DSOUND_DEVICE) {}
    ~SdlOutput() override { Stop(); }

    bool Start(Mixer& mixer) override
    {
        if (device_ != 0)
            return true;
        QuietAlsaProbe quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(kMixRate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &SdlOutput::Callback;
        want.userdata = &mixer;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the card takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Stop() override
    {
        if (device_ == 0)
            return;
        SDL_CloseAudioDevice(device_); // waits for a running callback
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    // SDL's audio thread.
    static void SDLCALL Callback(void* userdata, Uint8* stream, int len)
    {
        auto* mixer = static_cast<Mixer*>(userdata);
        mixer->Mix(reinterpret_cast<int16_t*>(stream), static_cast<uint32_t>(len) / 4);
    }

    SDL_AudioDeviceID device_ = 0;
};

} // namespace

std::unique_ptr<Output> CreateSdlOutput()
{
    return std::make_unique<SdlOutput>();
}

} // namespace plat::dsound
