// Present alone at 1024 x 768, for each way the device can show its back buffer in a window:
// the window surface (MIT-SHM on X11), SDL's software renderer, and SDL's default renderer (a GPU
// where there is one; OpenGL emulated in software, llvmpipe, where there is not), the last also
// with vsync as D3DPRESENT_INTERVAL_ONE asks for it.
//
// It needs a display and starts none. Without a GPU, run it under Xvfb with SDL's X11 driver:
//   Xvfb :99 -screen 0 1280x1024x24 -nolisten tcp &
//   DISPLAY=:99 SDL_VIDEODRIVER=x11 build/bench/d3d9_present_bench
// Without DISPLAY (or WAYLAND_DISPLAY) every case is skipped; a path SDL cannot make is skipped.
// Times are wall-clock: most of a present's cost is the display server's or the driver's.
#include "control_d3d9.h"
#include "d3d9.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kWidth = 1024, kHeight = 768;

struct PathCase {
    const char* forced; // VEL_D3D9_PRESENT
    platctl_d3d9_present_path expected;
    UINT interval;
};

// A window device presenting through the forced path, made and torn down around one benchmark.
class WindowDevice {
public:
    explicit WindowDevice(const PathCase& c)
    {
        setenv("VEL_D3D9_PRESENT", c.forced, 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = SDL_GetError();
            return;
        }
        videoUp_ = true;
        window = SDL_CreateWindow("present bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth, kHeight,
                                  SDL_WINDOW_SHOWN);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        if (!window || !d3d_) {
            error = "no window";
            return;
        }
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = kWidth;
        p.BackBufferHeight = kHeight;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = TRUE;
        p.hDeviceWindow = window;
        p.PresentationInterval = c.interval;
        if (d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device) != D3D_OK) {
            error = "no device";
            return;
        }
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699u, 1.0f, 0);
        // The first Present chooses the path and makes its renderer or surface.
        device->Present(nullptr, nullptr, nullptr, nullptr);
        if (platctl_d3d9_present_path_chosen() != c.expected) {
            error = "the path was not chosen";
            return;
        }
        const bool usesRenderer = c.expected != PLATCTL_D3D9_PRESENT_WINDOW_SURFACE;
        SDL_Renderer* renderer = SDL_GetRenderer(window);
        if (usesRenderer && !renderer) {
            error = std::string("SDL cannot make this renderer here: ") + SDL_GetError();
            return;
        }
        SDL_RendererInfo info{};
        label = renderer && SDL_GetRendererInfo(renderer, &info) == 0 ? info.name : "window surface";
        SDL_PumpEvents();
    }

    ~WindowDevice()
    {
        if (device)
            device->Release();
        if (d3d_)
            d3d_->Release();
        if (window)
            SDL_DestroyWindow(window);
        if (videoUp_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        unsetenv("VEL_D3D9_PRESENT");
    }

    SDL_Window* window = nullptr;
    IDirect3DDevice9* device = nullptr;
    std::string error;
    std::string label;

private:
    IDirect3D9* d3d_ = nullptr;
    bool videoUp_ = false;
};

void Present(benchmark::State& state, PathCase c)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        state.SkipWithError("no display (run under Xvfb: see the top of present_bench.cpp)");
        return;
    }
    WindowDevice w(c);
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    state.SetLabel(w.label);
    int64_t frames = 0;
    for (auto _ : state) {
        if (w.device->Present(nullptr, nullptr, nullptr, nullptr) != D3D_OK) {
            state.SkipWithError("Present failed");
            break;
        }
        if ((++frames & 63) == 0)
            SDL_PumpEvents(); // a window that never reads its events is treated as hung by some desktops
    }
}

} // namespace

BENCHMARK_CAPTURE(Present, WindowSurface,
                  PathCase{"surface", PLATCTL_D3D9_PRESENT_WINDOW_SURFACE, D3DPRESENT_INTERVAL_IMMEDIATE})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Present, SoftwareRenderer,
                  PathCase{"software", PLATCTL_D3D9_PRESENT_SOFTWARE_RENDERER, D3DPRESENT_INTERVAL_IMMEDIATE})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Present, DefaultRenderer,
                  PathCase{"renderer", PLATCTL_D3D9_PRESENT_RENDERER, D3DPRESENT_INTERVAL_IMMEDIATE})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// What the default renderer costs a frame with vsync on, as interval one asks of it.
BENCHMARK_CAPTURE(Present, DefaultRendererVsync,
                  PathCase{"renderer", PLATCTL_D3D9_PRESENT_RENDERER, D3DPRESENT_INTERVAL_ONE})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
