// The hollowing options as a record: declared from the option table, filled back from
// a parse result.

#include <array>
#include <string>

#include "quorvel_cli/args.hpp"
#include "quorvel_cli/hollowing.hpp"
#include "quorvel_cli/options.hpp"

namespace quorvel_cli::hollowing {
namespace {

// The variants in the order their names stand in the option's row.
constexpr std::array MODES = {Mode::Internal, Mode::External};
constexpr std::array PATTERNS = {Pattern::Hive, Pattern::Grid, Pattern::Scaffold};

// The variant whose name the option's row lists at the typed text's place. The parser
// has already refused a name the row does not list, so a miss here means the table
// and the enumeration disagree.
template <class E, std::size_t N>
values::Read<E> named(std::string_view id, const std::array<E, N>& variants, std::string_view text) {
    for (const table::Opt& o : options::hollowing().options) {
        if (o.id != id) continue;
        for (std::size_t i = 0; i < o.choices.size() && i < N; ++i) {
            if (o.choices[i].name == text) return variants[i];
        }
    }
    return std::unexpected(std::string("not one of the names --") + std::string(id) + " takes");
}

values::Read<Mode> mode_named(std::string_view text) { return named("mode", MODES, text); }
values::Read<Pattern> pattern_named(std::string_view text) { return named("infill", PATTERNS, text); }

}  // namespace

void HollowArgs::augment_args(table::Command& command) { command.add(options::hollowing()); }

std::expected<HollowArgs, usage::Error> HollowArgs::from_arg_matches(const table::Matches& m) {
    HollowArgs a;
    QUORVEL_TAKE(a.thickness_mm, m.optional<float>("thickness_mm", values::f32));
    QUORVEL_TAKE(a.mode, m.defaulted<Mode>("mode", mode_named));
    QUORVEL_TAKE(a.infill, m.optional<Pattern>("infill", pattern_named));
    QUORVEL_TAKE(a.size_mm, m.defaulted<float>("size_mm", values::f32));
    QUORVEL_TAKE(a.density, m.defaulted<float>("density", values::f32));
    QUORVEL_TAKE(a.drain_mm, m.defaulted<float>("drain_mm", values::f32));
    QUORVEL_TAKE(a.drain_at, m.many<Point>("drain_at", point));
    QUORVEL_TAKE(a.drain_depth_mm, m.defaulted<float>("drain_depth_mm", values::f32));
    QUORVEL_TAKE(a.drain_taper, m.defaulted<float>("drain_taper", values::f32));
    QUORVEL_TAKE(a.channels, m.many<Polyline>("channels", polyline));
    QUORVEL_TAKE(a.channel_mm, m.defaulted<float>("channel_mm", values::f32));
    return a;
}

#undef QUORVEL_TAKE

}  // namespace quorvel_cli::hollowing
