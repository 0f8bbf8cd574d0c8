// The AVX-512 build of the vector inner loop: sixteen pixels a step in 512-bit registers, the
// blend arithmetic in 32 16-bit lanes, and a span's last pixels shaded by a masked step (masked
// loads and stores touch nothing past the span, so no overlapping group or staging copy). It
// computes exactly what rast_span_fast.cpp computes: the same fixed-point values, lane for lane.
// Compiled for AVX-512F/BW/VL (see CMakeLists.txt) and entered only through prepare_fast when
// make_fast_state found the processor has them. Everything here has internal linkage but
// prepare_fast_wide, so no function built for AVX-512 can stand in for a plain one at link time.
// Runs on any raster thread.
#include "rast_span_prepared.h"

// GCC 12's AVX-512 headers make their undefined vectors from self-initialised variables, which
// its uninitialised-use warnings report wherever such an intrinsic is inlined: silenced for the
// header's own lines only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <new>

namespace plat::d3d9 {
namespace {

struct WideConstants {
    __m512i dzLane, duLane, dvLane; // lane k: k times the step
    __m512i diffuse16;              // the diffuse colour in 16-bit lanes, as unpacking gives texels
    __m512i wMask, hMask, pitch, alphaBits;
    __m512i alphaAbove; // a pixel passes the alpha test when above this (its alpha then >= alphaMin)
    __m512i alphaLanes; // vpshufb control: each pixel's alpha byte to its four 16-bit lanes
    bool rowCopy;
};

// round(x / 255) for 16-bit lanes x <= 65025: ((x + 128) * 257) >> 16, exact in that range.
inline __m512i div255(__m512i x)
{
    return _mm512_mulhi_epu16(_mm512_add_epi16(x, _mm512_set1_epi16(128)), _mm512_set1_epi16(257));
}

inline __m512i op16(uint32_t op, __m512i a, __m512i b)
{
    switch (op) {
    case D3DTOP_MODULATE:
        return div255(_mm512_mullo_epi16(a, b));
    case D3DTOP_ADD:
        return _mm512_min_epu16(_mm512_add_epi16(a, b), _mm512_set1_epi16(255));
    case D3DTOP_SELECTARG2:
        return b;
    default:
        return a;
    }
}

// Each pixel's alpha (16-bit lanes 3 and 7 of every 128 bits) copied to its four lanes.
inline __m512i alpha16(__m512i c)
{
    return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(c, 0xFF), 0xFF);
}

// The same from 16-bit lanes whose high bytes are zero, in one byte shuffle (`lanes`: the
// control alphaLanes).
inline __m512i alpha16_of_bytes(__m512i c, __m512i lanes)
{
    return _mm512_shuffle_epi8(c, lanes);
}

inline __m512i factor16(uint32_t f, __m512i s, __m512i d, __m512i sa, __m512i da)
{
    const __m512i full = _mm512_set1_epi16(255);
    switch (f) {
    case D3DBLEND_ZERO:
        return _mm512_setzero_si512();
    case D3DBLEND_ONE:
        return full;
    case D3DBLEND_SRCCOLOR:
        return s;
    case D3DBLEND_INVSRCCOLOR:
        return _mm512_sub_epi16(full, s);
    case D3DBLEND_SRCALPHA:
        return sa;
    case D3DBLEND_INVSRCALPHA:
        return _mm512_sub_epi16(full, sa);
    case D3DBLEND_DESTALPHA:
        return da;
    case D3DBLEND_INVDESTALPHA:
        return _mm512_sub_epi16(full, da);
    case D3DBLEND_DESTCOLOR:
        return d;
    default: // D3DBLEND_INVDESTCOLOR
        return _mm512_sub_epi16(full, d);
    }
}

// The alpha lane of every pixel among 32 16-bit lanes.
constexpr __mmask32 kAlphaLanes = 0x88888888u;

// Stage 0 over 16-bit lanes: colour channels by the colour op, alpha by the alpha op.
inline __m512i combine16(const FastSpanState& f, __m512i t, __m512i d)
{
    __m512i rgb = op16(f.colourOp, f.colourArg1Tex ? t : d, f.colourArg2Tex ? t : d);
    __m512i a = op16(f.alphaOp, f.alphaArg1Tex ? t : d, f.alphaArg2Tex ? t : d);
    return _mm512_mask_blend_epi16(kAlphaLanes, rgb, a);
}

inline __m512i blend16(const FastSpanState& f, __m512i s, __m512i d)
{
    __m512i sa = alpha16(s), da = alpha16(d);
    __m512i fs = factor16(f.srcBlend, s, d, sa, da), fd = factor16(f.dstBlend, s, d, sa, da);
    // Each product is at most 65025; a saturated sum at or above 65025 means 255 either way.
    __m512i sum = _mm512_adds_epu16(_mm512_mullo_epi16(s, fs), _mm512_mullo_epi16(d, fd));
    return div255(_mm512_min_epu16(sum, _mm512_set1_epi16(static_cast<short>(65025))));
}

// One step of sixteen pixels at dst and zbuf; `cover` holds the lanes that belong to the span
// (all but a span's last step cover sixteen). Lanes outside the mask are neither read nor
// written, in the target, the depth buffer or the texture's run. The tests only narrow the
// mask, in the AVX2 loop's order (texel and alpha test before depth).
template <bool Depth, bool AlphaTest, int Blend, bool PassTexel, int Fixed>
__attribute__((always_inline)) inline void shade16(const FastSpanState& f, const WideConstants& c, uint32_t* dst,
                                                   uint16_t* zbuf, __mmask16 cover, uint32_t z, int32_t u0, int32_t v0,
                                                   const uint32_t* texRow)
{
    const __m512i zero = _mm512_setzero_si512();
    constexpr bool lessEqualWrite = (Fixed & kFixLessEqualWrite) != 0;
    const bool forceAlpha = (Fixed & kFixForceAlpha) != 0 || f.forceAlpha;
    const bool rowCopy = (Fixed & kFixRowCopy) != 0 || c.rowCopy;
    __mmask16 mask = cover;
    __m512i t;
    const uint32_t ix0 = static_cast<uint32_t>(u0 >> 16) & f.wMask;
    if (texRow) { // the caller found the span's texels side by side
        t = _mm512_maskz_loadu_epi32(cover, texRow);
    } else if (rowCopy && ix0 + 15 <= f.wMask) {
        const uint32_t iy0 = static_cast<uint32_t>(v0 >> 16) & f.hMask;
        t = _mm512_maskz_loadu_epi32(cover, f.texels + static_cast<size_t>(iy0) * f.pitch + ix0);
    } else {
        __m512i uv = _mm512_add_epi32(_mm512_set1_epi32(u0), c.duLane);
        __m512i vv = _mm512_add_epi32(_mm512_set1_epi32(v0), c.dvLane);
        __m512i ix = _mm512_and_si512(_mm512_srai_epi32(uv, 16), c.wMask);
        __m512i iy = _mm512_and_si512(_mm512_srai_epi32(vv, 16), c.hMask);
        // Every lane's index is inside the texture (wrapped), covered or not. Sixteen plain
        // loads: measured faster than the gather instruction for turned sprites here.
        alignas(64) uint32_t offs[16];
        _mm512_store_si512(offs, _mm512_add_epi32(_mm512_mullo_epi32(iy, c.pitch), ix));
        auto texel = [&](int k) { return static_cast<int>(f.texels[offs[k]]); };
        t = _mm512_setr_epi32(texel(0), texel(1), texel(2), texel(3), texel(4), texel(5), texel(6), texel(7),
                              texel(8), texel(9), texel(10), texel(11), texel(12), texel(13), texel(14), texel(15));
    }
    __m512i src, sLo, sHi;
    if constexpr (PassTexel) {
        src = t;
    } else {
        sLo = combine16(f, _mm512_unpacklo_epi8(t, zero), c.diffuse16);
        sHi = combine16(f, _mm512_unpackhi_epi8(t, zero), c.diffuse16);
        src = _mm512_packus_epi16(sLo, sHi);
    }
    if constexpr (AlphaTest) {
        // alpha >= alphaMin exactly when the pixel, as a number, is above alphaAbove.
        mask = _mm512_mask_cmpgt_epu32_mask(mask, src, c.alphaAbove);
        if (mask == 0)
            return;
    }
    // Depth in 16-bit lanes, as stored: z is the caller's value plus the half for rounding.
    __m256i zq = _mm256_setzero_si256();
    if constexpr (Depth) {
        zq = _mm512_cvtepi32_epi16(_mm512_srli_epi32(_mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(z)), c.dzLane), 16));
        if (lessEqualWrite || f.depthFunc != D3DCMP_ALWAYS) {
            const __m256i zOld = _mm256_maskz_loadu_epi16(mask, zbuf);
            if (!lessEqualWrite && f.depthFunc == D3DCMP_LESS)
                mask = _mm256_mask_cmplt_epu16_mask(mask, zq, zOld);
            else
                mask = _mm256_mask_cmple_epu16_mask(mask, zq, zOld);
            if (mask == 0)
                return;
        }
    }
    __m512i out = src;
    if constexpr (Blend != kNoBlend) {
        const __m512i old = _mm512_maskz_loadu_epi32(mask, dst);
        if constexpr (PassTexel) {
            sLo = _mm512_unpacklo_epi8(src, zero);
            sHi = _mm512_unpackhi_epi8(src, zero);
        }
        __m512i d = forceAlpha ? _mm512_or_si512(old, c.alphaBits) : old;
        // Opaque source pixels: s * 255 + d * 0 is s, s * 255 + d * 255 saturates to s + d,
        // both exactly what the full formula rounds to.
        if ((Blend == kAlphaOver || Blend == kAlphaAdd) && _mm512_mask_cmplt_epu32_mask(mask, src, c.alphaBits) == 0) {
            out = Blend == kAlphaOver ? src : _mm512_adds_epu8(src, d);
        } else {
            __m512i dLo = _mm512_unpacklo_epi8(d, zero), dHi = _mm512_unpackhi_epi8(d, zero);
            __m512i rLo, rHi;
            if constexpr (Blend == kAlphaOver) { // s * a + d * (255 - a) <= 65025: no saturation
                const __m512i full = _mm512_set1_epi16(255);
                __m512i aLo = alpha16_of_bytes(sLo, c.alphaLanes), aHi = alpha16_of_bytes(sHi, c.alphaLanes);
                rLo = div255(_mm512_add_epi16(_mm512_mullo_epi16(sLo, aLo),
                                              _mm512_mullo_epi16(dLo, _mm512_sub_epi16(full, aLo))));
                rHi = div255(_mm512_add_epi16(_mm512_mullo_epi16(sHi, aHi),
                                              _mm512_mullo_epi16(dHi, _mm512_sub_epi16(full, aHi))));
            } else if constexpr (Blend == kAlphaAdd) { // s * a + d * 255, saturating
                const __m512i top = _mm512_set1_epi16(static_cast<short>(65025));
                const __m512i full = _mm512_set1_epi16(255);
                rLo = div255(_mm512_min_epu16(_mm512_adds_epu16(_mm512_mullo_epi16(sLo, alpha16_of_bytes(sLo, c.alphaLanes)),
                                                                 _mm512_mullo_epi16(dLo, full)),
                                              top));
                rHi = div255(_mm512_min_epu16(_mm512_adds_epu16(_mm512_mullo_epi16(sHi, alpha16_of_bytes(sHi, c.alphaLanes)),
                                                                 _mm512_mullo_epi16(dHi, full)),
                                              top));
            } else {
                rLo = blend16(f, sLo, dLo);
                rHi = blend16(f, sHi, dHi);
            }
            out = _mm512_packus_epi16(rLo, rHi);
        }
    }
    if (forceAlpha)
        out = _mm512_or_si512(out, c.alphaBits);
    _mm512_mask_storeu_epi32(dst, mask, out);
    if constexpr (Depth) {
        if (lessEqualWrite || f.depthWrite)
            _mm256_mask_storeu_epi16(zbuf, mask, zq);
    }
}

template <bool Depth, bool AlphaTest, int Blend, bool PassTexel, int Fixed>
__attribute__((always_inline)) inline void span_loop(const FastSpanState& f, const WideConstants& c, uint32_t* row,
                                                     uint16_t* zrow, int32_t x, int32_t count, uint32_t z, int32_t dz,
                                                     int32_t u, int32_t du, int32_t v, int32_t dv)
{
    // All arithmetic on z, u, v is modulo 2^32: the caller checked that the real values fit.
    auto at = [](uint32_t base, int32_t step, int32_t i) {
        return static_cast<int32_t>(base + static_cast<uint32_t>(i) * static_cast<uint32_t>(step));
    };
    // Upright and unscaled, with no wrap inside the span: the span's texels are one run of a
    // texture row, found once here instead of per step.
    const uint32_t* texRow = nullptr;
    if constexpr ((Fixed & kFixRowCopy) != 0) {
        const uint32_t ix0 = static_cast<uint32_t>(u >> 16) & f.wMask;
        if (ix0 + static_cast<uint32_t>(count) - 1 <= f.wMask)
            texRow = f.texels + static_cast<size_t>(static_cast<uint32_t>(v >> 16) & f.hMask) * f.pitch + ix0;
    }
    for (int32_t i = 0; i < count; i += 16) {
        const int32_t rest = count - i;
        const __mmask16 cover = rest >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << rest) - 1);
        shade16<Depth, AlphaTest, Blend, PassTexel, Fixed>(f, c, row + x + i, Depth ? zrow + x + i : nullptr, cover,
                                                           static_cast<uint32_t>(at(z + 0x8000u, dz, i)),
                                                           at(static_cast<uint32_t>(u), du, i),
                                                           at(static_cast<uint32_t>(v), dv, i),
                                                           texRow ? texRow + i : nullptr);
    }
}

using SpanConstantsOf = WideConstants;
#include "rast_span_loops.inl"

struct Prepared {
    PreparedHead head;
    alignas(64) WideConstants c;
};
static_assert(offsetof(Prepared, c) == kPreparedConstants, "constants where run_fast* look for them");
static_assert(sizeof(Prepared) <= sizeof(FastTriangle::storage), "FastTriangle storage too small");

} // namespace

void prepare_fast_wide(const FastSpanState& f, uint32_t diffuse, int32_t dz, int32_t du, int32_t dv,
                       const LoopChoice& choice, FastTriangle* out)
{
    auto* p = new (out->storage) Prepared;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    WideConstants& c = p->c;
    c.dzLane = _mm512_mullo_epi32(lane, _mm512_set1_epi32(dz));
    c.duLane = _mm512_mullo_epi32(lane, _mm512_set1_epi32(du));
    c.dvLane = _mm512_mullo_epi32(lane, _mm512_set1_epi32(dv));
    // Every pixel has the same diffuse colour, so the low and high unpacks are equal.
    c.diffuse16 = _mm512_unpacklo_epi8(_mm512_set1_epi32(static_cast<int>(diffuse)), _mm512_setzero_si512());
    c.wMask = _mm512_set1_epi32(static_cast<int>(f.wMask));
    c.hMask = _mm512_set1_epi32(static_cast<int>(f.hMask));
    c.pitch = _mm512_set1_epi32(static_cast<int>(f.pitch));
    c.alphaBits = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
    // alphaMin is 1 to 256 where the test is on: above (alphaMin - 1) << 24 | 0xFFFFFF (all ones
    // for 256, which nothing is above).
    c.alphaAbove = _mm512_set1_epi32(static_cast<int>(f.alphaMin == 0 ? 0u : (f.alphaMin - 1) << 24 | 0xFFFFFFu));
    // Each pixel's alpha byte (byte 6 of its 8; bytes 6 and 14 of every 16) to the low byte of
    // its four lanes, zero to the high bytes (a control byte with its top bit set gives zero).
    c.alphaLanes = _mm512_broadcast_i32x4(_mm_set_epi64x(static_cast<long long>(0x800E800E800E800Eull),
                                                         static_cast<long long>(0x8006800680068006ull)));
    c.rowCopy = choice.rowCopy;

    const Loops loops = pick_loops(f, choice);
    p->head = {loops.rows, loops.spans, &f, dz, du, dv};
}

} // namespace plat::d3d9
