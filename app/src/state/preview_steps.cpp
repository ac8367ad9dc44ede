// The frame loop's preview, measurement and updater steps, and the preview refresh.

#include "quorvel_app/state/preview_steps.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "quorvel_app/job/plate.hpp"
#include "quorvel_app/preview.hpp"

namespace quorvel_app::state::preview_steps {

namespace {

using preview::Preview;

std::size_t last_index(std::size_t count) { return count == 0 ? 0 : count - 1; }

// The live stack becomes the source; the request, if any, places the shown layer.
void adopt(Preview& p, job::preview::Built built, std::uint64_t fingerprint) {
    const std::size_t n = built.windows.layer_count();
    p.shown = std::min(p.shown, last_index(n));
    // Built in place: the old source is released first, and no decoded layers are kept.
    auto& source = p.source.emplace();
    source.layer_count = n;
    auto& live = source.content.emplace<preview::LiveStack>();
    live.windows = std::move(built.windows);
    live.solid = std::move(built.solid);
    live.fingerprint = fingerprint;
    p.layer_count = n;
    // The last picture was of another source.
    p.picture.reset();
    // A cut of no layer would come out the same again: not retried for this fingerprint.
    p.failed_cut = n == 0 ? std::optional<std::uint64_t>(fingerprint) : std::nullopt;
    const preview::LayerRequest request = std::exchange(p.request, preview::NoRequest{});
    if (std::holds_alternative<preview::TopLayer>(request)) {
        p.shown = last_index(n);
    } else if (const auto* near = std::get_if<preview::NearHeight>(&request)) {
        p.shown = p.layer_topping_near(near->mm);
    }
}

// Step 5a: hands the shown plate's models and the request to a new preview job.
void start_cut(Parts& parts, const core_engine::plate::SliceSettings& request, std::uint64_t fingerprint,
               std::optional<unsigned> parallelism, const Starters& starters) {
    auto& p = parts.machine.preview;
    if (p.failed_cut == fingerprint) return;
    const auto& scene = parts.doc.scene;
    auto models = job::plate::models_of(scene.objects, scene.current);
    if (models.empty()) {
        // Nothing to cut, but the last live cut is of models no longer shown: its
        // layers and measurement would be read as this plate's.
        if (p.source && p.source->live() != nullptr) p.reset();
        return;
    }
    p.job = starters.cut(job::preview::PreviewRequest{.models = std::move(models),
                                                      .stack = request,
                                                      .fingerprint = fingerprint,
                                                      .parallelism = parallelism});
}

// Step 5b: measures the live stack for `key`, replacing a running measurement.
void start_measure(Preview& p, const preview::LiveStack& stack, const preview::MeasureKey& key,
                   std::optional<unsigned> parallelism, const Starters& starters) {
    // The running one is cancelled before the new one starts.
    p.measuring.reset();
    const auto& s = key.settings;
    job::measure::MeasureRequest request{
        .solid = stack.solid,
        .windows = stack.windows,
        .raster = key.raster,
        .tolerance = {.bottom_layers = s.bottom_layers, .compensation = s.compensation},
        .measured = core_analysis::stack::Measured{.from_layer = s.from_layer,
                                                   .remove_islands = s.remove_islands,
                                                   .hanging_passes = s.remove_islands ? s.hanging_passes : 0},
        .parallelism = parallelism,
    };
    p.measuring.emplace(preview::Measuring{.key = key, .job = starters.measure(std::move(request))});
}

// Steps 3 to 5.
void cut_or_measure(Parts& parts, std::optional<unsigned> parallelism, const Starters& starters) {
    auto& p = parts.machine.preview;
    const auto& slicing = parts.machine.slicing;
    const auto request = preview::stack_request(slicing);
    const std::uint64_t s = preview::stack_fingerprint(parts.doc.scene, request);
    const preview::LiveStack* live = p.source ? p.source->live() : nullptr;
    if (live == nullptr || p.source->layer_count == 0) {
        if (slicing.printer) start_cut(parts, request, s, parallelism, starters);
        return;
    }
    if (!slicing.printer) return;
    if (s != live->fingerprint) {
        start_cut(parts, request, s, parallelism, starters);
        return;
    }
    const auto key = preview::measure_key(slicing, s);
    if (!key) return;
    if (p.measurement && p.measurement->key == *key) return;
    if (p.measuring && p.measuring->key == *key) return;
    if (p.failed_measure == *key) return;
    start_measure(p, *live, *key, parallelism, starters);
}

// Step 6.
void follow_switch(Parts& parts) {
    auto& p = parts.machine.preview;
    const bool layers = parts.layers;
    if (layers == p.layers_before) return;
    p.layers_before = layers;
    const auto& section = parts.view.section_mm;
    if (layers) {
        if (p.job) {
            p.request = section ? preview::LayerRequest(preview::NearHeight{*section})
                                : preview::LayerRequest(preview::TopLayer{});
        } else if (p.source) {
            p.shown = section ? p.layer_topping_near(*section) : last_index(p.source->layer_count);
        }
        return;
    }
    if (!p.source || p.source->layer_count == 0) return;
    const std::size_t count = p.source->layer_count;
    const std::size_t shown = std::min(p.shown, count - 1);
    parts.view.section_mm = shown + 1 < count ? std::optional<float>(p.source->top_of(shown)) : std::nullopt;
}

}  // namespace

bool take_preview(Parts& parts) {
    auto& p = parts.machine.preview;
    if (!p.job) return false;
    auto outcome = p.job->poll();
    if (!outcome) return true;
    const std::uint64_t fingerprint = p.job->fingerprint;
    p.job.reset();
    if (!*outcome) {
        parts.machine.status = status::Status::Failed{std::move(outcome->error())};
        p.failed_cut = fingerprint;
        return false;
    }
    adopt(p, std::move(**outcome), fingerprint);
    return false;
}

bool take_measurement(Parts& parts) {
    auto& p = parts.machine.preview;
    if (!p.measuring) return false;
    auto outcome = p.measuring->job.poll();
    if (!outcome) return true;
    preview::MeasureKey key = p.measuring->key;
    // Dropping the handle raises its flag and releases the receiver.
    p.measuring.reset();
    if (!*outcome) {
        parts.machine.status = status::Status::Failed{std::move(outcome->error())};
        p.failed_measure = std::move(key);
        return false;
    }
    p.measurement = preview::Measurement{.key = std::move(key), .measured = std::move(**outcome)};
    p.failed_measure.reset();
    return false;
}

loop::UpdaterStage advance_updates(Parts& parts) {
    auto& updates = parts.machine.updates;
    updates.checked(parts.machine.status);
    const auto& stage = updates.stage;
    using updates::Stage;
    return loop::UpdaterStage{
        .working = stage.working(),
        .allows_check = stage.is<Stage::Idle>() || stage.is<Stage::Newest>() || stage.is<Stage::Failed>()};
}

bool refresh(Parts& parts, std::optional<unsigned> parallelism, const Starters& starters) {
    auto& p = parts.machine.preview;
    // 1. An opened file over a plate that has changed since.
    if (const auto* file = p.source ? p.source->file() : nullptr) {
        if (file->plate != preview::plate_fingerprint(parts.doc.scene)) {
            p.reset();
            parts.machine.status = status::Status::Message{std::string(PLATE_CHANGED)};
        }
    }
    // The wanted measurement settings follow the slicing state every frame.
    p.wanted = preview::measure_settings(parts.machine.slicing);
    // 2. The live cut is wanted.
    using workspace::Tool;
    const bool wanted = parts.layers || parts.tool == Tool::Check || parts.tool == Tool::Export;
    if (wanted && !p.job && !p.file_open()) cut_or_measure(parts, parallelism, starters);
    follow_switch(parts);
    // The 3D stage beside the mask cuts at the shown layer.
    parts.view.layer_span = parts.layers ? preview::layer_span(p) : std::nullopt;
    return p.job.has_value() || p.measuring.has_value();
}

}  // namespace quorvel_app::state::preview_steps
