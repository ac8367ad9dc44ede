#pragma once
// What the command line needs to know of the sliced files it writes: which revision
// of the CTB container to write.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel_cli::sliced_file {

// The CTB revisions that can be written, in the order help lists them.
enum class CtbRevision : std::uint8_t { V4, V5 };

// The names --ctb-version accepts, in declaration order.
inline constexpr std::array<std::string_view, 2> CTB_REVISION_NAMES = {"4", "5"};

[[nodiscard]] std::string_view name(CtbRevision revision);
// The revision of a name, matched exactly.
[[nodiscard]] std::optional<CtbRevision> ctb_revision(std::string_view name);

}  // namespace quorvel_cli::sliced_file
