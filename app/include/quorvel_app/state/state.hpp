#pragma once
// The parts of the application state: the document, the view, the tools and the
// machine, each with the values an empty state starts with; and `Parts`, the six
// references the frame and every operation reached through the services table work
// on (the layer switch, the current tool and the four parts).
//
// Owned by the UI thread for the program's whole life; never copied.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_engine/project_settings.hpp"
#include "printer_profiles/settings.hpp"
#include "quorvel_app/camera.hpp"
#include "quorvel_app/cut.hpp"
#include "quorvel_app/gizmo.hpp"
#include "quorvel_app/hollow.hpp"
#include "quorvel_app/import.hpp"
#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/measure.hpp"
#include "quorvel_app/network.hpp"
#include "quorvel_app/orient.hpp"
#include "quorvel_app/prefs.hpp"
#include "quorvel_app/preview.hpp"
#include "quorvel_app/project.hpp"
#include "quorvel_app/recent.hpp"
#include "quorvel_app/relief.hpp"
#include "quorvel_app/render/lod/budget.hpp"
#include "quorvel_app/render/lod/chain.hpp"
#include "quorvel_app/repair.hpp"
#include "quorvel_app/report.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/supports.hpp"
#include "quorvel_app/undo.hpp"
#include "quorvel_app/updates/updates.hpp"
#include "quorvel_app/workspace.hpp"

namespace quorvel_app::state {

// The plate of the chosen printer: its name and build volume (mm).
struct Plate {
    std::optional<std::string> name;
    std::array<float, 3> volume_mm{150.0F, 80.0F, 165.0F};  // width, depth, height
};

// The document: what a project file holds, and what runs on it.
struct Doc {
    scene::Scene scene;
    Plate plate;
    undo::History history;
    // The digest of the project as last saved, opened or captured at start-up.
    std::optional<std::uint64_t> saved_digest;
    // The file the project was last opened from or saved to.
    std::optional<std::filesystem::path> project_path;
    // The unsaved-changes question on screen.
    std::optional<project::Leaving> leaving;
    // The question's save button was pressed; carried out one frame later.
    std::optional<project::Leaving> save_then;
    // The guard let the window go; from then on it does nothing.
    bool may_close = false;
    import::Imports imports;
    repair::Repairs repairs;
};

// The stage's pointer gesture: the path the pointer has travelled since the press that
// started it (points), the camera drag chosen at that press, and whether the press may
// still end as a click.
struct StageGesture {
    enum class Mode : std::uint8_t { None = 0, Orbit = 1, Pan = 2 };
    float travelled = 0.0F;
    Mode mode = Mode::None;
    bool click_candidate = false;
    // The last primary release over the stage (input time, points), for telling a
    // double click when the input carries no click count.
    std::optional<double> release_time;
    std::array<float, 2> release_at{0.0F, 0.0F};
};

// The axes the move and turn handles follow: the world's, or the primary selected
// model's own.
enum class Axes : std::uint8_t { Global = 0, Local = 1 };

// The view: cameras, level-of-detail channels and the layout of the window.
struct View {
    // The two transform gizmos drawn over the stage in the Select tool; they keep the
    // handle in focus and the state at the press from frame to frame.
    gizmo::TransformGizmo rotate_gizmo;
    gizmo::TransformGizmo move_gizmo;
    Axes axes = Axes::Global;
    // Snaps gizmo drags to 0.1 mm and pi/32.
    bool snapping = false;
    StageGesture gesture;
    render::lod::chain::Lods lods;
    render::lod::budget::Budget budget;
    camera::OrbitCamera camera;
    camera::OrbitCamera second_camera;
    // The right column (scene list and plate card), the inspector (points) and the
    // share of the central area the 3D stage keeps beside the layer mask.
    float plate_width = 272.0F;
    float inspector_width = 328.0F;
    float split_fraction = 0.5F;
    bool plate_grid = true;
    bool see_through = false;
    bool inspector_open = true;
    bool shortcuts_open = false;
    bool find_open = false;
    // Set the first time the working layout is drawn; never cleared.
    bool stage_shown = false;
    // With the layer switch on, the mask fills the central area alone.
    bool mask_only = false;
    bool spare = false;
    // The top section cut (mm; none: no cut) and whether it sweeps upwards.
    std::optional<float> section_mm;
    bool sweeping = false;
    // The bottom section cut (mm; none: no cut).
    std::optional<float> bottom_mm;
    // While the layer is shown beside the model: the shown layer's (bottom, top)
    // heights (mm), absent when the preview shows no layer.
    std::optional<std::pair<float, float>> layer_span;
    // A running turn of the camera (the view cube's).
    std::optional<camera::CameraTurn> turn;
    // How long the last UI frame took (ms).
    float ui_ms = 0.0F;
    // The 3D stage's rectangle as last drawn (points: x, y, width, height); none
    // before the stage is first drawn.
    std::optional<std::array<float, 4>> stage_rect;
    // The camera was framed for the stage as last drawn, which the layout may still
    // be changing (a model landing as the working layout first appears): each later
    // drawing of a stage of another shape frames it again, until a drawing keeps the
    // shape or the user moves the camera.
    bool framing_unsettled = false;
    // The program's own close command was given (the title bar's Close button): the
    // next frame hands it to the close guard and clears it. The window never closes
    // on it directly.
    bool close_asked = false;
};

// The tools' state.
struct Tools {
    supports::SupportTool supports;
    hollow::HollowTool hollow;
    // The running trapped-resin check, and whether the last one finished since the
    // models last changed.
    std::optional<job::trapped::TrapJob> trapped;
    bool trap_checked = false;
    relief::ReliefTool relief;
    orient::OrientTool orient;
    measure::Measure measure;
    // The plate-wide drain-hole options (a model's own options replace them for it).
    printer_profiles::settings::DrainState drain{.diameter_mm = 3.0F, .depth_mm = 3.0F, .taper = 1.0F};
    // The Drain tool draws a channel: clicks add channel points instead of holes.
    bool channel_mode = false;
    // The cut tool's plane and afterwards options, and the array tool's grid.
    cut::CutTool cut;
    core_engine::project::Array array{.columns = 2, .rows = 2, .gap_mm = 5.0F};
};

// The printer side: slicing, network, settings, preview, status and updates.
struct Machine {
    slicing::Slicing slicing;
    network::Network network;
    settings::Settings settings;
    preview::Preview preview;
    status::Status status;
    updates::Updates updates;
    report::ReportForm report;
    recent::Recent recent;
    // The live copy of the general preferences.
    prefs::General general;
};

// What the frame and the operations work on: the layer switch (on while the stage
// shows the sliced layers), the current tool and the four parts.
struct Parts {
    bool& layers;
    workspace::Tool& tool;
    Doc& doc;
    View& view;
    Tools& tools;
    Machine& machine;
};

// The ranges the saved widths and split are clamped to (the drag edges' ranges).
inline constexpr float SPLIT_MIN = 0.15F;
inline constexpr float SPLIT_MAX = 0.85F;
inline constexpr float INSPECTOR_MIN = 260.0F;
inline constexpr float INSPECTOR_MAX = 440.0F;
inline constexpr float PLATE_MIN = 170.0F;
inline constexpr float PLATE_MAX = 420.0F;

}  // namespace quorvel_app::state
