// Triangle setup. Runs on the thread that issued the draw (or a raster worker, see rast_scene).
#include "setup_triangle.h"

#include "pixel_format.h"
#include "rast_sample.h"
#include "shade_coords.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace plat::d3d9 {
namespace {

// Positions beyond this many pixels from the origin are clipped away before snapping; with
// 8 sub-pixel bits every edge term then stays below 2^48.
constexpr double kGuardBand = 32768.0;
constexpr double kSubpixel = 256.0;

// A vertex in the quantities that are linear in screen space: position, z, rhw, and u, v,
// colour (each multiplied by rhw when the triangle is perspective).
struct ClipVertex {
    double x, y, z, w, u, v, c[4];
};

ClipVertex lerp(const ClipVertex& a, const ClipVertex& b, double t)
{
    ClipVertex r;
    r.x = a.x + (b.x - a.x) * t;
    r.y = a.y + (b.y - a.y) * t;
    r.z = a.z + (b.z - a.z) * t;
    r.w = a.w + (b.w - a.w) * t;
    r.u = a.u + (b.u - a.u) * t;
    r.v = a.v + (b.v - a.v) * t;
    for (int i = 0; i < 4; ++i)
        r.c[i] = a.c[i] + (b.c[i] - a.c[i]) * t;
    return r;
}

// Sutherland-Hodgman against one side of the guard band: keep where sign * coord <= limit.
int clip_side(const ClipVertex* in, int n, ClipVertex* out, bool useX, double sign)
{
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[(i + 1) % n];
        double da = sign * (useX ? a.x : a.y) - kGuardBand;
        double db = sign * (useX ? b.x : b.y) - kGuardBand;
        if (da <= 0)
            out[m++] = a;
        if ((da <= 0) != (db <= 0))
            out[m++] = lerp(a, b, da / (da - db));
    }
    return m;
}

double floor_div_pixels(int64_t v)
{
    return std::floor(static_cast<double>(v) / kSubpixel);
}

Plane make_plane(double f0, double f1, double f2, double ex1, double ey1, double ex2, double ey2, double invDet)
{
    Plane p;
    p.base = f0;
    p.dx = ((f1 - f0) * ey2 - (f2 - f0) * ey1) * invDet;
    p.dy = ((f2 - f0) * ex1 - (f1 - f0) * ex2) * invDet;
    return p;
}

void setup_snapped(const ClipVertex* v[3], bool perspective, bool gouraud, uint32_t flatColour,
                   const PixelState& state, std::vector<TriSetup>& out)
{
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) {
        X[i] = round_half_up(v[i]->x * kSubpixel);
        Y[i] = round_half_up(v[i]->y * kSubpixel);
    }
    int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0)
        return;
    int64_t sign = area > 0 ? 1 : -1;

    int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    // Rows whose centre lies within [minY, maxY].
    double yMin = -floor_div_pixels(-minY), yMax = floor_div_pixels(maxY);
    yMin = std::max(yMin, static_cast<double>(state.clip.y0));
    yMax = std::min(yMax, static_cast<double>(state.clip.y1 - 1));
    if (yMin > yMax)
        return;

    // Built in place: the set-up is a few hundred bytes.
    TriSetup& t = out.emplace_back();
    t.yMin = static_cast<int32_t>(yMin);
    t.yMax = static_cast<int32_t>(yMax);
    t.edgeCount = 3;
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        Edge& e = t.edge[i];
        e.set(-(Y[j] - Y[i]) * sign, (X[j] - X[i]) * sign, (-(X[j] - X[i]) * Y[i] + (Y[j] - Y[i]) * X[i]) * sign);
    }

    double x0 = X[0] / kSubpixel, y0 = Y[0] / kSubpixel;
    double ex1 = X[1] / kSubpixel - x0, ey1 = Y[1] / kSubpixel - y0;
    double ex2 = X[2] / kSubpixel - x0, ey2 = Y[2] / kSubpixel - y0;
    double invDet = 1.0 / (ex1 * ey2 - ex2 * ey1);
    t.x0 = x0;
    t.y0 = y0;
    t.perspective = perspective;
    t.gouraud = gouraud;
    t.quadFixed = false;
    t.rect = false;
    t.flatColour = flatColour;
    t.z = make_plane(v[0]->z * 65535.0, v[1]->z * 65535.0, v[2]->z * 65535.0, ex1, ey1, ex2, ey2, invDet);
    if (perspective)
        t.w = make_plane(v[0]->w, v[1]->w, v[2]->w, ex1, ey1, ex2, ey2, invDet);
    const double tw = texcoord_scale(state, true), th = texcoord_scale(state, false);
    t.u = make_plane(v[0]->u * tw, v[1]->u * tw, v[2]->u * tw, ex1, ey1, ex2, ey2, invDet);
    t.v = make_plane(v[0]->v * th, v[1]->v * th, v[2]->v * th, ex1, ey1, ex2, ey2, invDet);
    if (gouraud)
        for (int i = 0; i < 4; ++i)
            t.c[i] = make_plane(v[0]->c[i], v[1]->c[i], v[2]->c[i], ex1, ey1, ex2, ey2, invDet);
}

bool finite(float f)
{
    return std::isfinite(f);
}

} // namespace

namespace {

// A flat affine triangle's planes as setup_snapped makes them, from the same snapped corners.
struct AffinePlanes {
    double x0, y0;
    Plane z, u, v;
};

// `corner` gives each vertex's index among the quadrilateral's snapped corners X, Y.
AffinePlanes affine_planes(const ScreenVertex* const p[3], const int corner[3], const int64_t X[4], const int64_t Y[4],
                           double tw, double th)
{
    double x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = static_cast<double>(X[corner[i]]) / kSubpixel;
        y[i] = static_cast<double>(Y[corner[i]]) / kSubpixel;
    }
    AffinePlanes r;
    r.x0 = x[0];
    r.y0 = y[0];
    const double ex1 = x[1] - x[0], ey1 = y[1] - y[0], ex2 = x[2] - x[0], ey2 = y[2] - y[0];
    const double invDet = 1.0 / (ex1 * ey2 - ex2 * ey1);
    auto plane = [&](double f0, double f1, double f2) { return make_plane(f0, f1, f2, ex1, ey1, ex2, ey2, invDet); };
    r.z = plane(double(p[0]->z) * 65535.0, double(p[1]->z) * 65535.0, double(p[2]->z) * 65535.0);
    r.u = plane(double(p[0]->u) * tw, double(p[1]->u) * tw, double(p[2]->u) * tw);
    r.v = plane(double(p[0]->v) * th, double(p[1]->v) * th, double(p[2]->v) * th);
    return r;
}

// Whether the row walk finds the same values from both sets of planes: the same fixed-point
// planes and steps along a row, and the same choice of filter (rast_fill.cpp).
// Whether both sets of planes give the row walk the same fixed-point planes and 16.16 steps
// along x (rast_fill.cpp). The filter choice only matters where a sampler filters linearly.
// `fixed` receives p's fixed-point planes (z, u, v).
bool same_fill(const AffinePlanes& p, const AffinePlanes& q, bool filterChoice, FixedPlane fixed[3])
{
    const Plane* pp[3] = {&p.z, &p.u, &p.v};
    const Plane* qp[3] = {&q.z, &q.u, &q.v};
    for (int i = 0; i < 3; ++i) {
        FixedPlane& fp = fixed[i];
        FixedPlane fq;
        if (!make_fixed(*pp[i], p.x0, p.y0, fp) || !make_fixed(*qp[i], q.x0, q.y0, fq) || !(fp == fq))
            return false;
        // The 16.16 step is the 24-bit gradient rounded again (so equal for both), unless that
        // lies exactly half way between two steps: it is itself rounded, and the gradients may
        // lie either side.
        if (((fp.dx + 128) & 255) == 0 && fixed16(pp[i]->dx) != fixed16(qp[i]->dx))
            return false;
    }
    return !filterChoice || minified(p.u.dx, p.v.dx, p.u.dy, p.v.dy) == minified(q.u.dx, q.v.dx, q.u.dy, q.v.dy);
}

// round_half_up of the four corners' positions in 1/256 pixel, two at a time (the same
// operations: add a half, truncate, step back where truncation went up). Positions are inside
// the guard band, so they fit 32 bits.
void snap_corners(const ScreenVertex* const q[4], int64_t X[4], int64_t Y[4])
{
    const __m128d half = _mm_set1_pd(0.5), scale = _mm_set1_pd(kSubpixel);
    for (int i = 0; i < 4; i += 2) {
        const __m128d xs[2] = {_mm_set_pd(q[i + 1]->x, q[i]->x), _mm_set_pd(q[i + 1]->y, q[i]->y)};
        for (int k = 0; k < 2; ++k) {
            const __m128d h = _mm_add_pd(_mm_mul_pd(xs[k], scale), half);
            const __m128i t = _mm_cvttpd_epi32(h);
            const __m128i up = _mm_castpd_si128(_mm_cmpgt_pd(_mm_cvtepi32_pd(t), h)); // all ones: 1 too high
            alignas(16) int32_t ti[4];
            alignas(16) int64_t ui[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(ti), t);
            _mm_store_si128(reinterpret_cast<__m128i*>(ui), up);
            int64_t* out = k == 0 ? X : Y;
            out[i] = ti[0] + ui[0];
            out[i + 1] = ti[1] + ui[1];
        }
    }
}

} // namespace

bool setup_quad(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const ScreenVertex& d,
                const ScreenVertex* const first[3], const ScreenVertex* const second[3], const PixelState& state,
                std::vector<TriSetup>& out)
{
    const ScreenVertex* q[4] = {&a, &b, &c, &d};
    for (const ScreenVertex* p : q) {
        if (!finite(p->x) || !finite(p->y) || !finite(p->z) || !finite(p->rhw) || !finite(p->u) || !finite(p->v))
            return false;
        if (std::fabs(p->x) > kGuardBand || std::fabs(p->y) > kGuardBand)
            return false;
        if (p->rhw != a.rhw || p->diffuse != a.diffuse)
            return false;
    }
    // Snapped once; everything below is what setup_snapped would find for (a, b, c), computed
    // from these same integers, plus the quadrilateral's own edges and rows.
    int64_t X[4], Y[4];
    snap_corners(q, X, Y);
    // Strictly convex, every turn the same way: then the union of the two triangles is the
    // quadrilateral and the shared diagonal lies inside it.
    int64_t turn[4];
    for (int i = 0; i < 4; ++i) {
        int j = (i + 1) % 4, k = (i + 2) % 4;
        turn[i] = (X[j] - X[i]) * (Y[k] - Y[j]) - (Y[j] - Y[i]) * (X[k] - X[j]);
    }
    bool positive = turn[0] > 0 && turn[1] > 0 && turn[2] > 0 && turn[3] > 0;
    bool negative = turn[0] < 0 && turn[1] < 0 && turn[2] < 0 && turn[3] < 0;
    if (!positive && !negative)
        return false;
    // Culling by the screen winding of the original vertices, as setup_triangle does; both
    // triangles of a convex quadrilateral wind the same way.
    double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
    double area2 = (double(c.x) - a.x) * (double(d.y) - a.y) - (double(d.x) - a.x) * (double(c.y) - a.y);
    if (area == 0.0 || area2 == 0.0 || (area > 0) != (area2 > 0) || (area > 0) != positive)
        return false;
    if ((state.cull == D3DCULL_CW && area > 0) || (state.cull == D3DCULL_CCW && area < 0))
        return true; // culled: nothing to draw, and nothing for the caller to do either

    // Each pixel's values as either triangle would give them: the quadrilateral takes the first
    // triangle's planes, and the second's must step to the same fixed-point values.
    const double tw = texcoord_scale(state, true), th = texcoord_scale(state, false);
    int firstCorner[3] = {-1, -1, -1}, secondCorner[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) {
            if (first[i] == q[k])
                firstCorner[i] = k;
            if (second[i] == q[k])
                secondCorner[i] = k;
        }
    for (int i = 0; i < 3; ++i)
        if (firstCorner[i] < 0 || secondCorner[i] < 0)
            return false; // not the quadrilateral's corners
    const AffinePlanes planes = affine_planes(first, firstCorner, X, Y, tw, th);
    const AffinePlanes other = affine_planes(second, secondCorner, X, Y, tw, th);
    // A pixel shader reads the texture coordinate from its integer planes (shade_coords.h) and
    // chooses its filters from their gradients: both triangles' must be the same.
    const bool filterChoice = !state.shader && state.textured && (state.texture.minFilter == D3DTEXF_LINEAR ||
                                                                  state.texture.magFilter == D3DTEXF_LINEAR);
    FixedPlane fixed[3];
    if (!same_fill(planes, other, filterChoice, fixed))
        return false;
    if (state.shader) {
        CoordPlane pu, pv, qu, qv;
        if (!make_coord_plane(planes.u, planes.x0, planes.y0, pu) || !make_coord_plane(planes.v, planes.x0, planes.y0, pv) ||
            !make_coord_plane(other.u, other.x0, other.y0, qu) || !make_coord_plane(other.v, other.x0, other.y0, qv) ||
            !(pu == qu) || !(pv == qv))
            return false;
    }
    // Rows whose centre lies within the vertical extent (floor division by 256 is a shift).
    const int64_t minY = std::min({Y[0], Y[1], Y[2], Y[3]}), maxY = std::max({Y[0], Y[1], Y[2], Y[3]});
    int64_t rowFirst = std::max<int64_t>(-((-minY) >> 8), state.clip.y0);
    int64_t rowLast = std::min<int64_t>(maxY >> 8, state.clip.y1 - 1);
    // An axis-aligned rectangle (every edge horizontal or vertical) covers the pixel centres
    // (x, y) with left <= 256x < right and top <= 256y < bottom: its left and top edges are the
    // top-left rule's inclusive ones (a > 0, or a = 0 and b > 0), the right and bottom edges
    // exclude centres on them. Columns and rows are then two ranges, found here once.
    const bool rect = (Y[0] == Y[1] && X[1] == X[2] && Y[2] == Y[3] && X[3] == X[0]) ||
                      (X[0] == X[1] && Y[1] == Y[2] && X[2] == X[3] && Y[3] == Y[0]);
    int64_t colFirst = 0, colLast = -1;
    if (rect) {
        const int64_t minX = std::min({X[0], X[1], X[2], X[3]}), maxX = std::max({X[0], X[1], X[2], X[3]});
        colFirst = std::max<int64_t>(-((-minX) >> 8), state.clip.x0);
        colLast = std::min<int64_t>((maxX - 1) >> 8, state.clip.x1 - 1);
        rowLast = std::min<int64_t>((maxY - 1) >> 8, rowLast);
        if (colFirst > colLast)
            return true; // nothing on the target
    }
    if (rowFirst > rowLast)
        return true; // nothing on the target

    TriSetup& t = out.emplace_back();
    // The four outer edges, inside positive, with the top-left rule.
    const int64_t sign = positive ? 1 : -1;
    for (int i = 0; i < 4; ++i) {
        int j = (i + 1) % 4;
        Edge& e = t.edge[i];
        e.set(-(Y[j] - Y[i]) * sign, (X[j] - X[i]) * sign, (-(X[j] - X[i]) * Y[i] + (Y[j] - Y[i]) * X[i]) * sign);
    }
    t.edgeCount = 4;
    t.yMin = static_cast<int32_t>(rowFirst);
    t.yMax = static_cast<int32_t>(rowLast);
    t.x0 = planes.x0;
    t.y0 = planes.y0;
    t.perspective = false;
    t.gouraud = false;
    t.flatColour = a.diffuse;
    t.z = planes.z;
    t.u = planes.u;
    t.v = planes.v;
    t.quadFixed = true;
    t.fz = fixed[0];
    t.fu = fixed[1];
    t.fv = fixed[2];
    t.dz16 = fixed16(planes.z.dx);
    t.du16 = fixed16(planes.u.dx);
    t.dv16 = fixed16(planes.v.dx);
    t.rect = rect;
    t.rectX0 = static_cast<int32_t>(colFirst);
    t.rectX1 = static_cast<int32_t>(colLast);
    return true;
}

void setup_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const PixelState& state,
                    std::vector<TriSetup>& out)
{
    const ScreenVertex* sv[3] = {&a, &b, &c};
    for (const ScreenVertex* p : sv)
        if (!finite(p->x) || !finite(p->y) || !finite(p->z) || !finite(p->rhw) || !finite(p->u) || !finite(p->v))
            return;

    // Culling by screen winding: with y pointing down, a positive area is clockwise on screen.
    double area = (double(b.x) - a.x) * (double(c.y) - a.y) - (double(c.x) - a.x) * (double(b.y) - a.y);
    if (area == 0.0)
        return;
    if ((state.cull == D3DCULL_CW && area > 0) || (state.cull == D3DCULL_CCW && area < 0))
        return;

    bool perspective = !(a.rhw == b.rhw && a.rhw == c.rhw);
    if (perspective && (!(a.rhw > 0) || !(b.rhw > 0) || !(c.rhw > 0)))
        return; // a vertex at or behind the eye has no perspective-correct interpolation
    bool gouraud = !state.flatShade && !(a.diffuse == b.diffuse && a.diffuse == c.diffuse);
    uint32_t flat = a.diffuse;

    ClipVertex cv[3];
    for (int i = 0; i < 3; ++i) {
        const ScreenVertex& s = *sv[i];
        double w = perspective ? s.rhw : 1.0;
        cv[i].x = s.x;
        cv[i].y = s.y;
        cv[i].z = s.z;
        cv[i].w = s.rhw;
        cv[i].u = s.u * w;
        cv[i].v = s.v * w;
        for (int k = 0; k < 4; ++k)
            cv[i].c[k] = static_cast<double>((s.diffuse >> (8 * k)) & 255u) * w;
    }

    bool inside = true;
    for (const ClipVertex& v : cv)
        if (std::fabs(v.x) > kGuardBand || std::fabs(v.y) > kGuardBand)
            inside = false;
    if (inside) {
        const ClipVertex* p[3] = {&cv[0], &cv[1], &cv[2]};
        setup_snapped(p, perspective, gouraud, flat, state, out);
        return;
    }

    ClipVertex poly[2][16];
    int n = 3;
    for (int i = 0; i < 3; ++i)
        poly[0][i] = cv[i];
    int cur = 0;
    const bool axes[4] = {true, true, false, false};
    const double signs[4] = {1, -1, 1, -1};
    for (int side = 0; side < 4 && n > 0; ++side) {
        n = clip_side(poly[cur], n, poly[cur ^ 1], axes[side], signs[side]);
        cur ^= 1;
    }
    for (int i = 1; i + 1 < n; ++i) {
        const ClipVertex* p[3] = {&poly[cur][0], &poly[cur][i], &poly[cur][i + 1]};
        setup_snapped(p, perspective, gouraud, flat, state, out);
    }
}

} // namespace plat::d3d9
