// The support profiles one object of a project is rebuilt with.

#include <cstddef>

#include "core_engine/project_object.hpp"

namespace core_engine::project {

std::vector<printer_profiles::support::SupportProfile> ObjectState::support_table(
    std::span<const printer_profiles::support::SupportProfile> table,
    const std::optional<printer_profiles::support::Raft>& raft) const {
    std::vector<printer_profiles::support::SupportProfile> profiles(table.begin(), table.end());
    for (const OwnSupportState& own : own_supports) {
        if (own.group < profiles.size()) profiles[own.group] = own.profile;
    }
    if (profiles.empty()) return profiles;
    // Every profile holds a raft setting (perhaps a disabled one), so the first
    // profile always has one to give when neither the object nor the project does.
    const printer_profiles::support::Raft chosen = own_raft ? *own_raft : raft ? *raft : profiles.front().raft;
    for (printer_profiles::support::SupportProfile& profile : profiles) profile.raft = chosen;
    return profiles;
}

}  // namespace core_engine::project
