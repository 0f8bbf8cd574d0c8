// Whether a draw's shader runs in the fixed-point lanes: the range and the error of every value,
// bounded by walking the program once with the draw's constants.
#include "shade_lanes.h"

#include <algorithm>
#include <cmath>

namespace plat::d3d9 {

using namespace plat::ps;

namespace {

// A row's values lie in [lo, hi] and differ from exact arithmetic on the same inputs by at most
// err, in units of 1/kFixedOne.
struct Bound {
    double lo = 0, hi = 0, err = 0;
    double mag() const { return std::max(std::fabs(lo), std::fabs(hi)); }
};

Bound product(const Bound& a, const Bound& b)
{
    const double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    const double err = a.err * b.mag() + b.err * a.mag() + a.err * b.err / kFixedOne;
    return {*std::min_element(p, p + 4), *std::max_element(p, p + 4), err};
}

constexpr double kLimit = 7.99;   // inside the 16-bit range, with room for the rounding
// Under one 8-bit step (kFixedOne / 255 = 16.06 units): rounding is monotone, so a value less
// than a step from the exact one rounds to at most one step from the exact one's rounding.
constexpr double kOutputErr = 15;
constexpr double kRound = 0.5;    // one rounding to the nearest unit

} // namespace

bool fixed_point_fits(const ShaderProgram& p, const float* constants)
{
    if (!p.fixedOps)
        return false;
    std::vector<Bound> rows(p.slots);
    for (uint32_t c = 0; c < 4; ++c)
        rows[kSlotInputs + c] = {0, 1, kRound + 0.07}; // the vertex colour, converted as a texel or rounded
    for (size_t k = 0; k < p.constantRegs.size() * 4; ++k) {
        const double v = constants[k];
        if (!(std::fabs(v) <= kLimit))
            return false; // NaN too
        rows[kSlotConstants + k] = {v, v, kRound};
    }
    auto fits = [](const Bound& b) { return b.lo >= -kLimit && b.hi <= kLimit; };
    for (const LaneOp& op : p.ops) {
        Bound out[4];
        for (uint32_t c = 0; c < 4; ++c) {
            if (!(op.mask & (1u << c)))
                continue;
            const Bound& a = rows[op.src[0][c]];
            const Bound& b = rows[op.src[1][c]];
            const Bound& e = rows[op.src[2][c]];
            Bound& r = out[c];
            switch (op.op) {
            case Mov: r = a; break;
            case Add: r = {a.lo + b.lo, a.hi + b.hi, a.err + b.err}; break;
            case Sub: r = {a.lo - b.hi, a.hi - b.lo, a.err + b.err}; break;
            case Neg: r = {-a.hi, -a.lo, a.err}; break;
            case Abs: r = {a.lo >= 0 ? a.lo : a.hi <= 0 ? -a.hi : 0, a.mag(), a.err}; break;
            case Min: r = {std::min(a.lo, b.lo), std::min(a.hi, b.hi), std::max(a.err, b.err)}; break;
            case Max: r = {std::max(a.lo, b.lo), std::max(a.hi, b.hi), std::max(a.err, b.err)}; break;
            case Sat: r = {std::clamp(a.lo, 0.0, 1.0), std::clamp(a.hi, 0.0, 1.0), a.err}; break;
            case Mul: {
                r = product(a, b);
                r.err += kRound;
                break;
            }
            case Lerp: {
                // a + (b - a) * e, summed exactly and rounded once; a * (1 - e) + b * e for the error.
                const Bound d{b.lo - a.hi, b.hi - a.lo, 0};
                if (!(std::fabs(d.lo) <= 2 * kLimit && std::fabs(d.hi) <= 2 * kLimit))
                    return false;
                const Bound t = product(d, {e.lo, e.hi, 0});
                const double oneMinus = std::max(std::fabs(1 - e.lo), std::fabs(1 - e.hi));
                r = {a.lo + t.lo, a.hi + t.hi, a.err * oneMinus + b.err * e.mag() + e.err * d.mag() + kRound};
                break;
            }
            case Dp2:
            case Dp3:
            case Dp4: {
                // Summed exactly in 32 bits, rounded once: every partial sum within the sum of
                // the terms' magnitudes.
                const int n = op.op == Dp2 ? 2 : op.op == Dp3 ? 3 : 4;
                double lo = 0, hi = 0, err = kRound, mag = 0;
                for (int k = 0; k < n; ++k) {
                    const Bound t = product(rows[op.src[0][k]], rows[op.src[1][k]]);
                    lo += t.lo;
                    hi += t.hi;
                    err += t.err;
                    mag += t.mag();
                }
                if (mag > kLimit)
                    return false;
                r = {lo, hi, err};
                break;
            }
            case Tex: r = {0, 1, kRound + 0.07}; break; // a texel channel's conversion
            default: return false;
            }
            if (!fits(r))
                return false;
        }
        for (uint32_t c = 0; c < 4; ++c)
            if (op.mask & (1u << c))
                rows[op.dst[c]] = out[c];
    }
    for (uint16_t row : p.outputRows)
        if (rows[row].err > kOutputErr)
            return false;
    return true;
}

} // namespace plat::d3d9
