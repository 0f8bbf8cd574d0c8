// presenter.h - the seam between the device and whatever shows its back buffer.
//
// One backend per file: presenter_sdl.cpp (a streaming texture of an SDL renderer on the host's
// window: an accelerated one with vsync, or SDL's software renderer), presenter_surface.cpp (the
// back buffer copied into the window's own surface, MIT-SHM on X11), presenter_offscreen.cpp
// (shows nothing, costs nothing: SDL's offscreen and dummy video drivers, or no window).
// presenter_choice.cpp is the one place that chooses.
#pragma once

#include "control_d3d9.h"
#include "d3d9.h"
#include "resource.h"

#include <memory>

namespace plat::d3d9 {

class Presenter {
public:
    virtual ~Presenter() = default;
    // Shows the back buffer; called with the device mutex held on the drawing thread.
    virtual HRESULT present(const PixelStore& backBuffer, HWND window, UINT interval) = 0;
    // Whether the window has the input focus (a full-screen device is lost without it).
    virtual bool has_focus(HWND /*window*/) { return true; }
};

// An SDL renderer's kind: the default (accelerated where the machine has one; vsync for
// D3DPRESENT_INTERVAL_ONE) or SDL's software renderer (drawing into the window surface, paced by
// a frame limiter instead of vsync).
enum class RendererKind { Default, Software };

std::unique_ptr<Presenter> make_renderer_presenter(RendererKind kind);
std::unique_ptr<Presenter> make_surface_presenter();
std::unique_ptr<Presenter> make_offscreen_presenter();
// The presenter for a device on `window`: offscreen when there is nothing to show on, otherwise
// one that picks its path on the first Present (see presenter_choice.cpp).
std::unique_ptr<Presenter> make_presenter(HWND window);

// Records the path the latest window presenter chose (for the control API).
void note_present_path(platctl_d3d9_present_path path);

} // namespace plat::d3d9
