// The integer form of a shader's texture-coordinate plane (see shade_coords.h).
#include "shade_coords.h"

#include <cmath>

namespace plat::d3d9 {

bool make_coord_plane(const Plane& p, double x0, double y0, CoordPlane& out)
{
    constexpr double scale = 4294967296.0;
    const double c = p.base - p.dx * x0 - p.dy * y0;
    if (!(std::fabs(p.dx) < 16384.0) || !(std::fabs(p.dy) < 16384.0) || !(std::fabs(c) < 268435456.0))
        return false;
    out.c = round_half_up(c * scale);
    out.dx = round_half_up(p.dx * scale);
    out.dy = round_half_up(p.dy * scale);
    return true;
}

} // namespace plat::d3d9
