// harness_example_test.cpp - how a game tests itself headless on the VEL runtime.
//
// The "game" below moves a sprite with the arrow keys or a controller and tints it while
// controller button 1 is held. The test replays a recorded session (walk_and_jump.rec) into it
// on the manual clock, frame by frame, then compares the last frame with a stored golden
// picture. Everything runs on the real libraries and platform: SDL's offscreen video, the manual
// audio output, virtual controllers and injected keys made by the replay.
//
// To make or renew the golden picture after an intended change, run the test once with
// VEL_UPDATE_GOLDEN=1 in the environment and commit the new BMP.
#include "VEL.h"
#include "platform_control.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#ifndef VEL_LIBRARY_DIR
#error "VEL_LIBRARY_DIR: the folder of the engine libraries"
#endif
#ifndef EXAMPLE_DIR
#error "EXAMPLE_DIR: the folder of walk_and_jump.rec and golden/"
#endif

namespace {

constexpr uint32_t kWidth = 128, kHeight = 96;

// A root from an engine library loaded with dlopen; the library stays loaded for the process.
template <class Root>
Root* LoadRoot(const char* name)
{
    void* library = dlopen((std::string(VEL_LIBRARY_DIR) + "/lib" + name + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
    auto create = library ? reinterpret_cast<VEL::PFN_CreateObject>(dlsym(library, "CreateObject")) : nullptr;
    return create ? static_cast<Root*>(create(&VEL::ID_VELFramework)) : nullptr;
}

// The game under test: its state, its input step and its drawing.
struct Game {
    VEL::IVELD3D* gfx = nullptr;
    VEL::IVELDI* input = nullptr;
    VEL::ID3DTexture* white = nullptr;
    VEL::ID3DRender* sprites = nullptr;
    VEL::IDIInput* keyboard = nullptr;
    VEL::IDIInput* pad = nullptr; // null without a controller
    int x = 20, y = 40;
    bool tinted = false;

    bool Start(SDL_Window* window)
    {
        gfx = LoadRoot<VEL::IVELD3D>("VELD3D6");
        input = LoadRoot<VEL::IVELDI>("VELDI6");
        VEL::AdapterInfo info{};
        if (!gfx || !input || !gfx->GetAdapterInfo(&info, kWidth, kHeight, 0) ||
            !gfx->CreateDevice(window, info.vertexProcessing, kWidth, kHeight, false, 0) || !input->Initialize(nullptr))
            return false;
        white = static_cast<VEL::ID3DTexture*>(gfx->CreateInterface(&VEL::IID_ID3DTexture));
        sprites = static_cast<VEL::ID3DRender*>(gfx->CreateInterface(&VEL::IID_ID3DRender));
        VEL::D3DLockedRect locked{};
        if (!white->Create(4, 4, 0, false) || !white->Lock(&locked, false))
            return false;
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                static_cast<uint32_t*>(locked.pBits)[row * locked.Pitch / 4 + col] = 0xFFFFFFFF;
        white->Unlock();
        keyboard = input->CreateKeyboard();
        pad = input->CreateJoystick(0);
        return sprites->Initialize(8) && sprites->SetTexture(white) && keyboard;
    }

    void Step()
    {
        uint8_t keys[256] = {};
        keyboard->GetState(sizeof keys, keys);
        int dx = (keys[0xCD] & 0x80 ? 2 : 0) - (keys[0xCB] & 0x80 ? 2 : 0); // right, left arrows
        int dy = (keys[0xD0] & 0x80 ? 2 : 0) - (keys[0xC8] & 0x80 ? 2 : 0); // down, up arrows
        tinted = false;
        VEL::DIInputJoystickState state{};
        if (pad && pad->Poll() >= 0 && pad->GetState(sizeof state, &state) >= 0) {
            dx += state.axes[0] < -500 ? -2 : state.axes[0] > 500 ? 2 : 0;
            dy += state.axes[1] < -500 ? -2 : state.axes[1] > 500 ? 2 : 0;
            tinted = state.buttons[0] & 0x80;
        }
        x += dx;
        y += dy;
    }

    void Draw()
    {
        gfx->BeginScene();
        gfx->Clear(0xFF182838);
        VEL::SpriteQuad q{};
        const int32_t xs[4] = {x, x + 12, x, x + 12}, ys[4] = {y, y, y + 12, y + 12};
        for (int k = 0; k < 4; ++k) {
            q.x[k] = xs[k];
            q.y[k] = ys[k];
            q.u[k] = k % 2 ? 4 : 0;
            q.v[k] = k / 2 ? 4 : 0;
            q.rhw[k] = 1.0f;
            q.colour[k] = tinted ? 0xFF40FF40 : 0xFFFFC020;
        }
        sprites->DrawQuad(&q, 0, 0, 0, 0);
        sprites->Flush();
        gfx->EndScene();
        gfx->Present();
    }

    void Stop()
    {
        for (VEL::IVELInterface* object : {static_cast<VEL::IVELInterface*>(pad), static_cast<VEL::IVELInterface*>(keyboard),
                                           static_cast<VEL::IVELInterface*>(sprites), static_cast<VEL::IVELInterface*>(white),
                                           static_cast<VEL::IVELInterface*>(input), static_cast<VEL::IVELInterface*>(gfx)})
            if (object)
                object->Release();
    }
};

TEST(HarnessExample, RecordedSessionEndsOnTheGoldenFrame)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    platctl_clock_use_manual(0);                      // time moves only when the test says so
    platctl_dsound_use_output(PLATCTL_DSOUND_MANUAL); // no sound card needed
    platctl_user_record_message_boxes(1);             // a message box must not block the test

    // The replay starts before the game opens its devices, so the game finds the recorded pad.
    ASSERT_EQ(platctl_dinput_recording_load(EXAMPLE_DIR "/walk_and_jump.rec"), 0);
    ASSERT_EQ(platctl_dinput_replay_start(), 0);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("example", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    Game game;
    ASSERT_TRUE(game.Start(window));
    ASSERT_NE(game.pad, nullptr) << "the replay attached the recorded controller";

    // 60 frames of 1/60 s: the game reads its input, the replay delivers what is due.
    for (int frame = 0; frame < 60; ++frame) {
        game.Step();
        game.Draw();
        platctl_clock_advance(frame % 3 == 2 ? 16 : 17);
    }
    EXPECT_TRUE(platctl_dinput_replay_done());
    EXPECT_EQ(platctl_user_message_box_count(), 0u);

    // The last frame, captured through the back buffer, against the golden picture.
    auto* capture = static_cast<VEL::ID3DBackBuffer*>(game.gfx->CreateInterface(&VEL::IID_ID3DBackBuffer));
    std::vector<uint32_t> frame(kWidth * kHeight);
    ASSERT_TRUE(capture->Create() && capture->Read(frame.data()));
    capture->Release();
    const char* golden = EXAMPLE_DIR "/golden/walk_and_jump.bmp";
    if (std::getenv("VEL_UPDATE_GOLDEN")) {
        ASSERT_EQ(platctl_golden_write_bmp(frame.data(), kWidth, kHeight, golden), 0);
    }
    const std::string diff = testing::TempDir() + "walk_and_jump_diff.bmp";
    platctl_golden_result result{};
    EXPECT_EQ(platctl_golden_compare(frame.data(), kWidth, kHeight, golden, 2, diff.c_str(), &result),
              PLATCTL_GOLDEN_MATCH)
        << result.differing_pixels << " pixels differ, the first at (" << result.first_x << ", " << result.first_y
        << "); see " << diff;

    platctl_dinput_replay_stop();
    game.Stop();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    platctl_clock_use_real();
}

} // namespace
