// The one place that chooses how a device shows its back buffer.
//
// Nothing is shown without a window or under SDL's offscreen and dummy drivers (unless the control
// API asks for presentation there). In a window the path is picked on the first Present, on the
// window's thread:
//   1. VEL_D3D9_PRESENT=renderer|software|surface forces one (tests, and users who know better);
//   2. a renderer the host already made on the window is used, as the host meant;
//   3. where SDL's accelerated renderer is backed by a real GPU, that renderer (vsync for
//      D3DPRESENT_INTERVAL_ONE);
//   4. otherwise the window surface. Where OpenGL is emulated in software (Mesa's llvmpipe,
//      softpipe, swrast, as under Xvfb), every frame through the default renderer is an upload and
//      a draw in that emulation plus an emulated vsync wait, which measured at 9-14 ms a frame on
//      average with stalls of 50-250 ms on a loaded machine; the window surface costs about 1 ms.
//      A window without a surface falls back to the renderer.
// Every path shows exactly the back buffer.
#include "presenter.h"

#include "runtime.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace plat::d3d9 {
namespace {

// Whether OpenGL's renderer string names a software rasteriser.
bool emulated_gl_name(const char* name)
{
    if (!name)
        return true;
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
        if (std::strstr(name, soft))
            return true;
    return false;
}

// Whether SDL's default accelerated renderer runs on a real GPU, found by making one on a hidden
// window of our own (the host's window is not touched: on X11 an OpenGL renderer remakes its
// window). A renderer asked for by name through SDL's hint is taken at its word.
bool probe_hardware_renderer()
{
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (asked && std::strcmp(asked, "software") == 0)
        return false;
    SDL_Window* probe = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16, 16,
                                         SDL_WINDOW_HIDDEN);
    if (!probe)
        return false;
    bool hardware = false;
    if (SDL_Renderer* renderer = SDL_CreateRenderer(probe, -1, SDL_RENDERER_ACCELERATED)) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_ACCELERATED) && info.name &&
            std::strcmp(info.name, "software") != 0) {
            hardware = true;
            if (std::strncmp(info.name, "opengl", 6) == 0) {
                // The renderer's context is current on this thread after creation.
                using GetString = const unsigned char* (*)(unsigned);
                constexpr unsigned kGlRenderer = 0x1F01;
                auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
                const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
                hardware = !emulated_gl_name(name);
            }
        }
        SDL_DestroyRenderer(renderer);
    }
    SDL_DestroyWindow(probe);
    return hardware;
}

// The probe's answer, remembered per video driver for the life of the process (making an OpenGL
// context costs tens of milliseconds).
bool hardware_renderer()
{
    static std::mutex m;
    static auto* known = new std::map<std::string, bool>; // outlives static destructors; guarded by m
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string key = driver ? driver : "";
    {
        std::lock_guard lock(m);
        auto it = known->find(key);
        if (it != known->end())
            return it->second;
    }
    const bool hardware = probe_hardware_renderer();
    std::lock_guard lock(m);
    (*known)[key] = hardware;
    return hardware;
}

enum class Path { Renderer, Software, Surface };

// The window surface (and SDL's software renderer, which draws into it) must be SDL's own memory
// image of the window, not a texture of an OpenGL renderer that SDL would otherwise put behind
// it (on X11 by default). SDL decides that once per video initialisation, on the first window
// surface, so it is settled as soon as a device is made on a window, whichever path follows; a
// user's own setting of the hint is kept.
void keep_window_surface_native()
{
    if (!SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION))
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

Path choose_path(SDL_Window* window)
{
    if (const char* forced = std::getenv("VEL_D3D9_PRESENT")) {
        if (std::strcmp(forced, "renderer") == 0)
            return Path::Renderer;
        if (std::strcmp(forced, "software") == 0)
            return Path::Software;
        if (std::strcmp(forced, "surface") == 0)
            return Path::Surface;
    }
    if (SDL_GetRenderer(window) || hardware_renderer())
        return Path::Renderer;
    return Path::Surface;
}

class WindowPresenter final : public Presenter {
public:
    HRESULT present(const PixelStore& bb, HWND hwnd, UINT interval) override
    {
        auto* window = static_cast<SDL_Window*>(hwnd);
        if (!window)
            return D3D_OK;
        if (!chosen_) {
            chosen_ = choose(window);
            if (!chosen_)
                return D3D_OK;
        }
        return chosen_->present(bb, hwnd, interval);
    }

    bool has_focus(HWND hwnd) override
    {
        auto* window = static_cast<SDL_Window*>(hwnd);
        if (!window)
            return true;
        Uint32 flags = SDL_GetWindowFlags(window);
        return (flags & SDL_WINDOW_INPUT_FOCUS) != 0 && (flags & SDL_WINDOW_MINIMIZED) == 0;
    }

private:
    static std::unique_ptr<Presenter> choose(SDL_Window* window)
    {
        Path path = choose_path(window);
        if (path != Path::Renderer) {
            if (!SDL_GetWindowSurface(window))
                path = Path::Renderer;
        }
        switch (path) {
        case Path::Surface:
            note_present_path(PLATCTL_D3D9_PRESENT_WINDOW_SURFACE);
            return make_surface_presenter();
        case Path::Software:
            note_present_path(PLATCTL_D3D9_PRESENT_SOFTWARE_RENDERER);
            return make_renderer_presenter(RendererKind::Software);
        case Path::Renderer:
            break;
        }
        note_present_path(PLATCTL_D3D9_PRESENT_RENDERER);
        return make_renderer_presenter(RendererKind::Default);
    }

    std::unique_ptr<Presenter> chosen_;
};

} // namespace

void note_present_path(platctl_d3d9_present_path path)
{
    Runtime& r = Runtime::get();
    std::lock_guard lock(r.mutex);
    r.presentPath = path;
}

std::unique_ptr<Presenter> make_presenter(HWND window)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    bool headless = !window || !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
    if (headless && window) {
        Runtime& r = Runtime::get();
        std::lock_guard lock(r.mutex);
        headless = !r.presentHeadless;
    }
    if (headless)
        return make_offscreen_presenter();
    // What can be readied now is readied with the device rather than inside the first Present,
    // where it would stall the host's first frame: the probe (an OpenGL context, tens of
    // milliseconds) and, for the window surface, the surface and its first showing (the display
    // server sets up the shared image then: 50-90 ms under Xvfb on a loaded machine). The
    // surface's first showing is black, as a window is before its first frame.
    keep_window_surface_native();
    auto* sdlWindow = static_cast<SDL_Window*>(window);
    if (choose_path(sdlWindow) == Path::Surface) {
        if (SDL_GetWindowSurface(sdlWindow))
            SDL_UpdateWindowSurface(sdlWindow);
    }
    return std::make_unique<WindowPresenter>();
}

} // namespace plat::d3d9
