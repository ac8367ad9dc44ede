/*
 * Words the figures of the support stage, and derives from them how many contacts were left
 * without a support.
 */
#include "quorvel_cli/supports.hpp"

#include <fmt/format.h>

namespace quorvel_cli::supports {

std::uint64_t SupportReport::no_room_for() const {
    const std::uint64_t asked = contacts.size();
    // The test keeps the unsigned subtraction from wrapping: 10 contacts with 8 standing give 2,
    // while 8 contacts with 9 standing give 0.
    return standing < asked ? asked - standing : 0;
}

std::string SupportReport::text() const {
    std::string out = "Supports\n";
    // NaN is not above 0, so it shows no lift.
    if (lifted > 0.0F) out += fmt::format("  lifted         {:.2f} mm\n", lifted);
    out += fmt::format("  contacts       {}\n", contacts.size());
    out += fmt::format("  standing       {}\n", standing);
    out += fmt::format("  trunks         {}\n", trunks);
    out += fmt::format("  triangles      {}\n", triangles);
    // The line appears only if some contact went without.
    if (const std::uint64_t missing = no_room_for(); missing != 0) {
        out += fmt::format("  no room for    {}\n", missing);
    }
    out += "\n";
    return out;
}

}  // namespace quorvel_cli::supports
