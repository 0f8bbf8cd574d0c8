// Window-surface presenter: the back buffer is copied into the window's own surface
// (SDL_GetWindowSurface) and shown with SDL_UpdateWindowSurface, which on X11 is one MIT-SHM
// image put: no OpenGL, no texture upload, no vsync emulation. It is the path for machines whose
// OpenGL is emulated in software, where SDL's renderer would run every frame through that
// emulation. presenter_choice.cpp keeps SDL from backing the window surface with a renderer.
// D3DPRESENT_INTERVAL_ONE is paced by a PresentLimiter. Runs on the thread that owns the window.
//
// LIMITATIONS: source and destination rectangles of Present are ignored (whole buffer, whole
// window); a window of another size than the back buffer gets a nearest-pixel stretch.
#include "presenter.h"

#include "present_limiter.h"
#include "present_pixels.h"

#include <SDL.h>

#include <vector>

namespace plat::d3d9 {
namespace {

uint32_t window_refresh_hz(SDL_Window* window)
{
    SDL_DisplayMode mode{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetDesktopDisplayMode(display < 0 ? 0 : display, &mode) != 0 || mode.refresh_rate <= 0)
        return 60;
    return static_cast<uint32_t>(mode.refresh_rate);
}

class SurfacePresenter final : public Presenter {
public:
    HRESULT present(const PixelStore& bb, HWND hwnd, UINT interval) override
    {
        auto* window = static_cast<SDL_Window*>(hwnd);
        if (!window)
            return D3D_OK;
        SDL_Surface* surface = SDL_GetWindowSurface(window); // remade by SDL after a resize
        if (!surface)
            return D3D_OK; // nothing to show on; the frame is dropped
        if (window != limitedWindow_) {
            limiter_ = PresentLimiter(window_refresh_hz(window));
            limitedWindow_ = window;
        }
        const PresentRows rows = present_rows(bb, widened_);
        const Uint32 format = SDL_PIXELFORMAT_RGB888;
        const int w = static_cast<int>(bb.width), h = static_cast<int>(bb.height);
        if (surface->w == w && surface->h == h) {
            // Same size: a straight copy, or one conversion when the window's format differs.
            if (SDL_ConvertPixels(w, h, format, rows.pixels, rows.pitch, surface->format->format,
                                  surface->pixels, surface->pitch) != 0)
                return D3D_OK;
        } else {
            SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(rows.pixels), w, h, 32,
                                                                     rows.pitch, format);
            if (!source)
                return D3D_OK;
            SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
            SDL_BlitScaled(source, nullptr, surface, nullptr);
            SDL_FreeSurface(source);
        }
        if (interval != D3DPRESENT_INTERVAL_IMMEDIATE)
            limiter_.wait_turn();
        SDL_UpdateWindowSurface(window);
        return D3D_OK;
    }

private:
    std::vector<uint32_t> widened_; // a 16-bit back buffer's rows, widened
    PresentLimiter limiter_{60};
    SDL_Window* limitedWindow_ = nullptr; // the window limiter_ paces (its display's refresh rate)
};

} // namespace

std::unique_ptr<Presenter> make_surface_presenter()
{
    return std::make_unique<SurfacePresenter>();
}

} // namespace plat::d3d9
