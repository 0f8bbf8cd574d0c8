// demo.cpp - the engine's demo host. It loads the libraries the way a game does: dlopen, the
// CreateObject export with the framework id, then objects by interface id.
//
// By default it shows the standard library, then the graphics showcase (window, or offscreen
// with a screenshot when there is no display) with input, text and sound playing alongside.
//
//   vel_demo [--frames N] [--screenshot FILE] [--no-sound] [--graphics] [--std-only] [--lib-dir DIR]
//            [--record FILE] [--replay FILE] [--help]
#include "BmpWriter.h"
#include "VEL.h"
#include "control_dinput.h"
#include "control_kernel.h"
#include "demo_graphics.h"
#include "demo_library.h"
#include "demo_sound.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A 64 x 48 test card in 8 bits: eight colour bars over a grey ramp, palette index 0 in a border.
std::vector<uint8_t> MakeTestCard()
{
    fixtures::BmpSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.bitCount = 8;
    spec.palette = {0x000000, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x202020};
    for (uint32_t g = 0; g < 32; ++g)
        spec.palette.push_back(g * 0x080808u);
    spec.colorsUsed = static_cast<uint32_t>(spec.palette.size());
    spec.pixel = [](int32_t x, int32_t y) -> uint32_t {
        if (x < 2 || y < 2 || x > 61 || y > 45)
            return 0;
        return y < 32 ? 1 + x / 8 : 9 + x / 2;
    };
    return fixtures::MakeBmp(spec);
}

// Decodes the card through the loader with the given decoder (null: built-in) and returns the
// pixels in format 0.
std::vector<uint32_t> Decode(VEL::IVELStd* std, const std::vector<uint8_t>& file, VEL::IGraphicsPlugin* plugin,
                             const char* label)
{
    auto* stream = static_cast<VEL::IStdFileStream*>(std->CreateInterface(&VEL::IID_IStdFileStream));
    auto* loader = static_cast<VEL::IStdGraphicsLoader*>(std->CreateInterface(&VEL::IID_IStdGraphicsLoader));
    std::vector<uint32_t> pixels;
    if (stream->OpenMemory(file.data(), static_cast<uint32_t>(file.size())) && loader->Open(stream, plugin)) {
        const int32_t w = loader->GetWidth(), h = loader->GetHeight();
        pixels.assign(static_cast<size_t>(w) * h, 0);
        loader->Decode(pixels.data(), w * 4, VEL::PIXEL_FORMAT_A8R8G8B8);
        std::printf("%-9s %dx%d, %d bits: top-left 0x%08X, bar 3 0x%08X, ramp 0x%08X\n", label, w, h,
                    loader->GetBitCount(), pixels[0], pixels[10 * w + 26], pixels[40 * w + 40]);
        loader->Close();
    } else {
        std::printf("%-9s could not open the image\n", label);
    }
    loader->Release();
    stream->Release();
    return pixels;
}

// The standard library at work: a generated BMP through the built-in and the plug-in decoder,
// the table trigonometry and the frame pacer.
int RunStandardDemo(const std::string& libDir)
{
    DemoLibrary stdLib(libDir, "VELStd6");
    DemoLibrary bmpPlugin(libDir, "BmpGraphicsPlugin");
    auto createObject = stdLib.Get<VEL::PFN_CreateObject>("CreateObject");
    auto version = stdLib.Get<VEL::PFN_GetDLLVersion>("GetDLLVersion");
    if (!createObject || !version)
        return 1;

    char text[8];
    version(text);
    auto* std = static_cast<VEL::IVELStd*>(createObject(&VEL::ID_VELFramework));
    std::printf("libVELStd6 %s loaded, root %p\n", text, static_cast<void*>(std));

    std::printf("Sin(30) = %.6f  Cos(60) = %.6f  ATan2(1, -1) = %.3f  Pow(1.5, 4) = %.4f\n", std->Sin(30),
                std->Cos(60), std->ATan2(1, -1), std->Pow(1.5f, 4));

    const std::vector<uint8_t> card = MakeTestCard();
    std::printf("generated a %zu-byte 8-bit BMP test card\n", card.size());
    const std::vector<uint32_t> builtIn = Decode(std, card, nullptr, "built-in");

    auto createPlugin = bmpPlugin.Get<VEL::PFN_CreatePluginInstance>("CreatePluginInstance");
    auto pluginInfo = bmpPlugin.Get<VEL::PFN_GetPluginInfo>("GetPluginInfo");
    if (createPlugin && pluginInfo) {
        VEL::GraphicsPluginInfo info;
        pluginInfo(&info);
        std::printf("plug-in for .%s: %s\n", info.extension, info.description);
        VEL::IGraphicsPlugin* plugin = nullptr;
        createPlugin(&plugin);
        const std::vector<uint32_t> fromPlugin = Decode(std, card, plugin, "plug-in");
        plugin->Release();
        size_t transparent = 0, differ = 0;
        for (size_t i = 0; i < fromPlugin.size() && i < builtIn.size(); ++i) {
            transparent += (fromPlugin[i] >> 24) == 0;
            differ += fromPlugin[i] != builtIn[i];
        }
        std::printf("plug-in made %zu border pixels transparent; %zu pixels differ from the built-in decode\n",
                    transparent, differ);
    }

    auto* pacer = static_cast<VEL::IStdFPSWait*>(std->CreateInterface(&VEL::IID_IStdFPSWait));
    pacer->Start(60);
    std::printf("frame pacer at 60 fps: first frames wait");
    for (int i = 0; i < 6; ++i) {
        const uint32_t ms = pacer->Wait();
        std::printf(" %u", ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    std::printf(" ms\n");
    pacer->Release();

    std->Release();
    return 0;
}

void PrintUsage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: vel_demo [options]\n"
                 "Shows the engine's libraries at work: the standard library, then sprites, text and input in\n"
                 "a window with music and sound effects playing.\n"
                 "\n"
                 "  --frames N         stop after N frames (default: until the window is closed; 180 offscreen)\n"
                 "  --screenshot FILE  write the last frame to FILE as a BMP (always done offscreen;\n"
                 "                     default vel_graphics_demo.bmp)\n"
                 "  --no-sound         no music or sound effects\n"
                 "  --graphics         the graphics showcase only (same as --no-sound)\n"
                 "  --std-only         the standard library only: no window, no sound\n"
                 "  --lib-dir DIR      load the engine libraries from DIR (default: the build's lib folder)\n"
                 "  --record FILE      record the keys and controller moves of this session into FILE\n"
                 "  --replay FILE      play a recorded session back into the keyboard and controllers\n"
                 "  --help             this text\n"
                 "\n"
                 "Without a display (no DISPLAY or WAYLAND_DISPLAY) the frames are drawn offscreen; without a\n"
                 "sound card the sound plays to a silent output that keeps time.\n");
}

// The video output the graphics showcase will use, said before anything starts.
void ReportVideoOutput(const char* screenshot)
{
    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (!display || (driver && std::strcmp(driver, "offscreen") == 0))
        std::printf("video: offscreen (%s); the last frame goes to %s\n", display ? "SDL_VIDEODRIVER=offscreen" : "no display",
                    screenshot ? screenshot : "vel_graphics_demo.bmp");
    else
        std::printf("video: a window on the display%s%s\n", screenshot ? "; the last frame goes to " : "",
                    screenshot ? screenshot : "");
}

} // namespace

int main(int argc, char** argv)
{
    std::string libDir = VEL_LIB_DIR;
    int frames = 0;
    const char* screenshot = nullptr;
    const char* recordPath = nullptr;
    const char* replayPath = nullptr;
    bool sound = true, graphics = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--no-sound") == 0)
            sound = false;
        else if (std::strcmp(argv[i], "--std-only") == 0)
            sound = graphics = false;
        else if (std::strcmp(argv[i], "--graphics") == 0)
            sound = false;
        else if (i + 1 < argc && std::strcmp(argv[i], "--lib-dir") == 0)
            libDir = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--frames") == 0)
            frames = std::atoi(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--screenshot") == 0)
            screenshot = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--record") == 0)
            recordPath = argv[++i];
        else if (i + 1 < argc && std::strcmp(argv[i], "--replay") == 0)
            replayPath = argv[++i];
        else {
            std::fprintf(stderr, "vel_demo: unknown option or missing value: %s\n\n", argv[i]);
            PrintUsage(stderr);
            return 2;
        }
    }
    if (graphics)
        ReportVideoOutput(screenshot);
    if (!sound)
        std::printf("sound: off\n");
    int status = RunStandardDemo(libDir);
    if (!graphics)
        return status;
    // A replay starts before the showcase opens its input devices, so they find its controllers.
    // Its time is frame time: the manual clock, advanced by the showcase one frame per frame.
    if (replayPath) {
        platctl_clock_use_manual(0);
        if (platctl_dinput_recording_load(replayPath) != 0 || platctl_dinput_replay_start() != 0) {
            std::fprintf(stderr, "vel_demo: %s is not a recorded session that can be replayed\n", replayPath);
            return 2;
        }
        std::printf("input: replaying %s (%u events)\n", replayPath, platctl_dinput_recording_events());
    }
    if (recordPath && platctl_dinput_record_start() == 0)
        std::printf("input: recording into %s\n", recordPath);
    // Music and effects play on their own thread while the graphics showcase runs: as long as the
    // frames asked for, or half a minute in a window that runs until it is closed.
    std::thread music;
    DemoMusicControls musicControls;
    if (sound) {
        const int seconds = frames > 0 ? frames / 60 + 1 : 30;
        music = std::thread([&libDir, seconds, &musicControls] {
            RunSoundDemo(libDir.c_str(), seconds, VEL_DEMO_BELL, &musicControls);
        });
    }
    status |= RunGraphicsDemo(libDir.c_str(), frames, screenshot, replayPath != nullptr, sound ? &musicControls : nullptr);
    if (music.joinable())
        music.join();
    if (replayPath)
        platctl_dinput_replay_stop();
    if (recordPath) {
        const uint32_t events = platctl_dinput_record_stop();
        if (platctl_dinput_recording_save(recordPath) == 0) {
            std::printf("input: %u events recorded into %s\n", events, recordPath);
        } else {
            std::fprintf(stderr, "vel_demo: cannot write %s\n", recordPath);
            status |= 1;
        }
    }
    std::printf("done\n");
    return status;
}
