// Pixel shaders on the device: programs the decoder trims (results nothing reads, moves into the
// output) still give the colours they compute, and a shader that passes the texture through
// draws exactly what the fixed-function stage draws - every address mode, magnified and 1:1,
// spans that end inside a step of lanes, depth and alpha tests, blends, both loops.
#include "D3D9Fixture.h"

#include "ps_tokens.h"

#include <array>
#include <cstring>
#include <initializer_list>

using namespace d3d9test;
namespace ps = plat::ps;

namespace {

using Instruction = std::array<uint32_t, 5>;

// Each instruction adds exactly five tokens, opcode first, and keeps the zeros that callers write
// in unused operand slots. The version token leads and the end token closes the stream, so a case
// only lists its instructions.
std::vector<DWORD> Program(std::initializer_list<Instruction> instructions)
{
    std::vector<DWORD> t{ps::kVersion};
    for (const Instruction& i : instructions)
        t.insert(t.end(), i.begin(), i.end());
    t.push_back(ps::kEnd);
    return t;
}

// The mask has one bit per component, with bit 0 for the first. The cases below read Out(1) as the
// first component alone, Out(0xE) as the other three, Out(7) as the first three and Out(8) as the
// fourth; 0xF writes all four.
constexpr uint32_t R(uint32_t i, uint32_t swizzle = ps::kIdentitySwizzle, uint32_t mask = 0xF)
{
    return ps::operand(ps::Temp, i, swizzle, mask);
}
constexpr uint32_t C(uint32_t i, uint32_t swizzle = ps::kIdentitySwizzle) { return ps::operand(ps::Const, i, swizzle); }
constexpr uint32_t V(uint32_t i, uint32_t swizzle = ps::kIdentitySwizzle) { return ps::operand(ps::Input, i, swizzle); }
constexpr uint32_t Out(uint32_t mask = 0xF) { return ps::operand(ps::Output, 0, ps::kIdentitySwizzle, mask); }
// Two bits per destination component pick the source component, the first in the low bits.
// Swizzle(3, 2, 1, 0) reverses, and Swizzle(0, 0, 1, 2) = 0 | 0 | 1 << 4 | 2 << 6 = 144 reads x,
// x, y, z.
constexpr uint32_t Swizzle(int x, int y, int z, int w) { return x | y << 2 | z << 4 | w << 6; }

class ShaderTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        // The pixel checks below index rows as y * 96 + x, so they depend on this width.
        MakeDevice(96, 48);
        Use2DStates();
    }
    // The shader and texture are unbound while the device still exists. The lane width and
    // fixed-shader switches are set through free functions rather than on the device, so they are
    // put back to the widest loops with fixed point on for whichever test runs next.
    void TearDown() override
    {
        if (device) {
            device->SetPixelShader(nullptr);
            device->SetTexture(0, nullptr);
        }
        UseShaderLanes(PLATCTL_D3D9_LOOPS_AVX512);
        platctl_d3d9_use_fixed_shaders(1);
        DeviceTest::TearDown();
    }

    // EXPECT rather than ASSERT lets each caller add its own case name: a failed creation returns
    // nullptr, which every caller then asserts on.
    IDirect3DPixelShader9* Shader(const std::vector<DWORD>& tokens)
    {
        IDirect3DPixelShader9* s = nullptr;
        EXPECT_EQ(device->CreatePixelShader(tokens.data(), &s), D3D_OK);
        return s;
    }
};

uint32_t Byte(float v) { return static_cast<uint32_t>(std::lround(v * 255.0f)); }

// Each program is run over a span longer than one step of lanes, in a row of one colour; the colour it
// leaves is known. c0 and c1 are set, v0 is the vertex colour (interpolated).
TEST_F(ShaderTest, TrimmedProgramsKeepTheirResults)
{
    // Each component is a whole byte over 255, so the sums and moves below land on exact bytes and
    // the expected values carry no rounding doubt.
    const float c0[4] = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f};
    const float c1[4] = {100 / 255.0f, 110 / 255.0f, 120 / 255.0f, 130 / 255.0f};
    // The vertex colour: 0xF0D0B090 (a, r, g, b) on the top edge, two more per channel on the
    // bottom one, so the middle row reads one more, interpolated.
    const uint32_t top = 0xF0D0B090u, bottom = 0xF2D2B292u;
    // The middle row's vertex colour in r, g, b, a order is one above the top edge in each
    // channel: red is 0xD0 at the top and 0xD2 at the bottom, so 0xD1 between them.
    const float v0[4] = {0xD1 / 255.0f, 0xB1 / 255.0f, 0x91 / 255.0f, 0xF1 / 255.0f};
    // Packs an r, g, b, a float array into the A8R8G8B8 layout the target is read back in.
    auto argb = [](const float* rgba) {
        return Byte(rgba[3]) << 24 | Byte(rgba[0]) << 16 | Byte(rgba[1]) << 8 | Byte(rgba[2]);
    };
    struct Case {
        const char* what;
        std::vector<DWORD> tokens;
        uint32_t expected;
    };
    // All sums stay at most one, the largest being 40 + 130 = 170 over 255, so nothing saturates.
    const float sum[4] = {c0[0] + c1[0], c0[1] + c1[1], c0[2] + c1[2], c0[3] + c1[3]};
    const float firstThenSum[4] = {c0[0], sum[0], sum[0], sum[0]};
    // Only the first three components take part: (10·100 + 20·110 + 30·120) / 255² = 6800 / 65025
    // ≈ 0.1046, which Byte turns into 27.
    const float dot = c0[0] * c1[0] + c0[1] * c1[1] + c0[2] * c1[2];
    const float dots[4] = {dot, dot, dot, dot};
    // The first component comes from c0's second one through the later Out(1) write of c0.yyyy;
    // the rest keep c1, which was written before it.
    const float mixed[4] = {c0[1], c1[1], c1[2], c1[3]};
    const float reversed[4] = {c0[3], c0[2], c0[1], c0[0]};
    // The output's first three components read v0's x, x, y and its fourth reads w, so the r, g,
    // b, a array starts with v0[3].
    const float colourMix[4] = {v0[3], v0[0], v0[1], v0[2]};
    const Case cases[] = {
        {"a result nothing reads is dropped, not the move before it",
         Program({{ps::Mov, R(0), C(0), 0, 0}, {ps::Mov, Out(), R(0), 0, 0}, {ps::Mov, R(0), C(1), 0, 0}}),
         argb(c0)},
        {"a moved register written again after the move",
         Program({{ps::Mov, R(0), C(0), 0, 0}, {ps::Mov, Out(1), R(0), 0, 0}, {ps::Add, R(0), R(0), C(1), 0},
                  {ps::Mov, Out(0xE), R(0, Swizzle(0, 0, 0, 0)), 0, 0}}),
         argb(firstThenSum)},
        {"the later of two writes to one output component",
         Program({{ps::Mov, Out(), C(1), 0, 0}, {ps::Mov, Out(1), C(0, Swizzle(1, 1, 1, 1)), 0, 0}}), argb(mixed)},
        {"a swizzled move", Program({{ps::Mov, R(3), C(0), 0, 0}, {ps::Mov, Out(), R(3, Swizzle(3, 2, 1, 0)), 0, 0}}),
         argb(reversed)},
        {"a dot product broadcast through a move",
         Program({{ps::Dp3, R(0, ps::kIdentitySwizzle, 1), C(0), C(1), 0},
                  {ps::Mov, Out(), R(0, Swizzle(0, 0, 0, 0)), 0, 0}}),
         argb(dots)},
        {"an arithmetic result straight into the output",
         Program({{ps::Add, Out(), C(0), C(1), 0}}), argb(sum)},
        {"moves from the colour input, one component aside",
         Program({{ps::Mov, R(0), V(0), 0, 0},
                  {ps::Mov, Out(0xE), R(0, Swizzle(0, 0, 1, 2)), 0, 0},
                  {ps::Mov, Out(1), R(0, Swizzle(3, 3, 3, 3)), 0, 0}}),
         argb(colourMix)},
        {"a move straight from the colour input", Program({{ps::Mov, Out(), V(0), 0, 0}}), argb(v0)},
    };
    // Both constants are set once and shared by every case.
    device->SetPixelShaderConstantF(0, c0, 1);
    device->SetPixelShaderConstantF(1, c1, 1);
    // Depth is off, so each case draws over the same pixels whatever earlier draws left in the
    // depth buffer.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    std::vector<Vertex> quad;
    Quad(quad, 3, 2, 45, 3, 1, 1, 0.5f, top);
    // Only the lower vertices take the bottom colour, so the colour changes down the quad and not
    // across it, and every checked pixel of row 3 expects one value.
    for (Vertex& v : quad)
        if (v.y > 2)
            v.colour = bottom;
    // Each case runs once per lane build and twice within it: even rounds with fixed-point shaders
    // off, odd rounds with them on. round / 2 picks the build.
    for (const Case& c : cases)
        for (int round = 0; round < 2 * static_cast<int>(ShaderLanes().size()); ++round) {
            const platctl_d3d9_vector_level build = ShaderLanes()[round / 2];
            const int fixed = round & 1;
            UseShaderLanes(build);
            platctl_d3d9_use_fixed_shaders(fixed);
            IDirect3DPixelShader9* s = Shader(c.tokens);
            ASSERT_NE(s, nullptr) << c.what;
            device->SetPixelShader(s);
            // Cleared to opaque black, so a pixel the draw misses reads as zero in its colour
            // bytes and fails against the non-zero expected colours.
            device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
            ASSERT_EQ(Draw(quad), D3D_OK);
            const std::vector<uint32_t> px = ReadTarget();
            // Pixel 3 is the first of the span and 47 the last. 34 and 35 lie on either side of 3
            // + 32, where one step of lanes ends and the next begins when a step is 32 wide. The
            // alpha byte is masked off on both sides, so only the colour is compared.
            for (int x : {3, 34, 35, 47})
                EXPECT_EQ(px[3 * 96 + x] & 0xFFFFFFu, c.expected & 0xFFFFFFu)
                    << c.what << ", pixel " << x << ", " << LanesName(build) << (fixed ? ", fixed" : "");
            // The shader is unbound before its release so the device never points at a released
            // shader.
            device->SetPixelShader(nullptr);
            s->Release();
        }
}

// A shader that passes the texture through (times a white vertex colour) against the
// fixed-function stage selecting the texture: the same pixels for every address mode, texture
// size and state below. The mappings put pixel centres inside texels (never on an edge), where
// the two paths' coordinate arithmetic cannot disagree.
TEST_F(ShaderTest, PassThroughShaderDrawsWhatTheFixedStageDraws)
{
    // A fixed seed, so a failing combination sees the same texels on every run.
    Rng rng(11);
    struct Size {
        UINT w, h;
    };
    const Size sizes[] = {{16, 8}, {12, 10}, {64, 8}}; // powers of two, and not; rows longer than a step
    // Each pair is the U mode, then the V mode.
    const DWORD modes[][2] = {{D3DTADDRESS_WRAP, D3DTADDRESS_WRAP},
                              {D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP},
                              {D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP},
                              {D3DTADDRESS_BORDER, D3DTADDRESS_CLAMP},
                              {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}};
    struct Blend {
        bool on;
        DWORD src, dst;
    };
    // The first entry leaves blending off; its factors are set but take no part.
    const Blend blends[] = {{false, D3DBLEND_ONE, D3DBLEND_ZERO},
                            {true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                            {true, D3DBLEND_ONE, D3DBLEND_ONE},
                            {true, D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA}};
    // On targets without and with alpha (the vector output stages read the target's alpha).
    for (D3DFORMAT format : {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8}) {
        // The first pass keeps the device SetUp made, and the second replaces it with one whose
        // target has alpha. The release must drop the last reference, and the 2D states are
        // applied again to the new device.
        if (format != D3DFMT_X8R8G8B8) {
            ASSERT_EQ(device->Release(), 0u);
            device = nullptr;
            MakeDevice(96, 48, format);
            Use2DStates();
        }
        // Declares sampler 0, samples it at the second input into r0 and multiplies by the first
        // input, the vertex colour. With white vertices the product is the texel itself, which the
        // texture stage below selects unchanged for colour and alpha.
        IDirect3DPixelShader9* shader = Shader(Program({{ps::DclSampler, ps::operand(ps::Sampler, 0), 0, 0, 0},
                                                        {ps::Tex, R(0), V(1), ps::operand(ps::Sampler, 0), 0},
                                                        {ps::Mul, Out(), R(0), V(0), 0}}));
        ASSERT_NE(shader, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        // Depth testing and writing are on because the quads overlap at different depths, so both
        // paths must also agree on which quad wins each pixel.
        device->SetRenderState(D3DRS_ZENABLE, TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);

        for (const Size& size : sizes) {
            std::vector<uint32_t> texels(size.w * size.h);
            for (uint32_t& t : texels)
                t = rng.next();
            IDirect3DTexture9* texture = MakeTexture(size.w, size.h, texels);
            ASSERT_NE(texture, nullptr);
            device->SetTexture(0, texture);
            // Quads (overlapping, at three depths): position, size, the first texel, magnification.
            struct Placed {
                float x, y, w, h, z;
                int u0, v0;
                float magnify;
            };
            // The first quad starts one texel further left than a whole texture width, so
            // wrapping, mirroring, clamping and the border all act on its first columns. A magnify
            // of 2.0 or 4.0 enlarges the texels; 1.0 maps one texel to each pixel.
            const Placed placed[] = {{3, 4, 45, 20, 0.5f, -int(size.w) - 1, -1, 2.0f},
                                     {20, 10, 50, 25, 0.3f, 3, 2, 1.0f},
                                     {40, 2, 40, 30, 0.7f, 1, -2, 4.0f},
                                     {1, 30, 90, 7, 0.2f, -40, 5, 1.0f},
                                     // a step of lanes ending on the texture's last column and one past it
                                     {5, 40, 40, 3, 0.4f, 32, 1, 1.0f},
                                     {5, 44, 40, 3, 0.4f, 33, 1, 1.0f}};
            std::vector<Vertex> v;
            for (const Placed& p : placed) {
                // u0 and v0 turn the first texel index into a coordinate, and the span adds w
                // pixels at magnify pixels per texel. For the first quad on a 16x8 texture, u0 =
                // -17/16 and u1 = u0 + 45/32.
                const float u0 = float(p.u0) / size.w, v0 = float(p.v0) / size.h;
                const float u1 = u0 + p.w / (p.magnify * size.w), v1 = v0 + p.h / (p.magnify * size.h);
                // Corners sit half a pixel up and to the left, so with pixel centres on whole
                // coordinates the quad covers pixels x to x + w - 1. The first pixel's centre then
                // lies half a pixel inside the first texel, which is half a texel at 1:1.
                const Vertex a{p.x - 0.5f, p.y - 0.5f, p.z, 1, 0xFFFFFFFFu, u0, v0};
                const Vertex b{p.x + p.w - 0.5f, p.y - 0.5f, p.z, 1, 0xFFFFFFFFu, u1, v0};
                const Vertex c{p.x - 0.5f, p.y + p.h - 0.5f, p.z, 1, 0xFFFFFFFFu, u0, v1};
                const Vertex d{p.x + p.w - 0.5f, p.y + p.h - 0.5f, p.z, 1, 0xFFFFFFFFu, u1, v1};
                // Two triangles, a-b-d and a-d-c, share the diagonal a-d.
                v.insert(v.end(), {a, b, d, a, d, c});
            }
            // 5 address modes × 4 blends × 2 depth functions × 2 alpha-test settings give 80
            // combinations per texture size and target.
            for (const auto& mode : modes)
                for (const Blend& blend : blends)
                    for (DWORD zFunc : {D3DCMP_LESS, D3DCMP_GREATEREQUAL})
                        for (bool alphaTest : {false, true}) {
                            device->SetSamplerState(0, D3DSAMP_ADDRESSU, mode[0]);
                            device->SetSamplerState(0, D3DSAMP_ADDRESSV, mode[1]);
                            device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend.on);
                            device->SetRenderState(D3DRS_SRCBLEND, blend.src);
                            device->SetRenderState(D3DRS_DESTBLEND, blend.dst);
                            device->SetRenderState(D3DRS_ZFUNC, zFunc);
                            device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
                            // With ALPHAREF 90 and GREATER, a pixel passes only with alpha 91 to
                            // 255 while the test is on.
                            device->SetRenderState(D3DRS_ALPHAREF, 90);
                            device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
                            // Draws the whole list with the given shader, or with the texture
                            // stage when it is nullptr, and returns the target. Depth is cleared
                            // to 1.0 for LESS and 0.0 for GREATEREQUAL, so the first quad at any
                            // pixel passes either way. The target is cleared to a known colour for
                            // the blends to read.
                            auto frame = [&](IDirect3DPixelShader9* s, platctl_d3d9_vector_level build) {
                                UseShaderLanes(build);
                                device->SetPixelShader(s);
                                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699u,
                                              zFunc == D3DCMP_LESS ? 1.0f : 0.0f, 0);
                                EXPECT_EQ(Draw(v), D3D_OK);
                                device->SetPixelShader(nullptr);
                                return ReadTarget();
                            };
                            // The texture stage drawn once at the widest level is the reference
                            // that every shader frame must match byte for byte.
                            const std::vector<uint32_t> fixed = frame(nullptr, platctl_d3d9_widest_vector_level());
                            // A blend is labelled src * 100 + dst, or 0 when it is off.
                            const std::string what = "size " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                                                     ", modes " + std::to_string(mode[0]) + "/" + std::to_string(mode[1]) +
                                                     ", blend " + std::to_string(blend.on ? blend.src * 100 + blend.dst : 0) +
                                                     ", zfunc " + std::to_string(zFunc) + ", alpha test " +
                                                     std::to_string(alphaTest) + ", target " + std::to_string(format);
                            // For each combination the float and the fixed-point shader loops run
                            // on every lane build, and each must give exactly the reference
                            // pixels.
                            for (int fixedLanes : {0, 1}) {
                                platctl_d3d9_use_fixed_shaders(fixedLanes);
                                const std::string lanes = fixedLanes ? ", fixed point" : ", float";
                                for (platctl_d3d9_vector_level build : ShaderLanes())
                                    EXPECT_TRUE(frame(shader, build) == fixed) << what << lanes << ", " << LanesName(build);
                            }
                        }
            // Unbound before its release, as the shader is in the other tests.
            device->SetTexture(0, nullptr);
            texture->Release();
        }
        shader->Release();
    }
}

// Sprites through a shader drawn indexed (their two triangles set up as one quadrilateral where
// that draws the same) against the same triangles drawn one by one: the same pixels, upright at
// any size and sub-pixel position (each then shaded as one rectangle) and turned, point-sampled
// and filtered, reading across the texture's edges in every address mode, on textures of a
// power-of-two size and not, with and without blending and the alpha test, in both kinds of
// lanes, on every build and one or two raster threads. Upright sprites on whole pixels are set up
// whole.
TEST_F(ShaderTest, ShadedQuadsDrawWhatTheirTrianglesDraw)
{
    // Sampler 0 as an operand, used by both the declaration and the sample instruction.
    const uint32_t s0 = ps::operand(ps::Sampler, 0);
    // Samples the texture and multiplies by the vertex colour. It then takes the dot product of
    // that colour with c0 into r1's first component, writes it to the three colour components, and
    // writes the product's alpha to the fourth, giving a grey of the modulated texel.
    IDirect3DPixelShader9* shader =
        Shader(Program({{ps::DclSampler, s0, 0, 0, 0}, {ps::Tex, R(0), V(1), s0, 0}, {ps::Mul, R(0), R(0), V(0), 0},
                        {ps::Dp3, R(1, ps::kIdentitySwizzle, 1), R(0), C(0), 0},
                        {ps::Mov, Out(7), R(1, Swizzle(0, 0, 0, 0)), 0, 0}, {ps::Mov, Out(8), R(0), 0, 0}}));
    ASSERT_NE(shader, nullptr);
    // Common luma weights. The fourth is zero, and a three-component dot product does not read it.
    const float weights[4] = {0.299f, 0.587f, 0.114f, 0};
    device->SetPixelShaderConstantF(0, weights, 1);
    Rng rng(31);
    // textures[0] is 32 texels wide and textures[1] is 24, a power of two and not, both 16 rows
    // high.
    IDirect3DTexture9* textures[2];
    for (UINT w : {32u, 24u}) {
        std::vector<uint32_t> texels(w * 16);
        for (uint32_t& t : texels)
            t = rng.next();
        textures[w == 24] = MakeTexture(w, 16, texels);
        ASSERT_NE(textures[w == 24], nullptr);
    }
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // Blend factors and the alpha reference are set once; each state below chooses whether
    // blending and the alpha test apply.
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ALPHAREF, 90);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    std::vector<Vertex> corners, triangles;
    std::vector<uint16_t> indices;
    // The check after the indexed draw uses this count as a lower bound on the shaded quads
    // counter.
    int uprightWhole = 0; // upright sprites on whole pixels (always set up whole)
    // Of 150 sprites, three in four are upright (i % 4 != 0) and the odd ones sit on whole pixels.
    // Every i % 8 == 1 is both and takes a width of 64, 32 or 96 for i = 1, 9 and 17.
    for (int i = 0; i < 150; ++i) {
        const bool upright = i % 4 != 0, whole = i % 2 == 1;
        // Positions run from -10 up to 100 across and 50 down on a 96 × 48 target, so some sprites
        // hang over an edge.
        float x = rng.unit() * 110 - 10, y = rng.unit() * 60 - 10;
        float w = 1 + rng.unit() * 45, h = 1 + rng.unit() * 30;
        if (whole) {
            x = std::floor(x);
            y = std::floor(y);
            w = i % 8 == 1 ? 32.0f * (1 + i % 3) : std::floor(w); // some a whole number of steps of lanes wide
            h = std::floor(h);
            uprightWhole += upright;
        }
        // Upright sprites have no turn; the others turn about their first corner by a random angle
        // up to a full circle.
        const float ang = upright ? 0.0f : rng.unit() * 6.2831853f, c = std::cos(ang), sn = std::sin(ang);
        const float scale = i % 3 == 0 ? 2.0f : 1.0f; // magnified, or 1:1
        // From a whole texel (of the wider texture) up to a texture's size before or past the origin.
        const float u0 = std::floor(rng.unit() * 64 - 32) / 32, v0 = std::floor(rng.unit() * 32 - 16) / 16;
        // A scale of 2 maps each texel to two pixels, and the span is measured against 32 × 16
        // even when the 24-wide texture is bound. z is random, so sprites overlap at different
        // depths.
        const float u1 = u0 + w / (scale * 32), v1 = v0 + h / (scale * 16), z = rng.unit();
        // Every fifth sprite has a random vertex colour; the rest are white.
        const uint32_t colour = i % 5 == 0 ? rng.next() : 0xFFFFFFFFu;
        // Corners go round from (0, 0) to (w, 0), (w, h) and (0, h), and are turned about (x, y)
        // before the half-pixel shift.
        const float px[4] = {0, w, w, 0}, py[4] = {0, 0, h, h}, us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
        Vertex q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = Vertex{x + px[k] * c - py[k] * sn - 0.5f, y + px[k] * sn + py[k] * c - 0.5f, z, 1.0f, colour, us[k],
                          vs[k]};
        // 150 sprites make 600 corners, well inside a 16-bit index.
        const uint16_t base = static_cast<uint16_t>(corners.size());
        corners.insert(corners.end(), q, q + 4);
        // The indexed list and the separate list hold the same two triangles with the same
        // winding, so only the way they are submitted differs.
        indices.insert(indices.end(), {base, uint16_t(base + 1), uint16_t(base + 2), base, uint16_t(base + 2),
                                       uint16_t(base + 3)});
        triangles.insert(triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
    }
    // The shader stays bound through every state below.
    device->SetPixelShader(shader);
    // Texture, address modes, blending, alpha test.
    struct State {
        int texture;
        DWORD u, v;
        bool blend, alphaTest;
    };
    const State states[] = {{0, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, true, false},
                            {0, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, false, true},
                            {1, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, true, true},
                            {1, D3DTADDRESS_WRAP, D3DTADDRESS_BORDER, false, false}};
    for (const State& st : states)
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
        for (platctl_d3d9_vector_level build : ShaderLanes())
            for (int round = 0; round < 4; ++round) {
                const int fixed = round & 1;
                const uint32_t threads = 1 + (round >> 1);
                UseShaderLanes(build);
                platctl_d3d9_use_fixed_shaders(fixed);
                platctl_d3d9_set_raster_threads(threads);
                device->SetTexture(0, textures[st.texture]);
                device->SetSamplerState(0, D3DSAMP_ADDRESSU, st.u);
                device->SetSamplerState(0, D3DSAMP_ADDRESSV, st.v);
                device->SetRenderState(D3DRS_ALPHABLENDENABLE, st.blend);
                device->SetRenderState(D3DRS_ALPHATESTENABLE, st.alphaTest);
                device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
                // Both frames start from the same clear, so neither sees colour or depth left by
                // the other.
                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699u, 1.0f, 0);
                // Each way followed by the triangles one by one again, drawn only where the depth
                // stored equals the sprite's own: a depth written one unit off shows.
                auto twice = [&](auto draw) {
                    draw();
                    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
                    EXPECT_EQ(Draw(triangles), D3D_OK);
                    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
                };
                // The sprites submitted as separate triangles give the reference frame.
                twice([&] { ASSERT_EQ(Draw(triangles), D3D_OK); });
                const std::vector<uint32_t> separate = ReadTarget();
                device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699u, 1.0f, 0);
                // The counter is read before the indexed draw, so the difference below counts
                // quads set up by that draw and its equality pass.
                const uint64_t quads = platctl_d3d9_shaded_quads();
                twice([&] {
                    // One call passes all 600 corners and 300 triangles from the 900 indices.
                    ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(corners.size()),
                                                             static_cast<UINT>(indices.size() / 3), indices.data(),
                                                             D3DFMT_INDEX16, corners.data(), sizeof(Vertex)),
                              D3D_OK);
                });
                // At least every upright sprite on whole pixels must have been set up as one quad.
                EXPECT_GE(platctl_d3d9_shaded_quads() - quads, uint64_t(uprightWhole));
                const std::vector<uint32_t> merged = ReadTarget();
                // Differing pixels are counted, so a failure reports how many differ rather than
                // printing both frames.
                size_t differing = 0;
                for (size_t k = 0; k < merged.size(); ++k)
                    differing += merged[k] != separate[k];
                EXPECT_EQ(differing, 0u) << "state " << (&st - states) << ", filter " << filter << ", "
                                         << LanesName(build) << (fixed ? ", fixed" : ", float") << ", threads " << threads;
            }
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    for (IDirect3DTexture9* t : textures)
        t->Release();
    shader->Release();
}

// Reinterprets the float's bytes as a token, the form in which the definitions below carry their
// values.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Colour programs run in fixed point and in float over random textures, vertex colours and
// constants in [-2, 2]: every channel within one step, and the same bytes on both loops. Programs
// the fixed point cannot hold (functions it lacks, computed texture coordinates, large constants,
// values that grow out of its range) run in float.
TEST_F(ShaderTest, FixedPointLanesStayWithinOneStepOfTheFloatLanes)
{
    const uint32_t s0 = ps::operand(ps::Sampler, 0);
    // dcl, tex and modulate are the openings most cases share: declare sampler 0, sample at the
    // second input into r0, and multiply r0 by the vertex colour.
    const Instruction dcl{ps::DclSampler, s0, 0, 0, 0};
    const Instruction tex{ps::Tex, R(0), V(1), s0, 0};
    const Instruction modulate{ps::Mul, R(0), R(0), V(0), 0};
    const uint32_t xxxx = Swizzle(0, 0, 0, 0);
    struct Case {
        const char* what;
        std::vector<DWORD> tokens;
        // Whether the fixed-point loop is expected to take the program; the draw counter checks
        // this below.
        bool fixed;
    };
    // The first eight cases stay within what fixed point can hold. The last five need float: sine,
    // division, a coordinate computed before sampling, c9 defined with 100 in its first component,
    // and a texel times 3 then squared, which reaches 9 before saturation.
    const Case cases[] = {
        {"texture times colour", Program({dcl, tex, {ps::Mul, Out(), R(0), V(0), 0}}), true},
        {"grayscale", Program({dcl, tex, modulate, {ps::Dp3, R(1, ps::kIdentitySwizzle, 1), R(0), C(0), 0},
                               {ps::Mov, Out(7), R(1, xxxx), 0, 0}, {ps::Mov, Out(8), R(0), 0, 0}}), true},
        {"lerp towards a dot product", Program({dcl, tex, modulate, {ps::Dp3, R(1, ps::kIdentitySwizzle, 1), R(0), C(0), 0},
                                                {ps::Sat, R(2), C(1), 0, 0},
                                                {ps::Lerp, Out(), R(0), R(1, xxxx), R(2, xxxx)}}), true},
        {"multiply-add, saturated", Program({dcl, tex, {ps::Mul, R(1), R(0), C(0), 0}, {ps::Add, R(1), R(1), C(1), 0},
                                             {ps::Sat, Out(), R(1), 0, 0}}), true},
        {"difference, min, max", Program({dcl, tex, {ps::Sub, R(1), R(0), C(2), 0}, {ps::Abs, R(1), R(1), 0, 0},
                                          {ps::Min, R(1), R(1), C(1), 0}, {ps::Neg, R(2), R(0), 0, 0},
                                          {ps::Max, Out(), R(1), R(2), 0}}), true},
        {"four-component dot into every channel", Program({dcl, tex, {ps::Dp4, Out(), R(0), C(3), 0}}), true},
        {"colour only", Program({{ps::Mul, R(0), V(0), C(0), 0}, {ps::Sub, Out(), C(1), R(0), 0}}), true},
        {"a swizzled read of its own destination", Program({dcl, tex, {ps::Mul, R(0), R(0, Swizzle(2, 0, 1, 3)), R(0), 0},
                                                            {ps::Add, Out(), R(0), V(0), 0}}), true},
        {"sine", Program({dcl, tex, {ps::Sin, Out(), R(0), 0, 0}}), false},
        {"division", Program({dcl, tex, {ps::Div, Out(), R(0), C(1), 0}}), false},
        {"computed texture coordinate", Program({dcl, {ps::Mul, R(1), V(1), C(0), 0}, {ps::Tex, R(0), R(1), s0, 0},
                                                 {ps::Mov, Out(), R(0), 0, 0}}), false},
        {"a large constant", Program({dcl, {ps::Def, ps::operand(ps::Const, 9, ps::kIdentitySwizzle, 7), Bits(100.0f),
                                            Bits(0.5f), Bits(0.25f)},
                                      tex, {ps::Mul, Out(), R(0), C(9), 0}}), false},
        {"a value growing out of range",
         Program({dcl, {ps::Def, ps::operand(ps::Const, 8, ps::kIdentitySwizzle, 7), Bits(3.0f), Bits(3.0f), Bits(3.0f)}, tex,
                  {ps::Mul, R(1), R(0), C(8, xxxx), 0}, {ps::Mul, R(1), R(1), R(1), 0}, {ps::Sat, Out(), R(1), 0, 0}}),
         false},
    };
    // Depth is off, so every piece of geometry lands whatever its order and depth.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    Rng rng(23);
    // Four rounds, each with fresh texels and constants; odd rounds filter linearly and even ones
    // point sample.
    for (int round = 0; round < 4; ++round) {
        constexpr UINT kTexW = 64, kTexH = 16; // rows long enough for a run of side-by-side texels
        std::vector<uint32_t> texels(kTexW * kTexH);
        for (uint32_t& t : texels)
            t = rng.next();
        IDirect3DTexture9* texture = MakeTexture(kTexW, kTexH, texels);
        ASSERT_NE(texture, nullptr);
        device->SetTexture(0, texture);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, round & 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        // c0 to c3 are random in [-2, 2], so values go negative and above one before saturation or
        // output.
        float constants[4][4];
        for (auto& c : constants)
            for (float& v : c)
                v = rng.unit() * 4.0f - 2.0f;
        // The lerp case saturates c1 for its factor, and a value in [-2, 2] would often clamp to 0
        // or 1; here it stays inside [0, 1].
        constants[1][0] = rng.unit(); // a lerp factor in [0, 1]
        device->SetPixelShaderConstantF(0, &constants[0][0], 4);
        // A sprite magnified twice (filtered in odd rounds) with four random vertex colours, one
        // drawn 1:1 (a run of side-by-side texels), then a triangle in perspective.
        std::vector<Vertex> v;
        Quad(v, 2, 1, 60, 30, kTexW * 2, kTexH * 2, 0.5f, 0);
        const uint32_t corner[4] = {rng.next(), rng.next(), rng.next(), rng.next()};
        // Each vertex takes a corner colour by quadrant: index bit 0 for the right half and bit 1
        // for the lower half.
        for (size_t i = 0; i < v.size(); ++i)
            v[i].colour = corner[(v[i].x > 30 ? 1 : 0) + (v[i].y > 15 ? 2 : 0)];
        Quad(v, 60, 2, 34, 40, kTexW, kTexH, 0.4f, rng.next());
        // The three vertices carry different fourth values (1, 0.25 and 0.5) and texture
        // coordinates inside the texture.
        v.push_back({64, 2, 0.3f, 1.0f, rng.next(), 0.1f, 0.2f});
        v.push_back({94, 10, 0.3f, 0.25f, rng.next(), 0.3f, 0.05f});
        v.push_back({70, 46, 0.3f, 0.5f, rng.next(), 0.45f, 0.4f});
        for (const Case& c : cases) {
            IDirect3DPixelShader9* shader = Shader(c.tokens);
            ASSERT_NE(shader, nullptr) << c.what;
            // Sets both switches, binds the shader, clears to opaque black, draws all three pieces
            // and returns the target.
            auto frame = [&](int fixed, platctl_d3d9_vector_level build) {
                platctl_d3d9_use_fixed_shaders(fixed);
                UseShaderLanes(build);
                device->SetPixelShader(shader);
                device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
                EXPECT_EQ(Draw(v), D3D_OK);
                device->SetPixelShader(nullptr);
                return ReadTarget();
            };
            // The counter rises by exactly one when the fixed-point loop took the draw, and by
            // none when the program fell back to float.
            const uint64_t before = platctl_d3d9_fixed_shader_draws();
            // Fixed point on the plain loops is the reference for every other build.
            const std::vector<uint32_t> fixedPlain = frame(1, PLATCTL_D3D9_LOOPS_PLAIN);
            EXPECT_EQ(platctl_d3d9_fixed_shader_draws() - before, c.fixed ? 1u : 0u) << c.what;
            // Every lane build must reproduce the plain loops' fixed-point bytes exactly.
            for (platctl_d3d9_vector_level build : ShaderLanes())
                EXPECT_TRUE(frame(1, build) == fixedPlain) << c.what << ": fixed point differs on " << LanesName(build);
            // Float on the widest level is what the fixed-point frame is measured against.
            const std::vector<uint32_t> floats = frame(0, platctl_d3d9_widest_vector_level());
            int worst = 0;
            // Every byte of every pixel is compared, alpha included; worst keeps the largest
            // difference, which must be at most one.
            for (size_t i = 0; i < floats.size(); ++i)
                for (int k = 0; k < 32; k += 8)
                    worst = std::max(worst, std::abs(int(fixedPlain[i] >> k & 255) - int(floats[i] >> k & 255)));
            EXPECT_LE(worst, 1) << c.what << ", round " << round;
            shader->Release();
        }
        device->SetTexture(0, nullptr);
        texture->Release();
    }
}

} // namespace
