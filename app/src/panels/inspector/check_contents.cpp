#include "quorvel_app/panels/inspector/check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core_analysis/pull.hpp"

namespace quorvel_app::panels::inspector {

namespace layout = ui::widgets::layout;
using core_analysis::stack::Kind;
using core_analysis::stack::Measured;
using core_analysis::stack::Risk;

namespace check {

std::vector<Row> rows(std::span<const Risk> risks) {
    std::vector<Row> out;
    for (const Risk& risk : risks) {
        if (!out.empty() && out.back().kind == risk.kind && out.back().layer == risk.layer) {
            Row& row = out.back();
            ++row.count;
            row.area_mm2 += risk.area_mm2;
            row.strongest = std::max(row.strongest, risk.severity());
            continue;
        }
        out.push_back(Row{.kind = risk.kind,
                          .layer = risk.layer,
                          .count = 1,
                          .area_mm2 = risk.area_mm2,
                          .strongest = risk.severity(),
                          .red = risk.kind == Kind::Island || risk.kind == Kind::Hanging});
    }
    return out;
}

std::string counts(std::size_t risks, std::span<const Row> rows) {
    std::vector<std::uint64_t> layers;
    layers.reserve(rows.size());
    for (const Row& row : rows) layers.push_back(row.layer);
    std::ranges::sort(layers);
    const auto m = static_cast<std::size_t>(std::distance(layers.begin(), std::unique(layers.begin(), layers.end())));
    const std::string first = risks == 1 ? std::string("1 issue") : fmt::format("{} issues", risks);
    const std::string second = m == 1 ? std::string("1 layer") : fmt::format("{} layers", m);
    return fmt::format("{} on {}", first, second);
}

std::optional<std::array<layout::Reading, 4>> peel(const Measured* measured, bool measuring) {
    std::array<layout::Reading, 4> rows{{
        {"Hardest pull", "measuring"},
        {"Pulls like a disc of", "measuring"},
        {"Widest step", "measuring"},
        {"Grows by", "measuring"},
    }};
    if (measured == nullptr) {
        if (!measuring) return std::nullopt;
        return rows;
    }
    if (const auto& pull = measured->hardest_pull) {
        rows[0].value = fmt::format("layer {}", pull->layer + 1);
        rows[1].value =
            fmt::format("{:.1f} mm", core_analysis::pull::equivalent_disc_mm(static_cast<double>(pull->value)));
    }
    if (const auto& step = measured->widest_step) {
        rows[2].value = fmt::format("layer {}", step->layer + 1);
        rows[3].value = fmt::format("{:.0f} mm2", step->value);
    }
    return rows;
}

void ui(const std::optional<Risk>& /*worst*/, Window& /*window*/, std::span<const Risk> /*risks*/,
        std::uint64_t /*removed*/) {}

void ui(std::span<const Risk> /*risks*/, state::Machine& /*machine*/) {}

void pull(std::span<const layout::Reading> rows) { layout::readings(rows); }

void waiting(bool reading) {
    if (!reading) layout::hint(IDLE_NOTE);
}

}  // namespace check

}  // namespace quorvel_app::panels::inspector
