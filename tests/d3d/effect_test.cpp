// Effects through libVELD3D6: sprites drawn through grayscale, tint and two-pass effects against
// a reference computed here in double precision, parameters, techniques and passes, the states
// End gives back, bilinear filtering, compile errors and their message box, device loss, and
// the object's counting and registration.
#include "D3DFixture.h"
#include "GrayscaleEffect.h"

#include "control_user.h"
#include "d3d9.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

using namespace d3dtest;

namespace {

struct Rng {
    uint64_t s;
    // The seed is scaled and offset so that seed 0 still starts from state 1; an all-zero state
    // would stay zero under the shift-and-xor steps in next().
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Three shift-xor steps mix the 64-bit state, and the value returned is bits 11 to 42 of
        // it. Seeds 7 and 3 give the fixed texels below, so every run compares against the same
        // pictures.
        return static_cast<uint32_t>(s >> 11);
    }
};

// The Glow technique runs Gray in its first pass, then adds a quarter-brightness copy with One/One
// blending in its second. The helpers below rebuild both steps in double precision so the tests
// can check them.
const char* const kEffects = R"(
// Three techniques over the renderer's texture (sampler S reads texture stage 0).
float amount = 1.0;
sampler S : register(s0);

float4 Gray(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0
{
    float4 t = tex2D(S, uv) * c;
    float g = dot(t.rgb, float3(0.299, 0.587, 0.114));
    return float4(lerp(t.rgb, float3(g, g, g), amount), t.a);
}

float4 Tint(float2 uv : TEXCOORD0) : COLOR0
{
    return tex2D(S, uv) * float4(1, amount, amount, 1);
}

float4 Quarter(float2 uv : TEXCOORD0) : COLOR0
{
    float4 t = tex2D(S, uv);
    t.rgb *= 0.25;
    return t;
}

technique Grayscale { pass P0 { PixelShader = compile ps_2_0 Gray(); } }
technique Tinted { pass P0 { PixelShader = compile ps_2_0 Tint(); } }
technique Glow
{
    pass Base { PixelShader = compile ps_2_0 Gray(); }
    pass Add { AlphaBlendEnable = true; SrcBlend = One; DestBlend = One; PixelShader = compile ps_2_0 Quarter(); }
}
)";

constexpr uint32_t kBackground = 0xFF204060u;

// A channel of a float in [0, 1] as the device stores it: clamped, rounded to nearest.
uint32_t Store(double v)
{
    // Out-of-range values are clamped first, so 1.2 becomes 255 and -0.1 becomes 0.
    return RefRound((v < 0 ? 0 : v > 1 ? 1 : v) * 255.0);
}

uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// Normal alpha blending as the reference has it: (src * a + dst * (255 - a)) / 255.
uint32_t Over(uint32_t src, uint32_t dst)
{
    // Only the source alpha weights the mix. At a = 255 the result is the source, and at a = 0 it
    // is the destination. A channel of 200 with a = 128 over 0 gives 200 * 128 / 255 = 100.4,
    // which rounds to 100.
    const uint32_t a = src >> 24;
    uint32_t out = 0;
    // The loop blends the alpha byte as well, but the OR below overwrites it with 0xFF.
    for (int k = 0; k < 4; ++k)
        out |= RefRound((Ch(src, k) * double(a) + Ch(dst, k) * double(255 - a)) / 255.0) << (8 * k);
    return out | 0xFF000000u; // X8R8G8B8 back buffer
}

uint32_t AddSat(uint32_t src, uint32_t dst)
{
    // Only the three colour channels are summed, each capped at 255, so 200 + 100 gives 255. The
    // alpha is forced opaque, as in Over.
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k)
        out |= std::min<uint32_t>(255, Ch(src, k) + Ch(dst, k)) << (8 * k);
    return out | 0xFF000000u;
}

uint32_t GrayOf(uint32_t t, double amount)
{
    // Ch(t, k) is byte k of the ARGB word: 0 is blue, 1 green, 2 red and 3 alpha.
    const double r = Ch(t, 2) / 255.0, g = Ch(t, 1) / 255.0, b = Ch(t, 0) / 255.0;
    // The luma y uses the same weights as the shader's dot product. Each channel then moves toward
    // y by amount, so 0 returns the texel unchanged and 1 makes all three channels y. Alpha passes
    // through.
    const double y = r * 0.299 + g * 0.587 + b * 0.114;
    return Argb(Ch(t, 3), Store(r + (y - r) * amount), Store(g + (y - g) * amount), Store(b + (y - b) * amount));
}

class EffectTest : public D3DTest {
protected:
    // This is the side of the square random texture. The sprite is drawn at this size, 1:1, so
    // each covered pixel maps to exactly one texel.
    static constexpr int kTex = 16;

    void SetUp() override
    {
        D3DTest::SetUp();
        MakeDevice();
        // Message boxes are recorded rather than shown, which lets the compile-error tests read
        // their caption, text and type. The clear here and in TearDown keeps counts from leaking
        // between tests.
        platctl_user_record_message_boxes(1);
        platctl_user_clear_message_boxes();
        sprites.reset(Create<VEL::ID3DRender>(VEL::IID_ID3DRender));
        ASSERT_TRUE(sprites->Initialize(16));
        Rng rng(7);
        texels.resize(kTex * kTex);
        for (uint32_t& t : texels)
            t = rng.next(); // every alpha, some under the alpha test's 8
        // The texture is made from the texels vector, which the expectations index, so both stay
        // the same data.
        texture.reset(MakeTexture(kTex, kTex, texels));
        ASSERT_TRUE(sprites->SetTexture(texture.get()));
        // Colour modulation with alpha blending is the state Over and Base model.
        sprites->SetDrawMode(VEL::COLOUR_MODULATE, true, VEL::BLEND_ALPHA);
    }
    void TearDown() override
    {
        // The renderer and texture are released before the fixture tears down its own objects.
        sprites.reset();
        texture.reset();
        platctl_user_record_message_boxes(0);
        platctl_user_clear_message_boxes();
        // These reset the platform controls that some tests change, back to vector loops on and
        // raster threads 0, so the next test starts from those settings.
        platctl_d3d9_use_vector_loops(1);
        platctl_d3d9_set_raster_threads(0);
        D3DTest::TearDown();
    }

    // The device comes back through the root's interface lookup, cast to the D3D9 interface. The
    // tests use it to read and set render and sampler state directly.
    IDirect3DDevice9* Device() { return reinterpret_cast<IDirect3DDevice9*>(root->CreateInterface(&VEL::ID_D3DDevice)); }

    VEL::ID3DEffect* Compile(const char* source = kEffects)
    {
        VEL::ID3DEffect* e = root->CreateEffect(source);
        // A null result is recorded as a failure but still returned, so callers that need the
        // object assert on it themselves.
        EXPECT_NE(e, nullptr);
        return e;
    }

    // One frame: the sprite at (x, y) 1:1, through every pass of the effect's current technique.
    std::vector<uint32_t> Frame(VEL::ID3DEffect* effect, int32_t x = 10, int32_t y = 8)
    {
        root->Clear(kBackground);
        EXPECT_TRUE(root->BeginScene());
        // Begin fills in the number of passes of the current technique. Without an effect, the
        // loop below runs once as a plain draw.
        uint32_t passes = 0;
        if (effect) {
            EXPECT_EQ(effect->Begin(&passes, 0), 0);
        }
        const VEL::SpriteQuad q = Quad(x, y, kTex, kTex);
        for (uint32_t p = 0; p < (effect ? passes : 1); ++p) {
            if (effect) {
                EXPECT_EQ(effect->BeginPass(p), 0);
            }
            sprites->DrawQuad(&q, 0, 0, 0, 0);
            // Flushing inside the pass makes the quad rasterize under that pass's states and
            // shader, before EndPass changes them.
            sprites->Flush();
            if (effect) {
                EXPECT_EQ(effect->EndPass(), 0);
            }
        }
        if (effect) {
            EXPECT_EQ(effect->End(), 0);
        }
        root->EndScene();
        return ReadFrame();
    }

    // Compares the frame with `shade` applied to each texel under the sprite at (10, 8).
    template <class Shade>
    void ExpectSprite(const std::vector<uint32_t>& frame, Shade shade)
    {
        // Pixels outside the sprite must keep the background. Inside, the texel under pixel (x, y)
        // is texels[(y - 8) * 16 + (x - 10)].
        ASSERT_EQ(frame.size(), size_t{kWidth} * kHeight);
        // worst is the largest colour-channel error seen so far across the whole frame. Alpha is
        // not compared, because the back buffer keeps none.
        int worst = 0;
        for (int y = 0; y < int{kHeight}; ++y)
            for (int x = 0; x < int{kWidth}; ++x) {
                const bool inside = x >= 10 && x < 10 + kTex && y >= 8 && y < 8 + kTex;
                const uint32_t want = inside ? shade(texels[(y - 8) * kTex + (x - 10)]) : kBackground;
                const uint32_t got = frame[y * kWidth + x];
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(Ch(got, k)) - int(Ch(want, k))));
                // A difference of 1 per channel is allowed for rounding. The first pixel beyond it
                // is reported and the check stops, so a bad frame produces one failure, not
                // hundreds.
                if (worst > 1) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") " << std::hex << got << " want " << want;
                    return;
                }
            }
    }

    // What the base pass leaves: the shaded texel blended over the background where it passes the
    // alpha test (alpha >= 8).
    static uint32_t Base(uint32_t shaded) { return (shaded >> 24) >= 8 ? Over(shaded, kBackground) : kBackground; }

    std::vector<uint32_t> texels;
    Ref<VEL::ID3DRender> sprites;
    Ref<VEL::ID3DTexture> texture;
};

TEST_F(EffectTest, EffectsOverSpritesMatchTheReference)
{
    // A good source must compile without raising a message box.
    Ref<VEL::ID3DEffect> effect(Compile());
    ASSERT_EQ(platctl_user_message_box_count(), 0u);
    VEL::D3DXHandle amount = effect->GetParameterByName(nullptr, "amount");
    ASSERT_NE(amount, nullptr);

    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Grayscale")), 0);
    // This priming frame is drawn without an effect before any frame is compared. The same pattern
    // recurs in later tests.
    Frame(nullptr); // the renderer's draw mode is in the state cache from here on
    // amount still has its declared value of 1.0, so Gray is a full grayscale.
    ExpectSprite(Frame(effect.get()), [](uint32_t t) { return Base(GrayOf(t, 1.0)); });

    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Tinted")), 0);
    ASSERT_EQ(effect->SetFloat(amount, 0.25f), 0);
    ExpectSprite(Frame(effect.get()), [](uint32_t t) {
        // Tint leaves red alone and scales green and blue by amount. A green of 200 becomes 200 /
        // 255 * 0.25 = 0.196, which stores as 50.
        return Base(Argb(Ch(t, 3), Ch(t, 2), Store(Ch(t, 1) / 255.0 * 0.25), Store(Ch(t, 0) / 255.0 * 0.25)));
    });

    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Glow")), 0);
    ASSERT_EQ(effect->SetFloat(amount, 1.0f), 0);
    ExpectSprite(Frame(effect.get()), [](uint32_t t) {
        // The second pass keeps the texel's alpha, and its colour is a quarter of the raw texel,
        // not of the gray.
        const uint32_t quarter = Argb(Ch(t, 3), Store(Ch(t, 2) / 255.0 * 0.25), Store(Ch(t, 1) / 255.0 * 0.25),
                                      Store(Ch(t, 0) / 255.0 * 0.25));
        const uint32_t base = Base(GrayOf(t, 1.0));
        // Where the alpha test drops the texel, neither pass writes, so the pixel keeps only the
        // base result, which is the background.
        return (t >> 24) >= 8 ? AddSat(quarter, base) : base;
    });
}

TEST_F(EffectTest, SetFloatChangesThePicture)
{
    Ref<VEL::ID3DEffect> effect(Compile());
    VEL::D3DXHandle amount = effect->GetParameterByName(nullptr, "amount");
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Grayscale")), 0);
    Frame(nullptr);
    // Each amount is written before its frame is drawn, so a SetFloat made between Begin calls has
    // to reach the shader.
    for (float a : {0.0f, 0.5f, 1.0f}) {
        ASSERT_EQ(effect->SetFloat(amount, a), 0);
        ExpectSprite(Frame(effect.get()), [a](uint32_t t) { return Base(GrayOf(t, a)); });
    }
    // At 0 the effect changes nothing: the frame is the one drawn without it.
    ASSERT_EQ(effect->SetFloat(amount, 0.0f), 0);
    // GrayOf(t, 0) returns t itself, so the two frames must match exactly, not just within 1.
    EXPECT_EQ(Frame(effect.get()), Frame(nullptr));
}

TEST_F(EffectTest, PicturesAreTheSameOnBothLoopsAndAnyThreadCount)
{
    Ref<VEL::ID3DEffect> effect(Compile());
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Glow")), 0);
    Frame(nullptr);
    // The reference frame comes from scalar loops on one thread. The sprite is placed at (3, 2) so
    // its edges fall at other positions than in the other tests.
    platctl_d3d9_use_vector_loops(0);
    platctl_d3d9_set_raster_threads(1);
    const std::vector<uint32_t> plain = Frame(effect.get(), 3, 2);
    platctl_d3d9_use_vector_loops(1);
    // Every vector level the processor runs (its fixed-function loops and shader lanes).
    for (int level = PLATCTL_D3D9_LOOPS_AVX2; level <= platctl_d3d9_widest_vector_level(); ++level)
        for (uint32_t threads : {1u, 3u}) {
            platctl_d3d9_set_vector_level(static_cast<platctl_d3d9_vector_level>(level));
            platctl_d3d9_set_raster_threads(threads);
            // Every level and thread count must give the same frame, with no tolerance.
            EXPECT_EQ(Frame(effect.get(), 3, 2), plain) << threads << " threads, level " << level;
        }
    // Vector loops are switched back on here as well as in TearDown, so the state is restored even
    // when the test goes on after a failed expectation.
    platctl_d3d9_use_vector_loops(1);
}

// The grayscale effects (the one above and the sprite benchmark's plain one) are colour
// arithmetic over a texture read at the texture coordinate: their draws run in the fixed-point
// lanes, and a sprite reaches the shader as one quadrilateral, not two triangles. A change to the
// compiler, the decoder, the range check or the set-up could lose either without changing a pixel.
TEST_F(EffectTest, GrayscaleSpritesReachTheShaderWholeInFixedPoint)
{
    for (const char* source : {kEffects, kGrayscaleEffect}) {
        Ref<VEL::ID3DEffect> effect(Compile(source));
        ASSERT_NE(effect.get(), nullptr);
        ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Grayscale")), 0);
        Frame(nullptr);
        // The counters only increase, so their difference across one frame is what that frame
        // added: exactly one fixed-point shader draw and one shaded quad.
        const uint64_t before = platctl_d3d9_fixed_shader_draws(), quadsBefore = platctl_d3d9_shaded_quads();
        Frame(effect.get());
        EXPECT_EQ(platctl_d3d9_fixed_shader_draws() - before, 1u) << source;
        EXPECT_EQ(platctl_d3d9_shaded_quads() - quadsBefore, 1u) << source;
    }
}

TEST_F(EffectTest, NamesPassesAndTechniques)
{
    Ref<VEL::ID3DEffect> effect(Compile());
    EXPECT_NE(effect->GetTechniqueByName("Glow"), nullptr);
    EXPECT_EQ(effect->GetTechniqueByName("Missing"), nullptr);
    EXPECT_EQ(effect->GetTechniqueByName("glow"), nullptr) << "names are case-sensitive";
    EXPECT_NE(effect->GetParameterByName(nullptr, "amount"), nullptr);
    EXPECT_EQ(effect->GetParameterByName(nullptr, "nothing"), nullptr);
    // Null handles are rejected, not treated as the first parameter or technique.
    EXPECT_NE(effect->SetFloat(nullptr, 1.0f), 0);
    EXPECT_NE(effect->SetTechnique(nullptr), 0);

    // A host that keeps handles as 32-bit values gets the same handles back through them, and a
    // name stands for its handle.
    auto through32 = [](VEL::D3DXHandle h) {
        // The handle is cut to its low 32 bits and widened again. It compares equal only if the
        // handle value fits in 32 bits.
        uint32_t kept = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
        return reinterpret_cast<VEL::D3DXHandle>(static_cast<uintptr_t>(kept));
    };
    VEL::D3DXHandle glow = effect->GetTechniqueByName("Glow");
    VEL::D3DXHandle amount = effect->GetParameterByName(nullptr, "amount");
    EXPECT_EQ(through32(glow), glow);
    EXPECT_EQ(through32(amount), amount);
    EXPECT_NE(glow, amount);
    EXPECT_EQ(effect->SetTechnique(through32(glow)), 0);
    EXPECT_EQ(effect->SetFloat(through32(amount), 0.25f), 0);
    // A name string is accepted where a handle is expected.
    EXPECT_EQ(effect->SetTechnique("Grayscale"), 0);
    EXPECT_EQ(effect->SetFloat("amount", 0.5f), 0);
    EXPECT_NE(effect->SetFloat(glow, 0.5f), 0) << "a technique's handle names no parameter";

    // Grayscale has one pass and Glow two, matching the techniques in kEffects.
    const std::pair<const char*, uint32_t> counts[] = {{"Grayscale", 1}, {"Glow", 2}};
    for (auto [name, want] : counts) {
        ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName(name)), 0);
        uint32_t passes = 0;
        ASSERT_EQ(effect->Begin(&passes, 0), 0);
        EXPECT_EQ(passes, want) << name;
        // Pass indices run from 0 to count - 1, so an index equal to the count is out of range.
        EXPECT_NE(effect->BeginPass(want), 0) << "no pass past the last";
        EXPECT_EQ(effect->End(), 0);
    }
    // The loop's last End closed the technique, so a second End has no Begin to match.
    EXPECT_NE(effect->End(), 0) << "End without Begin";
}

TEST_F(EffectTest, EndRestoresEveryStateThePassesChanged)
{
    // Every state this pass sets differs from what the renderer's own drawing leaves, so a state
    // the pass changed but End did not restore shows up in the snapshot.
    Ref<VEL::ID3DEffect> effect(Compile(R"(
sampler S = sampler_state { MinFilter = Linear; MagFilter = Linear; AddressU = Clamp; AddressV = Mirror; };
float4 F(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(S, uv); }
technique T { pass P { AlphaBlendEnable = false; SrcBlend = DestColor; DestBlend = InvDestAlpha;
                       AlphaTestEnable = false; AlphaRef = 200; AlphaFunc = Less; ZEnable = false;
                       ZWriteEnable = false; CullMode = CW; PixelShader = compile ps_2_0 F(); } }
)"));
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Frame(nullptr);
    const D3DRENDERSTATETYPE states[] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_ALPHATESTENABLE,
                                         D3DRS_ALPHAREF, D3DRS_ALPHAFUNC, D3DRS_ZENABLE, D3DRS_ZWRITEENABLE,
                                         D3DRS_CULLMODE};
    const D3DSAMPLERSTATETYPE samplerStates[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV};
    // The snapshot holds the render states, the sampler-0 states and whether any pixel shader is
    // bound, not which one.
    auto snapshot = [&] {
        std::vector<DWORD> v;
        for (D3DRENDERSTATETYPE s : states) {
            DWORD x = 0;
            device->GetRenderState(s, &x);
            v.push_back(x);
        }
        for (D3DSAMPLERSTATETYPE s : samplerStates) {
            DWORD x = 0;
            device->GetSamplerState(0, s, &x);
            v.push_back(x);
        }
        IDirect3DPixelShader9* shader = nullptr;
        device->GetPixelShader(&shader);
        v.push_back(shader != nullptr);
        // GetPixelShader hands back a counted reference, so it is released here.
        if (shader)
            shader->Release();
        return v;
    };
    const std::vector<DWORD> before = snapshot();
    uint32_t passes = 0;
    ASSERT_EQ(effect->Begin(&passes, 0), 0);
    ASSERT_EQ(effect->BeginPass(0), 0);
    // This only requires that at least one recorded value changed while the pass was active.
    EXPECT_NE(snapshot(), before);
    EXPECT_EQ(effect->EndPass(), 0);
    EXPECT_EQ(effect->End(), 0);
    EXPECT_EQ(snapshot(), before);
    // The state cache is still true: a frame without the effect is what it was.
    const std::vector<uint32_t> plain = Frame(nullptr);
    // With the states restored, the plain frame must be the texel blended over the background,
    // with no shading.
    ExpectSprite(plain, [](uint32_t t) { return Base(t); });
}

// Bilinear filtering of a sprite drawn at twice its size, by the fixed-function stage (sampler
// state set on the device) and by an effect's Linear sampler, against 8-bit-weight filtering.
TEST_F(EffectTest, LinearSamplingIsBilinear)
{
    Rng rng(3);
    std::vector<uint32_t> small(4 * 4);
    for (uint32_t& t : small)
        t = rng.next() | 0xFF000000u;
    texture.reset(MakeTexture(4, 4, small));
    ASSERT_TRUE(sprites->SetTexture(texture.get()));
    sprites->SetDrawMode(VEL::COLOUR_MODULATE, false, 0);
    auto reference = [&](int px, int py) {
        // Pixel centre to texel space: ((p - origin) + 0.5) / 2, then the filter's half-texel step.
        const double u = (px - 20 + 0.5) / 2.0 - 0.5, v = (py - 10 + 0.5) / 2.0 - 0.5;
        // The sample point is quantized to 1/256 of a texel. The arithmetic shift floors negative
        // values too, so u = -0.25 gives su = -64, iu = -1 and fx = 192 / 256 = 0.75.
        const int64_t su = static_cast<int64_t>(std::floor(u * 256)), sv = static_cast<int64_t>(std::floor(v * 256));
        const int iu = static_cast<int>(su >> 8), iv = static_cast<int>(sv >> 8);
        const double fx = (su & 255) / 256.0, fy = (sv & 255) / 256.0;
        // Adding 4 before the modulo wraps index -1 to 3 and index 4 to 0. With u = -0.25, texel 3
        // gets weight 0.25 and texel 0 gets 0.75.
        auto texel = [&](int x, int y) { return small[((y + 4) % 4) * 4 + (x + 4) % 4]; };
        uint32_t out = 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            const double c = Ch(texel(iu, iv), k) * (1 - fx) * (1 - fy) + Ch(texel(iu + 1, iv), k) * fx * (1 - fy) +
                             Ch(texel(iu, iv + 1), k) * (1 - fx) * fy + Ch(texel(iu + 1, iv + 1), k) * fx * fy;
            out |= RefRound(c) << (8 * k);
        }
        return out;
    };
    Ref<VEL::ID3DEffect> effect(Compile(R"(
sampler S = sampler_state { MagFilter = Linear; MinFilter = Linear; };
float4 F(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(S, uv); }
technique T { pass P { PixelShader = compile ps_2_0 F(); } }
)"));
    IDirect3DDevice9* device = Device();
    for (bool fixedFunction : {true, false}) {
        if (fixedFunction)
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        root->Clear(kBackground);
        ASSERT_TRUE(root->BeginScene());
        uint32_t passes = 0;
        if (!fixedFunction) {
            ASSERT_EQ(effect->Begin(&passes, 0), 0);
            ASSERT_EQ(effect->BeginPass(0), 0);
        }
        VEL::SpriteQuad q = Quad(20, 10, 8, 8);
        for (int k = 0; k < 4; ++k) {
            // Corner bit 0 picks the right edge (u = 4) and bit 1 the bottom edge (v = 4), so the
            // whole 4x4 texture stretches over the 8x8 quad.
            q.u[k] = (k & 1) ? 4 : 0;
            q.v[k] = (k & 2) ? 4 : 0;
        }
        sprites->DrawQuad(&q, 0, 0, 0, 0);
        sprites->Flush();
        if (!fixedFunction) {
            effect->EndPass();
            effect->End();
        }
        root->EndScene();
        // The filter goes back to point after each round, so the effect round gets no linear
        // filtering left over from the device.
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        const std::vector<uint32_t> frame = ReadFrame();
        for (int y = 10; y < 18; ++y)
            for (int x = 20; x < 28; ++x) {
                const uint32_t got = frame[y * kWidth + x], want = reference(x, y);
                for (int k = 0; k < 3; ++k)
                    ASSERT_LE(std::abs(int(Ch(got, k)) - int(Ch(want, k))), 1)
                        << (fixedFunction ? "fixed function" : "effect") << " at (" << x << ", " << y << ")";
            }
    }
}

TEST_F(EffectTest, CompileErrorsShowTheirLineAndColumnAndLeaveAnInertObject)
{
    // Each expected message is a line:column prefix followed by the start of the text. The second
    // case checks only the position.
    const std::pair<const char*, const char*> cases[] = {
        {"float4 F() : COLOR0\n{\n    return undefinedName;\n}\ntechnique T { pass P { PixelShader = compile ps_2_0 F(); } }",
         "3:12: undeclared identifier 'undefinedName'"},
        {"float x = 1;\n  float y = ;", "2:13: "},
        {"/* never closed", "1:1: unterminated comment"},
        {"technique T { pass P { VertexShader = compile vs_2_0 V(); } }", "1:24: vertex shaders are not supported"},
        {"float4 F() : COLOR0 { float s = 0; for (int i = 0; i < 1000000; i++) s += 1; return s; }\n"
         "technique T { pass P { PixelShader = compile ps_2_0 F(); } }",
         "1:36: loop runs more than"},
        {"", "1:1: the effect has no technique"},
    };
    for (auto [source, message] : cases) {
        platctl_user_clear_message_boxes();
        Ref<VEL::ID3DEffect> effect(root->CreateEffect(source));
        ASSERT_TRUE(effect) << "an object comes back even when compilation fails";
        ASSERT_EQ(platctl_user_message_box_count(), 1u) << source;
        // The caption buffer is small, but it only has to hold the caption being checked.
        char caption[32] = {}, text[512] = {};
        uint32_t type = 99;
        ASSERT_TRUE(platctl_user_message_box(0, caption, sizeof caption, text, sizeof text, &type));
        EXPECT_STREQ(caption, "ERROR");
        EXPECT_EQ(type, 0u) << "MB_OK";
        // rfind with position 0 returns 0 only when the text starts with the expected message.
        EXPECT_EQ(std::string(text).rfind(message, 0), 0u) << "got \"" << text << "\" for\n" << source;

        // passes starts at a non-zero value so that Begin writing 0 would not look like a kept
        // value.
        uint32_t passes = 7;
        // A failed compile leaves an object on which every call returns this same error and every
        // lookup returns null.
        EXPECT_EQ(effect->Begin(&passes, 0), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(effect->BeginPass(0), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(effect->EndPass(), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(effect->End(), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(effect->SetFloat("x", 1.0f), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(effect->SetTechnique("T"), static_cast<int32_t>(0x80004005u));
        EXPECT_EQ(effect->GetTechniqueByName("T"), nullptr);
        EXPECT_EQ(effect->GetParameterByName(nullptr, "x"), nullptr);
    }
}

TEST_F(EffectTest, HostileSourceFailsOrCompilesWithinBounds)
{
    // These sources are an unclosed run of 5000 parentheses, a 2001-term sum, six nested 1000-step
    // loops, bytes outside ASCII after valid code, two macros that expand into each other, 2 MiB
    // of spaces and a source cut off mid-pass.
    std::string deep(5000, '(');
    std::string longSum = "float4 F() : COLOR0 { return 0";
    for (int i = 0; i < 2000; ++i)
        longSum += " + 1";
    longSum += "; } technique T { pass P { PixelShader = compile ps_2_0 F(); } }";
    std::string nested = "float4 F() : COLOR0 { float s = 0; ";
    for (int i = 0; i < 6; ++i)
        nested += "for (int i" + std::to_string(i) + " = 0; i" + std::to_string(i) + " < 1000; i" + std::to_string(i) + "++) ";
    nested += "s += 1; return s; } technique T { pass P { PixelShader = compile ps_2_0 F(); } }";
    const std::string sources[] = {
        deep,
        longSum,
        nested,
        std::string("float x = 1; \xC3\xA9"),
        "#define A B B\n#define B A A\nfloat x = A;",
        std::string(2u << 20, ' '),
        "technique T { pass P { PixelShader = compile ps_2_0 F(",
    };
    for (const std::string& s : sources) {
        platctl_user_clear_message_boxes();
        Ref<VEL::ID3DEffect> effect(root->CreateEffect(s.c_str()));
        ASSERT_TRUE(effect);
        // Each source must still return an object and raise exactly one message box.
        EXPECT_EQ(platctl_user_message_box_count(), 1u) << s.substr(0, 80);
    }
}

TEST_F(EffectTest, EffectWorksAfterDeviceLossAndReset)
{
    Ref<VEL::ID3DEffect> effect(Compile());
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName("Grayscale")), 0);
    Frame(nullptr);
    const std::vector<uint32_t> before = Frame(effect.get());

    // After the loss, Present reports failure until the device is made restorable and reset.
    platctl_d3d9_lose_devices();
    EXPECT_FALSE(root->Present());
    platctl_d3d9_make_restorable();
    ASSERT_TRUE(root->ResetDevice(kWidth, kHeight, false, 0));
    // Texture contents do not survive the reset, so the texels are written again before drawing.
    Fill(texture.get(), kTex, kTex, texels); // textures come back cleared
    Frame(nullptr);
    // The effect, its technique and its parameter must survive the reset and give the same frame
    // exactly.
    EXPECT_EQ(Frame(effect.get()), before);
}

TEST_F(EffectTest, CountingAndRegistration)
{
    const int32_t rootCount = root->GetRefCount();
    VEL::ID3DEffect* effect = root->CreateEffect(kEffects);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetRefCount(), 1);
    // Creating an effect adds one reference to the root, and the last Release gives it back.
    EXPECT_EQ(root->GetRefCount(), rootCount + 1) << "the effect holds its root";
    EXPECT_EQ(effect->AddRef(), 2);
    EXPECT_EQ(effect->Release(), 1);
    EXPECT_EQ(effect->Release(), 0);
    EXPECT_EQ(root->GetRefCount(), rootCount);
    // Gone from the registry: a reset after it does not reach it (nothing dangles).
    platctl_d3d9_lose_devices();
    EXPECT_FALSE(root->Present());
    platctl_d3d9_make_restorable();
    // This reset runs after the effect is destroyed, which checks that destruction also removed it
    // from what a reset visits.
    EXPECT_TRUE(root->ResetDevice(kWidth, kHeight, false, 0));
    // An effect made without a device holds nothing and says so.
    ASSERT_TRUE(root->ReleaseDevice());
    // Without a device, creation still returns an object, but nothing is compiled in it: no
    // technique and no message box.
    Ref<VEL::ID3DEffect> orphan(root->CreateEffect(kEffects));
    ASSERT_TRUE(orphan);
    EXPECT_EQ(orphan->GetTechniqueByName("Glow"), nullptr);
    EXPECT_EQ(platctl_user_message_box_count(), 0u) << "no compiler text without a device";
}

// Every example in docs/effects.md compiles.
TEST_F(EffectTest, DocumentedExamplesCompile)
{
    std::ifstream file(VEL_SOURCE_DIR "/docs/effects.md");
    ASSERT_TRUE(file) << "docs/effects.md";
    std::stringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    size_t at = 0, examples = 0;
    while ((at = text.find("```hlsl\n", at)) != std::string::npos) {
        // The 8 skipped characters are the opening fence with its language tag and newline. The
        // example runs to the next fence, and the search resumes after that fence.
        const size_t start = at + 8, end = text.find("```", start);
        ASSERT_NE(end, std::string::npos);
        const std::string example = text.substr(start, end - start);
        platctl_user_clear_message_boxes();
        Ref<VEL::ID3DEffect> effect(root->CreateEffect(example.c_str()));
        char message[512] = {};
        // The text of a message box, if one was raised, is fetched only to print alongside the
        // failed example.
        platctl_user_message_box(0, nullptr, 0, message, sizeof message, nullptr);
        EXPECT_EQ(platctl_user_message_box_count(), 0u) << message << "\n" << example;
        ++examples;
        at = end + 3;
    }
    // At least four examples must be found, so a change in the fence markers cannot pass by
    // finding none.
    EXPECT_GE(examples, 4u);
}

} // namespace
