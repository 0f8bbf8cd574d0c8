// The body of shade_span, compiled twice: plain (shade_plain.cpp) and for AVX2
// (shade_avx2.cpp), each inside its own namespace SHADE_NAMESPACE. Every instruction is one loop
// over kLanes pixels; the loops are written so the compiler vectorises them.
//
// Included only by those two files.

#include "pixel_format.h"
#include "rast_fill.h"
#include "rast_sample.h"
#include "shade_coords.h"

#include <algorithm>
#ifdef __AVX2__
#include <immintrin.h>
#endif
#include <climits>
#include <cmath>
#include <memory>
#include <new>

namespace plat::d3d9::SHADE_NAMESPACE {
namespace {

using namespace plat::ps;

#ifdef __AVX512BW__
// For two registers of 16 pixels each: the indices of their 32 low words, then of their 32 high
// words (vpermt2w), and back: pixel i's low and high words from two registers of words.
alignas(64) constexpr uint16_t kWordsOfPixels[2][32] = {
    {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62},
    {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47, 49, 51, 53, 55, 57, 59, 61, 63}};
alignas(64) constexpr uint16_t kPixelsOfWords[2][32] = {
    {0, 32, 1, 33, 2, 34, 3, 35, 4, 36, 5, 37, 6, 38, 7, 39, 8, 40, 9, 41, 10, 42, 11, 43, 12, 44, 13, 45, 14, 46, 15, 47},
    {16, 48, 17, 49, 18, 50, 19, 51, 20, 52, 21, 53, 22, 54, 23, 55, 24, 56, 25, 57, 26, 58, 27, 59, 28, 60, 29, 61, 30, 62, 31, 63}};
#endif

// The raster thread's lane file, with the draw's constants broadcast once per draw: float rows,
// and beside them the same rows in fixed point (kFixedOne) for a draw that runs there (whose
// texture reads still take their coordinates from the float rows).
// Rows are 128 (float) and 64 (fixed) bytes on 64-byte boundaries, so the lane loops need no peeling.
// A fixed row has kBatch slots of kLanes: the whole runs of an upright rectangle go through the
// program kBatch at a time (one pass over the instructions for all of them); other runs use the
// first slot. Sixteen measured best: eight pays the instructions' overhead twice as often, and
// 32 slots of the rows a program touches no longer stay in the first-level cache.
struct LaneFile {
    static constexpr int kBatch = 16;
    struct Free {
        void operator()(void* p) const { ::operator delete[](p, std::align_val_t{64}); }
    };
    std::unique_ptr<float[], Free> rows;
    std::unique_ptr<int16_t[], Free> fixedRows;
    uint32_t capacity = 0;
    uint64_t serial = 0;
    // The triangle whose per-triangle inputs (flat colour, filters) the rows hold.
    const TriSetup* triangle = nullptr;
    uint64_t triangleSerial = 0;
    bool linear[kMaxSamplers] = {};
    // The program's instructions with their rows resolved to addresses (per draw).
    struct Step {
        uint8_t op, mask, sampler;
        bool alias;
        float* D[4]; // where the result goes: the destination, or scratch when aliased
        const float *A[4], *B[4], *C[4];
        float* dst[4];
        int16_t* D16[4]; // the same in the fixed rows
        const int16_t *A16[4], *B16[4], *C16[4];
        int16_t* dst16[4];
        int8_t colourA[4], colourB[4]; // the colour channel a source reads, or -1
    };
    std::vector<Step> steps;
    // The fixed lanes of an affine triangle write only the first and last lanes of the texture
    // coordinate (all a run of side-by-side texels needs); the rest when a read needs them.
    struct UvRest {
        int64_t u0, v0, du, dv; // CoordPlane units
        bool pending = false;
    } uvRest;
    UvRest batchUv[kBatch]; // each batch slot's, for the texture reads of a batch
    // The triangle's texture coordinate in integers (affine triangles whose planes fit).
    bool coords = false;
    CoordPlane cu, cv;
    // Colour channels whose fixed row holds kFixedOne in every lane (a white sprite): a product
    // with them is the other factor exactly, and is copied.
    bool colourOne[4] = {};
    // The colour rows (and colourOne) hold flatColour in every lane and batch slot.
    bool flatFilled = false;
    uint32_t flatColour = 0;
    void fill_uv()
    {
        float* u = row(kSlotInputs + 4);
        float* v = row(kSlotInputs + 5);
        for (int i = 0; i < kLanes; ++i) {
            u[i] = coord_value(uvRest.u0 + uvRest.du * i);
            v[i] = coord_value(uvRest.v0 + uvRest.dv * i);
        }
        uvRest.pending = false;
    }
    const float* row(uint32_t r) const
    {
        return static_cast<const float*>(__builtin_assume_aligned(rows.get() + static_cast<size_t>(r) * kLanes, 64));
    }
    float* row(uint32_t r)
    {
        return static_cast<float*>(__builtin_assume_aligned(rows.get() + static_cast<size_t>(r) * kLanes, 64));
    }
    int16_t* fixed_row(uint32_t r)
    {
        return static_cast<int16_t*>(
            __builtin_assume_aligned(fixedRows.get() + static_cast<size_t>(r) * kLanes * kBatch, 64));
    }
};

LaneFile& lane_file(const ShaderDraw& d)
{
    thread_local LaneFile f;
    const ShaderProgram& p = *d.program;
    if (f.capacity < p.slots) {
        const size_t n = static_cast<size_t>(p.slots) * kLanes;
        f.rows.reset(static_cast<float*>(::operator new[](n * sizeof(float), std::align_val_t{64})));
        f.fixedRows.reset(
            static_cast<int16_t*>(::operator new[](n * LaneFile::kBatch * sizeof(int16_t), std::align_val_t{64})));
        f.capacity = p.slots;
        f.serial = 0;
        std::fill(f.rows.get(), f.rows.get() + n, 0.0f);
        f.flatFilled = false;
        std::fill(f.fixedRows.get(), f.fixedRows.get() + n * LaneFile::kBatch, int16_t{0});
    }
    if (f.serial != d.serial) {
        for (size_t k = 0; k < p.constantRegs.size(); ++k)
            for (int c = 0; c < 4; ++c) {
                const uint32_t slot = static_cast<uint32_t>(kSlotConstants + 4 * k + c);
                const float v = d.constants[4 * k + c];
                if (d.fixed) {
                    // In range: fixed_point_fits checked it.
                    const auto q = static_cast<int16_t>(std::lround(static_cast<double>(v) * kFixedOne));
                    int16_t* r = f.fixed_row(slot);
                    for (int i = 0; i < kLanes * LaneFile::kBatch; ++i)
                        r[i] = q;
                } else {
                    float* r = f.row(slot);
                    for (int i = 0; i < kLanes; ++i)
                        r[i] = v;
                }
            }
        f.steps.clear();
        for (const LaneOp& op : p.ops) {
            LaneFile::Step st{};
            st.op = op.op;
            st.mask = op.mask;
            st.sampler = op.sampler;
            st.alias = op.alias;
            for (int c = 0; c < 4; ++c) {
                const uint32_t into = op.alias ? kSlotScratch + c : op.dst[c];
                st.D[c] = f.row(into);
                st.dst[c] = f.row(op.dst[c]);
                st.A[c] = f.row(op.src[0][c]);
                st.B[c] = f.row(op.src[1][c]);
                st.C[c] = f.row(op.src[2][c]);
                st.D16[c] = f.fixed_row(into);
                st.dst16[c] = f.fixed_row(op.dst[c]);
                st.A16[c] = f.fixed_row(op.src[0][c]);
                st.B16[c] = f.fixed_row(op.src[1][c]);
                st.C16[c] = f.fixed_row(op.src[2][c]);
                auto colour = [](uint16_t r) {
                    return static_cast<int8_t>(r >= kSlotInputs && r < kSlotInputs + 4 ? r - kSlotInputs : -1);
                };
                st.colourA[c] = colour(op.src[0][c]);
                st.colourB[c] = colour(op.src[1][c]);
            }
            f.steps.push_back(st);
        }
        f.serial = d.serial;
    }
    return f;
}

inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; } // NaN -> 0

// Whether point sampling can find its texels without a division: clamp and border, or wrap of a
// power-of-two size, on a texture small enough for 32-bit texel offsets.
bool plain_addressing(const TextureView& t)
{
    auto plain = [](uint32_t mode, uint32_t size) {
        return mode == D3DTADDRESS_CLAMP || mode == D3DTADDRESS_BORDER ||
               (mode == D3DTADDRESS_WRAP && (size & (size - 1)) == 0);
    };
    return plain(t.addressU, t.width) && plain(t.addressV, t.height) &&
           static_cast<uint64_t>(t.pitch) * t.height <= static_cast<uint64_t>(INT32_MAX);
}

constexpr float kFar = 1e9f; // NaN and coordinates beyond it read near the origin

#ifdef __AVX2__
// A coordinate in texels to the texel column or row of point sampling, eight lanes at once
// (floor, then the address mode; exact as in wrap_coord for the modes plain_addressing takes).
inline __m256i point_index8(__m256 x, uint32_t size, uint32_t mode)
{
    const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(x, _mm256_set1_ps(-kFar), _CMP_GT_OQ),
                                        _mm256_cmp_ps(x, _mm256_set1_ps(kFar), _CMP_LT_OQ));
    x = _mm256_floor_ps(_mm256_and_ps(x, inside));
    if (mode == D3DTADDRESS_WRAP)
        return _mm256_and_si256(_mm256_cvttps_epi32(x), _mm256_set1_epi32(static_cast<int>(size - 1)));
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(static_cast<float>(size - 1)));
    return _mm256_cvttps_epi32(x);
}

// Point sampling eight lanes a step: where the eight texels lie side by side in one row (an
// upright sprite drawn at its own size) one load reads them, elsewhere a gather.
void point_fetch(const TextureView& t, const float* u, const float* v, uint32_t* texel)
{
    const __m256 w = _mm256_set1_ps(static_cast<float>(t.width)), h = _mm256_set1_ps(static_cast<float>(t.height));
    const __m256i pitch = _mm256_set1_epi32(static_cast<int>(t.pitch));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int* base = reinterpret_cast<const int*>(t.texels);
    for (int i = 0; i < kLanes; i += 8) {
        const __m256i ix = point_index8(_mm256_mul_ps(_mm256_load_ps(u + i), w), t.width, t.addressU);
        const __m256i iy = point_index8(_mm256_mul_ps(_mm256_load_ps(v + i), h), t.height, t.addressV);
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, pitch), ix);
        const int first = _mm256_cvtsi256_si32(at);
        const __m256i run = _mm256_add_epi32(_mm256_set1_epi32(first), lane);
        __m256i c;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(at, run)) == -1)
            c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + first));
        else
            c = _mm256_i32gather_epi32(base, at, 4);
        _mm256_store_si256(reinterpret_cast<__m256i*>(texel + i), c);
    }
}
#else
void point_fetch(const TextureView& t, const float* u, const float* v, uint32_t* texel)
{
    alignas(32) int32_t ix[kLanes], iy[kLanes];
    const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    auto index = [](float x, uint32_t size, uint32_t mode) {
        x = x > -kFar && x < kFar ? x : 0.0f;
        x = std::floor(x);
        if (mode == D3DTADDRESS_WRAP)
            return static_cast<int32_t>(x) & static_cast<int32_t>(size - 1);
        const float last = static_cast<float>(size - 1);
        return static_cast<int32_t>(x < 0.0f ? 0.0f : x > last ? last : x);
    };
    for (int i = 0; i < kLanes; ++i) {
        ix[i] = index(u[i] * w, t.width, t.addressU);
        iy[i] = index(v[i] * h, t.height, t.addressV);
    }
    for (int i = 0; i < kLanes; ++i)
        texel[i] = t.texels[static_cast<size_t>(iy[i]) * t.pitch + ix[i]];
}
#endif

// Point sampling where both coordinates change monotonically across the lanes (the texture
// coordinate of an affine triangle): when the first and last lanes' columns lie kLanes - 1 apart
// in one row, every lane's column is the first one's plus its lane, so the row of texels is read
// whole. Null when the lanes do not make such a run.
const uint32_t* point_run(const TextureView& t, const float* u, const float* v)
{
    const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    const float x0 = u[0] * w, x1 = u[kLanes - 1] * w, y0 = v[0] * h, y1 = v[kLanes - 1] * h;
    auto inside = [](float x) { return x > -kFar && x < kFar; }; // then every lane between is too
    if (!inside(x0) || !inside(x1) || !inside(y0) || !inside(y1))
        return nullptr;
    const int64_t c0 = static_cast<int64_t>(std::floor(x0)), c1 = static_cast<int64_t>(std::floor(x1));
    const int64_t r = static_cast<int64_t>(std::floor(y0));
    if (c1 - c0 != kLanes - 1 || static_cast<int64_t>(std::floor(y1)) != r)
        return nullptr;
    const uint32_t column = wrap_coord(c0, t.width, t.addressU);
    // Clamped: no lane beyond either edge; wrapped: no lane across the seam.
    if (t.addressU == D3DTADDRESS_WRAP ? column + (kLanes - 1) >= t.width : c0 < 0 || c1 >= t.width)
        return nullptr;
    return t.texels + static_cast<size_t>(wrap_coord(r, t.height, t.addressV)) * t.pitch + column;
}

// The texel of every lane. `monotone`: u and v are the texture coordinate of an affine triangle,
// unchanged. Points into `fetched` or straight into the texture.
const uint32_t* fetch_texels(const TextureView& t, bool linear, bool monotone, const float* __restrict u,
                             const float* __restrict v, uint32_t* fetched)
{
    const uint32_t* run = !linear && monotone && plain_addressing(t) ? point_run(t, u, v) : nullptr;
    if (run)
        return run;
    if (!linear && plain_addressing(t)) {
        point_fetch(t, u, v, fetched);
        return fetched;
    }
    const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
    for (int i = 0; i < kLanes; ++i) {
        float x = u[i] * w, y = v[i] * h;
        x = x > -kFar && x < kFar ? x : 0.0f;
        y = y > -kFar && y < kFar ? y : 0.0f;
        if (linear) {
            fetched[i] = sample_bilinear(t, bilinear_origin(x), bilinear_origin(y));
        } else {
            const uint32_t ix = wrap_coord(static_cast<int64_t>(std::floor(x)), t.width, t.addressU);
            const uint32_t iy = wrap_coord(static_cast<int64_t>(std::floor(y)), t.height, t.addressV);
            fetched[i] = t.texels[static_cast<size_t>(iy) * t.pitch + ix];
        }
    }
    return fetched;
}

// The texel of every lane, then its channels as floats in [0, 1].
void sample(const SamplerView& view, bool linear, bool monotone, const float* __restrict u,
            const float* __restrict v, float* const out[4])
{
    if (!view.present) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < kLanes; ++i)
                out[c][i] = 1.0f;
        return;
    }
    alignas(32) uint32_t fetched[kLanes];
    const uint32_t* texel = fetch_texels(view.texture, linear, monotone, u, v, fetched);
    constexpr float k = 1.0f / 255.0f;
    // Signed conversions: they vectorise, unsigned ones do not.
    for (int i = 0; i < kLanes; ++i) {
        const int32_t c = static_cast<int32_t>(texel[i]);
        out[0][i] = static_cast<float>((c >> 16) & 255) * k;
        out[1][i] = static_cast<float>((c >> 8) & 255) * k;
        out[2][i] = static_cast<float>(c & 255) * k;
        out[3][i] = static_cast<float>((c >> 24) & 255) * k;
    }
}

#ifdef __AVX512BW__
// 32 texels to fixed-point channel rows, as sample_fixed converts them: their low words (g, b)
// and high words (a, r) gathered into one register each; a channel's byte doubled into a word is
// c * 257, then ((c * 257 >> 3) + 1) >> 1 is (c * 257 + 8) >> 4. One store a row: a later
// whole-row load then finds it in one piece.
inline __attribute__((always_inline)) void convert_texels(const uint32_t* texel, int16_t* const out[4])
{
    const __m512i x = _mm512_loadu_si512(texel), y = _mm512_loadu_si512(texel + 16);
    const __m512i bg = _mm512_permutex2var_epi16(x, _mm512_load_si512(kWordsOfPixels[0]), y);
    const __m512i ar = _mm512_permutex2var_epi16(x, _mm512_load_si512(kWordsOfPixels[1]), y);
    const __m512i low = _mm512_set1_epi16(0x00FF), high = _mm512_set1_epi16(static_cast<int16_t>(0xFF00));
    auto convert = [](__m512i c257) { return _mm512_avg_epu16(_mm512_srli_epi16(c257, 3), _mm512_setzero_si512()); };
    auto lowByte = [&](__m512i w) { return convert(_mm512_or_si512(_mm512_slli_epi16(w, 8), _mm512_and_si512(w, low))); };
    auto highByte = [&](__m512i w) { return convert(_mm512_or_si512(_mm512_srli_epi16(w, 8), _mm512_and_si512(w, high))); };
    _mm512_store_si512(out[2], lowByte(bg));
    _mm512_store_si512(out[1], highByte(bg));
    _mm512_store_si512(out[0], lowByte(ar));
    _mm512_store_si512(out[3], highByte(ar));
}
#endif

// The same in fixed point: channel c as (c * 257 + 8) >> 4, which the output stage turns back
// into c exactly.
// `run`: the lanes' texels when the caller found them side by side (point_run), else null.
void sample_fixed(const SamplerView& view, bool linear, bool monotone, const float* __restrict u,
                  const float* __restrict v, const uint32_t* run, int16_t* const out[4])
{
    if (!view.present) {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < kLanes; ++i)
                out[c][i] = kFixedOne;
        return;
    }
    alignas(32) uint32_t fetched[kLanes];
    const uint32_t* texel = run ? run : fetch_texels(view.texture, linear, monotone, u, v, fetched);
#if defined(__AVX512BW__)
    convert_texels(texel, out);
    return;
#elif defined(__AVX2__)
    // Sixteen texels a step: each channel's byte doubled into a word is c * 257; then
    // ((c * 257 >> 3) + 1) >> 1 is (c * 257 + 8) >> 4, as in the plain loop below.
    const __m256i blueGreen = _mm256_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, 1, 1, 5, 5, 9, 9, 13, 13, 0, 0, 4, 4, 8, 8, 12,
                                               12, 1, 1, 5, 5, 9, 9, 13, 13);
    const __m256i redAlpha = _mm256_add_epi8(blueGreen, _mm256_set1_epi8(2));
    const __m256i zero = _mm256_setzero_si256();
    auto convert = [&](__m256i x) { return _mm256_avg_epu16(_mm256_srli_epi16(x, 3), zero); };
    for (int i = 0; i < kLanes; i += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texel + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texel + i + 8));
        const __m256i bgx = _mm256_shuffle_epi8(x, blueGreen), bgy = _mm256_shuffle_epi8(y, blueGreen);
        const __m256i rax = _mm256_shuffle_epi8(x, redAlpha), ray = _mm256_shuffle_epi8(y, redAlpha);
        // Four texels a 128-bit half: the halves' quarters back in order.
        auto plane = [&](__m256i lo) { return convert(_mm256_permute4x64_epi64(lo, 0xD8)); };
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[2] + i), plane(_mm256_unpacklo_epi64(bgx, bgy)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[1] + i), plane(_mm256_unpackhi_epi64(bgx, bgy)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[0] + i), plane(_mm256_unpacklo_epi64(rax, ray)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out[3] + i), plane(_mm256_unpackhi_epi64(rax, ray)));
    }
    return;
#endif
    for (int i = 0; i < kLanes; ++i) {
        const int32_t c = static_cast<int32_t>(texel[i]);
        out[0][i] = static_cast<int16_t>((((c >> 16) & 255) * 257 + 8) >> 4);
        out[1][i] = static_cast<int16_t>((((c >> 8) & 255) * 257 + 8) >> 4);
        out[2][i] = static_cast<int16_t>(((c & 255) * 257 + 8) >> 4);
        out[3][i] = static_cast<int16_t>((((c >> 24) & 255) * 257 + 8) >> 4);
    }
}

template <class F>
inline void each1(const LaneFile::Step& op, float* const D[4], const float* const A[4], F f)
{
    for (int c = 0; c < 4; ++c)
        if (op.mask & (1u << c)) {
            float* __restrict d = static_cast<float*>(__builtin_assume_aligned(D[c], 64));
            const float* __restrict a = static_cast<const float*>(__builtin_assume_aligned(A[c], 64));
            for (int i = 0; i < kLanes; ++i)
                d[i] = f(a[i]);
        }
}

template <class F>
inline void each2(const LaneFile::Step& op, float* const D[4], const float* const A[4], const float* const B[4], F f)
{
    for (int c = 0; c < 4; ++c)
        if (op.mask & (1u << c)) {
            float* __restrict d = static_cast<float*>(__builtin_assume_aligned(D[c], 64));
            const float* __restrict a = static_cast<const float*>(__builtin_assume_aligned(A[c], 64));
            const float* __restrict b = static_cast<const float*>(__builtin_assume_aligned(B[c], 64));
            for (int i = 0; i < kLanes; ++i)
                d[i] = f(a[i], b[i]);
        }
}

template <class F>
inline void each3(const LaneFile::Step& op, float* const D[4], const float* const A[4], const float* const B[4],
                  const float* const C[4], F f)
{
    for (int c = 0; c < 4; ++c)
        if (op.mask & (1u << c)) {
            float* __restrict d = static_cast<float*>(__builtin_assume_aligned(D[c], 64));
            const float* __restrict a = static_cast<const float*>(__builtin_assume_aligned(A[c], 64));
            const float* __restrict b = static_cast<const float*>(__builtin_assume_aligned(B[c], 64));
            const float* __restrict e = static_cast<const float*>(__builtin_assume_aligned(C[c], 64));
            for (int i = 0; i < kLanes; ++i)
                d[i] = f(a[i], b[i], e[i]);
        }
}

void run_program(const ShaderDraw& d, LaneFile& f, const bool* linear, bool affine)
{
    alignas(64) float unused[kLanes];
    for (const LaneFile::Step& op : f.steps) {
        float* const* D = op.D;
        const float* const* A = op.A;
        const float* const* B = op.B;
        const float* const* C = op.C;
        switch (op.op) {
        case Mov: each1(op, D, A, [](float a) { return a; }); break;
        case Add: each2(op, D, A, B, [](float a, float b) { return a + b; }); break;
        case Sub: each2(op, D, A, B, [](float a, float b) { return a - b; }); break;
        case Mul: each2(op, D, A, B, [](float a, float b) { return a * b; }); break;
        case Div: each2(op, D, A, B, [](float a, float b) { return a / b; }); break;
        case Min: each2(op, D, A, B, [](float a, float b) { return a < b ? a : b; }); break;
        case Max: each2(op, D, A, B, [](float a, float b) { return a > b ? a : b; }); break;
        case Abs: each1(op, D, A, [](float a) { return std::fabs(a); }); break;
        case Neg: each1(op, D, A, [](float a) { return -a; }); break;
        case Floor: each1(op, D, A, [](float a) { return std::floor(a); }); break;
        case Frac: each1(op, D, A, [](float a) { return a - std::floor(a); }); break;
        case Sin: each1(op, D, A, [](float a) { return std::sin(a); }); break;
        case Cos: each1(op, D, A, [](float a) { return std::cos(a); }); break;
        case Sqrt: each1(op, D, A, [](float a) { return std::sqrt(a); }); break;
        case Rsq: each1(op, D, A, [](float a) { return 1.0f / std::sqrt(a); }); break;
        case Sat: each1(op, D, A, [](float a) { return clamp01(a); }); break;
        case Pow: each2(op, D, A, B, [](float a, float b) { return std::pow(a, b); }); break;
        case Lt: each2(op, D, A, B, [](float a, float b) { return a < b ? 1.0f : 0.0f; }); break;
        case Le: each2(op, D, A, B, [](float a, float b) { return a <= b ? 1.0f : 0.0f; }); break;
        case Gt: each2(op, D, A, B, [](float a, float b) { return a > b ? 1.0f : 0.0f; }); break;
        case Ge: each2(op, D, A, B, [](float a, float b) { return a >= b ? 1.0f : 0.0f; }); break;
        case Eq: each2(op, D, A, B, [](float a, float b) { return a == b ? 1.0f : 0.0f; }); break;
        case Ne: each2(op, D, A, B, [](float a, float b) { return a != b ? 1.0f : 0.0f; }); break;
        case Select: each3(op, D, A, B, C, [](float a, float b, float c) { return a != 0.0f ? b : c; }); break;
        case Lerp: each3(op, D, A, B, C, [](float a, float b, float c) { return a + (b - a) * c; }); break;
        case Dp2:
        case Dp3:
        case Dp4: {
            const int n = op.op == Dp2 ? 2 : op.op == Dp3 ? 3 : 4;
            // Summed in the first component written (no source reads the destination register
            // unless the result goes to scratch), then copied to the others.
            const int first = __builtin_ctz(op.mask);
            float* __restrict sum = static_cast<float*>(__builtin_assume_aligned(D[first], 64));
            for (int i = 0; i < kLanes; ++i)
                sum[i] = A[0][i] * B[0][i];
            for (int c = 1; c < n; ++c)
                for (int i = 0; i < kLanes; ++i)
                    sum[i] += A[c][i] * B[c][i];
            for (int c = first + 1; c < 4; ++c)
                if (op.mask & (1u << c))
                    std::copy(sum, sum + kLanes, D[c]);
            break;
        }
        case Tex: {
            // Straight into the destination rows (the coordinates are read before any is written).
            float* out[4];
            for (int c = 0; c < 4; ++c)
                out[c] = op.mask & (1u << c) ? D[c] : unused;
            const bool monotone = affine && A[0] == f.row(kSlotInputs + 4) && A[1] == f.row(kSlotInputs + 5);
            sample(d.samplers[op.sampler], linear[op.sampler], monotone, A[0], A[1], out);
            break;
        }
        default:
            break;
        }
        if (op.alias)
            for (int c = 0; c < 4; ++c)
                if (op.mask & (1u << c))
                    std::copy(D[c], D[c] + kLanes, op.dst[c]);
    }
}

template <class F>
inline void each1_fixed(const LaneFile::Step& op, int16_t* const D[4], const int16_t* const A[4], F f)
{
    for (int c = 0; c < 4; ++c)
        if (op.mask & (1u << c)) {
            int16_t* __restrict d = static_cast<int16_t*>(__builtin_assume_aligned(D[c], 64));
            const int16_t* __restrict a = static_cast<const int16_t*>(__builtin_assume_aligned(A[c], 64));
            for (int i = 0; i < kLanes; ++i)
                d[i] = static_cast<int16_t>(f(int32_t{a[i]}));
        }
}

template <class F>
inline void each2_fixed(const LaneFile::Step& op, int16_t* const D[4], const int16_t* const A[4],
                        const int16_t* const B[4], F f)
{
    for (int c = 0; c < 4; ++c)
        if (op.mask & (1u << c)) {
            int16_t* __restrict d = static_cast<int16_t*>(__builtin_assume_aligned(D[c], 64));
            const int16_t* __restrict a = static_cast<const int16_t*>(__builtin_assume_aligned(A[c], 64));
            const int16_t* __restrict b = static_cast<const int16_t*>(__builtin_assume_aligned(B[c], 64));
            for (int i = 0; i < kLanes; ++i)
                d[i] = static_cast<int16_t>(f(int32_t{a[i]}, int32_t{b[i]}));
        }
}

// One fixed row into another (inline: a library call costs more than the copy).
inline void copy_row16(int16_t* __restrict to, const int16_t* __restrict from)
{
#ifdef __AVX512BW__
    _mm512_store_si512(to, _mm512_load_si512(from));
#else
    to = static_cast<int16_t*>(__builtin_assume_aligned(to, 64));
    from = static_cast<const int16_t*>(__builtin_assume_aligned(from, 64));
    for (int i = 0; i < kLanes; ++i)
        to[i] = from[i];
#endif
}

#ifdef __AVX512BW__
// The instructions a batch mostly runs (products, dot products, texture reads), each over all
// the batch's runs at once: the same arithmetic as run_program_fixed's, one register a run.
// False for any other instruction (run_program_fixed then takes it run by run).
bool batch_step(const ShaderDraw& d, LaneFile& f, const LaneFile::Step& op, const bool* linear, int batch,
                uint32_t copyA, uint32_t copyB, uint32_t kept)
{
    constexpr int32_t kHalf = kFixedOne / 2;
    auto slot = [](const int16_t* row, int b) { return row + static_cast<size_t>(b) * kLanes; };
    switch (op.op) {
    case Mul:
        for (int c = 0; c < 4; ++c) {
            if (!(op.mask & ~kept & (1u << c)))
                continue;
            if ((copyA | copyB) & (1u << c)) {
                const int16_t* from = copyA & (1u << c) ? op.A16[c] : op.B16[c];
                for (int b = 0; b < batch; ++b)
                    _mm512_store_si512(op.D16[c] + static_cast<size_t>(b) * kLanes, _mm512_load_si512(slot(from, b)));
                continue;
            }
            for (int b = 0; b < batch; ++b) {
                const __m512i x = _mm512_load_si512(slot(op.A16[c], b)), y = _mm512_load_si512(slot(op.B16[c], b));
                const __m512i low = _mm512_avg_epu16(_mm512_srli_epi16(_mm512_mullo_epi16(x, y), 11), _mm512_setzero_si512());
                _mm512_store_si512(op.D16[c] + static_cast<size_t>(b) * kLanes,
                                   _mm512_add_epi16(_mm512_slli_epi16(_mm512_mulhi_epi16(x, y), 4), low));
            }
        }
        return true;
    case Dp2:
    case Dp3:
    case Dp4: {
        const int n = op.op == Dp2 ? 2 : op.op == Dp3 ? 3 : 4;
        const int first = __builtin_ctz(op.mask);
        for (int b = 0; b < batch; ++b) {
            auto word = [&](const int16_t* p) { return _mm512_load_si512(slot(p, b)); };
            const __m512i a0 = word(op.A16[0]), a1 = word(op.A16[1]), b0 = word(op.B16[0]), b1 = word(op.B16[1]);
            __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(a0, a1), _mm512_unpacklo_epi16(b0, b1));
            __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(a0, a1), _mm512_unpackhi_epi16(b0, b1));
            const __m512i a2 = n == 2 ? _mm512_set1_epi16(1) : word(op.A16[2]);
            const __m512i b2 = n == 2 ? _mm512_set1_epi16(kHalf) : word(op.B16[2]);
            const __m512i a3 = n == 4 ? word(op.A16[3]) : _mm512_set1_epi16(n == 3 ? 1 : 0);
            const __m512i b3 = n == 4 ? word(op.B16[3]) : _mm512_set1_epi16(n == 3 ? kHalf : 0);
            lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a2, a3), _mm512_unpacklo_epi16(b2, b3)));
            hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a2, a3), _mm512_unpackhi_epi16(b2, b3)));
            if (n == 4) {
                lo = _mm512_add_epi32(lo, _mm512_set1_epi32(kHalf));
                hi = _mm512_add_epi32(hi, _mm512_set1_epi32(kHalf));
            }
            const __m512i sum = _mm512_packs_epi32(_mm512_srai_epi32(lo, 12), _mm512_srai_epi32(hi, 12));
            for (int c = first; c < 4; ++c)
                if (op.mask & (1u << c))
                    _mm512_store_si512(op.D16[c] + static_cast<size_t>(b) * kLanes, sum);
        }
        return true;
    }
    case Tex: {
        // The decoder let only reads at v1.xy through; a batch's triangle is affine.
        const SamplerView& view = d.samplers[op.sampler];
        const TextureView& t = view.texture;
        const bool runnable = view.present && !linear[op.sampler] && plain_addressing(t);
        float* u = f.row(kSlotInputs + 4);
        float* v = f.row(kSlotInputs + 5);
        alignas(64) int16_t unused[kLanes];
        // An upright mapping (u along rows, v down columns): a run's texel columns depend on its
        // first column alone and its texel row on its row alone, so point_run's test splits in
        // two, the column half kept for the next run at the same column. The same float
        // arithmetic as point_run's.
        const bool upright = runnable && f.cu.dy == 0 && f.cv.dx == 0;
        const float w = static_cast<float>(t.width), h = static_cast<float>(t.height);
        auto inside = [](float x) { return x > -kFar && x < kFar; };
        int64_t knownU = 0;
        int64_t knownColumn = -1; // -1: none known yet; -2: no run at knownU
        for (int b = 0; b < batch; ++b) {
            int16_t* out[4];
            for (int c = 0; c < 4; ++c)
                out[c] = op.mask & (1u << c) ? op.D16[c] + static_cast<size_t>(b) * kLanes : unused;
            if (upright) {
                const LaneFile::UvRest& uv = f.batchUv[b];
                if (knownColumn == -1 || uv.u0 != knownU) {
                    knownU = uv.u0;
                    knownColumn = -2;
                    const float x0 = coord_value(uv.u0) * w, x1 = coord_value(uv.u0 + uv.du * (kLanes - 1)) * w;
                    if (inside(x0) && inside(x1)) {
                        const int64_t c0 = static_cast<int64_t>(std::floor(x0)), c1 = static_cast<int64_t>(std::floor(x1));
                        const uint32_t column = wrap_coord(c0, t.width, t.addressU);
                        if (c1 - c0 == kLanes - 1 &&
                            !(t.addressU == D3DTADDRESS_WRAP ? column + (kLanes - 1) >= t.width : c0 < 0 || c1 >= t.width))
                            knownColumn = column;
                    }
                }
                const float y0 = coord_value(uv.v0) * h; // the last lane's too: dv is 0
                if (knownColumn >= 0 && inside(y0)) {
                    const int64_t r = static_cast<int64_t>(std::floor(y0));
                    convert_texels(
                        t.texels + static_cast<size_t>(wrap_coord(r, t.height, t.addressV)) * t.pitch + knownColumn, out);
                    continue;
                }
            }
            f.uvRest = f.batchUv[b];
            for (int i : {0, kLanes - 1}) {
                u[i] = coord_value(f.uvRest.u0 + f.uvRest.du * i);
                v[i] = coord_value(f.uvRest.v0 + f.uvRest.dv * i);
            }
            const uint32_t* run = runnable ? point_run(t, u, v) : nullptr;
            if (!run)
                f.fill_uv();
            sample_fixed(view, linear[op.sampler], false, u, v, run, out);
        }
        return true;
    }
    default:
        return false;
    }
}
#endif

// The fixed-point instructions (fixed_point_fits bounds every value inside 16 bits). Products
// and dot products are summed exactly in 32 bits and rounded once, halves up.
// `batch`: the number of runs in the lane file's batch slots (see LaneFile::kBatch), each with
// its own texture coordinate in f.batchUv; 0 for the single run of the first slot, whose
// coordinate the caller has set.
void run_program_fixed(const ShaderDraw& d, LaneFile& f, const bool* linear, bool affine, int batch = 0)
{
    alignas(64) int16_t unused[kLanes];
    constexpr int32_t kHalf = kFixedOne / 2;
    const int runs = batch > 0 ? batch : 1;
    for (const LaneFile::Step& op : f.steps) {
        // A product with a colour channel that is one in every lane (a white sprite) is the other
        // factor: copied, or kept where it is the destination (r = r * 1). Decided once for the runs.
        uint32_t copyA = 0, copyB = 0, keptProduct = 0;
        if (op.op == Mul)
            for (int c = 0; c < 4; ++c) {
                const bool oneA = op.colourA[c] >= 0 && f.colourOne[op.colourA[c]];
                const bool oneB = op.colourB[c] >= 0 && f.colourOne[op.colourB[c]];
                if (!(op.mask & (1u << c)) || !(oneA || oneB))
                    continue;
                // Only an aliased instruction reads its destination.
                if ((oneB ? op.A16[c] : op.B16[c]) == op.dst16[c])
                    keptProduct |= 1u << c;
                else
                    (oneB ? copyA : copyB) |= 1u << c;
            }
#ifdef __AVX512BW__
        if (batch > 0 && !op.alias && batch_step(d, f, op, linear, batch, copyA, copyB, keptProduct))
            continue;
#endif
        for (int b = 0; b < runs; ++b) {
            // This run's slot of every row the instruction names.
            const size_t at = static_cast<size_t>(b) * kLanes;
            int16_t *D[4], *dst16[4];
            const int16_t *A[4], *B[4], *C16[4];
            for (int c = 0; c < 4; ++c) {
                D[c] = op.D16[c] + at;
                dst16[c] = op.dst16[c] + at;
                A[c] = op.A16[c] + at;
                B[c] = op.B16[c] + at;
                C16[c] = op.C16[c] + at;
            }
            switch (op.op) {
            case Mov: each1_fixed(op, D, A, [](int32_t a) { return a; }); break;
            case Add: each2_fixed(op, D, A, B, [](int32_t a, int32_t b) { return a + b; }); break;
            case Sub: each2_fixed(op, D, A, B, [](int32_t a, int32_t b) { return a - b; }); break;
            case Mul:
                for (int c = 0; c < 4; ++c) {
                    if (!(op.mask & ~keptProduct & (1u << c)))
                        continue;
                    if ((copyA | copyB) & (1u << c)) {
                        copy_row16(D[c], copyA & (1u << c) ? A[c] : B[c]);
                        continue;
                    }
#if defined(__AVX512BW__)
                    {
                        const __m512i a = _mm512_load_si512(A[c]), b = _mm512_load_si512(B[c]);
                        const __m512i low = _mm512_avg_epu16(_mm512_srli_epi16(_mm512_mullo_epi16(a, b), 11),
                                                             _mm512_setzero_si512());
                        _mm512_store_si512(D[c], _mm512_add_epi16(_mm512_slli_epi16(_mm512_mulhi_epi16(a, b), 4), low));
                    }
#elif defined(__AVX2__)
                    // The product's high word times 16 plus its low word rounded: (a * b + 2048) >> 12.
                    for (int i = 0; i < kLanes; i += 16) {
                        const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(A[c] + i));
                        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(B[c] + i));
                        const __m256i low = _mm256_avg_epu16(_mm256_srli_epi16(_mm256_mullo_epi16(a, b), 11),
                                                             _mm256_setzero_si256());
                        _mm256_store_si256(reinterpret_cast<__m256i*>(D[c] + i),
                                           _mm256_add_epi16(_mm256_slli_epi16(_mm256_mulhi_epi16(a, b), 4), low));
                    }
#else
                    int16_t* __restrict o = static_cast<int16_t*>(__builtin_assume_aligned(D[c], 64));
                    const int16_t* __restrict a = static_cast<const int16_t*>(__builtin_assume_aligned(A[c], 64));
                    const int16_t* __restrict b = static_cast<const int16_t*>(__builtin_assume_aligned(B[c], 64));
                    for (int i = 0; i < kLanes; ++i)
                        o[i] = static_cast<int16_t>((int32_t{a[i]} * b[i] + kHalf) >> 12);
#endif
                }
                break;
            case Min: each2_fixed(op, D, A, B, [](int32_t a, int32_t b) { return a < b ? a : b; }); break;
            case Max: each2_fixed(op, D, A, B, [](int32_t a, int32_t b) { return a > b ? a : b; }); break;
            case Abs: each1_fixed(op, D, A, [](int32_t a) { return a < 0 ? -a : a; }); break;
            case Neg: each1_fixed(op, D, A, [](int32_t a) { return -a; }); break;
            case Sat: each1_fixed(op, D, A, [](int32_t a) { return a < 0 ? 0 : a > kFixedOne ? kFixedOne : a; }); break;
            case Lerp:
                for (int c = 0; c < 4; ++c)
                    if (op.mask & (1u << c)) {
                        int16_t* __restrict o = static_cast<int16_t*>(__builtin_assume_aligned(D[c], 64));
                        const int16_t* __restrict a = static_cast<const int16_t*>(__builtin_assume_aligned(A[c], 64));
                        const int16_t* __restrict b = static_cast<const int16_t*>(__builtin_assume_aligned(B[c], 64));
                        const int16_t* __restrict e = static_cast<const int16_t*>(__builtin_assume_aligned(C16[c], 64));
                        for (int i = 0; i < kLanes; ++i)
                            o[i] = static_cast<int16_t>(a[i] + (((int32_t{b[i]} - a[i]) * e[i] + kHalf) >> 12));
                    }
                break;
            case Dp2:
            case Dp3:
            case Dp4: {
                const int n = op.op == Dp2 ? 2 : op.op == Dp3 ? 3 : 4;
                const int first = __builtin_ctz(op.mask);
                int16_t* __restrict o = static_cast<int16_t*>(__builtin_assume_aligned(D[first], 64));
#if defined(__AVX512BW__)
                {
                    // As the AVX2 loop below, all 32 lanes in one register (unpack and pack work
                    // within 128-bit quarters alike).
                    auto word = [&](const int16_t* p) { return _mm512_load_si512(p); };
                    const __m512i a0 = word(A[0]), a1 = word(A[1]), b0 = word(B[0]), b1 = word(B[1]);
                    __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(a0, a1), _mm512_unpacklo_epi16(b0, b1));
                    __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(a0, a1), _mm512_unpackhi_epi16(b0, b1));
                    const __m512i a2 = n == 2 ? _mm512_set1_epi16(1) : word(A[2]);
                    const __m512i b2 = n == 2 ? _mm512_set1_epi16(kHalf) : word(B[2]);
                    const __m512i a3 = n == 4 ? word(A[3]) : _mm512_set1_epi16(n == 3 ? 1 : 0);
                    const __m512i b3 = n == 4 ? word(B[3]) : _mm512_set1_epi16(n == 3 ? kHalf : 0);
                    lo = _mm512_add_epi32(lo, _mm512_madd_epi16(_mm512_unpacklo_epi16(a2, a3), _mm512_unpacklo_epi16(b2, b3)));
                    hi = _mm512_add_epi32(hi, _mm512_madd_epi16(_mm512_unpackhi_epi16(a2, a3), _mm512_unpackhi_epi16(b2, b3)));
                    if (n == 4) {
                        lo = _mm512_add_epi32(lo, _mm512_set1_epi32(kHalf));
                        hi = _mm512_add_epi32(hi, _mm512_set1_epi32(kHalf));
                    }
                    _mm512_store_si512(o, _mm512_packs_epi32(_mm512_srai_epi32(lo, 12), _mm512_srai_epi32(hi, 12)));
                }
#elif defined(__AVX2__)
                // Pairs of products summed by madd (words interleaved within 128-bit halves, which
                // the pack at the end puts back in order); the third with 1 * 2048, the rounding.
                for (int i = 0; i < kLanes; i += 16) {
                    auto word = [&](const int16_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p + i)); };
                    const __m256i a0 = word(A[0]), a1 = word(A[1]), b0 = word(B[0]), b1 = word(B[1]);
                    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, a1), _mm256_unpacklo_epi16(b0, b1));
                    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, a1), _mm256_unpackhi_epi16(b0, b1));
                    const __m256i a2 = n == 2 ? _mm256_set1_epi16(1) : word(A[2]);
                    const __m256i b2 = n == 2 ? _mm256_set1_epi16(kHalf) : word(B[2]);
                    const __m256i a3 = n == 4 ? word(A[3]) : _mm256_set1_epi16(n == 3 ? 1 : 0);
                    const __m256i b3 = n == 4 ? word(B[3]) : _mm256_set1_epi16(n == 3 ? kHalf : 0);
                    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a2, a3), _mm256_unpacklo_epi16(b2, b3)));
                    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a2, a3), _mm256_unpackhi_epi16(b2, b3)));
                    if (n == 4) {
                        lo = _mm256_add_epi32(lo, _mm256_set1_epi32(kHalf));
                        hi = _mm256_add_epi32(hi, _mm256_set1_epi32(kHalf));
                    }
                    _mm256_store_si256(reinterpret_cast<__m256i*>(o + i),
                                       _mm256_packs_epi32(_mm256_srai_epi32(lo, 12), _mm256_srai_epi32(hi, 12)));
                }
#else
                alignas(64) int32_t sum[kLanes];
                for (int i = 0; i < kLanes; ++i)
                    sum[i] = int32_t{A[0][i]} * B[0][i] + kHalf;
                for (int c = 1; c < n; ++c)
                    for (int i = 0; i < kLanes; ++i)
                        sum[i] += int32_t{A[c][i]} * B[c][i];
                for (int i = 0; i < kLanes; ++i)
                    o[i] = static_cast<int16_t>(sum[i] >> 12);
#endif
                for (int c = first + 1; c < 4; ++c)
                    if (op.mask & (1u << c))
                        copy_row16(D[c], o);
                break;
            }
            case Tex: {
                int16_t* out[4];
                for (int c = 0; c < 4; ++c)
                    out[c] = op.mask & (1u << c) ? D[c] : unused;
                // The decoder let only reads at v1.xy through.
                const SamplerView& view = d.samplers[op.sampler];
                const TextureView& t = view.texture;
                float* u = f.row(kSlotInputs + 4);
                float* v = f.row(kSlotInputs + 5);
                if (batch > 0) {
                    f.uvRest = f.batchUv[b];
                    for (int i : {0, kLanes - 1}) {
                        u[i] = coord_value(f.uvRest.u0 + f.uvRest.du * i);
                        v[i] = coord_value(f.uvRest.v0 + f.uvRest.dv * i);
                    }
                }
                const bool runnable = view.present && affine && !linear[op.sampler] && plain_addressing(t);
                const uint32_t* run = runnable ? point_run(t, u, v) : nullptr;
                if (!run && f.uvRest.pending)
                    f.fill_uv();
                // Not a run here: fetch_texels need not look for one again.
                sample_fixed(view, linear[op.sampler], false, u, v, run, out);
                break;
            }
            default:
                break;
            }
            if (op.alias)
                for (int c = 0; c < 4; ++c)
                    if (op.mask & ~keptProduct & (1u << c)) // kept: the destination holds the result
                        copy_row16(dst16[c], D[c]);
        }
    }
}

// Blend factors of one channel for every lane (the factor chosen once, outside the lane loop).
void factor_lanes(uint32_t factor, const uint32_t* s, const uint32_t* sa, const uint32_t* dch, const uint32_t* da,
                  uint32_t* out)
{
    switch (factor) {
    case D3DBLEND_ZERO: for (int i = 0; i < kLanes; ++i) out[i] = 0; break;
    case D3DBLEND_SRCCOLOR: for (int i = 0; i < kLanes; ++i) out[i] = s[i]; break;
    case D3DBLEND_INVSRCCOLOR: for (int i = 0; i < kLanes; ++i) out[i] = 255 - s[i]; break;
    case D3DBLEND_SRCALPHA: for (int i = 0; i < kLanes; ++i) out[i] = sa[i]; break;
    case D3DBLEND_INVSRCALPHA: for (int i = 0; i < kLanes; ++i) out[i] = 255 - sa[i]; break;
    case D3DBLEND_DESTALPHA: for (int i = 0; i < kLanes; ++i) out[i] = da[i]; break;
    case D3DBLEND_INVDESTALPHA: for (int i = 0; i < kLanes; ++i) out[i] = 255 - da[i]; break;
    case D3DBLEND_DESTCOLOR: for (int i = 0; i < kLanes; ++i) out[i] = dch[i]; break;
    case D3DBLEND_INVDESTCOLOR: for (int i = 0; i < kLanes; ++i) out[i] = 255 - dch[i]; break;
    default: for (int i = 0; i < kLanes; ++i) out[i] = 255; break; // ONE
    }
}

// alive[i] &= value[i] <func> reference[i], the function chosen once (depth and alpha tests).
void depth_test(uint32_t func, const uint32_t* __restrict value, const uint32_t* __restrict reference,
                uint32_t* __restrict alive)
{
    switch (func) {
    case D3DCMP_NEVER: for (int i = 0; i < kLanes; ++i) alive[i] = 0; break;
    case D3DCMP_LESS: for (int i = 0; i < kLanes; ++i) alive[i] &= value[i] < reference[i]; break;
    case D3DCMP_EQUAL: for (int i = 0; i < kLanes; ++i) alive[i] &= value[i] == reference[i]; break;
    case D3DCMP_LESSEQUAL: for (int i = 0; i < kLanes; ++i) alive[i] &= value[i] <= reference[i]; break;
    case D3DCMP_GREATER: for (int i = 0; i < kLanes; ++i) alive[i] &= value[i] > reference[i]; break;
    case D3DCMP_NOTEQUAL: for (int i = 0; i < kLanes; ++i) alive[i] &= value[i] != reference[i]; break;
    case D3DCMP_GREATEREQUAL: for (int i = 0; i < kLanes; ++i) alive[i] &= value[i] >= reference[i]; break;
    default: break; // ALWAYS and unknown values
    }
}

bool simple_factor(uint32_t f) { return f >= D3DBLEND_ZERO && f <= D3DBLEND_INVDESTCOLOR; }


#ifdef __AVX2__
// The AVX2 build's output stage for the usual target (32 bits a pixel, every channel written,
// no blend or a blend of the plain factors): eight pixels a step, the same arithmetic as the
// lane loops below (min(255, round) is the saturating form of the blend rounding).
inline __attribute__((always_inline)) __m256i factor8(uint32_t factor, __m256i sc, __m256i sa, __m256i dc, __m256i da)
{
    const __m256i k255 = _mm256_set1_epi32(255);
    switch (factor) {
    case D3DBLEND_ZERO: return _mm256_setzero_si256();
    case D3DBLEND_SRCCOLOR: return sc;
    case D3DBLEND_INVSRCCOLOR: return _mm256_sub_epi32(k255, sc);
    case D3DBLEND_SRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: return _mm256_sub_epi32(k255, sa);
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return _mm256_sub_epi32(k255, da);
    case D3DBLEND_DESTCOLOR: return dc;
    case D3DBLEND_INVDESTCOLOR: return _mm256_sub_epi32(k255, dc);
    default: return k255; // ONE
    }
}

inline __attribute__((always_inline)) __m256i blend8(uint32_t src, uint32_t dst, __m256i sc, __m256i sa, __m256i dc, __m256i da)
{
    const __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(sc, factor8(src, sc, sa, dc, da)),
                                       _mm256_mullo_epi32(dc, factor8(dst, sc, sa, dc, da)));
    const __m256i t = _mm256_add_epi32(v, _mm256_set1_epi32(128));
    const __m256i r = _mm256_srli_epi32(_mm256_add_epi32(t, _mm256_srli_epi32(t, 8)), 8);
    return _mm256_min_epu32(r, _mm256_set1_epi32(255));
}

// a <func> b for unsigned lanes, as a lane mask (depth and alpha tests).
inline __m256i compare8(uint32_t func, __m256i a, __m256i b)
{
    const __m256i ones = _mm256_set1_epi32(-1);
    switch (func) {
    case D3DCMP_NEVER: return _mm256_setzero_si256();
    case D3DCMP_LESS: return _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_max_epu32(a, b), a), ones);
    case D3DCMP_EQUAL: return _mm256_cmpeq_epi32(a, b);
    case D3DCMP_LESSEQUAL: return _mm256_cmpeq_epi32(_mm256_min_epu32(a, b), a);
    case D3DCMP_GREATER: return _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(a, b), a), ones);
    case D3DCMP_NOTEQUAL: return _mm256_xor_si256(_mm256_cmpeq_epi32(a, b), ones);
    case D3DCMP_GREATEREQUAL: return _mm256_cmpeq_epi32(_mm256_max_epu32(a, b), a);
    default: return ones; // ALWAYS and unknown values
    }
}

// The fixed lanes' result as 8-bit channels packed into pixels, sixteen a step: round(v * 255 /
// 4096) of the clamped value by a rounding multiply of words, as the plain loop computes it.
void pack_fixed_avx2(const ShaderDraw& d, LaneFile& f, uint32_t* packed)
{
    const uint16_t* rows = d.program->outputRows;
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(kFixedOne), scale = _mm256_set1_epi16(2040);
    for (int i = 0; i < kLanes; i += 16) {
        auto channel = [&](int k) {
            const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(f.fixed_row(rows[k]) + i));
            return _mm256_mulhrs_epi16(_mm256_min_epi16(_mm256_max_epi16(v, zero), one), scale);
        };
        const __m256i blueGreen = _mm256_or_si256(channel(2), _mm256_slli_epi16(channel(1), 8));
        const __m256i redAlpha = _mm256_or_si256(channel(0), _mm256_slli_epi16(channel(3), 8));
        // Pixels 0-3 and 8-11, then 4-7 and 12-15: the halves put back in order.
        const __m256i lo = _mm256_unpacklo_epi16(blueGreen, redAlpha), hi = _mm256_unpackhi_epi16(blueGreen, redAlpha);
        _mm256_store_si256(reinterpret_cast<__m256i*>(packed + i), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(packed + i + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
    }
}

// Blend forms of the output stage: none, normal alpha blending (the usual sprite), any other
// pair of plain factors.
enum class Blend { None, Over, Factors };

template <Blend kBlend>
void output_avx2(const ShaderDraw& d, const PixelState& s, LaneFile& f, const uint32_t* packed, uint32_t* alive,
                 uint8_t* row, int32_t xb, int n)
{
    uint32_t* px = reinterpret_cast<uint32_t*>(row) + xb;
    const bool x8 = s.colourFormat == D3DFMT_X8R8G8B8;
    const __m256i byte = _mm256_set1_epi32(255), opaque = _mm256_set1_epi32(x8 ? static_cast<int>(0xFF000000u) : 0);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), scale = _mm256_set1_ps(255.0f),
                 half = _mm256_set1_ps(0.5f);
    const __m256i alphaRef = _mm256_set1_epi32(static_cast<int>(s.alphaRef));
    auto channel = [&](int k, int i) {
        __m256 x = _mm256_max_ps(_mm256_load_ps(f.row(d.program->outputRows[k]) + i), zero); // NaN -> 0
        x = _mm256_min_ps(x, one);
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, scale), half));
    };
    for (int i = 0; i < kLanes; i += 8) {
        const __m256i valid = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), lane);
        const __m256i live = _mm256_sub_epi32(_mm256_setzero_si256(),
                                              _mm256_load_si256(reinterpret_cast<const __m256i*>(alive + i)));
        __m256i mask = _mm256_and_si256(valid, live);
        if (_mm256_testz_si256(mask, mask))
            continue;
        // The fixed lanes hand over their result packed (pack_fixed_avx2).
        const __m256i given = packed ? _mm256_load_si256(reinterpret_cast<const __m256i*>(packed + i)) : __m256i{};
        __m256i a = packed ? _mm256_srli_epi32(given, 24) : channel(3, i);
        if (s.alphaTest) {
            mask = _mm256_and_si256(mask, compare8(s.alphaFunc, a, alphaRef));
            _mm256_store_si256(reinterpret_cast<__m256i*>(alive + i), _mm256_srli_epi32(mask, 31));
            if (_mm256_testz_si256(mask, mask))
                continue;
        }
        const __m256i src = packed ? given
                                   : _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(channel(0, i), 16)),
                                                     _mm256_or_si256(_mm256_slli_epi32(channel(1, i), 8), channel(2, i)));
        // Masked loads and stores are slow on some processors: a chunk wholly inside the span is
        // read and written whole, the pixels that fail a test keeping what was read.
        const bool whole = n - i >= 8;
        const __m256i d = whole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i))
                                : _mm256_maskload_epi32(reinterpret_cast<const int*>(px + i), valid);
        __m256i out;
        if constexpr (kBlend == Blend::Over) {
            // Normal alpha blending keeps every step inside 16 bits (s * a + d * (255 - a) is at
            // most 255 * 255, and the rounding stays below 2^16): the pixels as words, four
            // channels of two pixels in each 128-bit half, sixteen multiplies a step.
            const __m256i dst = _mm256_or_si256(d, opaque); // no alpha in the target reads as 255
            const __m256i zero = _mm256_setzero_si256(), word255 = _mm256_set1_epi16(255),
                          word128 = _mm256_set1_epi16(128);
            const __m256i alphaWords = _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7,
                                                        6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15);
            auto over = [&](__m256i sw, __m256i dw) {
                const __m256i aw = _mm256_shuffle_epi8(sw, alphaWords);
                const __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(sw, aw),
                                                   _mm256_mullo_epi16(dw, _mm256_sub_epi16(word255, aw)));
                const __m256i t = _mm256_add_epi16(v, word128);
                return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
            };
            const __m256i lo = over(_mm256_unpacklo_epi8(src, zero), _mm256_unpacklo_epi8(dst, zero));
            const __m256i hi = over(_mm256_unpackhi_epi8(src, zero), _mm256_unpackhi_epi8(dst, zero));
            out = _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
        } else if constexpr (kBlend == Blend::None) {
            out = _mm256_or_si256(src, opaque);
        } else {
            __m256i r = _mm256_and_si256(_mm256_srli_epi32(src, 16), byte);
            __m256i g = _mm256_and_si256(_mm256_srli_epi32(src, 8), byte);
            __m256i b = _mm256_and_si256(src, byte);
            {
                const __m256i dr = _mm256_and_si256(_mm256_srli_epi32(d, 16), byte);
                const __m256i dg = _mm256_and_si256(_mm256_srli_epi32(d, 8), byte);
                const __m256i db = _mm256_and_si256(d, byte);
                const __m256i da = x8 ? byte : _mm256_srli_epi32(d, 24);
                const __m256i sa = a;
                r = blend8(s.srcBlend, s.dstBlend, r, sa, dr, da);
                g = blend8(s.srcBlend, s.dstBlend, g, sa, dg, da);
                b = blend8(s.srcBlend, s.dstBlend, b, sa, db, da);
                a = blend8(s.srcBlend, s.dstBlend, a, sa, da, da);
            }
            out = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(a, 24), _mm256_slli_epi32(r, 16)),
                                  _mm256_or_si256(_mm256_slli_epi32(g, 8), b));
            out = _mm256_or_si256(out, opaque);
        }
        if (whole)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), _mm256_blendv_epi8(d, out, mask));
        else
            _mm256_maskstore_epi32(reinterpret_cast<int*>(px + i), mask, out);
    }
}

// Depth of the lanes still alive written back, sixteen a step when the run is whole.
void write_depth_avx2(uint16_t* z, const uint32_t* zq, const uint32_t* alive, int n)
{
    if (n < kLanes) {
        for (int i = 0; i < n; ++i)
            z[i] = alive[i] ? static_cast<uint16_t>(zq[i]) : z[i];
        return;
    }
    for (int i = 0; i < kLanes; i += 16) {
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(z + i));
        const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(zq + i));
        const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(zq + i + 8));
        const __m256i mlo = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_load_si256(reinterpret_cast<const __m256i*>(alive + i)));
        const __m256i mhi = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_load_si256(reinterpret_cast<const __m256i*>(alive + i + 8)));
        // packus works within 128-bit halves: put the sixteen back in order after.
        const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
        const __m256i m = _mm256_permute4x64_epi64(_mm256_packs_epi32(mlo, mhi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(z + i), _mm256_blendv_epi8(old, v, m));
    }
}
#endif

#ifdef __AVX512BW__
// a <func> b for 32 unsigned words, as a mask (depth and alpha tests).
inline __mmask32 compare32(uint32_t func, __m512i a, __m512i b)
{
    switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return _mm512_cmp_epu16_mask(a, b, _MM_CMPINT_LT);
    case D3DCMP_EQUAL: return _mm512_cmp_epu16_mask(a, b, _MM_CMPINT_EQ);
    case D3DCMP_LESSEQUAL: return _mm512_cmp_epu16_mask(a, b, _MM_CMPINT_LE);
    case D3DCMP_GREATER: return _mm512_cmp_epu16_mask(a, b, _MM_CMPINT_NLE);
    case D3DCMP_NOTEQUAL: return _mm512_cmp_epu16_mask(a, b, _MM_CMPINT_NE);
    case D3DCMP_GREATEREQUAL: return _mm512_cmp_epu16_mask(a, b, _MM_CMPINT_NLT);
    default: return ~__mmask32{0}; // ALWAYS and unknown values
    }
}

// The output stage of a whole run of the fixed lanes, fused, in 16-bit words: the result
// clamped and rounded to 8 bits (as pack_fixed_avx2), alpha-tested, blended (none, or normal
// alpha blending, in planes of channels: the arithmetic of the other output stages), stored with
// its depth where `live` (the depth test) still holds. 32 pixels: one register a channel.
template <bool kOver>
inline __attribute__((always_inline)) void output_fixed_avx512(const ShaderDraw& d, const PixelState& s, LaneFile& f, int slot, __mmask32 live, uint32_t* px,
                         uint16_t* z, __m512i zq, bool depthWrite)
{
    const uint16_t* rows = d.program->outputRows;
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi16(kFixedOne), scale = _mm512_set1_epi16(2040);
    auto channel = [&](int k) {
        const __m512i v = _mm512_load_si512(f.fixed_row(rows[k]) + static_cast<size_t>(slot) * kLanes);
        return _mm512_mulhrs_epi16(_mm512_min_epi16(_mm512_max_epi16(v, zero), one), scale);
    };
    // A grey result (one row for red, green and blue) is converted once.
    const bool grey = rows[0] == rows[1] && rows[1] == rows[2];
    __m512i r = channel(0), g = grey ? r : channel(1), b = grey ? r : channel(2), a = channel(3);
    if (s.alphaTest)
        live &= compare32(s.alphaFunc, a, _mm512_set1_epi16(static_cast<int16_t>(s.alphaRef)));
    if (!live)
        return;
    const bool x8 = s.colourFormat == D3DFMT_X8R8G8B8;
    const __m512i byte = _mm512_set1_epi16(255);
    if constexpr (kOver) {
        const __m512i d0 = _mm512_loadu_si512(px), d1 = _mm512_loadu_si512(px + 16);
        const __m512i bg = _mm512_permutex2var_epi16(d0, _mm512_load_si512(kWordsOfPixels[0]), d1);
        const __m512i ar = _mm512_permutex2var_epi16(d0, _mm512_load_si512(kWordsOfPixels[1]), d1);
        const __m512i inverse = _mm512_sub_epi16(byte, a);
        auto over = [&](__m512i sc, __m512i dc) {
            const __m512i t = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(sc, a), _mm512_mullo_epi16(dc, inverse)),
                                               _mm512_set1_epi16(128));
            return _mm512_srli_epi16(_mm512_add_epi16(t, _mm512_srli_epi16(t, 8)), 8);
        };
        r = over(r, _mm512_and_si512(ar, byte));
        g = over(g, _mm512_srli_epi16(bg, 8));
        b = over(b, _mm512_and_si512(bg, byte));
        if (!x8) // else the stored alpha is 255 whatever the blend gives
            a = over(a, _mm512_srli_epi16(ar, 8));
    }
    const __m512i bg = _mm512_or_si512(b, _mm512_slli_epi16(g, 8)), ar = _mm512_or_si512(r, _mm512_slli_epi16(a, 8));
    const __m512i opaque = _mm512_set1_epi32(x8 ? static_cast<int>(0xFF000000u) : 0);
    const __m512i p0 = _mm512_permutex2var_epi16(bg, _mm512_load_si512(kPixelsOfWords[0]), ar);
    const __m512i p1 = _mm512_permutex2var_epi16(bg, _mm512_load_si512(kPixelsOfWords[1]), ar);
    _mm512_mask_storeu_epi32(px, static_cast<__mmask16>(live), _mm512_or_si512(p0, opaque));
    _mm512_mask_storeu_epi32(px + 16, static_cast<__mmask16>(live >> 16), _mm512_or_si512(p1, opaque));
    if (depthWrite)
        _mm512_mask_storeu_epi16(z, live, zq);
}
#endif

} // namespace

// Rows yFirst..yLast of the span [x0, x0 + count): one span (fz null, its depth z0), or every
// row of an upright rectangle (each row's depth from fz, as the row walk steps it).
void shade_rows(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t yFirst, int32_t yLast, int32_t x0,
                int32_t count, const FixedPlane* fz, int64_t zSpan, int64_t dz)
{
    LaneFile& f = lane_file(d);
    float* colour[4] = {f.row(kSlotInputs + 0), f.row(kSlotInputs + 1), f.row(kSlotInputs + 2), f.row(kSlotInputs + 3)};
    float* uv[2] = {f.row(kSlotInputs + 4), f.row(kSlotInputs + 5)};
    int16_t* colourFixed[4] = {f.fixed_row(kSlotInputs + 0), f.fixed_row(kSlotInputs + 1), f.fixed_row(kSlotInputs + 2),
                               f.fixed_row(kSlotInputs + 3)};
    const bool fixed = d.fixed;
    // A colour channel (0 to 255) in fixed point, rounded to nearest.
    auto to_fixed = [](double c) { return static_cast<int16_t>(std::floor(c * (kFixedOne / 255.0) + 0.5)); };
    if (f.triangle != &t || f.triangleSerial != d.serial) {
        // Once per triangle (its rows come one after another): the filter of each sampler at
        // this triangle's scale, the flat colour, the unused texture-coordinate components.
        f.triangle = &t;
        f.triangleSerial = d.serial;
        const double w = t.perspective && t.w.base != 0 ? t.w.base : 1.0;
        f.coords = !t.perspective && make_coord_plane(t.u, t.x0, t.y0, f.cu) && make_coord_plane(t.v, t.x0, t.y0, f.cv);
        // The gradients as the lanes step them: the same for both triangles of a merged quad.
        const double gu[2] = {f.coords ? f.cu.dx * kCoordUnit : t.u.dx, f.coords ? f.cu.dy * kCoordUnit : t.u.dy};
        const double gv[2] = {f.coords ? f.cv.dx * kCoordUnit : t.v.dx, f.coords ? f.cv.dy * kCoordUnit : t.v.dy};
        for (const ShaderProgram::Sampler& ps : d.program->samplers) {
            const SamplerView& v = d.samplers[ps.reg];
            f.linear[ps.reg] = false;
            if (!v.present)
                continue;
            const double tw = v.texture.width / w, th = v.texture.height / w;
            const bool minify = minified(gu[0] * tw, gv[0] * th, gu[1] * tw, gv[1] * th);
            f.linear[ps.reg] = (minify ? v.texture.minFilter : v.texture.magFilter) == D3DTEXF_LINEAR;
        }
        // The colour rows of a flat triangle are filled again only for another colour (sprites
        // mostly share one); a gouraud triangle's runs overwrite them.
        if (t.gouraud) {
            f.flatFilled = false;
        } else if (!f.flatFilled || f.flatColour != t.flatColour) {
            f.flatFilled = true;
            f.flatColour = t.flatColour;
            const uint32_t c = t.flatColour;
            const uint32_t b[4] = {(c >> 16) & 255u, (c >> 8) & 255u, c & 255u, c >> 24};
            for (int k = 0; k < 4; ++k) {
                const float v = b[k] / 255.0f;
                const auto q = static_cast<int16_t>((b[k] * 257 + 8) >> 4);
                f.colourOne[k] = q == kFixedOne;
                for (int i = 0; i < kLanes; ++i)
                    colour[k][i] = v;
                for (int i = 0; i < kLanes * LaneFile::kBatch; ++i) // every batch slot
                    colourFixed[k][i] = q;
            }
        }
        float* zw[2] = {f.row(kSlotInputs + 6), f.row(kSlotInputs + 7)};
        for (int i = 0; i < kLanes; ++i) {
            zw[0][i] = 0.0f;
            zw[1][i] = 1.0f;
        }
    }
    const bool* linear = f.linear;
    const bool is32 = s.colourFormat == D3DFMT_A8R8G8B8 || s.colourFormat == D3DFMT_X8R8G8B8;
    const uint32_t bytes = is32 ? 4 : 2;
    const bool depthOn = s.depth && s.zTest;
    const bool depthWrite = depthOn && s.zWrite;
    uint32_t keepMask = 0;
    if (!(s.writeMask & 1)) keepMask |= 0x00FF0000u;
    if (!(s.writeMask & 2)) keepMask |= 0x0000FF00u;
    if (!(s.writeMask & 4)) keepMask |= 0x000000FFu;
    if (!(s.writeMask & 8)) keepMask |= 0xFF000000u;
    const bool laneBlend = s.blend && is32 && s.blendOp == D3DBLENDOP_ADD && simple_factor(s.srcBlend) &&
                           simple_factor(s.dstBlend);

    static constexpr int kChannelPlane[4] = {2, 1, 0, 3}; // r, g, b, a from the b, g, r, a planes
#ifdef __AVX512BW__
    // Whole runs of the fixed lanes into the usual target take the fused output stage.
    const bool over = laneBlend && s.srcBlend == D3DBLEND_SRCALPHA && s.dstBlend == D3DBLEND_INVSRCALPHA;
    const bool fused = fixed && is32 && !keepMask && (!s.blend || over) && (!s.alphaTest || s.alphaRef <= 255);
    // The whole runs of a rectangle go through the program a batch at a time, and are then
    // depth-tested and stored (the depth rows, prefetched, arrive while the program runs; a run
    // the test rejects whole was shaded for nothing, and stores nothing): the inputs they need are
    // the flat colour and the integer texture coordinate.
    const bool batching = fused && fz && f.coords && !t.perspective && !(t.gouraud && d.program->readsColour);
    struct BatchRun {
        uint32_t* px;
        uint16_t* z;
        __m512i zq;
    };
    BatchRun batch[LaneFile::kBatch];
    int batched = 0;
    auto flush = [&] {
        run_program_fixed(d, f, f.linear, true, batched);
        for (int b = 0; b < batched; ++b) {
            const BatchRun& r = batch[b];
            const __mmask32 live = depthOn ? compare32(s.zFunc, r.zq, _mm512_loadu_si512(r.z)) : ~__mmask32{0};
            if (!live)
                continue;
            if (over)
                output_fixed_avx512<true>(d, s, f, b, live, r.px, r.z, r.zq, depthWrite);
            else
                output_fixed_avx512<false>(d, s, f, b, live, r.px, r.z, r.zq, depthWrite);
        }
        batched = 0;
    };
#endif

#ifdef __AVX2__
    if (fz && count <= 4 * kLanes) {
        // A rectangle's target and depth rows requested together up front: their cache misses
        // overlap instead of each stalling the run that first reads it.
        const int32_t rows = std::min(yLast - yFirst + 1, 64);
        for (int32_t r = 0; r < rows; ++r) {
            const uint8_t* c = s.colour + static_cast<size_t>(yFirst + r) * s.colourPitch + static_cast<size_t>(x0) * bytes;
            for (uint32_t o = 0; o < count * bytes; o += 64)
                _mm_prefetch(reinterpret_cast<const char*>(c + o), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(c + (count * bytes - 1)), _MM_HINT_T0);
            if (depthOn) {
                const uint16_t* z = s.depth + static_cast<size_t>(yFirst + r) * s.depthPitch + x0;
                _mm_prefetch(reinterpret_cast<const char*>(z), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(z + count - 1), _MM_HINT_T0);
            }
        }
    }
#endif
#ifdef __AVX512BW__
    if (batching && dz == 0 && count % kLanes == 0) {
        // The usual sprite: whole runs only, one depth along each row. Each run noted as the
        // loop below would note it (the same depth and texture coordinate), with nothing else
        // done per run.
        for (int32_t y = yFirst; y <= yLast; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(s.colour + static_cast<size_t>(y) * s.colourPitch);
            uint16_t* zrow = s.depth ? s.depth + static_cast<size_t>(y) * s.depthPitch : nullptr;
            const int64_t q = (fz->at16(0, y) + 32768) >> 16;
            const __m512i zq16 = _mm512_set1_epi16(static_cast<int16_t>(q < 0 ? 0 : q > 65535 ? 65535 : q));
            for (int32_t xb = x0; xb < x0 + count; xb += kLanes) {
                batch[batched] = {row + xb, zrow ? zrow + xb : nullptr, zq16};
                f.batchUv[batched] = {f.cu.at(xb, y), f.cv.at(xb, y), f.cu.dx, f.cv.dx, true};
                if (++batched == LaneFile::kBatch)
                    flush();
            }
        }
        if (batched > 0)
            flush();
        return;
    }
#endif
    for (int32_t y = yFirst; y <= yLast; ++y) {
        const double py = y;
        uint8_t* row = s.colour + static_cast<size_t>(y) * s.colourPitch;
        uint16_t* zrow = s.depth ? s.depth + static_cast<size_t>(y) * s.depthPitch : nullptr;
        const int64_t z0 = fz ? fz->at16(0, y) + dz * x0 : zSpan;
        for (int32_t base = 0; base < count; base += kLanes) {
            const int n = std::min(kLanes, count - base);
            const int32_t xb = x0 + base;
            alignas(32) uint32_t zq[kLanes];
            alignas(32) uint32_t alive[kLanes];
            // depth_from_fixed in lanes (only for the depth test and write); in 32 bits when the span's
            // depths fit (the usual case).
            const int64_t zFirst = z0 + dz * base + 32768, zLast = zFirst + dz * (kLanes - 1);
            if (!depthOn) {
            } else if (dz == 0) { // an upright sprite: one depth along the row
                const int64_t q = zFirst >> 16;
                const auto z = static_cast<uint32_t>(q < 0 ? 0 : q > 65535 ? 65535 : q);
                for (int i = 0; i < kLanes; ++i)
                    zq[i] = z;
            } else if (zFirst >= 0 && zFirst <= UINT32_MAX && zLast >= 0 && zLast <= UINT32_MAX &&
                dz >= INT32_MIN && dz <= INT32_MAX) {
                // Every depth of the run lies in [0, 2^32): modulo 2^32 arithmetic gives each exactly,
                // and its top 16 bits need no clamp.
                const uint32_t z32 = static_cast<uint32_t>(zFirst), dz32 = static_cast<uint32_t>(dz);
                for (int i = 0; i < kLanes; ++i)
                    zq[i] = (z32 + dz32 * static_cast<uint32_t>(i)) >> 16;
            } else if (zFirst >= INT32_MIN && zFirst <= INT32_MAX && zLast >= INT32_MIN && zLast <= INT32_MAX) {
                const int32_t z32 = static_cast<int32_t>(zFirst), dz32 = static_cast<int32_t>(dz);
                for (int i = 0; i < kLanes; ++i) {
                    const int32_t q = (z32 + dz32 * i) >> 16;
                    zq[i] = static_cast<uint32_t>(q < 0 ? 0 : q > 65535 ? 65535 : q);
                }
            } else {
                for (int i = 0; i < kLanes; ++i) {
                    const int64_t q = (zFirst + dz * i) >> 16;
                    zq[i] = static_cast<uint32_t>(q < 0 ? 0 : q > 65535 ? 65535 : q);
                }
            }
#ifdef __AVX512BW__
            const bool fusedRun = fused && n == kLanes;
            __mmask32 live = ~__mmask32{0};
            __m512i zq16 = _mm512_setzero_si512();
            if (fusedRun) {
                if (depthOn) {
                    // packus works within 128-bit quarters: the quarters put back in order after.
                    zq16 = dz == 0 ? _mm512_set1_epi16(static_cast<int16_t>(zq[0]))
                                   : _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7),
                                                              _mm512_packus_epi32(_mm512_load_si512(zq),
                                                                                  _mm512_load_si512(zq + 16)));
                }
                if (batching) {
                    batch[batched] = {reinterpret_cast<uint32_t*>(row) + xb, zrow ? zrow + xb : nullptr, zq16};
                    f.batchUv[batched] = {f.cu.at(xb, y), f.cv.at(xb, y), f.cu.dx, f.cv.dx, true};
                    if (++batched == LaneFile::kBatch)
                        flush();
                    continue;
                }
                if (depthOn)
                    live = compare32(s.zFunc, zq16, _mm512_loadu_si512(zrow + xb));
                if (!live)
                    continue;
            } else
#endif
#ifdef __AVX2__
            if (n == kLanes) {
                // A whole run, eight lanes a step: alive = the depth test's result (0 or 1).
                __m256i any = _mm256_setzero_si256();
                for (int i = 0; i < kLanes; i += 8) {
                    __m256i live = _mm256_set1_epi32(1);
                    if (depthOn) {
                        const __m256i stored =
                            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zrow + xb + i)));
                        const __m256i q = _mm256_load_si256(reinterpret_cast<const __m256i*>(zq + i));
                        live = _mm256_and_si256(live, compare8(s.zFunc, q, stored));
                    }
                    any = _mm256_or_si256(any, live);
                    _mm256_store_si256(reinterpret_cast<__m256i*>(alive + i), live);
                }
                if (_mm256_testz_si256(any, any))
                    continue;
            } else
#endif
            {
            for (int i = 0; i < kLanes; ++i)
                alive[i] = i < n ? 1u : 0u;
            if (depthOn) {
                alignas(32) uint32_t stored[kLanes];
                if (n == kLanes)
                    for (int i = 0; i < kLanes; ++i)
                        stored[i] = zrow[xb + i];
                else
                    for (int i = 0; i < kLanes; ++i)
                        stored[i] = i < n ? zrow[xb + i] : 0;
                depth_test(s.zFunc, zq, stored, alive);
            }
            uint32_t any = 0;
            for (int i = 0; i < kLanes; ++i)
                any |= alive[i];
            if (!any)
                continue;
            }

            // Inputs at the pixel centres (those the program reads).
            const double px0 = xb;
            const bool needColour = t.gouraud && d.program->readsColour, needUv = d.program->readsTexcoord;
            f.uvRest.pending = false;
            if (t.perspective && (needColour || needUv)) {
                for (int i = 0; i < kLanes; ++i) {
                    const double px = px0 + i;
                    const double w = t.w.at(px, py, t.x0, t.y0);
                    const double inv = w != 0 ? 1.0 / w : 0.0;
                    uv[0][i] = static_cast<float>(t.u.at(px, py, t.x0, t.y0) * inv);
                    uv[1][i] = static_cast<float>(t.v.at(px, py, t.x0, t.y0) * inv);
                    if (needColour)
                        for (int k = 0; k < 4; ++k) {
                            const double c = t.c[kChannelPlane[k]].at(px, py, t.x0, t.y0) * inv;
                            f.colourOne[k] = false;
                            if (fixed)
                                colourFixed[k][i] = to_fixed(c);
                            else
                                colour[k][i] = static_cast<float>(c / 255.0);
                        }
                }
            } else if (!t.perspective) {
                if (needUv && f.coords) {
                    f.uvRest = {f.cu.at(xb, y), f.cv.at(xb, y), f.cu.dx, f.cv.dx, true};
                    if (fixed) {
                        // Texture reads alone read them in the fixed lanes: the ends now, the rest on demand.
                        for (int i : {0, kLanes - 1}) {
                            uv[0][i] = coord_value(f.uvRest.u0 + f.uvRest.du * i);
                            uv[1][i] = coord_value(f.uvRest.v0 + f.uvRest.dv * i);
                        }
                    } else {
                        f.fill_uv();
                    }
                } else if (needUv) {
                    const double u0 = t.u.at(px0, py, t.x0, t.y0), v0 = t.v.at(px0, py, t.x0, t.y0);
                    for (int i = 0; i < kLanes; ++i) {
                        uv[0][i] = static_cast<float>(u0 + t.u.dx * i);
                        uv[1][i] = static_cast<float>(v0 + t.v.dx * i);
                    }
                }
                if (needColour && fixed)
                    for (int k = 0; k < 4; ++k) {
                        const Plane& p = t.c[kChannelPlane[k]];
                        const double c0 = p.at(px0, py, t.x0, t.y0);
                        f.colourOne[k] = false;
                        if (p.dx == 0) {
                            const int16_t q = to_fixed(c0);
                            f.colourOne[k] = q == kFixedOne;
                            for (int i = 0; i < kLanes; ++i)
                                colourFixed[k][i] = q;
                        } else
                            for (int i = 0; i < kLanes; ++i)
                                colourFixed[k][i] = to_fixed(c0 + p.dx * i);
                    }
                else if (needColour)
                    for (int k = 0; k < 4; ++k) {
                        const Plane& p = t.c[kChannelPlane[k]];
                        const double c0 = p.at(px0, py, t.x0, t.y0);
                        if (p.dx == 0) { // the usual sprite: one colour along the row
                            const float v = static_cast<float>(c0 / 255.0);
                            for (int i = 0; i < kLanes; ++i)
                                colour[k][i] = v;
                        } else
                            for (int i = 0; i < kLanes; ++i)
                                colour[k][i] = static_cast<float>((c0 + p.dx * i) / 255.0);
                    }
            }

            // Result: clamped, rounded to 8 bits (the AVX2 output stage does it for the float lanes).
            alignas(32) uint32_t ch[4][kLanes];
#ifdef __AVX2__
            const bool vectorOutput = is32 && !keepMask && (laneBlend || !s.blend);
            alignas(32) uint32_t packed[kLanes];
#else
            constexpr bool vectorOutput = false;
#endif
#ifdef __AVX512BW__
            if (fusedRun) {
                run_program_fixed(d, f, linear, !t.perspective);
                uint32_t* px = reinterpret_cast<uint32_t*>(row) + xb;
                if (over)
                    output_fixed_avx512<true>(d, s, f, 0, live, px, zrow ? zrow + xb : nullptr, zq16, depthWrite);
                else
                    output_fixed_avx512<false>(d, s, f, 0, live, px, zrow ? zrow + xb : nullptr, zq16, depthWrite);
                continue;
            }
#endif
            if (!fixed) {
                run_program(d, f, linear, !t.perspective);
            } else if (run_program_fixed(d, f, linear, !t.perspective); vectorOutput) {
#ifdef __AVX2__
                pack_fixed_avx2(d, f, packed);
#endif
            } else {
                const uint16_t* rows = d.program->outputRows;
                for (int k = 0; k < 4; ++k) {
                    const int same = rows[k] == rows[0] ? 0 : rows[k] == rows[1] ? 1 : rows[k] == rows[2] ? 2 : k;
                    if (same < k) { // a grey result: one row for several channels
                        std::copy(ch[same], ch[same] + kLanes, ch[k]);
                        continue;
                    }
                    const int16_t* o = f.fixed_row(rows[k]);
                    // round(v * 255 / 4096) as (v * 2040 + 2^14) >> 15: one rounding multiply of words.
                    for (int i = 0; i < kLanes; ++i) {
                        const int32_t v = o[i] < 0 ? 0 : o[i] > kFixedOne ? kFixedOne : o[i];
                        ch[k][i] = static_cast<uint16_t>((v * 2040 + 16384) >> 15);
                    }
                }
            }

#ifdef __AVX2__
            if (vectorOutput) {
                const uint32_t* chf = fixed ? packed : nullptr;
                if (!laneBlend)
                    output_avx2<Blend::None>(d, s, f, chf, alive, row, xb, n);
                else if (s.srcBlend == D3DBLEND_SRCALPHA && s.dstBlend == D3DBLEND_INVSRCALPHA)
                    output_avx2<Blend::Over>(d, s, f, chf, alive, row, xb, n);
                else
                    output_avx2<Blend::Factors>(d, s, f, chf, alive, row, xb, n);
                if (depthWrite)
                    write_depth_avx2(zrow + xb, zq, alive, n);
                continue;
            }
#endif
            if (!fixed)
                for (int k = 0; k < 4; ++k) {
                    const float* o = f.row(d.program->outputRows[k]);
                    for (int i = 0; i < kLanes; ++i)
                        ch[k][i] = static_cast<uint32_t>(static_cast<int32_t>(clamp01(o[i]) * 255.0f + 0.5f));
                }
            if (s.alphaTest) {
                alignas(32) uint32_t alphaRef[kLanes];
                for (int i = 0; i < kLanes; ++i)
                    alphaRef[i] = s.alphaRef;
                depth_test(s.alphaFunc, ch[3], alphaRef, alive);
            }
            alignas(32) uint32_t out[kLanes];
            if (laneBlend) {
                alignas(32) uint32_t dst[4][kLanes], fs[kLanes], fd[kLanes];
                alignas(32) uint32_t under[kLanes];
                const uint32_t* px = reinterpret_cast<const uint32_t*>(row) + xb;
                if (n == kLanes)
                    std::copy(px, px + kLanes, under);
                else
                    for (int i = 0; i < kLanes; ++i)
                        under[i] = i < n ? px[i] : 0;
                for (int i = 0; i < kLanes; ++i) {
                    const uint32_t c = under[i];
                    dst[0][i] = (c >> 16) & 255u;
                    dst[1][i] = (c >> 8) & 255u;
                    dst[2][i] = c & 255u;
                    dst[3][i] = s.colourFormat == D3DFMT_X8R8G8B8 ? 255u : c >> 24;
                }
                alignas(32) uint32_t res[4][kLanes];
                for (int k = 0; k < 4; ++k) {
                    factor_lanes(s.srcBlend, ch[k], ch[3], dst[k], dst[3], fs);
                    factor_lanes(s.dstBlend, ch[k], ch[3], dst[k], dst[3], fd);
                    for (int i = 0; i < kLanes; ++i) {
                        const uint32_t v = ch[k][i] * fs[i] + dst[k][i] * fd[i];
                        const uint32_t r = (v + 128 + ((v + 128) >> 8)) >> 8;
                        res[k][i] = v >= 255u * 255u ? 255u : r;
                    }
                }
                for (int i = 0; i < kLanes; ++i)
                    out[i] = res[3][i] << 24 | res[0][i] << 16 | res[1][i] << 8 | res[2][i];
            } else {
                for (int i = 0; i < kLanes; ++i)
                    out[i] = ch[3][i] << 24 | ch[0][i] << 16 | ch[1][i] << 8 | ch[2][i];
            }
            if (is32 && !keepMask && (laneBlend || !s.blend)) {
                uint32_t* px = reinterpret_cast<uint32_t*>(row) + xb;
                const uint32_t fill = s.colourFormat == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
                for (int i = 0; i < n; ++i)
                    px[i] = alive[i] ? out[i] | fill : px[i];
            } else {
                for (int i = 0; i < n; ++i) {
                    if (!alive[i])
                        continue;
                    uint8_t* p = row + static_cast<size_t>(xb + i) * bytes;
                    uint32_t c = out[i];
                    if ((s.blend && !laneBlend) || keepMask) {
                        const uint32_t dstColour = load_argb(s.colourFormat, p);
                        if (s.blend && !laneBlend)
                            c = blend_colour(s, c, dstColour);
                        c = (c & ~keepMask) | (dstColour & keepMask);
                    }
                    store_argb(s.colourFormat, p, c);
                }
            }
            if (depthWrite)
                for (int i = 0; i < n; ++i)
                    zrow[xb + i] = alive[i] ? static_cast<uint16_t>(zq[i]) : zrow[xb + i];
        }
    }
#ifdef __AVX512BW__
    if (batched > 0)
        flush();
#endif
}

void shade_span(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t y, int32_t x0, int32_t count,
                int64_t z0, int64_t dz)
{
    shade_rows(d, s, t, y, y, x0, count, nullptr, z0, dz);
}

void shade_rectangle(const ShaderDraw& d, const PixelState& s, const TriSetup& t, int32_t yFirst, int32_t yLast,
                     int32_t x0, int32_t count, const FixedPlane& fz, int64_t dz)
{
    shade_rows(d, s, t, yFirst, yLast, x0, count, &fz, 0, dz);
}

} // namespace plat::d3d9::SHADE_NAMESPACE
