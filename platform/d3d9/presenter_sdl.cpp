// SDL renderer presenter: the back buffer goes into a streaming texture of the window's SDL
// renderer (created here unless the host already made one, and shared by every device presenting
// on that window), stretched to the window. The default renderer waits for vsync for
// D3DPRESENT_INTERVAL_ONE; SDL's software renderer has no vertical blank to wait for and is paced
// by a PresentLimiter. Runs on the thread that calls Present, which must be the thread that owns
// the window (SDL's rule).
//
// LIMITATIONS: source and destination rectangles of Present are ignored (whole buffer, whole
// window).
#include "presenter.h"

#include "present_limiter.h"
#include "present_pixels.h"

#include <SDL.h>

#include <cstring>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace plat::d3d9 {
namespace {

// The SDL renderer of one window, shared by every presenter that shows on that window. A device
// that dies while another device shows on the same window (the old device kept alive by a
// back-buffer reference, say) must not take the renderer away from under the new one, so the
// renderer lives as long as the last presenter using it. A renderer the host made stays the
// host's: it is used, never destroyed.
struct WindowRenderer {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool owned = false; // made here; destroyed with the last presenter using it
    bool vsync = false; // as made or last set (owned renderers only)
};

// The index of SDL's software render driver, or -1 (SDL's default choice) when it has none.
int software_driver_index()
{
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, "software") == 0)
            return i;
    }
    return -1;
}

std::mutex& registry_mutex()
{
    static std::mutex m;
    return m;
}

// Window -> its shared renderer; guarded by registry_mutex(). Entries expire with their last user.
std::map<SDL_Window*, std::weak_ptr<WindowRenderer>>& registry()
{
    static auto* r = new std::map<SDL_Window*, std::weak_ptr<WindowRenderer>>; // outlives static destructors
    return *r;
}

// Runs when the last presenter lets go: destroys an owned renderer and forgets the window, under
// the registry lock so that no presenter finds the renderer half-destroyed.
void release_window_renderer(WindowRenderer* w)
{
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(w->window);
    if (it != registry().end() && it->second.expired())
        registry().erase(it);
    if (w->owned && w->renderer)
        SDL_DestroyRenderer(w->renderer);
    delete w;
}

// The window's renderer, shared with every other presenter on it; made (of the kind and with vsync
// as asked) when neither a presenter nor the host has one. Null when SDL cannot make one.
std::shared_ptr<WindowRenderer> acquire_window_renderer(SDL_Window* window, RendererKind kind, bool vsync)
{
    std::lock_guard lock(registry_mutex());
    std::weak_ptr<WindowRenderer>& slot = registry()[window];
    std::shared_ptr<WindowRenderer> shared = slot.lock();
    if (!shared) {
        auto* w = new (std::nothrow) WindowRenderer;
        if (!w) {
            registry().erase(window);
            return nullptr;
        }
        w->window = window;
        w->renderer = SDL_GetRenderer(window);
        if (!w->renderer) {
            const int driver = kind == RendererKind::Software ? software_driver_index() : -1;
            w->renderer = SDL_CreateRenderer(window, driver, vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
            w->owned = w->renderer != nullptr;
            w->vsync = vsync;
        }
        if (!w->renderer) {
            delete w;
            registry().erase(window);
            return nullptr;
        }
        shared = std::shared_ptr<WindowRenderer>(w, release_window_renderer);
        slot = shared;
    } else if (shared->owned && shared->vsync != vsync) {
        // The latest presenter's interval wins on a renderer shared by two devices.
        SDL_RenderSetVSync(shared->renderer, vsync ? 1 : 0);
        shared->vsync = vsync;
    }
    return shared;
}

class SdlPresenter final : public Presenter {
public:
    explicit SdlPresenter(RendererKind kind) : kind_(kind) {}
    ~SdlPresenter() override { reset(); }

    HRESULT present(const PixelStore& bb, HWND hwnd, UINT interval) override
    {
        auto* window = static_cast<SDL_Window*>(hwnd);
        if (!window)
            return D3D_OK;
        const bool limited = interval != D3DPRESENT_INTERVAL_IMMEDIATE;
        const bool vsync = limited && kind_ == RendererKind::Default;
        if (!shared_ || window != shared_->window || wantVsync_ != vsync) {
            reset();
            wantVsync_ = vsync;
            shared_ = acquire_window_renderer(window, kind_, vsync);
            if (!shared_)
                return D3D_OK; // nothing to show on; the frame is dropped
        }
        SDL_Renderer* renderer = shared_->renderer;
        const Uint32 format = SDL_PIXELFORMAT_RGB888; // 16-bit back buffers are widened by present_rows
        if (!texture_ || texW_ != bb.width || texH_ != bb.height || texFormat_ != format) {
            if (texture_)
                SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, static_cast<int>(bb.width),
                                         static_cast<int>(bb.height));
            texW_ = bb.width;
            texH_ = bb.height;
            texFormat_ = format;
            if (!texture_)
                return D3D_OK;
        }
        const PresentRows rows = present_rows(bb, widened_);
        SDL_UpdateTexture(texture_, nullptr, rows.pixels, rows.pitch);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture_, nullptr, nullptr);
        if (limited && kind_ == RendererKind::Software)
            limiter_.wait_turn();
        SDL_RenderPresent(renderer);
        return D3D_OK;
    }

private:
    // The texture belongs to this presenter and goes first, while the renderer it was made on is
    // still held.
    void reset()
    {
        if (texture_)
            SDL_DestroyTexture(texture_);
        texture_ = nullptr;
        shared_.reset();
    }

    const RendererKind kind_;
    PresentLimiter limiter_{60}; // software renderer only
    std::shared_ptr<WindowRenderer> shared_;
    bool wantVsync_ = true;
    SDL_Texture* texture_ = nullptr;
    std::vector<uint32_t> widened_; // a 16-bit back buffer's rows, widened
    uint32_t texW_ = 0, texH_ = 0;
    Uint32 texFormat_ = 0;
};

} // namespace

std::unique_ptr<Presenter> make_renderer_presenter(RendererKind kind)
{
    return std::make_unique<SdlPresenter>(kind);
}

} // namespace plat::d3d9
