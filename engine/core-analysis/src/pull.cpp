#include "core_analysis/pull.hpp"

#include <cmath>
#include <numbers>

namespace core_analysis::pull {

double of(double area_mm2, double polar_mm4) {
    if (!(area_mm2 > 0)) return 0;
    if (!(polar_mm4 > 0)) return area_mm2 * 0.00195;
    const double compact = std::sqrt(area_mm2 * area_mm2 * area_mm2 / (EIGHT_PI_SQUARED * polar_mm4));
    return area_mm2 * (0.00195 + 0.0002847 * compact);
}

double of_disc(double diameter_mm) {
    const double r = diameter_mm / 2;
    const double area = std::numbers::pi * (r * r);
    return of(area, area * (r * r) / 2);
}

double equivalent_disc_mm(double pull) {
    if (!(pull > 0)) return 0;
    double hi = 1;
    // The pull grows without bound with the diameter; the bound stops a pull that is
    // not finite from doubling forever.
    while (pull > of_disc(hi) && hi < 1e300) hi *= 2;
    double lo = 0;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        if (pull > of_disc(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

}  // namespace core_analysis::pull
