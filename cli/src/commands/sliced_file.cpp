/*
 * Converts between CTB revisions and their names; the table's order must follow the enumerators,
 * and an unknown name gives nullopt.
 */
#include "quorvel_cli/sliced_file.hpp"

namespace quorvel_cli::sliced_file {

std::string_view name(CtbRevision revision) { return CTB_REVISION_NAMES[static_cast<std::size_t>(revision)]; }

std::optional<CtbRevision> ctb_revision(std::string_view text) {
    for (std::size_t i = 0; i < CTB_REVISION_NAMES.size(); ++i) {
        if (CTB_REVISION_NAMES[i] == text) return static_cast<CtbRevision>(i);
    }
    return std::nullopt;
}

}  // namespace quorvel_cli::sliced_file
