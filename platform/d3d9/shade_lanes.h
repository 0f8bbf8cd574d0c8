// shade_lanes.h - pixel shaders on the software device. CreatePixelShader decodes and checks the
// token stream (ps_tokens.h) into a ShaderProgram: one LaneOp per instruction, its operands
// resolved to rows of a lane file. A draw with a shader set captures a ShaderDraw (program,
// constants, samplers), and the row walk hands each span to shade_span (an upright rectangle's
// rows to shade_rectangle, in one call), which runs every instruction over kLanes pixels at once:
// per instruction one loop over the lanes, which the compiler turns into vector code (plain,
// AVX2 and AVX-512 builds, the widest the processor has chosen at run time).
//
// The shader's result replaces texture stage 0: clamped to [0, 1], rounded to the nearest 8-bit
// value, then alpha test, blend and write mask as for the fixed-function stage. Depth is tested
// before anything is stored (a shader cannot change depth): before the shader runs, or, for the
// batches of a rectangle's runs in the AVX-512 build, after it (the depth rows arrive meanwhile).
#pragma once

#include "ps_tokens.h"
#include "rast_state.h"
#include "setup_triangle.h"

#include <array>
#include <cstdint>
#include <vector>

namespace plat::d3d9 {

inline constexpr int kLanes = 32; // pixels per step (a sprite row of 32 in one)

// Rows of the lane file: temporaries, inputs, output, scratch, then the constants the program reads.
inline constexpr uint32_t kSlotTemps = 0;
inline constexpr uint32_t kSlotInputs = ps::kMaxTemps * 4;         // v0 colour, v1 texcoord
inline constexpr uint32_t kSlotOutput = kSlotInputs + 8;           // oC0
inline constexpr uint32_t kSlotScratch = kSlotOutput + 4;          // an instruction reading its destination
inline constexpr uint32_t kSlotConstants = kSlotScratch + 4;

struct LaneOp {
    uint8_t op;
    uint8_t mask;
    uint8_t sampler;
    bool alias; // a source reads the destination register: compute into scratch first
    uint16_t dst[4];
    uint16_t src[3][4];
};

struct ShaderProgram {
    std::vector<LaneOp> ops;
    std::vector<uint32_t> constantRegs;               // lane-file constant k reads c# constantRegs[k]
    std::vector<std::array<float, 4>> defValues;      // per constant k: the Def values
    std::vector<uint8_t> defMask;                     // per constant k: components a Def sets
    struct Sampler {
        uint32_t reg, stage;
    };
    std::vector<Sampler> samplers;
    uint32_t slots = kSlotConstants;
    bool readsColour = false, readsTexcoord = false; // whether a span needs v0, v1
    // Every instruction one the fixed-point lanes run (colour arithmetic, texture reads at v1.xy
    // as given) and no row read before it is written: fixed_point_fits decides per draw.
    bool fixedOps = false;
    // The rows the output stage reads for r, g, b, a: oC0's, or the row a final move into oC0
    // copied from (the move itself dropped).
    uint16_t outputRows[4] = {kSlotOutput + 0, kSlotOutput + 1, kSlotOutput + 2, kSlotOutput + 3};
    std::vector<uint32_t> tokens; // as given, for GetFunction
};

// The rows an instruction reads for the components in `mask` of its result.
template <class F>
void each_source_row(const LaneOp& op, uint32_t mask, F read)
{
    if (!mask)
        return;
    if (op.op == ps::Tex) {
        read(op.src[0][0]);
        read(op.src[0][1]);
        return;
    }
    const int sources = op.op == ps::Mov || (op.op >= ps::Abs && op.op <= ps::Sat) ? 1
                        : op.op == ps::Select || op.op == ps::Lerp                ? 3
                                                                                   : 2;
    const int dot = op.op == ps::Dp2 ? 2 : op.op == ps::Dp3 ? 3 : op.op == ps::Dp4 ? 4 : 0;
    for (int k = 0; k < sources; ++k)
        for (int c = 0; c < 4; ++c)
            if (dot ? c < dot : (mask & (1u << c)) != 0)
                read(op.src[k][c]);
}

// Fixed-point lanes: 16-bit values with 12 fraction bits (1.0 = 4096, range [-8, 8)), 16 to an
// AVX2 register. A texel's channel c reads as round(c * 4112.0625 / 256) (exactly c again at the
// output), products and dot products round once, and the output is round(v * 255 / 4096)
// clamped to [0, 255].
inline constexpr int kFixedOne = 4096;

// Whether the program with these constants (4 per lane-file constant) runs in fixed point: a
// walk over the instructions bounds every value and the error against exact arithmetic; every
// value must stay inside the 16-bit range and the output's error under one 8-bit step, so the
// rounded result lies within one step of the exact one's (the float lanes' own).
bool fixed_point_fits(const ShaderProgram& p, const float* constants);

// False (and `out` unusable) when the stream is malformed. Reads at most ps::kMaxWords words,
// stopping at the end token.
bool decode_shader(const uint32_t* tokens, ShaderProgram& out);

struct SamplerView {
    bool present = false; // false: reads opaque white
    TextureView texture;
};

struct ShaderDraw {
    const ShaderProgram* program = nullptr;
    std::vector<float> constants; // 4 per lane-file constant, Defs applied
    SamplerView samplers[ps::kMaxSamplers];
    uint64_t serial = 0; // tells a raster thread its broadcast constants are stale
    uint8_t lanes = 0; // the build that runs it: kLanesPlain, kLanesAvx2 or kLanesAvx512
    bool fixed = false;  // run the fixed-point lanes (fixed_point_fits held at capture)
};

// Shades pixels [x, x + count) of row y of `t` with the draw's shader; z0 and dz are the span's
// depth in the row walk's 16.16 form.
void shade_span(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x, int32_t count,
                int64_t z0, int64_t dz);

// Shades rows yFirst..yLast of an upright rectangle, pixels [x, x + count) of each, in one call:
// the row walk's depth of row y at column x is fz.at16(0, y) + dz * x.
void shade_rectangle(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t yFirst, int32_t yLast,
                     int32_t x, int32_t count, const FixedPlane& fz, int64_t dz);

// The builds of the lanes (shade_plain.cpp, shade_avx2.cpp): the same entry points in each.
struct ShadeBuild {
    void (*span)(const ShaderDraw&, const PixelState&, const TriSetup&, int32_t, int32_t, int32_t, int64_t, int64_t);
    void (*rectangle)(const ShaderDraw&, const PixelState&, const TriSetup&, int32_t, int32_t, int32_t, int32_t,
                      const FixedPlane&, int64_t);
};
extern const ShadeBuild kShadePlain;
extern const ShadeBuild kShadeAvx2;
extern const ShadeBuild kShadeAvx512;

// The builds, by width (the control API's numbering), and the widest this processor runs.
inline constexpr uint8_t kLanesPlain = 0, kLanesAvx2 = 1, kLanesAvx512 = 2;
uint8_t shader_lanes_available();

} // namespace plat::d3d9
