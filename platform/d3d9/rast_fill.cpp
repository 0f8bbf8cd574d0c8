// The row walk and the inner loops. Runs on any raster thread; reads the state and the triangle,
// writes only the rows it owns.
#include "rast_fill.h"

#include "pixel_format.h"
#include "rast_sample.h"
#include "shade_lanes.h"

#include <algorithm>
#include <cmath>

namespace plat::d3d9 {
namespace {

int64_t floor_div(int64_t n, int64_t d) // d > 0
{
    int64_t q = n / d;
    if ((n % d) != 0 && n < 0)
        --q;
    return q;
}

// floor((n0 + k * step) / d) for k = 0, 1, 2... without a division per step.
struct FloorWalker {
    int64_t q, r, d, qs, rs;
    void init(int64_t n0, int64_t step, int64_t divisor)
    {
        d = divisor;
        q = floor_div(n0, d);
        r = n0 - q * d;
        qs = floor_div(step, d);
        rs = step - qs * d;
    }
    void next() // branch-free: the carry of a slanted edge is taken about every other row
    {
        r += rs;
        const int64_t carry = r >= d ? 1 : 0;
        q += qs + carry;
        r -= d & -carry;
    }
};

// Start values of one span, in the fixed-point forms the inner loops step.
struct Span {
    int32_t y, x, count;
    int64_t z, dz;   // depth units, 16.16
    int64_t u, du;   // texels, 16.16 (affine)
    int64_t v, dv;
    int64_t c[4], dc[4]; // 8.16 (affine)
    // Perspective: values times rhw, and rhw.
    double pw, pdw, pu, pdu, pv, pdv, pc[4], pdc[4];
    bool linear; // bilinear texture filtering
};

inline uint32_t clamp255(int64_t v)
{
    return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline uint32_t channel(uint32_t c, int k)
{
    return (c >> (8 * k)) & 255u;
}

uint32_t stage_arg(uint32_t arg, uint32_t diffuse, uint32_t texel, uint32_t factor)
{
    uint32_t v;
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE:
        v = texel;
        break;
    case D3DTA_TFACTOR:
        v = factor;
        break;
    case D3DTA_SPECULAR:
        v = 0;
        break;
    default: // diffuse, and current (which is diffuse at stage 0)
        v = diffuse;
        break;
    }
    if (arg & D3DTA_COMPLEMENT)
        v = ~v;
    if (arg & D3DTA_ALPHAREPLICATE)
        v = (v >> 24) * 0x01010101u;
    return v;
}

uint32_t stage_op(uint32_t op, uint32_t a, uint32_t b)
{
    switch (op) {
    case D3DTOP_SELECTARG1:
        return a;
    case D3DTOP_SELECTARG2:
        return b;
    case D3DTOP_MODULATE:
        return mul8(a, b);
    case D3DTOP_MODULATE2X:
        return std::min<uint32_t>(255, 2 * mul8(a, b));
    case D3DTOP_MODULATE4X:
        return std::min<uint32_t>(255, 4 * mul8(a, b));
    case D3DTOP_ADD:
        return std::min<uint32_t>(255, a + b);
    case D3DTOP_ADDSIGNED:
        return clamp255(static_cast<int64_t>(a) + b - 128);
    default:
        return a;
    }
}

// Texture stage 0: colour and alpha.
uint32_t combine(const PixelState& s, uint32_t diffuse, uint32_t texel)
{
    uint32_t out = 0;
    if (s.colourOp == D3DTOP_DISABLE) {
        out = diffuse & 0x00FFFFFFu;
    } else {
        uint32_t a = stage_arg(s.colourArg1, diffuse, texel, s.textureFactor);
        uint32_t b = stage_arg(s.colourArg2, diffuse, texel, s.textureFactor);
        for (int k = 0; k < 3; ++k)
            out |= stage_op(s.colourOp, channel(a, k), channel(b, k)) << (8 * k);
    }
    uint32_t alpha;
    if (s.alphaOp == D3DTOP_DISABLE || s.colourOp == D3DTOP_DISABLE) {
        alpha = diffuse >> 24;
    } else {
        uint32_t a = stage_arg(s.alphaArg1, diffuse, texel, s.textureFactor);
        uint32_t b = stage_arg(s.alphaArg2, diffuse, texel, s.textureFactor);
        alpha = stage_op(s.alphaOp, a >> 24, b >> 24);
    }
    return out | alpha << 24;
}

uint32_t blend_factor(uint32_t f, uint32_t src, uint32_t dst, int k)
{
    switch (f) {
    case D3DBLEND_ZERO:
        return 0;
    case D3DBLEND_ONE:
        return 255;
    case D3DBLEND_SRCCOLOR:
        return channel(src, k);
    case D3DBLEND_INVSRCCOLOR:
        return 255 - channel(src, k);
    case D3DBLEND_SRCALPHA:
        return src >> 24;
    case D3DBLEND_INVSRCALPHA:
        return 255 - (src >> 24);
    case D3DBLEND_DESTALPHA:
        return dst >> 24;
    case D3DBLEND_INVDESTALPHA:
        return 255 - (dst >> 24);
    case D3DBLEND_DESTCOLOR:
        return channel(dst, k);
    case D3DBLEND_INVDESTCOLOR:
        return 255 - channel(dst, k);
    case D3DBLEND_SRCALPHASAT:
        return k == 3 ? 255 : std::min(src >> 24, 255 - (dst >> 24));
    default:
        return 255;
    }
}

uint32_t blend(const PixelState& s, uint32_t src, uint32_t dst)
{
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        uint32_t sc = channel(src, k), dc = channel(dst, k);
        uint32_t fs = blend_factor(s.srcBlend, src, dst, k), fd = blend_factor(s.dstBlend, src, dst, k);
        uint32_t r;
        switch (s.blendOp) {
        case D3DBLENDOP_SUBTRACT: {
            int64_t d = int64_t(sc) * fs - int64_t(dc) * fd;
            r = d <= 0 ? 0 : div255_sat(static_cast<uint32_t>(d));
            break;
        }
        case D3DBLENDOP_REVSUBTRACT: {
            int64_t d = int64_t(dc) * fd - int64_t(sc) * fs;
            r = d <= 0 ? 0 : div255_sat(static_cast<uint32_t>(d));
            break;
        }
        case D3DBLENDOP_MIN:
            r = std::min(sc, dc);
            break;
        case D3DBLENDOP_MAX:
            r = std::max(sc, dc);
            break;
        default:
            r = div255_sat(sc * fs + dc * fd);
            break;
        }
        out |= r << (8 * k);
    }
    return out;
}

} // namespace

uint32_t blend_colour(const PixelState& s, uint32_t src, uint32_t dst)
{
    return blend(s, src, dst);
}

// The inner loop, one template per destination format and interpolation kind.
struct SpanKernel {
    void (*run)(const PixelState& s, const TriSetup& t, const Span& sp);
};

namespace {

template <D3DFORMAT Format, bool Perspective>
void span_generic(const PixelState& s, const TriSetup& t, const Span& sp)
{
    constexpr uint32_t bytes = Format == D3DFMT_A8R8G8B8 || Format == D3DFMT_X8R8G8B8 ? 4 : 2;
    uint8_t* row = s.colour + static_cast<size_t>(sp.y) * s.colourPitch;
    uint16_t* zrow = s.depth ? s.depth + static_cast<size_t>(sp.y) * s.depthPitch : nullptr;
    const bool depthOn = zrow && s.zTest;
    const bool depthWrite = zrow && s.zWrite && s.zTest;
    uint32_t keepMask = 0; // destination bits kept by the colour write mask
    if (!(s.writeMask & 1))
        keepMask |= 0x00FF0000u;
    if (!(s.writeMask & 2))
        keepMask |= 0x0000FF00u;
    if (!(s.writeMask & 4))
        keepMask |= 0x000000FFu;
    if (!(s.writeMask & 8))
        keepMask |= 0xFF000000u;

    for (int32_t i = 0; i < sp.count; ++i) {
        int32_t x = sp.x + i;
        uint16_t zq = depth_from_fixed(sp.z + sp.dz * i);
        if (depthOn && !compare(s.zFunc, zq, zrow[x]))
            continue;

        uint32_t diffuse = t.flatColour;
        uint32_t texel = 0xFFFFFFFFu;
        if constexpr (Perspective) {
            double w = sp.pw + sp.pdw * i;
            double inv = 1.0 / w;
            if (t.gouraud) {
                diffuse = 0;
                for (int k = 0; k < 4; ++k)
                    {
                    double c = (sp.pc[k] + sp.pdc[k] * i) * inv;
                    c = !(c > -1.0) ? -1.0 : c > 256.0 ? 256.0 : c;
                    diffuse |= clamp255(round_half_up(c)) << (8 * k);
                }
            }
            if (s.textured) {
                double tu = (sp.pu + sp.pdu * i) * inv, tv = (sp.pv + sp.pdv * i) * inv;
                if (!(std::fabs(tu) < 1e15) || !(std::fabs(tv) < 1e15))
                    tu = tv = 0;
                if (sp.linear) {
                    texel = sample_bilinear(s.texture, bilinear_origin(tu), bilinear_origin(tv));
                } else {
                uint32_t ix = wrap_coord(static_cast<int64_t>(std::floor(tu)), s.texture.width, s.texture.addressU);
                uint32_t iy = wrap_coord(static_cast<int64_t>(std::floor(tv)), s.texture.height, s.texture.addressV);
                texel = s.texture.texels[static_cast<size_t>(iy) * s.texture.pitch + ix];
                }
            }
        } else {
            if (t.gouraud) {
                diffuse = 0;
                for (int k = 0; k < 4; ++k)
                    diffuse |= clamp255((sp.c[k] + sp.dc[k] * i + 0x8000) >> 16) << (8 * k);
            }
            if (s.textured && sp.linear) {
                // 16.16 at the pixel centre to 24.8 at the bilinear origin (half a texel back).
                texel = sample_bilinear(s.texture, (sp.u + sp.du * i - 0x8000) >> 8, (sp.v + sp.dv * i - 0x8000) >> 8);
            } else if (s.textured) {
                uint32_t ix = wrap_coord((sp.u + sp.du * i) >> 16, s.texture.width, s.texture.addressU);
                uint32_t iy = wrap_coord((sp.v + sp.dv * i) >> 16, s.texture.height, s.texture.addressV);
                texel = s.texture.texels[static_cast<size_t>(iy) * s.texture.pitch + ix];
            }
        }

        uint32_t colour = combine(s, diffuse, texel);
        if (s.alphaTest && !compare(s.alphaFunc, colour >> 24, s.alphaRef))
            continue;
        uint8_t* p = row + static_cast<size_t>(x) * bytes;
        if (s.blend || keepMask) {
            uint32_t dst = load_argb(Format, p);
            if (s.blend)
                colour = blend(s, colour, dst);
            colour = (colour & ~keepMask) | (dst & keepMask);
        }
        store_argb(Format, p, colour);
        if (depthWrite)
            zrow[x] = zq;
    }
}

template <D3DFORMAT Format>
const SpanKernel* kernels_for(bool perspective)
{
    static const SpanKernel affine{&span_generic<Format, false>};
    static const SpanKernel persp{&span_generic<Format, true>};
    return perspective ? &persp : &affine;
}

} // namespace

DrawKernels choose_kernels(const PixelState& state)
{
    DrawKernels k;
    switch (state.colourFormat) {
    case D3DFMT_A8R8G8B8:
        k.affine = kernels_for<D3DFMT_A8R8G8B8>(false);
        k.perspective = kernels_for<D3DFMT_A8R8G8B8>(true);
        break;
    case D3DFMT_R5G6B5:
        k.affine = kernels_for<D3DFMT_R5G6B5>(false);
        k.perspective = kernels_for<D3DFMT_R5G6B5>(true);
        break;
    case D3DFMT_A4R4G4B4:
        k.affine = kernels_for<D3DFMT_A4R4G4B4>(false);
        k.perspective = kernels_for<D3DFMT_A4R4G4B4>(true);
        break;
    default:
        k.affine = kernels_for<D3DFMT_X8R8G8B8>(false);
        k.perspective = kernels_for<D3DFMT_X8R8G8B8>(true);
        break;
    }
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2 && !state.shader)
        k.fast = make_fast_state(state);
    return k;
}

namespace {

bool fits32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

// A plane's 16.16 value at pixel x of row y: the row's value at x = 0, stepped along the row by
// the 16.16 step. A pixel's value then depends on its position alone, not on where its span
// starts, so a quadrilateral gives each pixel exactly the value either of its two triangles
// gives it (and a span cut anywhere gives the values of the whole).
inline int64_t at_column(const FixedPlane& p, int64_t step, int64_t x, int64_t y)
{
    return p.at16(0, y) + step * x;
}

// An upright shape's columns [lo, hi] and rows [y0, y1] within rows yFirst..yLast and the clip
// rectangle: set-up's when it found them, else from the edges (every one horizontal or
// vertical), with the floor divisions the row walk makes. False when some edge is slanted; an
// empty range means no pixel.
struct UprightExtent {
    int64_t lo, hi, y0, y1;
    bool empty() const { return lo > hi || y0 > y1; }
};
bool upright_extent(const TriSetup& t, const PixelState& s, int32_t yFirst, int32_t yLast, UprightExtent& out)
{
    out = {s.clip.x0, s.clip.x1 - 1, yFirst, yLast};
    if (t.rect) { // set-up found the columns, and the rows are yMin..yMax
        out.lo = t.rectX0;
        out.hi = t.rectX1;
        return true;
    }
    for (int e = 0; e < t.edgeCount; ++e) {
        const Edge& ed = t.edge[e];
        if (ed.a() != 0 && ed.b() != 0)
            return false;
        if (ed.a() > 0) {
            out.lo = std::max(out.lo, -floor_div(ed.c - ed.bias(), ed.a() * 256));
        } else if (ed.a() < 0) {
            out.hi = std::min(out.hi, floor_div(ed.c - ed.bias(), -ed.a() * 256));
        } else if (ed.b() > 0) { // inside where b * 256 * y + c - bias >= 0
            out.y0 = std::max(out.y0, -floor_div(ed.c - ed.bias(), ed.b() * 256));
        } else if (ed.b() < 0) {
            out.y1 = std::min(out.y1, floor_div(ed.c - ed.bias(), -ed.b() * 256));
        } else if (ed.c - ed.bias() < 0) {
            out.lo = 1, out.hi = 0; // no pixel
            return true;
        }
    }
    return true;
}

// An upright sprite: every edge horizontal or vertical, so every row has the same span and the
// vector loop can take all rows in one call. Finds exactly the rows and span the row walk below
// would (the same floor divisions, with the vertical edges' zero steps), and the same row-start
// values (the fixed planes stepped by whole rows). False, having drawn nothing, when the
// triangle is not such a rectangle or some row's values would not fit the vector loop; the row
// walk then draws it.
bool fill_rectangle(const TriSetup& t, const PixelState& s, const DrawKernels& kernels, const FastTriangle& fast,
                    const FixedPlane& fz, const FixedPlane& fu, const FixedPlane& fv, int64_t dz, int64_t du,
                    int64_t dv, int32_t yFirst, int32_t yLast)
{
    UprightExtent ext;
    if (!upright_extent(t, s, yFirst, yLast, ext))
        return false;
    if (ext.empty())
        return true;
    const int64_t lo = ext.lo, hi = ext.hi, y0 = ext.y0, y1 = ext.y1;
    const int64_t last = hi - lo;
    const int64_t zMax = int64_t{65535} << 16;
    // Row starts and ends are monotonic in y: the first and last rows bound every row.
    for (int64_t yy : {y0, y1}) {
        const int64_t z0 = at_column(fz, dz, lo, yy), u0 = at_column(fu, du, lo, yy), v0 = at_column(fv, dv, lo, yy);
        const int64_t z1 = z0 + dz * last;
        if (kernels.fast.depth && !(z0 >= 0 && z0 <= zMax && z1 >= 0 && z1 <= zMax))
            return false;
        if (!fits32(u0) || !fits32(v0) || !fits32(u0 + du * last) || !fits32(v0 + dv * last))
            return false;
    }
    // The rows' values at x = 0 stepped to lo by the 16.16 steps (see at_column), in the
    // accumulators' 24 fraction bits.
    const int64_t acc[3] = {fz.c + y0 * fz.dy + 128 + lo * dz * 256, fu.c + y0 * fu.dy + 128 + lo * du * 256,
                            fv.c + y0 * fv.dy + 128 + lo * dv * 256};
    const int64_t step[3] = {fz.dy, fu.dy, fv.dy};
    uint8_t* colour = s.colour + static_cast<size_t>(y0) * s.colourPitch;
    uint16_t* depth = s.depth ? s.depth + static_cast<size_t>(y0) * s.depthPitch : nullptr;
    run_fast_rows(fast, colour, s.colourPitch, depth, s.depthPitch, static_cast<int32_t>(y1 - y0 + 1),
                  static_cast<int32_t>(lo), static_cast<int32_t>(last + 1), acc, step);
    return true;
}

// An upright rectangle through a pixel shader: its rows and span found as fill_rectangle finds
// them, handed to the shader in one call. False, having drawn nothing, when the shape is not
// upright (the row walk then shades it span by span).
bool shade_upright(const TriSetup& t, const PixelState& s, const FixedPlane& fz, int64_t dz, int32_t yFirst,
                   int32_t yLast)
{
    UprightExtent ext;
    if (!upright_extent(t, s, yFirst, yLast, ext))
        return false;
    if (!ext.empty())
        shade_rectangle(*s.shader, s, t, static_cast<int32_t>(ext.y0), static_cast<int32_t>(ext.y1),
                        static_cast<int32_t>(ext.lo), static_cast<int32_t>(ext.hi - ext.lo + 1), fz, dz);
    return true;
}

// One row's span through the scalar loop, from its first pixel's fixed-point values.
void shade_scalar_row(const TriSetup& t, const PixelState& s, const SpanKernel& k, int32_t y, int64_t lo,
                      int32_t count, int64_t z0, int64_t u0, int64_t v0, int64_t dz, int64_t du, int64_t dv,
                      bool linear)
{
    const double px = static_cast<double>(lo), py = static_cast<double>(y);
    Span sp;
    sp.y = y;
    sp.x = static_cast<int32_t>(lo);
    sp.count = count;
    sp.z = z0;
    sp.dz = dz;
    sp.linear = linear;
    if (t.perspective) {
        sp.pw = t.w.at(px, py, t.x0, t.y0);
        sp.pdw = t.w.dx;
        sp.pu = t.u.at(px, py, t.x0, t.y0);
        sp.pdu = t.u.dx;
        sp.pv = t.v.at(px, py, t.x0, t.y0);
        sp.pdv = t.v.dx;
        for (int c = 0; c < 4; ++c) {
            sp.pc[c] = t.c[c].at(px, py, t.x0, t.y0);
            sp.pdc[c] = t.c[c].dx;
        }
    } else {
        sp.u = u0;
        sp.du = du;
        sp.v = v0;
        sp.dv = dv;
        if (t.gouraud)
            for (int c = 0; c < 4; ++c) {
                sp.c[c] = fixed16(t.c[c].at(px, py, t.x0, t.y0));
                sp.dc[c] = fixed16(t.c[c].dx);
            }
    }
    k.run(s, t, sp);
}

// What the rows of one walk share (see walk_vector_rows).
struct RowWalk {
    const TriSetup& t;
    const PixelState& s;
    const SpanKernel& k;
    const FastTriangle& fast;
    bool depthChecked;
    const FixedPlane &fz, &fu, &fv;
    int64_t dz, du, dv;
};

// Rows y0..y1 of a walk whose left and right walkers stand at row y0. Pair: one or two walkers
// each side (a lone one taken twice: the same bound again changes nothing), held in locals the
// compiler keeps in registers; otherwise up to four each side, in arrays.
template <bool Pair>
void walk_rows(const RowWalk& w, const FloorWalker* leftIn, int leftCount, const FloorWalker* rightIn, int rightCount,
               int64_t y0, int64_t y1)
{
    FloorWalker l0 = leftIn[0], l1 = leftIn[leftCount - 1], r0 = rightIn[0], r1 = rightIn[rightCount - 1];
    FloorWalker left[4], right[4];
    if constexpr (!Pair) {
        for (int i = 0; i < leftCount; ++i)
            left[i] = leftIn[i];
        for (int i = 0; i < rightCount; ++i)
            right[i] = rightIn[i];
    }
    const PixelState& s = w.s;
    const int64_t dz = w.dz, du = w.du, dv = w.dv;
    const int64_t clipX0 = s.clip.x0, clipX1 = s.clip.x1 - 1;
    const int64_t zMax = int64_t{65535} << 16;
    // The rows' values at x = 0 (24 fraction bits, rounding offset included), stepped to each
    // span's start by the 16.16 steps (see at_column).
    int64_t zRow = w.fz.c + y0 * w.fz.dy + 128, uRow = w.fu.c + y0 * w.fu.dy + 128, vRow = w.fv.c + y0 * w.fv.dy + 128;
    const int64_t zStep = w.fz.dy, uStep = w.fu.dy, vStep = w.fv.dy;
    constexpr int32_t kMaxSpans = 64; // a band's rows; more are shaded in several calls
    FastSpan spans[kMaxSpans];
    int32_t spanCount = 0;
    for (int64_t y = y0; y <= y1; ++y) {
        int64_t lo = clipX0, hi = clipX1;
        if constexpr (Pair) {
            lo = std::max({lo, -l0.q, -l1.q});
            hi = std::min({hi, r0.q, r1.q});
            l0.next();
            l1.next();
            r0.next();
            r1.next();
        } else {
            for (int i = 0; i < leftCount; ++i) {
                lo = std::max(lo, -left[i].q);
                left[i].next();
            }
            for (int i = 0; i < rightCount; ++i) {
                hi = std::min(hi, right[i].q);
                right[i].next();
            }
        }
        if (lo <= hi) {
            const int32_t count = static_cast<int32_t>(hi - lo + 1);
            const int64_t last = count - 1;
            const int64_t z0 = (zRow >> 8) + dz * lo, u0 = (uRow >> 8) + du * lo, v0 = (vRow >> 8) + dv * lo;
            const int64_t z1 = z0 + dz * last;
            const bool zOk = !w.depthChecked || (z0 >= 0 && z0 <= zMax && z1 >= 0 && z1 <= zMax);
            if (zOk && fits32(u0) && fits32(v0) && fits32(u0 + du * last) && fits32(v0 + dv * last)) {
                if (spanCount == kMaxSpans) {
                    run_fast_spans(w.fast, s.colour, s.colourPitch, s.depth, s.depthPitch, spans, spanCount);
                    spanCount = 0;
                }
                spans[spanCount++] = {static_cast<int32_t>(y), static_cast<int32_t>(lo), count,
                                      static_cast<uint32_t>(z0), static_cast<int32_t>(u0), static_cast<int32_t>(v0)};
            } else {
                shade_scalar_row(w.t, s, w.k, static_cast<int32_t>(y), lo, count, z0, u0, v0, dz, du, dv, false);
            }
        }
        zRow += zStep;
        uRow += uStep;
        vRow += vStep;
    }
    if (spanCount > 0)
        run_fast_spans(w.fast, s.colour, s.colourPitch, s.depth, s.depthPitch, spans, spanCount);
}

// The rows of a turned triangle or quadrilateral for the vector loop: the same spans and
// row-start values as the general walk in fill_triangle, found with less per row. The edges are
// sorted once into left ones (x bounded below), right ones (bounded above) and horizontal ones,
// which only narrow the rows; each row then takes a maximum and a minimum over a few walkers and
// steps the fixed planes by a row instead of evaluating them anew. Rows whose values do not fit
// the vector loop go to the scalar one, as in the general walk.
void walk_vector_rows(const RowWalk& w, int32_t yFirst, int32_t yLast)
{
    const TriSetup& t = w.t;
    FloorWalker left[4], right[4];
    int leftCount = 0, rightCount = 0;
    int64_t y0 = yFirst, y1 = yLast;
    const int64_t firstY = static_cast<int64_t>(yFirst) * 256;
    for (int e = 0; e < t.edgeCount; ++e) {
        const Edge& ed = t.edge[e];
        if (ed.a() != 0) {
            FloorWalker& fw = ed.a() > 0 ? left[leftCount++] : right[rightCount++];
            fw.init(ed.b() * firstY + ed.c - ed.bias(), ed.b() * 256, (ed.a() > 0 ? ed.a() : -ed.a()) * 256);
        } else if (ed.b() > 0) { // inside where b * 256 * y + c - bias >= 0
            y0 = std::max(y0, -floor_div(ed.c - ed.bias(), ed.b() * 256));
        } else if (ed.b() < 0) {
            y1 = std::min(y1, floor_div(ed.c - ed.bias(), -ed.b() * 256));
        } else if (ed.c - ed.bias() < 0) {
            return; // no pixel
        }
    }
    if (y0 > y1)
        return;
    // Rows above y0 are skipped with their walkers stepped along.
    for (int64_t y = yFirst; y < y0; ++y) {
        for (int i = 0; i < leftCount; ++i)
            left[i].next();
        for (int i = 0; i < rightCount; ++i)
            right[i].next();
    }
    if (leftCount == 0 || rightCount == 0)
        return; // not a closed shape (cannot happen for a triangle or a convex quadrilateral)
    if (leftCount <= 2 && rightCount <= 2)
        walk_rows<true>(w, left, leftCount, right, rightCount, y0, y1);
    else
        walk_rows<false>(w, left, leftCount, right, rightCount, y0, y1);
}

} // namespace

void fill_triangle(const TriSetup& t, const PixelState& s, const DrawKernels& kernels, int32_t rowBegin, int32_t rowEnd,
                   PreparedFast& prepared)
{
    const SpanKernel* k = t.perspective ? kernels.perspective : kernels.affine;
    int32_t y = std::max(t.yMin, rowBegin);
    const int32_t yEnd = std::min(t.yMax, rowEnd);
    FloorWalker walk[4];
    bool walking = false;
    const int edges = t.edgeCount;
    const int32_t clipX0 = s.clip.x0, clipX1 = s.clip.x1 - 1;
    // Steps along a row, fixed once per triangle (by set-up for a quadrilateral); the vector
    // loop is prepared for them.
    const bool known = t.quadFixed;
    const int64_t dz = known ? t.dz16 : fixed16(t.z.dx), du = known ? t.du16 : fixed16(t.u.dx),
                  dv = known ? t.dv16 : fixed16(t.v.dx);
    // Bilinear filtering where the sampler asks for it at this triangle's scale (the shader
    // lanes decide per sampler).
    bool linear = false;
    if (s.textured && !s.shader &&
        (s.texture.minFilter == D3DTEXF_LINEAR || s.texture.magFilter == D3DTEXF_LINEAR)) {
        const double w = t.perspective && t.w.base != 0 ? t.w.base : 1.0;
        const bool minify = minified(t.u.dx / w, t.v.dx / w, t.u.dy / w, t.v.dy / w);
        linear = (minify ? s.texture.minFilter : s.texture.magFilter) == D3DTEXF_LINEAR;
    }
    const bool fastOk = kernels.fast.usable && !linear && !t.perspective && !t.gouraud && fits32(dz) && fits32(du) &&
                        fits32(dv);
    FixedPlane fz, fu, fv;
    bool fixedPlanes;
    if (known) {
        fz = t.fz;
        fu = t.fu;
        fv = t.fv;
        fixedPlanes = true;
    } else {
        fixedPlanes = !t.perspective && make_fixed(t.z, t.x0, t.y0, fz) && make_fixed(t.u, t.x0, t.y0, fu) &&
                      make_fixed(t.v, t.x0, t.y0, fv);
    }
    if (fastOk && y <= yEnd &&
        !(prepared.valid && prepared.diffuse == t.flatColour && prepared.dz == dz && prepared.du == du &&
          prepared.dv == dv)) {
        prepare_fast(kernels.fast, t.flatColour, static_cast<int32_t>(dz), static_cast<int32_t>(du),
                     static_cast<int32_t>(dv), &prepared.fast);
        prepared.valid = true;
        prepared.diffuse = t.flatColour;
        prepared.dz = static_cast<int32_t>(dz);
        prepared.du = static_cast<int32_t>(du);
        prepared.dv = static_cast<int32_t>(dv);
    }
    const FastTriangle& fast = prepared.fast;
    if (s.shader && fixedPlanes && y <= yEnd && shade_upright(t, s, fz, dz, y, yEnd))
        return;
    if (fastOk && fixedPlanes && y <= yEnd) {
        if (!fill_rectangle(t, s, kernels, fast, fz, fu, fv, dz, du, dv, y, yEnd))
            walk_vector_rows({t, s, *k, fast, kernels.fast.depth, fz, fu, fv, dz, du, dv}, y, yEnd);
        return;
    }

    constexpr int32_t kMaxSpans = 64; // a band's rows; more are shaded in several calls
    FastSpan spans[kMaxSpans];
    int32_t spanCount = 0;
    for (; y <= yEnd; ++y) {
        int64_t Y = static_cast<int64_t>(y) * 256;
        if (!walking) {
            for (int e = 0; e < edges; ++e) {
                const Edge& ed = t.edge[e];
                if (ed.a() != 0)
                    walk[e].init(ed.b() * Y + ed.c - ed.bias(), ed.b() * 256, (ed.a() > 0 ? ed.a() : -ed.a()) * 256);
            }
            walking = true;
        }
        int64_t lo = clipX0, hi = clipX1;
        bool empty = false;
        for (int e = 0; e < edges; ++e) {
            const Edge& ed = t.edge[e];
            if (ed.a() > 0)
                lo = std::max(lo, -walk[e].q);
            else if (ed.a() < 0)
                hi = std::min(hi, walk[e].q);
            else if (ed.b() * Y + ed.c - ed.bias() < 0)
                empty = true;
        }
        if (!empty && lo <= hi) {
            const double px = static_cast<double>(lo), py = static_cast<double>(y);
            const int32_t count = static_cast<int32_t>(hi - lo + 1);
            const int64_t z0 = fixedPlanes ? at_column(fz, dz, lo, y) : fixed16(t.z.at(px, py, t.x0, t.y0));
            const int64_t u0 = fixedPlanes ? at_column(fu, du, lo, y) : t.perspective ? 0 : fixed16(t.u.at(px, py, t.x0, t.y0));
            const int64_t v0 = fixedPlanes ? at_column(fv, dv, lo, y) : t.perspective ? 0 : fixed16(t.v.at(px, py, t.x0, t.y0));
            bool done = false;
            if (s.shader) {
                shade_span(*s.shader, s, t, y, static_cast<int32_t>(lo), count, z0, dz);
                done = true;
            } else if (fastOk) {
                const int64_t last = count - 1;
                const int64_t z1 = z0 + dz * last;
                const int64_t zMax = int64_t{65535} << 16;
                bool zOk = !kernels.fast.depth || (z0 >= 0 && z0 <= zMax && z1 >= 0 && z1 <= zMax);
                if (zOk && fits32(u0) && fits32(v0) && fits32(u0 + du * last) && fits32(v0 + dv * last)) {
                    // Gathered, and shaded in one call below: each row's pixels are the
                    // triangle's only writes to them, so no other row's order matters.
                    if (spanCount == kMaxSpans) {
                        run_fast_spans(fast, s.colour, s.colourPitch, s.depth, s.depthPitch, spans, spanCount);
                        spanCount = 0;
                    }
                    spans[spanCount++] = {y, static_cast<int32_t>(lo), count, static_cast<uint32_t>(z0),
                                          static_cast<int32_t>(u0), static_cast<int32_t>(v0)};
                    done = true;
                }
            }
            if (!done)
                shade_scalar_row(t, s, *k, y, lo, count, z0, u0, v0, dz, du, dv, linear);
        }
        for (int e = 0; e < edges; ++e)
            if (t.edge[e].a() != 0)
                walk[e].next();
    }
    if (spanCount > 0)
        run_fast_spans(fast, s.colour, s.colourPitch, s.depth, s.depthPitch, spans, spanCount);
}

} // namespace plat::d3d9
