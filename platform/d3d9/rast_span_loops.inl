// rast_span_loops.inl - the row and span drivers around a vector span loop, and the choice of
// their specialisation, shared by the AVX2 and the AVX-512 builds. Included inside an anonymous
// namespace of each build's file after it has defined `SpanConstantsOf` (its constant block) and
// span_loop<Depth, AlphaTest, Blend, PassTexel, Fixed>(f, c, row, zrow, x, count, z, dz, u, du,
// v, dv), so every template here is compiled with that file's instruction set.

// One call shades the rows of an axis-aligned rectangle (or one row of any triangle: rows = 1):
// row r starts at the 16.16 values (acc + r * step) >> 8 of the 24-bit-fraction accumulators.
template <bool Depth, bool AlphaTest, int Blend, bool PassTexel, int Fixed>
void rows_loop(const FastSpanState& fs, const void* constants, uint8_t* colour, size_t colourPitch, uint16_t* depth,
               size_t depthPitch, int32_t rows, int32_t x, int32_t count, const int64_t* acc, const int64_t* step,
               int32_t dz, int32_t du, int32_t dv)
{
    const SpanConstantsOf& cs = *static_cast<const SpanConstantsOf*>(constants);
    if (rows == 1) { // one row (any triangle's): not worth the copies
        span_loop<Depth, AlphaTest, Blend, PassTexel, Fixed>(
            fs, cs, reinterpret_cast<uint32_t*>(colour), depth, x, count, static_cast<uint32_t>(acc[0] >> 8), dz,
            static_cast<int32_t>(acc[1] >> 8), du, static_cast<int32_t>(acc[2] >> 8), dv);
        return;
    }
    // Local copies: the compiler can keep them in registers, since no store to the target can
    // change them (the caller's objects could, as far as it knows).
    const FastSpanState f = fs;
    const SpanConstantsOf c = cs;
    int64_t za = acc[0], ua = acc[1], va = acc[2];
    for (int32_t r = 0; r < rows; ++r) {
        if (r + 1 < rows) {
            // The next row's colour and depth are on their way from L2 while this row shades.
            const char* next = reinterpret_cast<const char*>(reinterpret_cast<uint32_t*>(colour + colourPitch) + x);
            for (int32_t b = 0; b < count * 4 + 63; b += 64)
                _mm_prefetch(next + b, _MM_HINT_T0);
            if constexpr (Depth) {
                const char* nz = reinterpret_cast<const char*>(depth + depthPitch + x);
                for (int32_t b = 0; b < count * 2 + 63; b += 64)
                    _mm_prefetch(nz + b, _MM_HINT_T0);
            }
        }
        span_loop<Depth, AlphaTest, Blend, PassTexel, Fixed>(
            f, c, reinterpret_cast<uint32_t*>(colour), depth, x, count, static_cast<uint32_t>(za >> 8), dz,
            static_cast<int32_t>(ua >> 8), du, static_cast<int32_t>(va >> 8), dv);
        colour += colourPitch;
        if constexpr (Depth)
            depth += depthPitch;
        za += step[0];
        ua += step[1];
        va += step[2];
    }
}

// One call shades a triangle's row spans (see run_fast_spans).
template <bool Depth, bool AlphaTest, int Blend, bool PassTexel, int Fixed>
void spans_loop(const FastSpanState& fs, const void* constants, uint8_t* colour, size_t colourPitch, uint16_t* depth,
                size_t depthPitch, const FastSpan* spans, int32_t n, int32_t dz, int32_t du, int32_t dv)
{
    const FastSpanState f = fs; // local copies, as in rows_loop
    const SpanConstantsOf c = *static_cast<const SpanConstantsOf*>(constants);
    for (int32_t i = 0; i < n; ++i) {
        const FastSpan& sp = spans[i];
        span_loop<Depth, AlphaTest, Blend, PassTexel, Fixed>(
            f, c, reinterpret_cast<uint32_t*>(colour + static_cast<size_t>(sp.y) * colourPitch),
            Depth ? depth + static_cast<size_t>(sp.y) * depthPitch : nullptr, sp.x, sp.count, sp.z, dz, sp.u, du, sp.v,
            dv);
    }
}

struct Loops {
    RowsLoop rows;
    SpansLoop spans;
};

template <bool Depth, bool AlphaTest, int Blend, bool PassTexel, int Fixed>
constexpr Loops loops_of()
{
    return {&rows_loop<Depth, AlphaTest, Blend, PassTexel, Fixed>, &spans_loop<Depth, AlphaTest, Blend, PassTexel, Fixed>};
}

// `fixed`: 0, kSprite, or kSprite without kFixRowCopy (a turned or scaled sprite).
template <bool Depth, bool AlphaTest, int Blend>
Loops pick_pass(bool pass, int fixed)
{
    constexpr int kTurned = kSprite & ~kFixRowCopy;
    if constexpr (Depth && (Blend == kAlphaOver || Blend == kAlphaAdd)) {
        if (fixed == kSprite)
            return pass ? loops_of<Depth, AlphaTest, Blend, true, kSprite>()
                        : loops_of<Depth, AlphaTest, Blend, false, kSprite>();
        if (fixed == kTurned)
            return pass ? loops_of<Depth, AlphaTest, Blend, true, kTurned>()
                        : loops_of<Depth, AlphaTest, Blend, false, kTurned>();
    }
    return pass ? loops_of<Depth, AlphaTest, Blend, true, 0>() : loops_of<Depth, AlphaTest, Blend, false, 0>();
}

template <bool Depth, bool AlphaTest>
Loops pick_blend(int blend, bool pass, int fixed)
{
    switch (blend) {
    case kNoBlend:
        return pick_pass<Depth, AlphaTest, kNoBlend>(pass, fixed);
    case kAlphaOver:
        return pick_pass<Depth, AlphaTest, kAlphaOver>(pass, fixed);
    case kAlphaAdd:
        return pick_pass<Depth, AlphaTest, kAlphaAdd>(pass, fixed);
    default:
        return pick_pass<Depth, AlphaTest, kAnyBlend>(pass, fixed);
    }
}

// The loops for a triangle's state and the choice prepare_fast made.
inline Loops pick_loops(const FastSpanState& f, const LoopChoice& choice)
{
    if (f.depth)
        return f.alphaTest ? pick_blend<true, true>(choice.blend, choice.pass, choice.fixed)
                           : pick_blend<true, false>(choice.blend, choice.pass, choice.fixed);
    return f.alphaTest ? pick_blend<false, true>(choice.blend, choice.pass, choice.fixed)
                       : pick_blend<false, false>(choice.blend, choice.pass, choice.fixed);
}
