#pragma once
// What support generation did for one model: filled by plate building from what the
// engine's standing step returns, read by the reports.

#include <cstdint>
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
};

}  // namespace quorvel_cli::supports
