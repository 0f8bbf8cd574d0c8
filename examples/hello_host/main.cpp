// hello_host - a complete small game host on the VEL runtime, built against the installed kit.
//
// It loads the engine libraries with dlopen, opens a window, decodes a BMP into a texture, draws
// it as turning sprites every frame at 60 frames per second, plays a sound when a key is pressed
// (or on a timer), reads the keyboard, and survives a lost device. Without a display it runs
// offscreen; `--check` makes it a smoke test: the audio output and the clock are switched to the
// platform's manual stand-ins, a key press is injected, the device is lost and restored midway,
// and it exits with 0 only if the last frame holds the sprite's colour and the sound reached the
// mix.
//
//   hello_host [--frames N] [--check] [--lib-dir DIR]
#include "VEL.h"
#include "platform_control.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef VEL_LIBRARY_DIR
#define VEL_LIBRARY_DIR "."
#endif

namespace {

// --- loading ------------------------------------------------------------------------------------
// One engine library: dlopen by path, its root through CreateObject with the framework id.
class Library {
public:
    Library(const std::string& dir, const char* name)
    {
        const std::string path = dir + "/lib" + name + ".so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            std::fprintf(stderr, "hello_host: %s\n", dlerror());
    }
    ~Library()
    {
        if (handle_)
            dlclose(handle_); // after every object of the library has been released
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <class Root>
    Root* CreateRoot() const
    {
        auto create = handle_ ? reinterpret_cast<VEL::PFN_CreateObject>(dlsym(handle_, "CreateObject")) : nullptr;
        return create ? static_cast<Root*>(create(&VEL::ID_VELFramework)) : nullptr;
    }

private:
    void* handle_ = nullptr;
};

// Gives back one reference and forgets the pointer.
template <class T>
void Release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// --- assets made in code (a game would read files with IStdFileStream::OpenFile) -----------------
void Put16(std::vector<uint8_t>& b, uint32_t v) { b.push_back(v & 255); b.push_back((v >> 8) & 255); }
void Put32(std::vector<uint8_t>& b, uint32_t v) { Put16(b, v & 0xFFFF); Put16(b, v >> 16); }

// A 32 x 32 24-bit BMP: an orange disc on blue.
std::vector<uint8_t> MakeSpriteBmp()
{
    const uint32_t size = 32, rowBytes = size * 3, pixelBytes = rowBytes * size;
    std::vector<uint8_t> b = {'B', 'M'};
    Put32(b, 54 + pixelBytes); Put32(b, 0); Put32(b, 54);
    Put32(b, 40); Put32(b, size); Put32(b, size); Put16(b, 1); Put16(b, 24);
    Put32(b, 0); Put32(b, pixelBytes); Put32(b, 2835); Put32(b, 2835); Put32(b, 0); Put32(b, 0);
    for (uint32_t y = 0; y < size; ++y)       // rows bottom-up
        for (uint32_t x = 0; x < size; ++x) {
            const int dx = int(x) - 16, dy = int(y) - 16;
            const bool disc = dx * dx + dy * dy < 14 * 14;
            b.push_back(disc ? 0x20 : 0xC0); // blue
            b.push_back(disc ? 0x90 : 0x40); // green
            b.push_back(disc ? 0xFF : 0x10); // red
        }
    return b;
}

// `ms` milliseconds of a `hz` sine, 16-bit mono at 22050 Hz, as a RIFF/WAVE file.
std::vector<uint8_t> MakeToneWav(double hz, uint32_t ms)
{
    const uint32_t rate = 22050, frames = rate * ms / 1000, dataBytes = frames * 2;
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    Put32(b, 36 + dataBytes);
    for (char c : std::string("WAVEfmt ")) b.push_back(uint8_t(c));
    Put32(b, 16); Put16(b, 1); Put16(b, 1); Put32(b, rate); Put32(b, rate * 2); Put16(b, 2); Put16(b, 16);
    for (char c : std::string("data")) b.push_back(uint8_t(c));
    Put32(b, dataBytes);
    for (uint32_t i = 0; i < frames; ++i)
        Put16(b, uint16_t(int16_t(std::lround(8000.0 * std::sin(2 * 3.14159265358979 * hz * i / rate)))));
    return b;
}

constexpr uint32_t kWidth = 320, kHeight = 240;

// --- the game -----------------------------------------------------------------------------------
struct Game {
    VEL::IVELStd* std = nullptr;
    VEL::IVELD3D* gfx = nullptr;
    VEL::IVELDS* sound = nullptr;
    VEL::IVELDI* input = nullptr;
    VEL::ID3DTexture* texture = nullptr;
    VEL::ID3DRender* sprites = nullptr;
    VEL::IDSSoundBuffer* beep = nullptr;
    VEL::IDSMediaStream* music = nullptr;
    VEL::IStdFileStream* musicStream = nullptr; // open while the music plays
    std::vector<uint8_t> musicFile = MakeToneWav(220.0, 2000);
    VEL::IDIInput* keyboard = nullptr;
    std::vector<uint8_t> spriteFile = MakeSpriteBmp();

    // Decodes the sprite straight into the locked texture (format 0: 32-bit A8R8G8B8). Called
    // at start and again after every ResetDevice, which gives back textures cleared to zero.
    bool FillTexture()
    {
        auto* file = static_cast<VEL::IStdFileStream*>(std->CreateInterface(&VEL::IID_IStdFileStream));
        auto* loader = static_cast<VEL::IStdGraphicsLoader*>(std->CreateInterface(&VEL::IID_IStdGraphicsLoader));
        bool ok = file->OpenMemory(spriteFile.data(), uint32_t(spriteFile.size())) && loader->Open(file, nullptr);
        if (ok) {
            VEL::D3DLockedRect locked{};
            if (texture->GetWidth() == 0)
                ok = texture->Create(uint32_t(loader->GetWidth()), uint32_t(loader->GetHeight()), 0, false);
            ok = ok && texture->Lock(&locked, false);
            if (ok) {
                loader->Decode(locked.pBits, locked.Pitch, VEL::PIXEL_FORMAT_A8R8G8B8);
                texture->Unlock();
            }
            loader->Close();
        }
        Release(loader);
        Release(file);
        return ok;
    }

    // One upright sprite of the whole texture at (x, y), turned by `angle` degrees.
    void DrawSprite(int32_t x, int32_t y, float angle)
    {
        const int32_t w = int32_t(texture->GetWidth()) * 2, h = int32_t(texture->GetHeight()) * 2;
        const int32_t tw = int32_t(texture->GetWidth()), th = int32_t(texture->GetHeight());
        VEL::SpriteQuad q{};
        const int32_t us[4] = {0, tw, 0, tw}, vs[4] = {0, 0, th, th};
        const int32_t xs[4] = {x, x + w, x, x + w}, ys[4] = {y, y, y + h, y + h};
        for (int k = 0; k < 4; ++k) {
            q.u[k] = us[k]; q.v[k] = vs[k]; q.x[k] = xs[k]; q.y[k] = ys[k];
            q.depth[k] = 0; q.rhw[k] = 1.0f; q.colour[k] = 0xFFFFFFFF;
        }
        sprites->DrawQuad(&q, 0.0f, 0.0f, angle, 0);
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::string libDir = VEL_LIBRARY_DIR;
    int frames = 0;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--lib-dir") && i + 1 < argc)
            libDir = argv[++i];
        else if (!std::strcmp(argv[i], "--check"))
            check = true;
        else {
            std::fprintf(stderr, "usage: hello_host [--frames N] [--check] [--lib-dir DIR]\n");
            return 2;
        }
    }
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!display || check)
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (check) {
        // Deterministic stand-ins: time moves only when this host says so; the mix is kept.
        platctl_clock_use_manual(0);
        platctl_dsound_use_output(PLATCTL_DSOUND_MANUAL);
        if (frames <= 0)
            frames = 30;
    }
    if (frames <= 0 && !display)
        frames = 120;

    Library stdLib(libDir, "VELStd6"), gfxLib(libDir, "VELD3D6"), soundLib(libDir, "VELDS6"),
        inputLib(libDir, "VELDI6");
    Game game;
    game.std = stdLib.CreateRoot<VEL::IVELStd>();
    game.gfx = gfxLib.CreateRoot<VEL::IVELD3D>();
    game.sound = soundLib.CreateRoot<VEL::IVELDS>();
    game.input = inputLib.CreateRoot<VEL::IVELDI>();
    if (!game.std || !game.gfx || !game.sound || !game.input || SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "hello_host: the libraries or SDL did not start\n");
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("hello_host", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth,
                                          kHeight, display && !check ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);

    // Graphics: the best vertex processing the adapter has, a 32-bit windowed back buffer.
    VEL::AdapterInfo adapter{};
    int status = 1;
    if (window && game.gfx->GetAdapterInfo(&adapter, kWidth, kHeight, 0) &&
        game.gfx->CreateDevice(window, adapter.vertexProcessing, kWidth, kHeight, false, 0)) {
        game.texture = static_cast<VEL::ID3DTexture*>(game.gfx->CreateInterface(&VEL::IID_ID3DTexture));
        game.sprites = static_cast<VEL::ID3DRender*>(game.gfx->CreateInterface(&VEL::IID_ID3DRender));
        game.sprites->Initialize(64);
        game.FillTexture();
        game.sprites->SetTexture(game.texture);
        game.sprites->SetDrawMode(VEL::COLOUR_MODULATE, false, VEL::BLEND_ALPHA);

        // Sound: the root binds to the window. The beep is decoded once into a sound buffer; the
        // music is streamed while it plays, looping from its start. The music's stream must stay
        // open (and its memory alive) until the music is closed.
        const std::vector<uint8_t> beepFile = MakeToneWav(880.0, 200);
        auto* beepStream = static_cast<VEL::IStdFileStream*>(game.std->CreateInterface(&VEL::IID_IStdFileStream));
        game.musicStream = static_cast<VEL::IStdFileStream*>(game.std->CreateInterface(&VEL::IID_IStdFileStream));
        if (game.sound->Initialize(window)) {
            game.beep = static_cast<VEL::IDSSoundBuffer*>(game.sound->CreateInterface(&VEL::IID_IDSSoundBuffer));
            beepStream->OpenMemory(beepFile.data(), uint32_t(beepFile.size()));
            game.beep->Load(beepStream, nullptr);
            game.music = static_cast<VEL::IDSMediaStream*>(game.sound->CreateInterface(&VEL::IID_IDSMediaStream));
            game.musicStream->OpenMemory(game.musicFile.data(), uint32_t(game.musicFile.size()));
            if (game.music->Open(game.musicStream, "wav", true, 0, nullptr)) {
                game.music->SetVolume(60);
                game.music->Play();
            }
        }
        Release(beepStream); // the sound buffer kept the decoded sound, not the stream

        // Input: the system keyboard (256 key bytes, DirectInput key codes).
        if (game.input->Initialize(nullptr))
            game.keyboard = game.input->CreateKeyboard();
        if (check)
            platctl_dinput_key(44, 1); // space bar down (USB usage 44)

        auto* pacer = static_cast<VEL::IStdFPSWait*>(game.std->CreateInterface(&VEL::IID_IStdFPSWait));
        pacer->Start(60);
        bool running = true, beeped = false;
        int resets = 0;
        for (int frame = 0; running && (frames == 0 || frame < frames); ++frame) {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                running = running && e.type != SDL_QUIT;
            uint8_t keys[256] = {};
            if (game.keyboard && game.keyboard->GetState(sizeof keys, keys) >= 0) {
                if (keys[0x01] & 0x80) // Escape
                    running = false;
                if ((keys[0x39] & 0x80) && game.beep && !beeped) { // space
                    game.beep->Play();
                    beeped = true;
                }
            }
            if (game.gfx->BeginScene()) {
                game.gfx->Clear(0xFF102040);
                for (int k = 0; k < 4; ++k)
                    game.DrawSprite(32 + 64 * k, 88, float((frame * 3 + k * 45) % 360));
                game.sprites->Flush();
                game.gfx->EndScene();
            }
            if (!game.gfx->Present()) {
                // Lost: wait until the device may be reset, reset it, refill the textures.
                if (game.gfx->TestCooperativeLevel() == int32_t(0x88760869u) &&
                    game.gfx->ResetDevice(kWidth, kHeight, false, 0)) {
                    game.FillTexture();
                    ++resets;
                }
            }
            if (check) {
                platctl_clock_advance(16);
                platctl_dsound_render_ms(16);
                // The device is lost for a few frames, as when a full-screen window loses focus;
                // the frames after the reset must show the refilled texture.
                if (frame == 10)
                    platctl_d3d9_lose_devices();
                if (frame == 13)
                    platctl_d3d9_make_restorable();
            } else {
                SDL_Delay(pacer->Wait());
            }
        }
        Release(pacer);

        status = 0;
        if (check) {
            // The frame: the middle of the first sprite's disc is orange at every angle.
            auto* capture = static_cast<VEL::ID3DBackBuffer*>(game.gfx->CreateInterface(&VEL::IID_ID3DBackBuffer));
            std::vector<uint32_t> pixels(kWidth * kHeight);
            const bool read = capture->Create() && capture->Read(pixels.data());
            const uint32_t centre = read ? pixels[(88 + 32) * kWidth + 32 + 32] : 0;
            Release(capture);
            // The sound: the beep (full volume, peak 8000) must have reached the manual mix over the
            // quieter music.
            std::vector<int16_t> mix(2 * 44100);
            const uint32_t got = platctl_dsound_read(mix.data(), 44100);
            int peak = 0;
            for (uint32_t i = 0; i < 2 * got; ++i)
                peak = std::max(peak, std::abs(int(mix[i])));
            std::printf("hello_host: centre pixel 0x%08X, sound peak %d over %u frames, %d device reset\n", centre,
                        peak, got, resets);
            status = (centre == 0xFFFF9020u && peak > 6000 && resets == 1) ? 0 : 1;
            platctl_dinput_key(44, 0);
        }
    } else {
        std::fprintf(stderr, "hello_host: no graphics device\n");
    }

    // Shutdown: sub-objects first, roots last, libraries after every object is gone.
    if (game.music)
        game.music->Close();
    Release(game.music);
    Release(game.musicStream);
    Release(game.keyboard);
    Release(game.beep);
    Release(game.sprites);
    Release(game.texture);
    Release(game.input);
    if (game.sound)
        game.sound->Uninitialize();
    Release(game.sound);
    Release(game.gfx);
    Release(game.std);
    if (window)
        SDL_DestroyWindow(window);
    SDL_Quit();
    std::printf("hello_host: %s\n", status == 0 ? "ok" : "FAILED");
    return status;
}
