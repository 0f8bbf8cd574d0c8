// A thousand device losses and resets with everything a game holds across them: textures (one
// locked on another thread while the reset waits), a render-target texture, the line renderer,
// sprites and the back-buffer reader, with drawing between the cycles. Nothing may leak, crash or
// be left behind, and the first frame after the last reset must be right.
#include "D3DFixture.h"
#include "SoakSupport.h"

#include <atomic>
#include <thread>

using namespace d3dtest;

namespace {

class DeviceLossSoak : public D3DTest {};

TEST_F(DeviceLossSoak, AThousandLossesAndResetsWithDrawingBetween)
{
    MakeDevice();
    const int threadsBefore = soak::ThreadCount();
    const std::vector<uint32_t> white(16, 0xFFFFFFFFu), red(16, 0xFFFF0000u);
    Ref<VEL::ID3DTexture> sprite(MakeTexture(4, 4, white));
    Ref<VEL::ID3DTexture> lockedElsewhere(MakeTexture(4, 4, red));
    Ref<VEL::ID3DTexture> target(Create<VEL::ID3DTexture>(VEL::IID_ID3DTexture));
    ASSERT_TRUE(target->Create(16, 16, 0, true));
    Ref<VEL::ID3DRender> sprites(Create<VEL::ID3DRender>(VEL::IID_ID3DRender));
    ASSERT_TRUE(sprites->Initialize(16));
    ASSERT_TRUE(sprites->SetTexture(sprite.get()));
    Ref<VEL::ID3DLineRender> line(Create<VEL::ID3DLineRender>(VEL::IID_ID3DLineRender));
    ASSERT_TRUE(line->Initialize(8));
    line->SetLineWidth(3.0f);
    Ref<VEL::ID3DBackBuffer> backBuffer(Create<VEL::ID3DBackBuffer>(VEL::IID_ID3DBackBuffer));
    ASSERT_TRUE(backBuffer->Create());
    std::vector<uint32_t> frame(kWidth * kHeight);

    const int cycles = soak::Cycles(1000);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        // A frame into the render target, then one into the back buffer.
        ASSERT_TRUE(root->SetRenderTarget(target.get()));
        root->Clear(0xFF000000u);
        ASSERT_TRUE(root->BeginScene());
        const VEL::LinePoint a{1, 8, 0, 0xFF00FF00u, 0xFF00FF00u}, b{15, 8, 0, 0xFF00FF00u, 0xFF00FF00u};
        line->ClearPoints();
        line->PushBack(&a);
        line->PushBack(&b);
        line->Flush();
        root->EndScene();
        ASSERT_TRUE(root->SetRenderTarget(nullptr));
        root->Clear(0xFF102030u);
        ASSERT_TRUE(root->BeginScene());
        const VEL::SpriteQuad q = Quad(cycle % 40, 4, 4, 4);
        sprites->DrawQuad(&q, 0, 0, 0, 0);
        sprites->Flush();
        root->EndScene();
        ASSERT_TRUE(backBuffer->Read(frame.data()));

        // Lost, then reset while another thread still has a texture locked every tenth cycle.
        platctl_d3d9_lose_devices();
        EXPECT_FALSE(root->Present());
        platctl_d3d9_make_restorable();
        std::atomic<bool> locked{false};
        std::thread locker;
        if (cycle % 10 == 0) {
            locker = std::thread([&] {
                VEL::D3DLockedRect r{};
                if (lockedElsewhere->Lock(&r, false)) {
                    locked = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    lockedElsewhere->Unlock();
                }
                locked = true;
            });
            while (!locked.load())
                std::this_thread::yield();
        }
        const bool reset = root->ResetDevice(kWidth, kHeight, false, 0);
        if (locker.joinable())
            locker.join();
        ASSERT_TRUE(reset) << "cycle " << cycle;
        Fill(sprite.get(), 4, 4, white);
        Fill(lockedElsewhere.get(), 4, 4, red);
    }

    // The first frame after the last reset: the sprite, the background, and the target's line.
    ASSERT_TRUE(root->SetRenderTarget(target.get()));
    root->Clear(0xFF000000u);
    ASSERT_TRUE(root->BeginScene());
    line->Flush();
    root->EndScene();
    VEL::D3DLockedRect r{};
    ASSERT_TRUE(target->Lock(&r, false));
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(r.pBits) + 8 * r.Pitch)[8], 0xFF00FF00u);
    target->Unlock();
    ASSERT_TRUE(root->SetRenderTarget(nullptr));
    root->Clear(0xFF102030u);
    ASSERT_TRUE(root->BeginScene());
    const VEL::SpriteQuad q = Quad(10, 10, 4, 4);
    sprites->DrawQuad(&q, 0, 0, 0, 0);
    sprites->Flush();
    ASSERT_TRUE(sprites->SetTexture(lockedElsewhere.get()));
    const VEL::SpriteQuad q2 = Quad(20, 10, 4, 4);
    sprites->DrawQuad(&q2, 0, 0, 0, 0);
    sprites->Flush();
    root->EndScene();
    EXPECT_TRUE(root->Present());
    ASSERT_TRUE(backBuffer->Read(frame.data()));
    EXPECT_EQ(frame[11 * kWidth + 11], 0xFFFFFFFFu);
    EXPECT_EQ(frame[11 * kWidth + 21], 0xFFFF0000u);
    EXPECT_EQ(frame[30 * kWidth + 30], 0xFF102030u);

    sprites.reset();
    line.reset();
    backBuffer.reset();
    target.reset();
    sprite.reset();
    lockedElsewhere.reset();
    ASSERT_TRUE(root->ReleaseDevice());
    EXPECT_EQ(platctl_d3d9_video_memory_used(), 0u) << "every default-pool resource given back";
    EXPECT_LE(soak::SettledThreadCount(threadsBefore), threadsBefore) << "threads left running: " << soak::ThreadNames();
}

} // namespace
