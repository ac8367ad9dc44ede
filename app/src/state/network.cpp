/*
 * Counts a new scan unless one is running, and words the status line for a print that is waiting.
 */
#include "quorvel_app/network.hpp"

#include <fmt/format.h>

namespace quorvel_app::network {

void Network::scan() {
    if (scanning) return;
    ++scans_started;
}

void Network::start_print(status::Status& status) {
    if (!waiting) return;
    status = status::Status::Message{fmt::format("Starting {} on {}", waiting->file, waiting->printer)};
}

}  // namespace quorvel_app::network
