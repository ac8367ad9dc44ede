#pragma once
// The application state's six parts for tests that draw panels or run tools without
// the application object, with the window and the parts over them.

#include <cstddef>
#include <utility>

#include "quorvel_app/panels/window.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::testing {

struct AppState {
    bool layers = false;
    workspace::Tool tool = workspace::Tool::Select;
    state::Doc doc;
    state::View view;
    state::Tools tools;
    state::Machine machine;

    [[nodiscard]] panels::Window window() { return panels::Window{layers, tool, doc, view, tools, machine}; }
    [[nodiscard]] state::Parts parts() { return state::Parts{layers, tool, doc, view, tools, machine}; }
};

// An opened sliced file of `n` layers 0.05 mm thick as the preview's source, showing
// layer `shown`, with the layer switch on.
inline void open_layers(bool& layers, preview::Preview& preview, std::size_t n, std::size_t shown) {
    layers = true;
    preview::ReadFile f;
    for (std::size_t i = 0; i < n; ++i) {
        f.header.layers.push_back({.offset = 0, .z_mm = 0.05F * static_cast<float>(i + 1)});
    }
    preview.source = preview::Source{.layer_count = n, .content = std::move(f)};
    preview.layer_count = n;
    preview.shown = shown;
}

}  // namespace quorvel_app::testing
