// The graphics root: exports, factory ids, reference counting, device creation rules, frame
// calls, the render-state cache, and the render target.
#include "D3DFixture.h"

#include "control_user.h"
#include "d3d9.h"

using namespace d3dtest;

namespace {

TEST_F(D3DTest, FactoryMakesEachObjectAndHandsOutPlatformObjects)
{
    // Each of the six sub-object ids gives a new object holding one reference and adding one to
    // the root, so the root goes from 1 to 2. Releasing the object puts the root back to 1 before
    // the next id, which keeps the check of 2 true on every pass.
    const GUID ids[] = {VEL::IID_ID3DRender, VEL::IID_ID3DLineRender, VEL::IID_ID3DTriangleRender,
                        VEL::IID_ID3DTexture, VEL::IID_ID3DBackBuffer, VEL::IID_ID3DVideoTexture};
    for (const GUID& id : ids) {
        VEL::IVELInterface* object = root->CreateInterface(&id);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->GetRefCount(), 1);
        EXPECT_EQ(root->GetRefCount(), 2) << "a sub-object holds its root";
        EXPECT_EQ(object->Release(), 0);
    }
    // The framework id is refused. The Direct3D id is handed out at any time, but the device id
    // only once a device exists.
    EXPECT_EQ(root->CreateInterface(&VEL::ID_VELFramework), nullptr);
    EXPECT_NE(root->CreateInterface(&VEL::ID_D3DDirect3D), nullptr);
    EXPECT_EQ(root->CreateInterface(&VEL::ID_D3DDevice), nullptr) << "no device yet";
    MakeDevice();
    EXPECT_NE(root->CreateInterface(&VEL::ID_D3DDevice), nullptr);
    // The Direct3D and device pointers handed out above leave the root at 1, and the test never
    // releases them.
    EXPECT_EQ(root->GetRefCount(), 1) << "platform objects come without a reference";
    // CreateEffect is the one way to an effect: an object with a reference on the root.
    Ref<VEL::ID3DEffect> effect(root->CreateEffect("technique T { pass P { } }"));
    ASSERT_TRUE(effect);
    EXPECT_EQ(root->GetRefCount(), 2);
}

TEST_F(D3DTest, RootOutlivesSubObjectsInAnyReleaseOrder)
{
    MakeDevice();
    // Release the root first, then the sub-objects in two different orders.
    for (int order = 0; order < 2; ++order) {
        // A second root, made and ended inside the loop, so the fixture's root and device stay in
        // use throughout.
        auto* second = library.CreateRoot<VEL::IVELD3D>();
        ASSERT_TRUE(second->CreateDevice(window, 2, 32, 32, false, 0));
        auto* texture = static_cast<VEL::ID3DTexture*>(second->CreateInterface(&VEL::IID_ID3DTexture));
        auto* sprites = static_cast<VEL::ID3DRender*>(second->CreateInterface(&VEL::IID_ID3DRender));
        auto* lines = static_cast<VEL::ID3DLineRender*>(second->CreateInterface(&VEL::IID_ID3DLineRender));
        ASSERT_TRUE(texture->Create(8, 8, 0, false));
        ASSERT_TRUE(sprites->SetTexture(texture));
        ASSERT_TRUE(lines->Initialize(4));
        // The three sub-objects each hold the root, so dropping the caller's reference returns 3
        // and the root lives on.
        EXPECT_EQ(second->Release(), 3);
        if (order == 0) {
            // SetTexture gave the sprite renderer its own reference, so the texture survives its
            // creator's release. It ends when the sprite renderer is released on the next line.
            EXPECT_EQ(texture->Release(), 1) << "the renderer keeps its texture";
            EXPECT_EQ(sprites->Release(), 0);
            EXPECT_EQ(lines->Release(), 0);
        } else {
            // In the reverse order, releasing the sprite renderer drops the texture to one
            // reference, so the texture's own release returns 0.
            EXPECT_EQ(lines->Release(), 0);
            EXPECT_EQ(sprites->Release(), 0);
            EXPECT_EQ(texture->Release(), 0);
        }
    }
    // The first root and its device are untouched by the second root's end.
    EXPECT_EQ(root->TestCooperativeLevel(), D3D_OK);
}

// With no device, the cooperative level reports INVALIDCALL and the frame calls fail. The rejected
// CreateDevice calls then cover a null window, zero width, a last argument of 2, level 3 and,
// under the software profile, level 0.
TEST_F(D3DTest, CreateDeviceRules)
{
    EXPECT_EQ(root->TestCooperativeLevel(), D3DERR_INVALIDCALL);
    EXPECT_FALSE(root->Present());
    EXPECT_FALSE(root->BeginScene());
    EXPECT_FALSE(root->ReleaseDevice());
    EXPECT_FALSE(root->CreateDevice(nullptr, 2, 64, 48, false, 0));
    EXPECT_FALSE(root->CreateDevice(window, 2, 0, 48, false, 0));
    EXPECT_FALSE(root->CreateDevice(window, 2, 64, 48, false, 2));
    EXPECT_FALSE(root->CreateDevice(window, 3, 64, 48, false, 0));
    // The software profile has no pure device: level 0 fails, no fallback.
    EXPECT_FALSE(root->CreateDevice(window, 0, 64, 48, false, 0));
    EXPECT_TRUE(root->CreateDevice(window, 1, 64, 48, false, 0));
    // The cast goes through void* because the returned interface type is unrelated to
    // IDirect3DDevice9.
    auto* device = static_cast<IDirect3DDevice9*>(static_cast<void*>(root->CreateInterface(&VEL::ID_D3DDevice)));
    EXPECT_FALSE(root->CreateDevice(window, 2, 64, 48, false, 0)) << "a device exists";
    // While the device lives, every request for it returns the same pointer.
    EXPECT_EQ(root->CreateInterface(&VEL::ID_D3DDevice), static_cast<void*>(device));
    EXPECT_TRUE(root->ReleaseDevice()) << "an empty registry counts as idle";
    EXPECT_EQ(root->CreateInterface(&VEL::ID_D3DDevice), nullptr);
    // After ReleaseDevice a new device can be made with a different size and a last argument of 1.
    EXPECT_TRUE(root->CreateDevice(window, 2, 32, 16, false, 1));
}

TEST_F(D3DTest, FullScreenNeedsTheSizeAtTheCurrentRefreshRate)
{
    platctl_d3d9_profile profile;
    platctl_d3d9_default_profile(&profile);
    // Two modes: 640 x 480 only at 75 Hz, 800 x 600 at 60 Hz, against a desktop at 60 Hz.
    profile.mode_count = 2;
    profile.modes[0] = {640, 480, 75};
    profile.modes[1] = {800, 600, 60};
    platctl_d3d9_set_profile(&profile);
    platctl_user_set_desktop_refresh(60);
    VEL::AdapterInfo info{};
    ASSERT_TRUE(root->GetAdapterInfo(&info, 640, 480, 0));
    EXPECT_FALSE(info.fullScreenAvailable) << "640 x 480 exists only at 75 Hz";
    ASSERT_TRUE(root->GetAdapterInfo(&info, 800, 600, 0));
    EXPECT_TRUE(info.fullScreenAvailable);
    // Full-screen creation follows the same rule as fullScreenAvailable: a size with no mode at
    // the desktop rate fails.
    EXPECT_FALSE(root->CreateDevice(window, 2, 640, 480, true, 0));
    EXPECT_TRUE(root->CreateDevice(window, 2, 800, 600, true, 0));
    // The desktop refresh setting is put back to 0 so it does not reach later tests.
    platctl_user_set_desktop_refresh(0);
}

TEST_F(D3DTest, AdapterInfoAndVideoMemory)
{
    VEL::AdapterInfo info{};
    // As with CreateDevice, zero width and a last argument of 2 are refused.
    EXPECT_FALSE(root->GetAdapterInfo(&info, 0, 480, 0));
    EXPECT_FALSE(root->GetAdapterInfo(&info, 640, 480, 2));
    ASSERT_TRUE(root->GetAdapterInfo(&info, 640, 480, 0));
    platctl_d3d9_profile profile;
    platctl_d3d9_default_profile(&profile);
    // The reported values come straight from the default profile set up by the fixture.
    EXPECT_STREQ(info.description, profile.description);
    EXPECT_EQ(info.vertexProcessing, 1) << "hardware T&L without a pure device";
    EXPECT_EQ(info.videoMemory, profile.video_memory_bytes);
    EXPECT_EQ(info.maxTextureWidth, profile.max_texture_width);
    EXPECT_TRUE(info.a8r8g8b8Textures);
    EXPECT_TRUE(info.a4r4g4b4Textures);

    // Before any device exists, all of the profile's video memory is free.
    const uint32_t freeBefore = root->GetFreeVideoMemory();
    EXPECT_EQ(freeBefore, profile.video_memory_bytes);
    MakeDevice();
    EXPECT_LT(root->GetFreeVideoMemory(), freeBefore) << "the back buffer takes video memory";
}

TEST_F(D3DTest, RenderStateCacheSendsOnlyChangesAndForgetsAtReset)
{
    MakeDevice();
    auto* device = static_cast<IDirect3DDevice9*>(static_cast<void*>(root->CreateInterface(&VEL::ID_D3DDevice)));
    auto state = [&](D3DRENDERSTATETYPE s) {
        DWORD v = 0;
        device->GetRenderState(s, &v);
        return v;
    };
    ASSERT_TRUE(root->BeginScene());
    root->EndScene();
    // BeginScene sends the 2D states: alpha reference 8 and no culling.
    EXPECT_EQ(state(D3DRS_ALPHAREF), 8u);
    EXPECT_EQ(state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    // Changed behind the cache's back: the cache believes 8 was sent and sends nothing.
    device->SetRenderState(D3DRS_ALPHAREF, 99);
    ASSERT_TRUE(root->BeginScene());
    root->EndScene();
    EXPECT_EQ(state(D3DRS_ALPHAREF), 99u);
    // ResetDevice forgets the cache (and the device is back to its defaults): sent again.
    ASSERT_TRUE(root->ResetDevice(kWidth, kHeight, false, 0));
    EXPECT_EQ(state(D3DRS_ALPHAREF), 0u);
    ASSERT_TRUE(root->BeginScene());
    root->EndScene();
    EXPECT_EQ(state(D3DRS_ALPHAREF), 8u);
}

TEST_F(D3DTest, DrawModeAfterTheDeviceIsMadeAgainReachesTheNewDevice)
{
    MakeDevice();
    // A 4 x 4 white texture, so the colour-only mode shows just the diffuse colour added to the
    // grey.
    std::vector<uint32_t> white(16, 0xFFFFFFFFu);
    for (int round = 0; round < 2; ++round) {
        Ref<VEL::ID3DTexture> texture(MakeTexture(4, 4, white));
        Ref<VEL::ID3DRender> sprites(Create<VEL::ID3DRender>(VEL::IID_ID3DRender));
        ASSERT_TRUE(sprites->Initialize(4));
        ASSERT_TRUE(sprites->SetTexture(texture.get()));
        // Colour only, additive blend over grey: 0x40 + 0x20 per channel.
        sprites->SetDrawMode(VEL::COLOUR_DIFFUSE, true, VEL::BLEND_ADDITIVE);
        root->Clear(0xFF404040u);
        ASSERT_TRUE(root->BeginScene());
        const VEL::SpriteQuad q = Quad(0, 0, 4, 4, 0xFF202020u);
        sprites->DrawQuad(&q, 0, 0, 0, 0);
        sprites->Flush();
        root->EndScene();
        // Index kWidth + 1 is pixel (1, 1): 0x40 + 0x20 = 0x60 per channel, alpha 0xFF.
        EXPECT_EQ(ReadFrame()[kWidth + 1], 0xFF606060u) << "round " << round;
        // The texture and renderer are dropped first, so ReleaseDevice (asserted true) runs with
        // none of them alive. Round 1 then checks that the draw mode reaches the second device.
        texture.reset();
        sprites.reset();
        ASSERT_TRUE(root->ReleaseDevice());
        MakeDevice();
    }
}

TEST_F(D3DTest, PresentIsFalseOnlyForALostDevice)
{
    MakeDevice();
    EXPECT_TRUE(root->Present());
    ASSERT_TRUE(root->BeginScene());
    // Present inside an open scene fails on the device, yet only a lost device makes it return
    // false.
    EXPECT_TRUE(root->Present()) << "a failure other than device-lost still reports true";
    root->EndScene();
    platctl_d3d9_lose_devices();
    EXPECT_FALSE(root->Present());
    EXPECT_EQ(root->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // A lost device reports DEVICELOST until it becomes restorable, then DEVICENOTRESET until
    // ResetDevice succeeds.
    platctl_d3d9_make_restorable();
    EXPECT_EQ(root->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_TRUE(root->ResetDevice(kWidth, kHeight, false, 0));
    EXPECT_TRUE(root->Present());
}

TEST_F(D3DTest, RenderTargetTextureReceivesDrawingAndReadsBackByLock)
{
    MakeDevice();
    Ref<VEL::ID3DTexture> plain(Create<VEL::ID3DTexture>(VEL::IID_ID3DTexture));
    ASSERT_TRUE(plain->Create(16, 16, 0, false));
    // A texture created with false as its last argument cannot be a render target, and the target
    // stays unset.
    EXPECT_FALSE(root->SetRenderTarget(plain.get()));
    EXPECT_EQ(root->GetRenderTarget(), nullptr);

    Ref<VEL::ID3DTexture> target(Create<VEL::ID3DTexture>(VEL::IID_ID3DTexture));
    ASSERT_TRUE(target->Create(20, 10, 0, true));
    // The requested width of 20 is padded to the next power of two, 32. The viewport below still
    // uses the requested 20 x 10.
    EXPECT_EQ(target->GetTextureWidth(), 32u);
    ASSERT_TRUE(root->SetRenderTarget(target.get()));
    EXPECT_EQ(root->GetRenderTarget(), target.get());
    auto* device = static_cast<IDirect3DDevice9*>(static_cast<void*>(root->CreateInterface(&VEL::ID_D3DDevice)));
    D3DVIEWPORT9 vp{};
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 20u);
    EXPECT_EQ(vp.Height, 10u);

    std::vector<uint32_t> red(16, 0xFFFF0000u);
    Ref<VEL::ID3DTexture> texture(MakeTexture(4, 4, red));
    Ref<VEL::ID3DRender> sprites(Create<VEL::ID3DRender>(VEL::IID_ID3DRender));
    ASSERT_TRUE(sprites->Initialize(2));
    ASSERT_TRUE(sprites->SetTexture(texture.get()));
    root->Clear(0xFF0000FFu);
    ASSERT_TRUE(root->BeginScene());
    const VEL::SpriteQuad q = Quad(2, 2, 4, 4);
    sprites->DrawQuad(&q, 0, 0, 0, 0);
    sprites->Flush();
    root->EndScene();
    // Clearing the target returns drawing to the back buffer, with its full-width viewport.
    ASSERT_TRUE(root->SetRenderTarget(nullptr));
    EXPECT_EQ(root->GetRenderTarget(), nullptr);
    device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, kWidth);

    VEL::D3DLockedRect r{};
    ASSERT_TRUE(target->Lock(&r, false));
    auto at = [&](int x, int y) {
        // Alpha is forced to 0xFF so the comparison ignores whatever alpha the target stores.
        return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) + y * r.Pitch)[x] | 0xFF000000u;
    };
    // Pixel (3, 3) lies inside the drawn quad. Pixels (1, 1) and (6, 6) lie outside it and keep
    // the blue clear colour.
    EXPECT_EQ(at(3, 3), 0xFFFF0000u);
    EXPECT_EQ(at(1, 1), 0xFF0000FFu);
    EXPECT_EQ(at(6, 6), 0xFF0000FFu);
    target->Unlock();
    // The back buffer saw none of it.
    EXPECT_NE(ReadFrame()[3 * kWidth + 3], 0xFFFF0000u);
}

} // namespace
