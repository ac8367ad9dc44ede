#pragma once
// The support tool's state: the plate profile, the plate-wide raft and the support
// groups.

#include <cstdint>
#include <map>
#include <optional>

#include "printer_profiles/support.hpp"

namespace quorvel_app::supports {

struct SupportTool {
    // The profile of the plate's supports: the compiled-in "medium" one at first.
    printer_profiles::support::SupportProfile profile = printer_profiles::support::SupportProfile::medium();
    // The plate-wide raft.
    std::optional<printer_profiles::support::Raft> raft;
    // The plate's support groups: the profile of each, by group id.
    std::map<std::uint16_t, printer_profiles::support::SupportProfile> groups;
};

}  // namespace quorvel_app::supports
