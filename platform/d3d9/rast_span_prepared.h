// rast_span_prepared.h - what prepare_fast leaves in a FastTriangle, shared by the AVX2 and the
// AVX-512 builds of the vector loop: the loops chosen for the triangle (either build's) and,
// at a fixed offset, their constants. run_fast* call through it without knowing the build.
// Internal to rast_span_fast.cpp and rast_span_wide.cpp.
#pragma once

#include "rast_span_fast.h"

#include <cstddef>
#include <cstdint>

namespace plat::d3d9 {

// Shades `rows` rows of one span (see run_fast_rows); `constants` is the build's own block.
using RowsLoop = void (*)(const FastSpanState&, const void* constants, uint8_t* colour, size_t colourPitch,
                          uint16_t* depth, size_t depthPitch, int32_t rows, int32_t x, int32_t count,
                          const int64_t* acc, const int64_t* step, int32_t dz, int32_t du, int32_t dv);
// Shades a triangle's row spans (see run_fast_spans).
using SpansLoop = void (*)(const FastSpanState&, const void* constants, uint8_t* colour, size_t colourPitch,
                           uint16_t* depth, size_t depthPitch, const FastSpan* spans, int32_t n, int32_t dz,
                           int32_t du, int32_t dv);

struct PreparedHead {
    RowsLoop rows;
    SpansLoop spans;
    const FastSpanState* f;
    int32_t dz, du, dv;
};
// The constants start here in the storage (a cache line in, aligned for either build).
constexpr size_t kPreparedConstants = 64;
static_assert(sizeof(PreparedHead) <= kPreparedConstants);

// The blend a loop is specialised for: alpha over, additive alpha, or any factor pair.
enum BlendKind { kNoBlend, kAlphaOver, kAlphaAdd, kAnyBlend };

// What a loop may take as known at compile time instead of reading it from the state (bits of
// the Fixed template argument); without the bit the state is read as usual.
enum FixedBits {
    kFixLessEqualWrite = 1, // depth LESSEQUAL with writes
    kFixForceAlpha = 2,     // X8R8G8B8 target
    kFixRowCopy = 4,        // upright, unscaled: a group's texels lie side by side in one row
};
constexpr int kSprite = kFixLessEqualWrite | kFixForceAlpha | kFixRowCopy;

// The loop choice prepare_fast makes for a triangle, the same for both builds.
struct LoopChoice {
    int blend;     // BlendKind
    bool pass;     // stage 0 hands the texel through unchanged
    int fixed;     // 0, kSprite, or kSprite without kFixRowCopy (turned or scaled)
    bool rowCopy;  // upright, unscaled
};

// The AVX-512 build's preparation (rast_span_wide.cpp): fills the head and its constants.
void prepare_fast_wide(const FastSpanState& f, uint32_t diffuse, int32_t dz, int32_t du, int32_t dv,
                       const LoopChoice& choice, FastTriangle* out);

} // namespace plat::d3d9
