// setup_triangle.h - triangle setup: screen vertices to fixed-point edges and attribute planes.
//
// Positions snap to 1/256 pixel (8 bits of sub-pixel precision, nearest, halves up). Pixel centres
// sit at integer coordinates. Coverage follows the top-left rule: a centre exactly on an edge
// belongs to the triangle only if that edge is a left edge (the inside lies to its right) or a
// top edge (horizontal, the inside below it), so triangles sharing an edge cover each pixel once.
// Triangles with a non-finite coordinate are dropped here; triangles reaching past the guard band
// are clipped to it in floating point first, so the fixed-point edge terms cannot overflow.
#pragma once

#include "pixel_format.h"
#include "rast_state.h"

#include <cmath>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::d3d9 {

// The pre-transformed vertex as the rasterizer takes it (fetched from any FVF layout).
struct ScreenVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// Pixel (X, Y) in 1/256 units is inside when a*X + b*Y + c >= bias for all three edges
// (bias 0 on top-left edges, 1 elsewhere). a and b are coordinate differences inside the guard
// band, so they are kept in 32 bits: a smaller set-up is less memory to write and read back.
struct Edge {
    int64_t c;
    int32_t a32, b32;
    int64_t a() const { return a32; }
    int64_t b() const { return b32; }
    int64_t bias() const { return (a32 > 0 || (a32 == 0 && b32 > 0)) ? 0 : 1; }
    void set(int64_t a, int64_t b, int64_t cc)
    {
        a32 = static_cast<int32_t>(a);
        b32 = static_cast<int32_t>(b);
        c = cc;
    }
};

// value(x, y) = base + dx * (x - x0) + dy * (y - y0), x and y in pixels.
// Not cleared when made: a set-up writes every plane it uses, and leaves alone (in memory no one
// reads) the ones its flags say are unused.
struct Plane {
    double base, dx, dy;
    double at(double x, double y, double x0, double y0) const { return base + dx * (x - x0) + dy * (y - y0); }
};

// v in 16.16. Values are clamped to +/-2^24 first (NaN to the lower bound): far beyond any
// depth, colour or sensible texel coordinate, and small enough that a step times a span length
// stays far inside int64.
inline int64_t fixed16(double v)
{
    constexpr double kLimit = 16777216.0;
    if (!(v > -kLimit))
        v = -kLimit;
    if (v > kLimit)
        v = kLimit;
    return round_half_up(v * 65536.0);
}

// A plane in fixed point with 24 fraction bits: value(px, py) * 2^24 = c + px * dx + py * dy.
// Row starts are then integer arithmetic, the same for every row whichever thread shades it.
struct FixedPlane {
    int64_t c = 0, dx = 0, dy = 0;
    // The value in 16.16 at a pixel centre.
    int64_t at16(int64_t px, int64_t py) const { return (c + px * dx + py * dy + 128) >> 8; }
    bool operator==(const FixedPlane&) const = default;
};

// False when the plane is too steep or too far out for the fixed form (the caller then
// evaluates in double): gradients below 2^20 per pixel and values below 2^26 keep every term
// under 2^60 for pixel coordinates below 2^14.
inline bool make_fixed(const Plane& p, double x0, double y0, FixedPlane& out)
{
    const double scale = 16777216.0;
    double c = p.base - p.dx * x0 - p.dy * y0;
    if (!(std::fabs(p.dx) < 1048576.0) || !(std::fabs(p.dy) < 1048576.0) || !(std::fabs(c) < 67108864.0))
        return false;
    out.c = round_half_up(c * scale);
    out.dx = round_half_up(p.dx * scale);
    out.dy = round_half_up(p.dy * scale);
    return true;
}

// A set-up triangle, or a convex quadrilateral merged from two triangles that share an edge and
// one affine interpolation (see setup_quad): its pixels and values are those of the two
// triangles, drawn as one span per row.
struct TriSetup {
    TriSetup() {} // set up field by field: nothing to clear first
    Edge edge[4];
    int32_t edgeCount;  // 3 or 4
    int32_t yMin, yMax; // pixel rows touched, inclusive, within the clip rectangle
    double x0, y0;      // reference point of the planes
    bool perspective;   // rhw differs between vertices: u, v, colour are divided by w per pixel
    bool gouraud;       // colours differ between vertices
    bool quadFixed;     // a quadrilateral's fixed-point planes and steps are below (setup_quad)
    bool rect;          // ...and it is an axis-aligned rectangle, its columns below too
    uint32_t flatColour;
    Plane z;            // z * 65535 (depth units)
    Plane u, v;         // texel units; times rhw when perspective
    // Last, read only where the flags ask for them: a flat affine triangle's rows never touch
    // their cache lines (see kTriSetupHotBytes).
    Plane w;    // rhw (perspective only)
    Plane c[4]; // colour channels b, g, r, a in 0..255, times rhw when perspective (gouraud only)
    // Where quadFixed: z, u, v in the fixed-point forms the row walk steps (make_fixed at x0, y0)
    // and their 16.16 steps along x (fixed16 of dx): set-up derives them anyway to compare a
    // quadrilateral's two triangles, so the row walk takes them from here.
    FixedPlane fz, fu, fv;
    int64_t dz16, du16, dv16;
    // Where rect: the columns inside every edge and the clip rectangle (yMin and yMax are then
    // exactly its rows), so the row walk evaluates no edge.
    int32_t rectX0, rectX1;
};
// The part of a set-up every triangle's row walk reads, and the part a quadrilateral's adds.
constexpr size_t kTriSetupHotBytes = offsetof(TriSetup, w);
constexpr size_t kTriSetupQuadBegin = offsetof(TriSetup, fz);

// u and v planes are in texels of stage 0's texture for the fixed-function stage (0 without a
// texture), and in the vertices' own units for a pixel shader (it scales by each sampler's size).
inline double texcoord_scale(const PixelState& s, bool u)
{
    if (s.shader)
        return 1.0;
    return s.textured ? (u ? s.texture.width : s.texture.height) : 0.0;
}

// Sets up one triangle (after clipping to the guard band, possibly several) and appends the
// results. Culling and the flat-shade rule of `state` apply. Returns nothing: a dropped triangle
// appends nothing.
void setup_triangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, const PixelState& state,
                    std::vector<TriSetup>& out);

// The triangles (a, b, c) and (a, c, d), which share the edge a-c, as one quadrilateral a-b-c-d
// when that draws exactly what the two triangles draw: all four vertices finite, inside the
// guard band, one rhw, one colour, the quadrilateral strictly convex, and the
// two triangles' planes, as `first` and `second` (the same triangles in the order they are
// drawn) set them up, the same in the fixed-point forms the row walk steps (and, for a pixel
// shader, in the integer forms it reads its texture coordinate from). Returns false
// (appending nothing) otherwise; the caller then sets the triangles up one by one.
bool setup_quad(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const ScreenVertex& d,
                const ScreenVertex* const first[3], const ScreenVertex* const second[3], const PixelState& state,
                std::vector<TriSetup>& out);

} // namespace plat::d3d9
