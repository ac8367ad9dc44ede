#pragma once
// The tool options kept from one run to the next and in projects, as one plain
// record detached from the live tool states: the slicing options, the support groups
// with the support tool's options, and the hollow, drain, cut, relief and array
// options. Gathered from the live state (`of`), applied back to it (`apply`),
// compared (`eq`) and written to and read from JSON (keys in member order).
//
// A plain value: copies are deep and share nothing with the live state. UI thread
// for `of` and `apply`; the rest are pure.

#include <functional>
#include <string>
#include <string_view>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_engine/project_settings.hpp"
#include "quorvel_app/relief.hpp"

namespace quorvel_app::state {
struct Tools;
}
namespace quorvel_app::slicing {
struct Slicing;
}

namespace quorvel_app::tool_settings {

struct ToolSettings {
    core_engine::project::SlicingState slicing;
    core_engine::project::SupportState supports;
    core_engine::project::HollowState hollow;
    core_engine::project::DrainState drain;
    core_engine::project::CutState cut;
    relief::ReliefState relief;
    core_engine::project::Array array;

    // A fresh record from the tool states and the slicing state; only reads.
    [[nodiscard]] static ToolSettings of(const state::Tools& tools, const slicing::Slicing& slicing);
    // Writes the record into the tool states and the slicing state: bands, then the
    // layer height, the stored options, the output kind (CXDLP without a model code
    // for the printer becomes GOO), the support groups when the record has any (a
    // group's `hidden` kept only for the same name at the same position; `active`
    // clamped to the last group), the raft (the first group's when the record has
    // none), the support options, then the hollow, drain, cut, relief and array options.
    void apply(state::Tools& tools, slicing::Slicing& slicing) &&;

    // Member-by-member equality with floats compared by value: a NaN equals nothing,
    // 0.0 equals -0.0.
    [[nodiscard]] bool eq(const ToolSettings& other) const;
    friend bool operator==(const ToolSettings& a, const ToolSettings& b) { return a.eq(b); }
    // Bit for bit the same record (floats by their bit patterns): what the undo
    // recorder and the preferences saver also count as unchanged, so a record holding
    // a NaN is not seen as changed in every frame.
    [[nodiscard]] bool same_bits(const ToolSettings& other) const;
    // Whether every float of the record is finite.
    [[nodiscard]] bool finite() const;
};

// Hands every float of the record to `f` by reference, in member order (nested
// records, list entries and present optional values included): the floats that
// `same_bits` compares by their bit patterns and `finite` checks.
void for_each_float(ToolSettings& settings, const std::function<void(float&)>& f);

// The JSON object: seven keys in member order, nested records in their own key
// order, absent optional values as null except `supports.raft`, left out when none.
void write(core_base::json::Writer& writer, const ToolSettings& settings);
// Pretty JSON text (two spaces), as the report sheet shows it.
[[nodiscard]] std::string to_pretty_json(const ToolSettings& settings);
// Reads the JSON text of the record ("missing field `slicing`", "duplicate field
// `supports`", a type error naming "struct ToolSettings"); other keys are skipped.
[[nodiscard]] core_base::record::Result<ToolSettings> from_json(std::string_view text);

}  // namespace quorvel_app::tool_settings

template <>
struct core_base::record::Read<quorvel_app::tool_settings::ToolSettings> {
    static Result<quorvel_app::tool_settings::ToolSettings> read(const Value& v, Ctx& ctx);
};
