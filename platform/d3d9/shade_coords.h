// shade_coords.h - the texture coordinate a pixel shader reads on an affine triangle, in
// integers: value(px, py) * 2^32 = c + dx * px + dy * py, each pixel's value then a function of
// its position alone (no reference point, no floating-point order), so a sprite's two triangles
// whose integer planes agree give every pixel the same coordinate, and the row walk may hand the
// shader their merged quadrilateral (setup_quad).
#pragma once

#include "setup_triangle.h"

#include <cstdint>

namespace plat::d3d9 {

inline constexpr int kCoordBits = 32;                        // fraction bits
inline constexpr double kCoordUnit = 1.0 / 4294967296.0;     // 2^-kCoordBits

struct CoordPlane {
    int64_t c = 0, dx = 0, dy = 0;
    int64_t at(int64_t px, int64_t py) const { return c + dx * px + dy * py; }
    bool operator==(const CoordPlane&) const = default;
};

// False when the plane is too steep or too far out for the integer form (the shader lanes then
// evaluate it in double, and no quadrilateral is merged): gradients below 2^14 per pixel and
// values at the origin below 2^28 keep every term under 2^61 for pixels inside the guard band.
// Built in one translation unit for every caller, so each finds the same integers.
bool make_coord_plane(const Plane& p, double x0, double y0, CoordPlane& out);

// A coordinate's integer value as the float a lane holds.
inline float coord_value(int64_t v)
{
    return static_cast<float>(static_cast<double>(v) * kCoordUnit);
}

} // namespace plat::d3d9
