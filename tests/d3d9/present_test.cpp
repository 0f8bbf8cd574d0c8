// Presentation in a window: every path that can be made on this machine shows exactly the back
// buffer (read back from what the window shows), the forcing variable picks the path, and the
// frame limiter that paces D3DPRESENT_INTERVAL_ONE on paths without vsync lets a paced caller
// through and holds back only one running ahead of the display.
#include "D3D9Fixture.h"
#include "present_limiter.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

using namespace d3d9test;

constexpr int kWindowW = 64, kWindowH = 48;

struct PathCase {
    const char* forced; // VEL_D3D9_PRESENT
    platctl_d3d9_present_path expected;
    UINT bbW, bbH; // 0: the window's size
    D3DFORMAT format;
};

std::string CaseName(const ::testing::TestParamInfo<PathCase>& info)
{
    const PathCase& c = info.param;
    std::string name = c.forced;
    name += c.bbW ? "_Stretched" : "_WindowSized";
    name += c.format == D3DFMT_R5G6B5 ? "_R5G6B5" : "_X8R8G8B8";
    return name;
}

class PresentPathTest : public DeviceTest, public ::testing::WithParamInterface<PathCase> {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
        platctl_d3d9_present_headless(1);
        window = SDL_CreateWindow("present", 0, 0, kWindowW, kWindowH, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr);
    }

    void TearDown() override
    {
        DeviceTest::TearDown(); // the device goes first, while its window lives
        unsetenv("VEL_D3D9_PRESENT");
        platctl_d3d9_present_headless(0);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void MakeWindowDevice(UINT w, UINT h, D3DFORMAT format)
    {
        D3DPRESENT_PARAMETERS p = Parameters(w, h, format);
        p.hDeviceWindow = window;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &device),
                  D3D_OK);
        width_ = p.BackBufferWidth;
        height_ = p.BackBufferHeight;
        format_ = format;
    }

    // A picture with many distinct values in every channel: shaded triangles over a clear.
    void DrawPattern()
    {
        Use2DStates();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF203040u, 1.0f, 0);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        const float w = static_cast<float>(width_), h = static_cast<float>(height_);
        std::vector<Vertex> v = {
            {0, 0, 0.5f, 1, 0xFFFF0000u, 0, 0},     {w, 0, 0.5f, 1, 0xFF00FF00u, 0, 0},
            {0, h, 0.5f, 1, 0xFF0000FFu, 0, 0},     {w * 0.7f, h * 0.2f, 0.4f, 1, 0xFFFFFFFFu, 0, 0},
            {w, h, 0.4f, 1, 0xFF102030u, 0, 0},     {w * 0.1f, h * 0.9f, 0.4f, 1, 0xFFF0C010u, 0, 0},
        };
        ASSERT_EQ(Draw(v), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
    }

    // The back buffer as 0xRRGGBB (16-bit values widened by bit replication, as the screen shows
    // them).
    std::vector<uint32_t> BackBufferRgb()
    {
        std::vector<uint32_t> px = ReadTarget();
        for (uint32_t& c : px) {
            if (format_ == D3DFMT_R5G6B5) {
                const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
                c = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
            } else {
                c &= 0xFFFFFFu;
            }
        }
        return px;
    }

    // What the window shows, as 0xRRGGBB: read from its renderer, or from its surface when no
    // renderer draws on it.
    std::vector<uint32_t> ShownRgb()
    {
        std::vector<uint32_t> px(size_t{kWindowW} * kWindowH);
        if (SDL_Renderer* renderer = SDL_GetRenderer(window)) {
            EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), kWindowW * 4), 0)
                << SDL_GetError();
        } else {
            SDL_Surface* s = SDL_GetWindowSurface(window);
            EXPECT_NE(s, nullptr);
            if (!s)
                return {};
            EXPECT_EQ(SDL_ConvertPixels(kWindowW, kWindowH, s->format->format, s->pixels, s->pitch,
                                        SDL_PIXELFORMAT_ARGB8888, px.data(), kWindowW * 4),
                      0);
        }
        for (uint32_t& c : px)
            c &= 0xFFFFFFu;
        return px;
    }

    SDL_Window* window = nullptr;
};

// Each forced path shows the back buffer pixel for pixel: at the window's size, and stretched
// twice to fill it (nearest pixel), for a 32-bit and a 16-bit back buffer. A path this machine
// cannot make (no renderer under the offscreen driver, say) is skipped.
TEST_P(PresentPathTest, ShowsExactlyTheBackBuffer)
{
    const PathCase& c = GetParam();
    setenv("VEL_D3D9_PRESENT", c.forced, 1);
    MakeWindowDevice(c.bbW, c.bbH, c.format);
    ASSERT_NE(device, nullptr);
    DrawPattern();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(platctl_d3d9_present_path_chosen(), c.expected);
    const bool usesRenderer = c.expected != PLATCTL_D3D9_PRESENT_WINDOW_SURFACE;
    if (usesRenderer && !SDL_GetRenderer(window))
        GTEST_SKIP() << "no SDL renderer can be made here: " << SDL_GetError();
    if (!usesRenderer) {
        EXPECT_EQ(SDL_GetRenderer(window), nullptr) << "the window surface path made a renderer";
    }

    const std::vector<uint32_t> bb = BackBufferRgb();
    const std::vector<uint32_t> shown = ShownRgb();
    ASSERT_EQ(shown.size(), size_t{kWindowW} * kWindowH);
    const int scale = kWindowW / static_cast<int>(width_);
    int wrong = 0;
    for (int y = 0; y < kWindowH; ++y)
        for (int x = 0; x < kWindowW; ++x) {
            const uint32_t want = bb[(y / scale) * width_ + x / scale];
            const uint32_t got = shown[y * kWindowW + x];
            if (got != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": shown 0x" << std::hex << got << ", back buffer 0x"
                              << want;
        }
    EXPECT_EQ(wrong, 0);

    // A second frame replaces the first (the texture or surface is reused, not stale).
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF5A6B7Cu, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const std::vector<uint32_t> second = ShownRgb();
    const uint32_t want = BackBufferRgb()[0];
    EXPECT_EQ(std::count(second.begin(), second.end(), want), static_cast<long>(second.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PresentPathTest,
    ::testing::Values(PathCase{"surface", PLATCTL_D3D9_PRESENT_WINDOW_SURFACE, 0, 0, D3DFMT_X8R8G8B8},
                      PathCase{"surface", PLATCTL_D3D9_PRESENT_WINDOW_SURFACE, 32, 24, D3DFMT_X8R8G8B8},
                      PathCase{"surface", PLATCTL_D3D9_PRESENT_WINDOW_SURFACE, 0, 0, D3DFMT_R5G6B5},
                      PathCase{"software", PLATCTL_D3D9_PRESENT_SOFTWARE_RENDERER, 0, 0, D3DFMT_X8R8G8B8},
                      PathCase{"software", PLATCTL_D3D9_PRESENT_SOFTWARE_RENDERER, 32, 24, D3DFMT_X8R8G8B8},
                      PathCase{"software", PLATCTL_D3D9_PRESENT_SOFTWARE_RENDERER, 0, 0, D3DFMT_R5G6B5},
                      PathCase{"renderer", PLATCTL_D3D9_PRESENT_RENDERER, 0, 0, D3DFMT_X8R8G8B8},
                      PathCase{"renderer", PLATCTL_D3D9_PRESENT_RENDERER, 32, 24, D3DFMT_X8R8G8B8},
                      PathCase{"renderer", PLATCTL_D3D9_PRESENT_RENDERER, 0, 0, D3DFMT_R5G6B5}),
    CaseName);

class PresentChoiceTest : public PresentPathTest {};

// Without the variable (or with a value it does not know) the machine decides: a real GPU gets
// the renderer, emulated or absent OpenGL the window surface; either way the frame is exact. A
// renderer the host made is always the one used.
TEST_F(PresentChoiceTest, MachineDecidesUnlessTheHostHasARenderer)
{
    setenv("VEL_D3D9_PRESENT", "no-such-path", 1);
    MakeWindowDevice(0, 0, D3DFMT_X8R8G8B8);
    ASSERT_NE(device, nullptr);
    DrawPattern();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const platctl_d3d9_present_path chosen = platctl_d3d9_present_path_chosen();
    EXPECT_TRUE(chosen == PLATCTL_D3D9_PRESENT_WINDOW_SURFACE || chosen == PLATCTL_D3D9_PRESENT_RENDERER) << chosen;
    EXPECT_EQ(ShownRgb(), BackBufferRgb());
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;

    // A fresh window, so the surface just used does not stand in the way of the host's renderer.
    SDL_DestroyWindow(window);
    window = SDL_CreateWindow("present", 0, 0, kWindowW, kWindowH, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    unsetenv("VEL_D3D9_PRESENT");
    SDL_Renderer* host = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(host, nullptr) << SDL_GetError();
    MakeWindowDevice(0, 0, D3DFMT_X8R8G8B8);
    DrawPattern();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(platctl_d3d9_present_path_chosen(), PLATCTL_D3D9_PRESENT_RENDERER);
    EXPECT_EQ(SDL_GetRenderer(window), host);
    EXPECT_EQ(ShownRgb(), BackBufferRgb());
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    SDL_DestroyRenderer(host);
}

// The limiter never holds a caller back for its first kBurst + 1 frames, however fast they come,
// and holds a caller that keeps presenting as fast as it can to (a little above) the refresh rate
// after that.
// Both checks hold whatever the machine's load (a stall only adds time).
TEST(PresentLimiterTest, LetsABurstThroughThenHoldsToTheRefreshRate)
{
    constexpr uint32_t kHz = 500; // 2 ms a frame keeps the test short
    plat::d3d9::PresentLimiter limiter(kHz);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kFrames = 3 * plat::d3d9::PresentLimiter::kBurst;
    for (int i = 0; i < kFrames; ++i) {
        const auto slept = limiter.wait_turn();
        if (i <= plat::d3d9::PresentLimiter::kBurst) {
            EXPECT_EQ(slept.count(), 0) << "frame " << i << " held back within the burst";
        }
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(limiter.period(), std::chrono::nanoseconds(1000000000 / kHz)) << "no headroom over the refresh rate";
    EXPECT_GT(limiter.period(), std::chrono::nanoseconds(1000000000 / kHz) * 9 / 10);
    EXPECT_GE(elapsed, (kFrames - plat::d3d9::PresentLimiter::kBurst - 1) * limiter.period());
}

} // namespace
