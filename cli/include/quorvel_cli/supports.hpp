#pragma once
// What support generation did for one model: filled by plate building from what the
// engine's standing step returns, read by the reports; and its text form.

#include <cstdint>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"

namespace quorvel_cli::supports {

struct SupportReport {
    // The contact points support generation asked for, plate millimetres; the report
    // shows their number.
    std::vector<core_geometry::math::Vec3> contacts{};
    std::uint64_t standing = 0;   // contact points that got a support
    std::uint64_t trunks = 0;     // support trunks
    std::uint64_t triangles = 0;  // triangles of the support mesh
    float lifted = 0.0F;          // how far the model was lifted off the plate, mm

    // Contact points that got no support: contacts less standing, never below 0.
    [[nodiscard]] std::uint64_t no_room_for() const;

    // The report's lines, each ending in a line break, labels padded to 15:
    //   "Supports"
    //   "  lifted         5.00 mm"   (only when lifted is above 0)
    //   "  contacts       12"
    //   "  standing       10"
    //   "  trunks         4"
    //   "  triangles      2304"
    //   "  no room for    2"         (only when contacts exceed standing)
    //   ""                           (an empty line closes it)
    [[nodiscard]] std::string text() const;
};

}  // namespace quorvel_cli::supports
