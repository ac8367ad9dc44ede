/*
 * Decides whether the current plate may be sliced, draws the row that asks for it, and starts the
 * work. ui() and more_menu() only answer a Request; nothing is sliced until that request reaches
 * start(), which takes either the save road (dialog, then file) or the send road (a file in the
 * private folder). The rules, such as refusal() and bound_machine(), touch no widgets, and ui()
 * receives their kind of result as a reason, a busy flag and an optional Bound. Both roads write
 * their outcome to the machine's status.
 */
#include "quorvel_app/panels/slice.hpp"

#include <algorithm>
#include <expected>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core_base/error.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::slice {

namespace button = ui::widgets::button;
using core_pipeline::format::Kind;
using core_pipeline::format::SlicedFormat;
using printer_profiles::printer::Connection;
using ui::theme::Colour;

namespace {

// A model is named after its file, extension kept ("part.stl"); the sliced file is
// named after the part, not the mesh file: "part.ctb", never "part.stl.ctb".
std::string without_mesh_extension(const std::string& name) {
    // The cut removes the extension and its dot: "part.STL" has 8 characters, so 8 - 3 - 1 keeps
    // "part". The comparison is made in lower case, the cut on the name as written. A name such as
    // "bracket.v2" stays whole, because "v2" is no mesh extension.
    const auto extension = files::extension(name);
    if (!extension) return name;
    const std::string lowered = core_base::text::ascii_lower(*extension);
    if (lowered != "stl" && lowered != "obj" && lowered != "3mf") return name;
    return name.substr(0, name.size() - extension->size() - 1);
}

const ui::theme::Palette& P = ui::theme::palette;

// How far past the build volume a model may reach before it counts as too large: the
// plate painting's own slack, so that what is not striped is never refused.
constexpr float FIT_SLACK_MM = 0.01F;

// A length in millimetres to one decimal, a whole number without its ".0".
std::string mm_text(float mm) {
    // Rounding comes before the test for ".0", so 119.96 becomes "120.0" and then "120", while
    // 120.06 stays "120.1".
    std::string text = fmt::format("{:.1f}", mm);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

// An automatic scan waits this long after the last one (seconds).
constexpr double SCAN_EVERY_S = 30.0;

// The drop-down.
constexpr float MENU_MIN_WIDTH = 200;
// Vertical space between the menu's rows, pushed as item spacing while the popup is drawn.
constexpr float MENU_GAP = 2;
constexpr float ENTRY_HEIGHT = 28;

constexpr std::string_view NO_DIALOGS = "cannot show the file dialog: no file dialogs are available";
constexpr std::string_view NO_PRIVATE_FOLDER = "there is no private folder to write it in";
constexpr std::string_view PRUSA_OUTPUT = "A Prusa machine prints .sl1; set that as this printer's output.";

// Plain comparisons do not depend on the locale and hold for the negative char values that UTF-8
// bytes can have.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The result is a view into the caller's text and lives no longer than that text; base_name()
// copies it for this reason.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The same two tests pick the models in too_large() and broken_count(), so a hidden model or one
// on another plate counts in none of them.
bool any_visible_here(const scene::Scene& scene) {
    return std::ranges::any_of(scene.objects, [&](const scene::SceneObject& object) {
        return scene.on_plate(object) && scene::Scene::printable(object);
    });
}

std::string shown(const std::filesystem::path& path) { return core_base::text::path_text(path); }

// The printer's own file extension without its dot; empty without a printer.
std::string printer_extension(const slicing::Slicing& slicing) {
    // The leading dot is dropped because label() writes its own before the extension.
    if (!slicing.printer) return {};
    std::string ext = slicing.printer->output.file_extension();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return ext;
}

// The enabled colours of the Slice button, and its disabled ones (a reason, or busy).
button::ButtonColours slice_colours(bool enabled) {
    // Ink and fill change together with `enabled`. When disabled, the hover and press fills equal
    // the resting fill, so the button shows no reaction to the pointer.
    if (enabled) {
        return {.outline = std::nullopt,
                .fill = P.accent,
                .ink = P.on_accent,
                .hover_fill = P.accent_light,
                .press_fill = P.accent_deep};
    }
    return {.outline = std::nullopt, .fill = P.raised, .ink = P.text_weak, .hover_fill = P.raised, .press_fill = P.raised};
}

// The more button: 40 by 40, the chevron on `raised` with a `border_strong` rim.
button::Response more_button(ImGuiID id, bool menu_open) {
    // When no response is allocated, the tooltip is reset and an unseen response is returned, so
    // more_menu() still has an id, a click state and a rectangle to read.
    const std::optional<button::Response> sensed = button::allocate(id, ImVec2(MORE_SIZE, MORE_SIZE), true);
    if (!sensed) {
        ui::tooltip::reset(id);
        return button::unseen(id, true);
    }
    const button::Response& r = *sensed;
    button::record(r, ui::access::Role::Button, MORE_HOVER);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The order matters: disabled comes before everything, and held before hovered, since a
    // pressed button is normally under the pointer as well.
    const Colour bg = !r.enabled ? P.raised : r.held ? P.pressed : r.hovered ? P.hovered : P.raised;
    button::fill(list, r.rect, bg);
    button::stroke_inside(list, r.rect, P.border_strong);
    button::glyph_centred(list, r.rect.GetCenter(), MORE_GLYPH, button::ICON_SIZE, P.text);
    if (r.enabled) ui::focus::ring(id, r.rect, button::ROUNDING);
    // The open menu is under the pointer's way; no tooltip over it.
    if (menu_open) {
        ui::tooltip::reset(id);
    } else {
        ui::tooltip::delayed_text(id, r.hovered, MORE_HOVER);
    }
    return r;
}

// One entry of the drop-down across `width`: `glyph` (may be empty) and two spaces
// before `text`, named by `text` alone, with `hover` as its tooltip. True when clicked.
bool entry(std::string_view glyph, std::string_view text, bool enabled, std::string_view hover, float width) {
    // The label alone names the entry, so the same text must not be used for two entries under one
    // ID stack.
    const auto r = button::menu_entry(
        {.label = text, .glyph = glyph, .enabled = enabled, .width = width, .height = ENTRY_HEIGHT});
    if (!r) {
        // Without a response there is no id to read, so it is hashed from the text itself to reset
        // the right tooltip.
        ui::tooltip::reset(ImGui::GetID(text.data(), text.data() + text.size()));
        return false;
    }
    ui::tooltip::delayed_text(r->id, r->hovered, hover);
    return r->clicked;
}

// The reach line under the send entry: the dot in its 14-point cell, then "Scan
// again". True when "Scan again" was clicked.
bool reach_line(const Bound& bound) {
    // The row's top is kept because the dot is lower than the button: the cursor moves down by
    // half the difference in height to centre the dot.
    const float top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(top + (button::HEIGHT - REACH_CELL) / 2);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(REACH_CELL, REACH_CELL));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + REACH_CELL / 2, at.y + REACH_CELL / 2), REACH_RADIUS,
                                                ui::paint::to_imgui(reach_colour(bound.reach)), 16);
    ImGui::SameLine(0, ROW_GAP);
    // SameLine goes back to the dot's shifted line, so the top is set again; without it the button
    // would sit too low by that shift.
    ImGui::SetCursorPosY(top);
    const button::Response again = button::quiet_button({}, "Scan again");
    ui::tooltip::delayed_text(again.id, again.hovered, reach_hover(bound));
    return again.clicked && again.enabled;
}

// The menu's body. Answers its request; `scan` is set when "Scan again" was clicked.
std::optional<Request> menu_body(std::size_t plates, std::optional<std::string_view> reason, bool busy,
                                 const std::optional<Bound>& bound, bool& scan) {
    // Both texts are made before anything is drawn, since the menu's width depends on them. They
    // are locals that outlive the calls to entry(), which takes only views.
    const std::string every = fmt::format("Slice all {} plates", plates);
    const std::string send = bound ? fmt::format("Slice and send to {}", bound->label) : std::string();
    // Only entries that will be drawn are measured, and the widest sets the width of both. If the
    // texts need 150 and 240 points, both entries become 240 wide; if neither passes 200, the
    // minimum holds.
    float width = MENU_MIN_WIDTH;
    if (plates > 1) width = std::max(width, button::menu_entry_width({}, every));
    if (bound) width = std::max(width, button::menu_entry_width(SEND_GLYPH, send));

    std::optional<Request> out;
    // A refusal or a running job disables both entries. The send entry also needs a machine
    // without trouble, while slicing all plates to files does not.
    const bool ready = !reason && !busy;
    if (plates > 1 && entry({}, every, ready, {}, width)) out = Request{.plates = Plates::Every, .send = false};
    if (bound) {
        if (entry(SEND_GLYPH, send, ready && !bound->trouble, send_hover(reason, *bound), width)) {
            out = Request{.plates = Plates::This, .send = true};
        }
        // The scan goes back through `scan` and not as a Request, so the popup stays open and the
        // dot can change colour in view.
        scan = reach_line(*bound);
    }
    if (out) ImGui::CloseCurrentPopup();
    return out;
}

// "{}.{}" of the base name made one component and the output format's extension.
std::string file_name_of(const scene::Scene& scene, const slicing::Slicing& slicing) {
    // The base name passes through one_component() first, so a name of ".." with the extension
    // "ctb" gives "model.ctb".
    return fmt::format("{}.{}", one_component(base_name(scene, slicing)), slicing.format.extension());
}

// Slices the current plate into the private folder with `send_after` raised. The flag goes up
// before the start and down again on both failures, so a failed try leaves it false.
void send_road(Window& window) {
    const scene::Scene& scene = window.doc.scene;
    slicing::Slicing& slicing = window.machine.slicing;
    status::Status& status = window.machine.status;
    const std::optional<std::filesystem::path> none;
    // A null pointer and an empty optional mean the same here: send_path() answers nothing and the
    // road ends with a failure in the status.
    const auto path = send_path(scene, slicing, window.private_dir != nullptr ? *window.private_dir : none);
    if (!path) {
        slicing.send_after = false;
        status = status::Status::Failed{fmt::format("cannot slice the stack to send: {}", NO_PRIVATE_FOLDER)};
        return;
    }
    slicing.send_after = true;
    auto started = slicing.start(scene, scene.current, *path, job::pipeline::available_parallelism());
    if (!started) {
        slicing.send_after = false;
        status = status::Status::failed(core_base::error::Context("cannot slice the stack to send", std::move(started.error())));
        return;
    }
    status = status::Status::Message{"Slicing"};
}

// Asks for a path, settles its extension, asks again if that changed the target to an existing
// file, and only then starts. Cancelling either question returns without touching the status.
void save_road(Window& window, Plates plates) {
    const scene::Scene& scene = window.doc.scene;
    slicing::Slicing& slicing = window.machine.slicing;
    status::Status& status = window.machine.status;
    // Both the environment and its dialogs may be null; either case ends in the same failure
    // message.
    platform::dialogs::FileDialogs* dialogs =
        window.environment != nullptr ? window.environment->dialogs.get() : nullptr;
    if (dialogs == nullptr) {
        status = status::Status::Failed{std::string(NO_DIALOGS)};
        return;
    }
    const std::vector<platform::dialogs::Filter> offered = filters(slicing);
    std::optional<std::filesystem::path> folder = window.machine.general.sliced_dir;
    // An empty path in the settings counts as no folder, so the dialog is not handed an empty one.
    if (folder && folder->empty()) folder.reset();
    // The answer has three outcomes: an error, which is reported; no path, which means cancelled;
    // or the chosen path.
    auto answer = dialogs->save_file("", offered, file_name_of(scene, slicing), folder);
    if (!answer) {
        status = status::Status::failed(answer.error());
        return;
    }
    if (!answer->has_value()) return;  // cancelled
    // This refers into `answer`, which must stay alive and unchanged until the end of the
    // function.
    const std::filesystem::path& chosen = **answer;
    const std::filesystem::path path = with_extension(chosen, slicing.format);
    // The dialog asked about the name as chosen; the name with the extension added may
    // be another file, replaced only when the user says so.
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and is asked about. The error_code overload keeps a failing lookup from throwing.
    if (path != chosen && std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
        auto yes = dialogs->ask(fmt::format("{} already exists. Replace it?", shown(path.filename())));
        if (!yes) {
            status = status::Status::failed(yes.error());
            return;
        }
        if (!*yes) return;
    }

    const std::optional<unsigned> parallelism = job::pipeline::available_parallelism();
    if (plates == Plates::Every) {
        // The queue reports its own failures; a count would hide them.
        status::Status queued_status;
        // The queue gets its own status object so that its failure can be told from its count and
        // moved to the real status whole.
        const std::size_t queued = slicing.start_all(scene, path, queued_status, parallelism);
        if (queued_status.get<status::Status::Failed>() != nullptr) {
            status = std::move(queued_status);
        } else if (queued >= 1) {
            // If nothing was queued and nothing failed, the status keeps its earlier text.
            status = status::Status::Message{fmt::format("Slicing {} plates beside {}", queued, shown(path))};
        }
        return;
    }
    auto started = slicing.start(scene, scene.current, path, parallelism);
    // A default-made expected holds success, so only a failed start needs to fill it in; report()
    // then gets either case through one call.
    std::expected<void, core_base::error::Context> outcome;
    if (!started) {
        outcome = std::unexpected(core_base::error::Context(fmt::format("cannot slice into {}", shown(path)),
                                                            std::move(started.error())));
    }
    status.report(fmt::format("Slicing into {}", shown(path)), std::move(outcome));
}

}  // namespace

// ---- Rules.

std::optional<std::string> too_large(const scene::Scene& scene, const printer_profiles::printer::PrinterProfile& printer) {
    // Width and depth are compared as sizes, wherever the model stands, so this finds models too
    // large for the plate and not those that merely overhang its edge. The first offender in scene
    // order is named. With a 143 mm plate, 143.005 passes and 143.2 is refused.
    const auto& volume = printer.build_volume;
    for (const scene::SceneObject& object : scene.objects) {
        if (!scene.on_plate(object) || !scene::Scene::printable(object)) continue;
        const std::optional<scene::Bounds> bounds = object.world_bounds();
        // A model without bounds has nothing to measure and is passed over.
        if (!bounds) continue;
        const float width = bounds->max.x - bounds->min.x;
        const float depth = bounds->max.y - bounds->min.y;
        const std::string name = without_mesh_extension(object.name);
        if (width > volume.x + FIT_SLACK_MM || depth > volume.y + FIT_SLACK_MM) {
            return fmt::format("{} is {} × {} mm, larger than the {}'s {} × {} mm plate: scale it or choose another "
                               "printer",
                               name, mm_text(width), mm_text(depth), printer.name, mm_text(volume.x),
                               mm_text(volume.y));
        }
        // Height is the top of the model above the plate, not its own size: a 50 mm model raised
        // by 120 mm reaches 170 and is refused at 165 mm of travel.
        if (bounds->max.z > volume.z + FIT_SLACK_MM) {
            return fmt::format("{} reaches {} mm above the plate, higher than the {}'s {} mm of travel: scale it or "
                               "choose another printer",
                               name, mm_text(bounds->max.z), printer.name, mm_text(volume.z));
        }
    }
    return std::nullopt;
}

// Answers the first obstacle found, or nothing when slicing may start. The printer is tested first
// because the later tests read its volume and firmware.
std::optional<std::string> refusal(const scene::Scene& scene, const slicing::Slicing& slicing) {
    if (!slicing.printer) return "Pick a machine to know the panel to slice for.";
    // A model that cannot fit is the first thing to mend: no resin makes it print.
    if (auto large = too_large(scene, *slicing.printer)) return large;
    if (!slicing.resin_chosen) return "Add a resin to this printer: an exposure is measured on your machine.";
    if (!any_visible_here(scene)) return "Nothing visible on the plate to slice.";
    const auto& firmware = slicing.printer->firmware;
    // The two firmware tests refuse only settings in use: with no exposure ranges and no adaptive
    // layers, a printer passes whatever its firmware can do.
    if (!slicing.exposure.empty() && !firmware.per_layer_settings) {
        return "This printer reads the header alone, so exposure cannot vary by height.";
    }
    if (slicing.adaptive && !firmware.variable_layer_height) {
        return "This printer steps the plate by the header's layer height.";
    }
    return std::nullopt;
}

// Slicing and sending both count, so either one alone is enough.
bool busy(const state::Machine& machine) { return machine.slicing.job.has_value() || machine.network.sending.has_value(); }

// The extension comes from the chosen format, so no printer is needed; label() reads the printer's
// output instead.
std::string button_label(const slicing::Slicing& slicing) {
    return fmt::format("Slice to .{}", slicing.format.extension());
}

std::string label(const slicing::Slicing& slicing, std::size_t plates, bool every) {
    const std::string ext = printer_extension(slicing);
    if (every) return fmt::format("Slice all {} plates to .{}", plates, ext);
    return fmt::format("Slice to .{}", ext);
}

// The first name available wins: the typed one, the last in the selection, the first model of the
// scene, then "model". Only names taken from models lose their mesh extension, so a typed
// "gear.stl" stays as typed. A selected id that no longer finds a model falls through to the first
// one.
std::string base_name(const scene::Scene& scene, const slicing::Slicing& slicing) {
    const std::string_view typed = trimmed(slicing.file_name);
    if (!typed.empty()) return std::string(typed);
    if (!scene.selection.empty()) {
        if (const scene::SceneObject* newest = scene.find(scene.selection.back())) {
            return without_mesh_extension(newest->name);
        }
    }
    if (!scene.objects.empty()) return without_mesh_extension(scene.objects.front().name);
    return "model";
}

// An empty name, "." and ".." would stand for no file or for a directory, so they become "model"
// after the dashes are put in.
std::string one_component(std::string_view name) {
    std::string out = slicing::dashed(name);
    if (out.empty() || out == "." || out == "..") return "model";
    return out;
}

std::vector<platform::dialogs::Filter> filters(const slicing::Slicing& slicing) {
    // The chosen format leads the list; the formats offered for the printer follow, or all known
    // formats when there is no printer.
    const auto filter_of = [](const SlicedFormat& format) {
        return platform::dialogs::Filter{std::string(format.label()), {std::string(format.extension())}};
    };
    std::vector<platform::dialogs::Filter> out{filter_of(slicing.format)};
    const std::vector<SlicedFormat> offered = slicing.printer ? core_pipeline::format::choices_for(*slicing.printer)
                                                              : core_pipeline::format::all_choices();
    for (const SlicedFormat& format : offered) out.push_back(filter_of(format));
    return out;
}

std::filesystem::path with_extension(const std::filesystem::path& chosen, SlicedFormat format) {
    const std::string name = chosen.filename().native();
    // The search starts at index 1, so a leading dot is not taken for an extension: "part" becomes
    // "part.ctb" and ".part" becomes ".part.ctb", while "part.v2" is kept as the user wrote it.
    if (!name.empty() && name.find('.', 1) != std::string::npos) return chosen;
    return std::filesystem::path(chosen.native() + "." + std::string(format.extension()));
}

std::optional<std::filesystem::path> send_path(const scene::Scene& scene, const slicing::Slicing& slicing,
                                               const std::optional<std::filesystem::path>& private_dir) {
    // A missing folder and an empty path are both refused; joining to an empty path would give a
    // name relative to the working directory.
    if (!private_dir || private_dir->empty()) return std::nullopt;
    return *private_dir / file_name_of(scene, slicing);
}

// The general reason comes first, since it stops every kind of slicing, while the machine's
// trouble stops only the sending.
std::string send_hover(std::optional<std::string_view> reason, const Bound& bound) {
    if (reason) return std::string(*reason);
    if (bound.trouble) return *bound.trouble;
    return fmt::format("Slice and send to {}", bound.label);
}

// The switch has no default, so a compiler can warn about a new Reach value; until one is handled
// it reads as not asked yet.
std::string reach_hover(const Bound& bound) {
    switch (bound.reach) {
        case network::Reach::Answering: return fmt::format("{} answered the last scan", bound.label);
        case network::Reach::NotAnswering: return fmt::format("{} did not answer the last scan", bound.label);
        case network::Reach::NotAsked: break;
    }
    return fmt::format("{} has not been asked yet", bound.label);
}

Colour reach_colour(network::Reach reach) {
    switch (reach) {
        case network::Reach::Answering: return P.good;
        case network::Reach::NotAnswering: return P.error;
        case network::Reach::NotAsked: break;
    }
    return P.text_weak;
}

std::size_t broken_count(const scene::Scene& scene) {
    // Models are counted, not defects: one with five open edges and two duplicate faces adds 1.
    return static_cast<std::size_t>(std::ranges::count_if(scene.objects, [&](const scene::SceneObject& object) {
        if (!scene.on_plate(object) || !scene::Scene::printable(object)) return false;
        const auto& d = object.summary.diagnostics;
        return d.boundary_edges != 0 || d.degenerate_faces != 0 || d.duplicate_faces != 0;
    }));
}

std::optional<std::string> reminder_text(std::size_t broken) {
    if (broken == 0) return std::nullopt;
    if (broken == 1) return std::string("1 model on this plate is broken; what is sliced from it may not print");
    return fmt::format("{} models on this plate are broken; what is sliced from them may not print", broken);
}

// ---- Network.

void scan_when_due(network::Network& net, double now) {
    // A running scan blocks another, and without an earlier scan the first starts at once. The
    // time is noted when a scan starts, not when it ends: after one at 75, a call at 100 waits and
    // a call at 105 scans.
    if (net.scan) return;
    if (net.last_scan && now - *net.last_scan < SCAN_EVERY_S) return;
    net.last_scan = now;
    net.start_scan();
}

// Answers nothing unless the printer has a connection, a chosen machine resolves, and the
// machine's kind agrees with that connection. Calling it may start a scan.
std::optional<Bound> bound_machine(state::Machine& machine, double now) {
    const slicing::Slicing& slicing = machine.slicing;
    network::Network& net = machine.network;
    if (!slicing.printer || slicing.printer->connection == Connection::None) return std::nullopt;
    const printer_profiles::printer::NetworkMachine* chosen = net.chosen_machine();
    if (chosen == nullptr) return std::nullopt;
    // A copy, because scan_when_due() may change the lists that `chosen` could point into.
    const printer_profiles::printer::NetworkMachine bound_to = *chosen;
    if (!network::resolve(net.boards, net.prusas, bound_to)) return std::nullopt;

    scan_when_due(net, now);

    // Resolved a second time because a target holds plain pointers into the network's lists. The
    // first call only decided whether a scan was worthwhile; its result must not be used after the
    // scan has started.
    const std::optional<network::Target> target = network::resolve(net.boards, net.prusas, bound_to);
    if (!target) return std::nullopt;
    const bool board = std::holds_alternative<const net_sdcp::printer::Printer*>(*target);
    const Connection connection = slicing.printer->connection;
    // Both sides must agree: a board needs an SDCP connection and anything else needs another one.
    // A mixed pair gives no machine.
    if (board != (connection == Connection::Sdcp)) return std::nullopt;

    Bound out{.label = net.label(*target), .trouble = std::nullopt, .reach = net.reach(*target)};
    if (!board) {
        // A wrong output format is settled before the machine's reading is looked at, so this
        // message is not replaced by a busy one.
        if (SlicedFormat::of_output(slicing.printer->output).kind() != Kind::Sl1) out.trouble = std::string(PRUSA_OUTPUT);
        if (out.trouble) return out;
    }
    // No reading, or a reading of another kind, leaves `trouble` empty. Only a state that says
    // busy fills it, with the file's name when there is one.
    if (const network::Reading* reading = net.reading(*target)) {
        if (const auto* state = std::get_if<printer_link::state::State>(reading); state != nullptr && state->busy) {
            out.trouble = state->file ? fmt::format("{} is printing {}", out.label, *state->file)
                                      : fmt::format("{} is busy: {}", out.label, state->state);
        }
    }
    return out;
}

// ---- Drawing.

void broken_reminder(const scene::Scene& scene) {
    const std::optional<std::string> text = reminder_text(broken_count(scene));
    if (!text) return;
    ui::widgets::toggle::tone(*text, P.warning);
    ImGui::Dummy(ImVec2(0, REMINDER_SPACE));
}

std::optional<Request> ui(Window& window, std::optional<std::string_view> reason, bool busy,
                          const std::optional<Bound>& bound) {
    // These are the conditions under which menu_body() has an entry to draw, so the button never
    // opens an empty menu.
    const bool more = bound.has_value() || window.doc.scene.plates.size() >= 2;
    const float available = ImGui::GetContentRegionAvail().x;
    // In a very narrow panel the subtraction goes below zero, hence the floor. With 300 points
    // available and a gap of 8, the 40-point button leaves 252.
    const float width = std::max(more ? available - (MORE_SIZE + ROW_GAP) : available, 0.0F);
    const bool enabled = !reason && !busy;

    const std::string text = button_label(window.machine.slicing);
    const button::Response slice =
        button::filled_button(SLICE_GLYPH, text, ImVec2(width, ROW_HEIGHT), slice_colours(enabled), enabled);
    ui::tooltip::delayed_text(slice.id, slice.hovered, reason ? *reason : SLICE_HOVER);
    std::optional<Request> out;
    if (slice.clicked && slice.enabled) out = Request{.plates = Plates::This, .send = false};

    if (more) {
        ImGui::SameLine(0, ROW_GAP);
        const std::optional<Request> chosen = more_menu(window, reason, busy, bound);
        // The Slice button's request wins, but more_menu() has run already, so the menu is drawn
        // in either case.
        if (!out) out = chosen;
    }
    return out;
}

std::optional<Request> more_menu(Window& window, std::optional<std::string_view> reason, bool busy,
                                 const std::optional<Bound>& bound) {
    const ImGuiID id = ImGui::GetID("##slice-more");
    // Read before the button, because the click below has to act on the state the user saw.
    const bool open = ImGui::IsPopupOpen(id, ImGuiPopupFlags_None);
    // A pointer press outside the open menu (on this button too) closes it before the
    // button can take the press; Enter or Space on the focused button closes it here.
    const button::Response r = more_button(id, open);
    if (r.clicked && r.enabled) {
        if (open) {
            ui::close_popup(id);
        } else {
            ImGui::OpenPopupEx(id, ImGuiPopupFlags_None);
        }
    }

    std::optional<Request> out;
    bool scan = false;
    // Asked again and not taken from `open`: a menu opened by this click is drawn in this frame,
    // and one just closed is not.
    if (ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) {
        // Under the button, its right edge on the button's; above it when the menu (as
        // tall as it was last drawn) would run past the bottom of the window, as it does
        // at the foot of the left column.
        const ImGuiWindow* drawn = ImGui::FindWindowByName(fmt::format("##Popup_{:08x}", id).c_str());
        const float height = drawn != nullptr ? drawn->Size.y : 0.0F;
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const bool below = r.rect.Max.y + ROW_GAP + height <= viewport->Pos.y + viewport->Size.y;
        if (below) {
            // The last argument is the pivot: (1, 0) puts the menu's top right corner at the
            // point, and (1, 1) below puts its bottom right corner there.
            ImGui::SetNextWindowPos(ImVec2(r.rect.Max.x, r.rect.Max.y + ROW_GAP), ImGuiCond_Always, ImVec2(1, 0));
        } else {
            ImGui::SetNextWindowPos(ImVec2(r.rect.Max.x, r.rect.Min.y - ROW_GAP), ImGuiCond_Always, ImVec2(1, 1));
        }
        // The style is popped whether or not the popup begins, while EndPopup belongs only to a
        // BeginPopupEx that returned true.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ROW_GAP, MENU_GAP));
        if (ImGui::BeginPopupEx(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings)) {
            out = menu_body(window.doc.scene.plates.size(), reason, busy, bound, scan);
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar();
    }
    // Asked for by hand, so the wait in scan_when_due() does not apply.
    if (scan) window.machine.network.start_scan();
    return out;
}

// Sending always takes the current plate, so `plates` matters only for saving. Neither refusal()
// nor a running job is tested here; the caller has to do that first.
void start(Window& window, Plates plates, bool send) {
    if (send) {
        send_road(window);
    } else {
        save_road(window, plates);
    }
}

// Works without the button, so it makes the tests that start() leaves out. A refusal's text is
// dropped and the status stays as it was.
void slice_this_plate(Window& window) {
    const slicing::Slicing& slicing = window.machine.slicing;
    if (slicing.job || refusal(window.doc.scene, slicing)) return;
    start(window, Plates::This, false);
}

}  // namespace quorvel_app::panels::slice
