// quorvel-gui-shot: the window test driver. Runs the real application object and the
// real frame driver in a real window, feeds it a script of input, and writes pictures
// of the window and state files (JSON) for the window tests and for checks by hand.
//
//   quorvel-gui-shot [--size WxH] [--open PATH]... [--script FILE] [--png FILE]
//                    [--state FILE] [--page kit|printers] [--network none|loopback|real]
//                    [--feed URL] [--feed-ca FILE] [--release-key FILE] [--update-target PATH]
//
// `--open` paths arrive as files dropped on the window in the first frame. `--png` and
// `--state` are written after the script (or, without a script, once the window has
// settled); with neither a script nor an output file the window runs until it closes.
// `--page kit` draws the kit page (every widget of the kit in its states) over the
// application; `--page printers` draws the pop-up of the printers in view over the
// working window, a row clicked opening that printer's sheet. A state file holds the status line, whether the window closed, the
// side tree's widgets and the application's records: `tool` (the current tool's
// label), `view` (0 the model, 1 model and layers side by side, 2 the layer mask),
// `inspector_open`, `stage_shown` and `widths` (`plate_width`, `inspector_width`,
// `split_fraction`), `sheets` (the names of the open sheets: "shortcuts", "find",
// "report", "machines", "printer", "settings", "confirm"), `tooltip` (the hover text
// shown in the last frame), `unbaked_fonts` (text sizes drawn that no baked font has,
// as family and size) and `clipboard` (the text
// the program last put on the clipboard) and `preview` (the layer preview's source,
// layers, shown layer and jobs) and `network` (the printer network service's record,
// without credentials: see network.hpp) and `private_files` (the names in the
// program's private temporary folder, sorted) and `tool_state` (the Hollow and Drain
// tools' plate numbers, the opening mode, whether the drainage check is done, the
// hollowing job's count) and `machines` (the machines window: `open`, `library`, `selected`, `page`,
// `editing_resin`, `printer_draft`, `resin_draft` with `carried`, `calculator`). The script language is described in
// platform/shot_script.hpp.
//
// `--network` chooses how the application reaches printers (links.hpp): `none`, the
// default, touches no network; `loopback` gives the real links with a scan that sends
// no broadcast; `real` gives the real links whole and is refused unless every
// interface that is up is a loopback interface.
//
// The self-updater looks at `--feed` (by default a closed loopback port, so that the
// daily check of the first frame reaches no release host), trusts the certificate
// authorities of `--feed-ca` (else the system's store) and the minisign public key in
// the file `--release-key` (else none), and replaces `--update-target` (else the
// running program, which lies in the build tree). The state member `updates` holds the
// stage, the offered version, the failure message and the update preferences. When
// the window closes the exit hook runs as in the program, so a recorded restart
// starts its build.
//
// Exit status: 0 done; 1 the window cannot start; 2 an argument or a script line that
// cannot run (a click on a label that no interactive widget carries included, and
// `--network real` outside a network namespace); 3 a `settle` still pending after 120 s.
// With QUORVEL_SHOT_TIMES=1 the time each script line took goes to standard error.

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "quorvel_app/panels/settings/confirm.hpp"
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "kit_page.hpp"
#include "printers_page.hpp"
#include "links.hpp"
#include "network.hpp"
#include "core_mesh_io/loaded.hpp"
#include "printer_profiles/material.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/arrange.hpp"
#include "quorvel_app/entry.hpp"
#include "quorvel_app/exchange.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/platform/x11.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/job/hollow.hpp"
#include "quorvel_app/job/pipeline.hpp"
#include "quorvel_app/job/place.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/updates/updates.hpp"
#include "quorvel_app/job/relief.hpp"
#include "quorvel_app/panels/cards.hpp"
#include "quorvel_app/panels/inspector.hpp"
#include "quorvel_app/panels/inspector/position.hpp"
#include "quorvel_app/panels/inspector/relief.hpp"
#include "quorvel_app/panels/inspector/supports.hpp"
#include "quorvel_app/panels/plate_summary.hpp"
#include "quorvel_app/panels/slice.hpp"
#include "quorvel_app/job/trapped.hpp"
#include "quorvel_app/logging.hpp"
#include "quorvel_app/panels/viewport_panel/overlays.hpp"
#include "quorvel_app/platform/dialogs.hpp"
#include "quorvel_app/platform/driver.hpp"
#include "quorvel_app/platform/events.hpp"
#include "quorvel_app/platform/icon.hpp"
#include "quorvel_app/platform/shot_script.hpp"
#include "quorvel_app/project/document.hpp"
#include "quorvel_app/recent/picture.hpp"
#include "quorvel_app/relief.hpp"
#include "quorvel_app/render/callback.hpp"
#include "quorvel_app/samples.hpp"
#include "quorvel_app/scene.hpp"
#include "quorvel_app/status.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/panels/start.hpp"
#include "quorvel_app/panels/layout.hpp"
#include "quorvel_app/panels/title_bar.hpp"
#include "quorvel_app/panels/title_bar/chip.hpp"
#include "quorvel_app/panels/stage_notice.hpp"
#include "quorvel_app/panels/tool_rail.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/workspace.hpp"

namespace {

namespace ss = quorvel_app::platform::shot_script;
namespace ev = quorvel_app::platform::events;
namespace access = quorvel_app::ui::access;
using quorvel_app::platform::driver::Driver;

constexpr double SETTLE_LIMIT_SECONDS = 120;

enum Exit : int { OK = 0, CANNOT_START = 1, CANNOT_RUN = 2, NEVER_SETTLED = 3 };

struct Arguments {
    int width = 1280;
    int height = 800;
    std::vector<std::string> open;
    std::optional<std::string> script;
    std::optional<std::string> png;
    std::optional<std::string> state;
    bool kit_page = false;
    bool printers_page = false;
    shot::links::Mode network = shot::links::Mode::None;
    std::string feed = std::string(quorvel_app::app::CLOSED_FEED);
    std::optional<std::string> feed_ca;
    std::optional<std::string> release_key;
    std::optional<std::string> update_target;
};

std::optional<std::pair<int, int>> size_of(std::string_view text) {
    const std::size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    int w = 0;
    int h = 0;
    const auto a = std::from_chars(text.data(), text.data() + x, w);
    const auto b = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
    if (a.ec != std::errc() || a.ptr != text.data() + x || b.ec != std::errc() ||
        b.ptr != text.data() + text.size() || w < 1 || h < 1 || w > 16384 || h > 16384) {
        return std::nullopt;
    }
    return std::pair{w, h};
}

std::expected<Arguments, std::string> read_arguments(int argc, char** argv) {
    Arguments out;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> value;
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto take = [&]() -> std::expected<std::string, std::string> {
            if (value) return *value;
            if (i + 1 >= argc) return std::unexpected(name + " needs a value");
            return std::string(argv[++i]);
        };
        if (name == "--size" || name == "--open" || name == "--script" || name == "--png" || name == "--state" ||
            name == "--page" || name == "--network" || name == "--feed" || name == "--feed-ca" ||
            name == "--release-key" || name == "--update-target") {
            auto v = take();
            if (!v) return std::unexpected(v.error());
            if (name == "--size") {
                auto s = size_of(*v);
                if (!s) return std::unexpected("--size takes WIDTHxHEIGHT, not " + *v);
                out.width = s->first;
                out.height = s->second;
            } else if (name == "--open") {
                out.open.push_back(std::move(*v));
            } else if (name == "--script") {
                out.script = std::move(*v);
            } else if (name == "--png") {
                out.png = std::move(*v);
            } else if (name == "--state") {
                out.state = std::move(*v);
            } else if (name == "--feed") {
                out.feed = std::move(*v);
            } else if (name == "--feed-ca") {
                out.feed_ca = std::move(*v);
            } else if (name == "--release-key") {
                out.release_key = std::move(*v);
            } else if (name == "--update-target") {
                out.update_target = std::move(*v);
            } else if (name == "--network") {
                auto mode = shot::links::mode_of(*v);
                if (!mode) return std::unexpected("--network takes none, loopback or real, not " + *v);
                out.network = *mode;
            } else if (*v == "kit") {
                out.kit_page = true;
            } else if (*v == "printers") {
                out.printers_page = true;
            } else {
                return std::unexpected("unknown page: " + *v);
            }
        } else {
            return std::unexpected("unknown argument: " + name);
        }
    }
    return out;
}

// The application under test with what the driver watches: the status texts at the
// end of each frame, and the kit page drawn over it when asked.
class ShotApp final : public quorvel_app::frame::App {
public:
    ShotApp(std::unique_ptr<quorvel_app::app::SlicerApp> inner,
            quorvel_app::platform::dialogs::ScriptedDialogs* dialogs, bool kit_page, bool printers_page)
        : inner_(std::move(inner)), dialogs_(dialogs), kit_page_(kit_page), printers_page_(printers_page) {}

    void raw_input_hook(std::vector<ev::Event>& events, const quorvel_app::frame::Facts& facts) override {
        inner_->raw_input_hook(events, facts);
    }

    void ui(quorvel_app::frame::Frame& frame) override {
        inner_->ui(frame);
        if (printers_page_) shot::printers_page::show(inner_->machine.network);
        if (kit_page_) {
            if (auto report = shot::kit_page::show(page_, dialogs_); report) {
                status_ = quorvel_app::status::Status::Message{std::move(*report)};
            }
        }
        const std::string text(status_text());
        if (!text.empty() && std::find(statuses_.begin(), statuses_.end(), text) == statuses_.end()) {
            statuses_.push_back(text);
        }
    }

    void on_exit() override { inner_->on_exit(); }

    // The status line's text: the application's, or on the kit page the driver's own,
    // which the page reports to.
    [[nodiscard]] std::string status_text() const {
        return std::string(kit_page_ ? status_.text() : inner_->machine.status.text());
    }
    // The distinct texts seen since the previous call, in order.
    std::vector<std::string> take_statuses() { return std::exchange(statuses_, {}); }
    // The application under test, for the state file.
    [[nodiscard]] const quorvel_app::app::SlicerApp& inner() const { return *inner_; }
    [[nodiscard]] quorvel_app::app::SlicerApp& inner() { return *inner_; }

private:
    std::unique_ptr<quorvel_app::app::SlicerApp> inner_;
    quorvel_app::platform::dialogs::ScriptedDialogs* dialogs_;
    bool kit_page_;
    bool printers_page_;
    shot::kit_page::State page_;
    quorvel_app::status::Status status_;
    std::vector<std::string> statuses_;
};

std::expected<std::string, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A slicing job held at a layer: the job's thread waits in its progress hook once it
// reports that many layers written, until the script lets it go (or the run ends).
struct SliceHold {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t layer = 0;
    bool released = false;

    void release() {
        {
            const std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    // The hook: waits once the job reports `layer` layers written or more.
    static quorvel_app::job::SliceReached hook(std::shared_ptr<SliceHold> hold) {
        return [hold = std::move(hold)](const quorvel_app::job::Progress& message) {
            const auto* layers = std::get_if<quorvel_app::job::Layers>(&message);
            if (layers == nullptr || layers->done < hold->layer) return;
            std::unique_lock lock(hold->mutex);
            hold->changed.wait(lock, [&] { return hold->released; });
        };
    }
};

// The longest a picture waits for the timers under way (a message lasts 4 s).
constexpr double PICTURE_TIMERS_SECONDS = 4.5;

class Runner {
public:
    Runner(Driver& driver, ShotApp& app, quorvel_app::platform::dialogs::ScriptedDialogs& dialogs)
        : driver_(driver), app_(app), dialogs_(dialogs) {}
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;
    // A job still held goes on, so its thread can end.
    ~Runner() {
        if (hold_) hold_->release();
    }

    // Runs the script; the exit status.
    int run(const std::vector<ss::Line>& lines) {
        // QUORVEL_SHOT_TIMES=1 writes each line's time on standard error.
        const char* times = std::getenv("QUORVEL_SHOT_TIMES");
        const bool timed = times != nullptr && std::string_view(times) == "1";
        for (const ss::Line& line : lines) {
            const auto began = std::chrono::steady_clock::now();
            const int status = std::visit([&](const auto& c) { return run(line, c); }, line.command);
            if (timed) {
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
                std::fprintf(stderr, "quorvel-gui-shot: %7.3f s  line %zu: %s\n", took.count(), line.number,
                             line.text.c_str());
            }
            if (status != OK) return status;
        }
        return OK;
    }

    // The names in the program's private temporary folder, sorted; null without one.
    static nlohmann::ordered_json private_files_of(const quorvel_app::app::SlicerApp& inner) {
        const auto& folder = inner.private_folder();
        if (!folder) return nullptr;
        std::vector<std::string> names;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The start page, the tool rail and the notice cards as the last frame drew them.
    static void add_frame_panels(nlohmann::ordered_json& doc, const quorvel_app::app::SlicerApp& inner) {
        namespace panels = quorvel_app::panels;
        // The stage, once shown, stays: the page was drawn exactly while it never was.
        const bool start_page = !inner.view.stage_shown;
        doc["start_page"] = start_page;
        doc["shelf"] = panels::start::shelf() == panels::start::Shelf::Recent ? "recent" : "test prints";
        nlohmann::ordered_json rail = nlohmann::ordered_json::object();
        const std::optional<bool> names = panels::tool_rail::names_shown_this_frame();
        rail["names_shown"] = names ? nlohmann::ordered_json(*names) : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json marks = nlohmann::ordered_json::object();
        const auto& palette = quorvel_app::ui::theme::palette;
        for (const panels::tool_rail::Item& item : panels::tool_rail::ITEMS) {
            const auto colour = panels::tool_rail::mark(item.tool, inner.doc.scene, inner.machine);
            if (!colour) continue;
            const char* name = *colour == palette.error ? "red" : (*colour == palette.warning ? "amber" : "orange");
            marks[std::string(quorvel_app::workspace::label(item.tool))] = name;
        }
        rail["marks"] = std::move(marks);
        doc["rail"] = std::move(rail);
        nlohmann::ordered_json notices = nlohmann::ordered_json::array();
        for (const panels::stage_notice::Shown& card : panels::stage_notice::shown_this_frame()) {
            notices.push_back({{"kind", panels::stage_notice::card_name(card.card)}, {"text", card.text}});
        }
        doc["notices"] = std::move(notices);
    }

    // The title bar as the last frame drew it: compact or not, the print chip's texts,
    // the printer button's shown printer and badge, the update pill's text.
    void add_title_bar(nlohmann::ordered_json& doc, const quorvel_app::app::SlicerApp& inner) {
        namespace tb = quorvel_app::panels::title_bar;
        nlohmann::ordered_json bar = nlohmann::ordered_json::object();
        const float width = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplaySize.x : 0.0F;
        bar["compact"] = quorvel_app::panels::layout::narrow(width - 2 * quorvel_app::panels::layout::TITLE_BAR_MARGIN);
        const auto& slicing = inner.machine.slicing;
        bool drawn = false;
        if (const quorvel_app::ui::Kit* kit = kit_of_driver()) {
            for (const access::Node& n : kit->tree().nodes()) drawn = drawn || n.label.starts_with("Machine, ");
        }
        bar["chip"] = {{"machine", std::string(tb::machine_text(inner.doc))},
                       {"resin", std::string(tb::resin_text(slicing))},
                       {"resin_tuned", tb::resin_look(slicing).hover == tb::RESIN_HOVER},
                       {"values", tb::values_text(slicing.resin)},
                       {"drawn", drawn}};
        const auto& network = inner.machine.network;
        const std::vector<quorvel_app::network::Target> in_view = network.in_view();
        const auto shown = tb::shown_printer(network, in_view, tb::bound_key(network));
        bar["printer_button"] = shown ? nlohmann::ordered_json(quorvel_app::network::binding_key(in_view[*shown]))
                                      : nlohmann::ordered_json(nullptr);
        bar["badge"] = in_view.size() > 1 ? nlohmann::ordered_json(in_view.size()) : nlohmann::ordered_json(nullptr);
        const auto& updates = inner.machine.updates;
        const auto pill = tb::update_pill(updates.stage, updates.prefs.skipped);
        bar["update_pill"] = pill ? nlohmann::ordered_json(pill->text) : nlohmann::ordered_json(nullptr);
        doc["title_bar"] = std::move(bar);
    }

    static const char* page_name(quorvel_app::settings::SettingsPage page) {
        switch (page) {
            case quorvel_app::settings::SettingsPage::Supports: return "Supports";
            case quorvel_app::settings::SettingsPage::Hollow: return "Hollow";
            case quorvel_app::settings::SettingsPage::Drain: return "Drain";
            case quorvel_app::settings::SettingsPage::General: return "General";
            case quorvel_app::settings::SettingsPage::Updates: return "Updates";
        }
        return "Supports";
    }
    static nlohmann::ordered_json deleting_of(const quorvel_app::settings::Deleting& d) {
        using D = quorvel_app::settings::Deleting;
        if (const auto* m = std::get_if<D::Machine>(&d.what)) return {{"kind", "Machine"}, {"printer", m->printer}};
        if (const auto* t = std::get_if<D::TakeOff>(&d.what)) {
            return {{"kind", "TakeOff"}, {"printer", t->printer}, {"resin", t->resin}};
        }
        if (const auto* r = std::get_if<D::Resin>(&d.what)) return {{"kind", "Resin"}, {"resin", r->resin}};
        const auto& p = std::get<D::Profile>(d.what);
        return {{"kind", "Profile"}, {"id", p.id}, {"of", std::string(printer_profiles::store::folder_of(p.kind))}};
    }
    // The settings window's state, and the confirmation sheet's question while it shows.
    static void add_settings(nlohmann::ordered_json& doc, const quorvel_app::app::SlicerApp& inner) {
        const auto& s = inner.machine.settings;
        nlohmann::ordered_json out;
        out["open"] = s.settings_open;
        out["page"] = page_name(s.settings_page);
        out["support_draft"] = s.support_draft ? nlohmann::ordered_json(s.support_draft->id) : nullptr;
        out["support_form"] = s.support_form_open;
        out["selected_preset"] = s.selected_preset ? nlohmann::ordered_json(*s.selected_preset) : nullptr;
        out["deleting"] = s.deleting ? deleting_of(*s.deleting) : nlohmann::ordered_json(nullptr);
        out["machines_open"] = s.machines_open;
        doc["settings"] = std::move(out);
        doc["machines"] = machines_of(s);
        nlohmann::ordered_json question = nullptr;
        if (s.deleting && (s.settings_open || s.machines_open)) {
            const auto q = quorvel_app::panels::settings::confirm::question(inner.machine.slicing.catalogue, *s.deleting);
            question = {{"title", std::string(q.title)},
                        {"body", q.body},
                        {"detail", q.detail ? nlohmann::ordered_json(*q.detail) : nullptr},
                        {"action", std::string(q.action)},
                        {"cannot_undo", q.cannot_undo}};
        }
        doc["question"] = std::move(question);
    }

    // The machines window's state.
    static nlohmann::ordered_json machines_of(const quorvel_app::settings::Settings& s) {
        using quorvel_app::settings::Node;
        nlohmann::ordered_json out;
        out["open"] = s.machines_open;
        out["library"] = s.library ? nlohmann::ordered_json{{"search", s.library->search},
                                                            {"brand", s.library->brand ? nlohmann::ordered_json(*s.library->brand)
                                                                                       : nlohmann::ordered_json(nullptr)}}
                                   : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json selected = nullptr;
        if (s.selected) {
            if (const auto* r = std::get_if<Node::Resin>(&s.selected->what)) {
                selected = {{"printer", r->printer}, {"resin", r->resin}};
            } else {
                selected = {{"printer", s.selected->printer()}};
            }
        }
        out["selected"] = std::move(selected);
        switch (s.page) {
            case quorvel_app::settings::MachinePage::Resins: out["page"] = "Resins"; break;
            case quorvel_app::settings::MachinePage::Machine: out["page"] = "Machine"; break;
            case quorvel_app::settings::MachinePage::Network: out["page"] = "Network"; break;
        }
        out["editing_resin"] = s.editing_resin;
        out["printer_draft"] = s.printer_draft ? nlohmann::ordered_json(s.printer_draft->id) : nullptr;
        nlohmann::ordered_json resin = nullptr;
        if (s.resin_draft) {
            nlohmann::ordered_json carried = nullptr;
            if (s.resin_draft->carried) {
                carried = {{"layer_height_mm", s.resin_draft->carried->layer_height_mm},
                           {"exposure_s", s.resin_draft->carried->exposure_s}};
            }
            resin = {{"printer", s.resin_draft->printer}, {"resin", s.resin_draft->resin}, {"carried", std::move(carried)}};
        }
        out["resin_draft"] = std::move(resin);
        if (!s.calculator) {
            out["calculator"] = nullptr;
        } else {
            out["calculator"] = *s.calculator == quorvel_app::settings::Calculator::Shrinkage ? "shrinkage" : "layer time";
        }
        return out;
    }

    [[nodiscard]] std::expected<void, std::string> write_state(const std::string& path) {
        nlohmann::ordered_json doc;
        doc["status"] = app_.status_text();
        doc["statuses"] = app_.take_statuses();
        doc["closed"] = driver_.closed();
        // Frames drawn since the window opened: what keeps the frame loop awake shows
        // as frames drawn between two states with nothing pending.
        doc["frames_drawn"] = driver_.frames_drawn();
        // Seconds since the driver began, on the steady clock: the frames a second's
        // watch asks for are read against the time that passed.
        doc["seconds_running"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
        // The application's own records: the current tool, the view (0 the model,
        // 1 model and layer side by side, 2 the layer mask), the layout switches and
        // the column widths in points.
        const quorvel_app::app::SlicerApp& inner = std::as_const(app_).inner();
        doc["tool"] = std::string(quorvel_app::workspace::label(inner.tool));
        doc["view"] = !inner.layers ? 0 : (inner.view.mask_only ? 2 : 1);
        doc["inspector"] = inspector_of(inner);
        doc["inspector_open"] = inner.view.inspector_open;
        doc["stage_shown"] = inner.view.stage_shown;
        doc["widths"] = {{"plate_width", inner.view.plate_width},
                         {"inspector_width", inner.view.inspector_width},
                         {"split_fraction", inner.view.split_fraction}};
        add_scene(doc, inner);
        add_supports(doc, inner.tools.supports);
        add_slicing(doc, inner);
        doc["plate_card"] = plate_card_of(inner);
        doc["sheets"] = sheets_of(inner);
        doc["preview"] = preview_of(inner);
        doc["network"] = shot::network::state_of(inner.machine.network);
        doc["printer_sheet"] = shot::network::sheet_of(inner.machine.network);
        doc["private_files"] = private_files_of(inner);
        // Whether the transform gizmo is shown over the stage.
        doc["gizmo"] = quorvel_app::panels::viewport_panel::gizmo_shown(inner.tool, inner.doc.scene, inner.view, inner.tools);
        add_viewport(doc, inner);
        add_frame_panels(doc, inner);
        add_title_bar(doc, inner);
        add_settings(doc, inner);
        doc["view_flags"] = view_flags_of(inner.view);
        // The clipboard: what the program last put there (nothing else writes to the
        // test display's clipboard).
        const char* clip = ImGui::GetCurrentContext() != nullptr ? ImGui::GetClipboardText() : nullptr;
        doc["clipboard"] = clip != nullptr ? std::string(clip) : std::string();
        nlohmann::ordered_json widgets = nlohmann::ordered_json::array();
        if (const quorvel_app::ui::Kit* kit = kit_of_driver()) {
            for (const access::Node& n : kit->tree().nodes()) {
                nlohmann::ordered_json states = nlohmann::ordered_json::array();
                if (n.selected) states.push_back("selected");
                if (n.enabled) states.push_back("enabled");
                if (n.focused) states.push_back("focused");
                widgets.push_back({{"role", access::role_name(n.role)},
                                   {"label", n.label},
                                   {"rect", {n.x, n.y, n.width, n.height}},
                                   {"states", std::move(states)}});
            }
        }
        doc["widgets"] = std::move(widgets);
        // The hover text shown in the last frame, and the text sizes drawn that no
        // baked font has (each blurs: a scaled font).
        nlohmann::ordered_json unbaked = nlohmann::ordered_json::array();
        std::string tooltip;
        if (const quorvel_app::ui::Kit* kit = kit_of_driver()) {
            tooltip = kit->tooltip();
            for (const auto& r : kit->fonts().unbaked()) {
                unbaked.push_back({{"family", r.family.describe()}, {"size", r.size}});
            }
        }
        doc["tooltip"] = std::move(tooltip);
        doc["unbaked_fonts"] = std::move(unbaked);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << '\n';
        out.close();
        if (!out) return std::unexpected("cannot write " + path);
        return {};
    }

    [[nodiscard]] std::expected<void, std::string> write_png(const std::string& path) {
        auto written = driver_.screenshot(path);
        if (!written) return std::unexpected(core_base::error::chain(*written.error()));
        return {};
    }

private:
    static nlohmann::ordered_json vec(const quorvel_app::scene::Vec3& v) { return {v.x, v.y, v.z}; }

    // The document and its models: the selection (ids), the plate record, the plate
    // names and the shown plate, and per model in scene order its id, name, plate,
    // visibility, triangle count, world bounds, translation and import counts.
    static void add_scene(nlohmann::ordered_json& doc, const quorvel_app::app::SlicerApp& inner) {
        const auto& scene = inner.doc.scene;
        doc["selection"] = scene.selection;
        const auto& volume = inner.doc.plate.volume_mm;
        const auto& d = inner.doc;
        doc["document"] = {
            {"plate_mm", {volume[0], volume[1], volume[2]}},
            {"plates", scene.plates},
            {"current", scene.current},
            {"project_path", d.project_path ? nlohmann::ordered_json(d.project_path->string()) : nullptr},
            {"dirty", quorvel_app::project::is_dirty(const_cast<quorvel_app::app::SlicerApp&>(inner).parts())},
            {"leaving", d.leaving ? nlohmann::ordered_json(leaving_word(*d.leaving)) : nullptr},
            {"undo", d.history.undo_count()},
            {"redo", d.history.redo_count()}};
        nlohmann::ordered_json models = nlohmann::ordered_json::array();
        for (const auto& o : scene.objects) {
            nlohmann::ordered_json m;
            m["id"] = o.id;
            m["name"] = o.name;
            m["plate"] = o.plate;
            m["visible"] = o.visible;
            m["triangles"] = o.mesh ? o.mesh->triangles.size() : 0;
            if (const auto b = o.world_bounds()) {
                m["min"] = vec(b->min);
                m["max"] = vec(b->max);
            } else {
                m["min"] = nullptr;
                m["max"] = nullptr;
            }
            m["translation"] = vec(o.transform.translation);
            m["scale"] = vec(o.transform.scale);
            // The turn as the inspector's Rotation block shows it (degrees about X, then Y, then Z).
            m["rotation"] = vec(quorvel_app::panels::inspector::position::shown_degrees(o.transform.rotation));
            m["support_raise"] = o.raft_lift_mm();
            const auto counts = quorvel_app::panels::inspector::supports::of_model(o);
            m["supports_placed"] = counts.placed;
            m["supports_standing"] = counts.standing;
            const auto& d = o.summary.diagnostics;
            m["boundary_edges"] = d.boundary_edges;
            m["non_manifold_edges"] = d.non_manifold_edges;
            m["degenerate_faces"] = d.degenerate_faces;
            m["duplicate_faces"] = d.duplicate_faces;
            models.push_back(std::move(m));
        }
        doc["models"] = std::move(models);
    }

    // The support tool's groups in order, the group in hand and how many support
    // parts are picked in the viewport.
    static void add_supports(nlohmann::ordered_json& doc, const quorvel_app::supports::SupportTool& tool) {
        nlohmann::ordered_json groups = nlohmann::ordered_json::array();
        for (const auto& g : tool.groups) groups.push_back({{"name", g.name}, {"hidden", g.hidden}});
        doc["groups"] = std::move(groups);
        doc["active"] = tool.active;
        doc["picked"] = tool.picked.size();
    }

    // The inspector's header: the tool's title and its summary (null when none).
    static nlohmann::ordered_json inspector_of(const quorvel_app::app::SlicerApp& inner) {
        auto& app = const_cast<quorvel_app::app::SlicerApp&>(inner);
        const auto window = quorvel_app::panels::Window::of(app.parts());
        const auto summary = quorvel_app::panels::inspector::summary(window, inner.tool);
        return {{"title", std::string(quorvel_app::panels::cards::tool_text(inner.tool).title)},
                {"summary", summary ? nlohmann::ordered_json(summary->text) : nlohmann::ordered_json(nullptr)}};
    }

    // The view's switches: plate grid, see-through models, the top and bottom section
    // cuts (mm, null when off) and the axes the move and turn handles follow.
    static nlohmann::ordered_json view_flags_of(const quorvel_app::state::View& view) {
        const auto mm = [](const std::optional<float>& v) {
            return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
        };
        return {{"grid", view.plate_grid},
                {"see_through", view.see_through},
                {"top_cut", mm(view.section_mm)},
                {"bottom_cut", mm(view.bottom_mm)},
                {"axes", view.axes == quorvel_app::state::Axes::Local ? "local" : "global"}};
    }

    // The orbit camera, the stage's rectangle ([x, y, width, height] in points, null
    // before the stage is drawn) and the last viewport frame's level-of-detail
    // triangles (null while level of detail is off) and draw calls.
    static void add_viewport(nlohmann::ordered_json& doc, const quorvel_app::app::SlicerApp& inner) {
        const auto& c = inner.view.camera;
        doc["camera"] = {{"target", vec(c.target)},
                         {"yaw", c.yaw},
                         {"pitch", c.pitch},
                         {"distance", c.distance},
                         {"orthographic", c.orthographic}};
        const auto& r = inner.view.stage_rect;
        doc["stage"] = r ? nlohmann::ordered_json{(*r)[0], (*r)[1], (*r)[2], (*r)[3]} : nlohmann::ordered_json(nullptr);
        const auto& last = quorvel_app::render::callback::last_frame();
        doc["viewport"] = {
            {"lod_triangles", last.lod_triangles ? nlohmann::ordered_json(*last.lod_triangles) : nullptr},
            {"draws", last.draws}};
        // Per model, the triangle counts of the built level chain of the mesh it is
        // drawn from (the hollowed mesh once a hollow is built), finest first.
        auto& models = doc["models"];
        const auto& objects = inner.doc.scene.objects;
        for (std::size_t i = 0; i < objects.size() && i < models.size(); ++i) {
            const auto& o = objects[i];
            const auto& drawn = o.hollow.built && o.hollow.built->mesh ? o.hollow.built->mesh : o.mesh;
            nlohmann::ordered_json levels = nlohmann::ordered_json::array();
            if (drawn) {
                const auto& chains = inner.view.lods.chains;
                if (const auto it = chains.find(quorvel_app::identity::of(drawn)); it != chains.end()) {
                    for (const auto& level : it->second.levels) levels.push_back(level.mesh ? level.mesh->triangles.size() : 0);
                }
            }
            models[i]["levels"] = std::move(levels);
        }
    }

    static std::string_view leaving_word(const quorvel_app::project::Leaving& leaving) {
        using K = quorvel_app::project::Leaving::Kind;
        switch (leaving.kind) {
            case K::Close: return "close";
            case K::NewProject: return "new-project";
            case K::Open: return "open";
        }
        return "close";
    }

    // The layer preview: its source ("none", an opened "file" or the "live" cut), the
    // file's name (null otherwise), its layer count, the current layer (zero-based),
    // whether a cut or a measurement runs and whether a measurement is kept.
    static nlohmann::ordered_json preview_of(const quorvel_app::app::SlicerApp& inner) {
        const auto& p = inner.machine.preview;
        const auto* file = p.source ? p.source->file() : nullptr;
        nlohmann::ordered_json out;
        out["source"] = !p.source ? "none" : (file != nullptr ? "file" : "live");
        out["name"] = file != nullptr ? nlohmann::ordered_json(file->name) : nlohmann::ordered_json(nullptr);
        out["layers"] = p.layer_count;
        out["current"] = p.shown;
        out["cutting"] = p.job.has_value();
        out["measuring"] = p.measuring.has_value();
        out["measured"] = p.measurement.has_value();
        return out;
    }

    // The names of the open sheets, in the order the frame draws them.
    static nlohmann::ordered_json sheets_of(const quorvel_app::app::SlicerApp& inner) {
        const auto& m = inner.machine;
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        if (inner.view.shortcuts_open) names.push_back("shortcuts");
        if (inner.view.find_open) names.push_back("find");
        if (m.report.open) names.push_back("report");
        if (m.settings.machines_open) names.push_back("machines");
        if (m.network.sheet) names.push_back("printer");
        if (m.settings.settings_open) names.push_back("settings");
        if (m.settings.settings_open && m.settings.deleting) names.push_back("confirm");
        return names;
    }

    // The slicing state: the printer's id, whether a resin was chosen, the layer
    // height, the output format's extension, the plates queued, the running job's
    // label, and whether the application is busy with a job.
    // What the plate card reads: its heading and subheading, its rows as [label,
    // value] pairs in drawing order, the broken-model reminder, and the Slice button
    // (its label, whether it takes a click, its hover text).
    static nlohmann::ordered_json plate_card_of(const quorvel_app::app::SlicerApp& inner) {
        namespace summary = quorvel_app::panels::plate_summary;
        namespace slice = quorvel_app::panels::slice;
        const auto& machine = inner.machine;
        const auto& scene = inner.doc.scene;
        const summary::Card card = summary::card(machine, scene, inner.layers);
        nlohmann::ordered_json out;
        out["heading"] = card.heading;
        out["subheading"] =
            card.subheading ? nlohmann::ordered_json(std::string(*card.subheading)) : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& row : card.rows) rows.push_back({std::string(row.label), row.value});
        out["rows"] = std::move(rows);
        const auto reason = slice::refusal(scene, machine.slicing);
        const auto reminder = reason ? std::nullopt : slice::reminder_text(slice::broken_count(scene));
        out["reminder"] = reminder ? nlohmann::ordered_json(*reminder) : nlohmann::ordered_json(nullptr);
        out["slice"] = {{"label", slice::button_label(machine.slicing)},
                        {"enabled", !reason && !slice::busy(machine)},
                        {"hover", std::string(reason ? *reason : slice::SLICE_HOVER)}};
        return out;
    }

    static void add_slicing(nlohmann::ordered_json& doc, const quorvel_app::app::SlicerApp& inner) {
        const auto& slicing = inner.machine.slicing;
        const auto& tools = inner.tools;
        nlohmann::ordered_json s;
        s["printer"] = slicing.printer_id ? nlohmann::ordered_json(*slicing.printer_id) : nullptr;
        s["resin_chosen"] = slicing.resin_chosen;
        s["resin_id"] = slicing.resin_id.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(slicing.resin_id);
        s["layer_height_mm"] = slicing.layer_height_mm;
        s["format"] = std::string(slicing.format.extension());
        s["queue"] = slicing.queue.size();
        s["label"] = slicing.job ? nlohmann::ordered_json(slicing.job->label()) : nullptr;
        s["busy"] = slicing.job.has_value() || !inner.doc.imports.jobs.empty() || tools.supports.job.has_value() ||
                    tools.hollow.job.has_value() || tools.trapped.has_value() || tools.relief.job.has_value() ||
                    tools.orient.job.has_value();
        s["file_name"] = slicing.file_name;
        s["exposure_s"] = slicing.resin.exposure_s;
        nlohmann::ordered_json bands = nlohmann::ordered_json::array();
        for (const auto& band : slicing.exposure) {
            bands.push_back({{"from_mm", band.from_mm}, {"to_mm", band.to_mm}, {"exposure_s", band.exposure_s}});
        }
        s["bands"] = std::move(bands);
        if (slicing.adaptive) {
            s["adaptive"] = {{"cusp_mm", slicing.adaptive->cusp_mm},
                             {"min_height_mm", slicing.adaptive->min_height_mm},
                             {"max_height_mm", slicing.adaptive->max_height_mm}};
        } else {
            s["adaptive"] = nullptr;
        }
        s["samples"] = slicing.samples;
        s["anti_alias"] = slicing.anti_alias;
        s["grey_levels"] = slicing.grey_levels;
        s["blur_px"] = slicing.blur_px;
        s["remove_islands"] = slicing.remove_islands;
        s["hanging_passes"] = slicing.hanging_passes;
        doc["slicing"] = std::move(s);

        // The Hollow and Drain tools' plate numbers, the Drain tool's opening mode,
        // whether the drainage check finished, and the hollowing job's count.
        nlohmann::ordered_json t;
        t["hollow"] = hollow_numbers(tools.hollow.options);
        t["drain"] = drain_numbers(tools.drain);
        t["opening"] = tools.channel_mode ? "channel" : "hole";
        t["check_done"] = tools.trap_checked;
        if (tools.hollow.job) {
            const auto& progress = tools.hollow.job->progress;
            t["hollow_job"] = {{"done", progress ? progress->done : 0}, {"total", progress ? progress->total : 0}};
        } else {
            t["hollow_job"] = nullptr;
        }
        doc["tool_state"] = std::move(t);

        // The self-updater: its stage, the offered version, a failure's message and the
        // update preferences.
        doc["updates"] = updates_state(inner.machine.updates);

        // Per model: contact points, whether a hollow is built, trapped-resin pockets,
        // its own hollow and drain numbers, its blockers, drain holes and channels.
        auto& models = doc["models"];
        for (std::size_t i = 0; i < inner.doc.scene.objects.size() && i < models.size(); ++i) {
            const auto& o = inner.doc.scene.objects[i];
            models[i]["contacts"] = o.supports.points.size();
            models[i]["hollowed"] = o.hollow.built.has_value();
            models[i]["pockets"] = o.pockets.size();
            models[i]["own_hollow"] = o.own.hollow ? hollow_numbers(*o.own.hollow) : nlohmann::ordered_json(nullptr);
            models[i]["own_drain"] = o.own.drain ? drain_numbers(*o.own.drain) : nlohmann::ordered_json(nullptr);
            models[i]["blockers"] = o.hollow.blockers.size();
            models[i]["drain_holes"] = o.hollow.drains.size();
            models[i]["channels"] = o.hollow.channels.size();
        }
    }

    static nlohmann::ordered_json updates_state(const quorvel_app::updates::Updates& updates) {
        using quorvel_app::updates::Stage;
        nlohmann::ordered_json u;
        u["stage"] = updates.stage.name();
        const quorvel_app::updates::feed::Offer* offer = updates.stage.offer();
        u["version"] = offer != nullptr ? nlohmann::ordered_json(offer->version.text()) : nullptr;
        const auto* failed = updates.stage.get<Stage::Failed>();
        u["message"] = failed != nullptr ? nlohmann::ordered_json(failed->message) : nullptr;
        u["check"] = updates.prefs.check;
        u["checked_at_s"] =
            updates.prefs.checked_at_s ? nlohmann::ordered_json(*updates.prefs.checked_at_s) : nullptr;
        u["skipped"] = updates.prefs.skipped ? nlohmann::ordered_json(*updates.prefs.skipped) : nullptr;
        return u;
    }
    static nlohmann::ordered_json hollow_numbers(const printer_profiles::settings::HollowState& h) {
        return {{"thickness_mm", h.thickness_mm},
                {"mode", std::string(printer_profiles::settings::word(h.mode))},
                {"precision", h.precision},
                {"infill_on", h.infill_on},
                {"infill",
                 {{"pattern", std::string(printer_profiles::settings::word(h.infill.pattern))},
                  {"size_mm", h.infill.size_mm},
                  {"density", h.infill.density}}},
                {"blocker_mm", h.blocker_mm}};
    }

    static nlohmann::ordered_json drain_numbers(const printer_profiles::settings::DrainState& d) {
        return {{"diameter_mm", d.diameter_mm}, {"depth_mm", d.depth_mm}, {"taper", d.taper}};
    }

    static int cannot_run(const ss::Line& line, const std::string& why) {
        std::fprintf(stderr, "quorvel-gui-shot: line %zu: %s: %s\n", line.number, why.c_str(), line.text.c_str());
        return CANNOT_RUN;
    }

    const quorvel_app::ui::Kit* kit_of_driver() {
        // The driver's toolkit context is the current one on this thread.
        return quorvel_app::ui::Kit::find();
    }

    void frame() {
        if (!driver_.closed()) driver_.step();
    }

    // Draws frames while anything is pending, as the driver's own settle, at most
    // `max_seconds`. While printers are watched the application asks for a frame every
    // second for as long as they are, so something is always pending: there a slice in
    // which no frame came due counts as settled, since all work under way (jobs, scans,
    // sends, errands, input) asks for its frames at once. The slice is a quarter of
    // that second, so a settle rarely waits out a tick; without watches the slices add
    // up to the driver's settle unchanged.
    bool frames_settled(double max_seconds) {
        constexpr double SLICE_SECONDS = 0.25;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(max_seconds * 1000));
        while (!driver_.closed()) {
            const std::size_t drawn = driver_.frames_drawn();
            if (driver_.settle(SLICE_SECONDS)) return true;
            const bool watched = !app_.inner().machine.network.watches.empty();
            if (watched && driver_.frames_drawn() == drawn && !driver_.closed()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
        }
        return false;
    }

    // Waits, drawing frames, until no level-of-detail build runs and the levels that
    // arrived are taken in, then settles again. False after the settle limit.
    bool levels_built() {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(SETTLE_LIMIT_SECONDS * 1000));
        while (app_.inner().view.lods.building()) {
            if (driver_.closed()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            frame();
        }
        return driver_.closed() || frames_settled(SETTLE_LIMIT_SECONDS);
    }

    void push(const ev::Event& e) { driver_.push(e); }

    static int button_of(ss::Button b) { return static_cast<int>(b); }

    int run(const ss::Line&, const ss::Frames& c) {
        for (int i = 0; i < c.count && !driver_.closed(); ++i) frame();
        return OK;
    }
    // Whether the printer network has work under way that a settle waits for: a scan,
    // a send job (and the slicing job before it), an errand. Never the watches, which
    // run until stopped.
    bool network_busy() {
        const auto& machine = std::as_const(app_).inner().machine;
        const auto& network = machine.network;
        const auto& slicing = machine.slicing;
        const bool slicing_to_send =
            (slicing.send_after && slicing.job.has_value()) || (slicing.written && slicing.written->send);
        return network.scan.has_value() || network.sending.has_value() || !network.errands.empty() || slicing_to_send;
    }

    // Draws frames while the printer network is busy, at most until `until`; false
    // when it is still busy then.
    bool network_settled(std::chrono::steady_clock::time_point until) {
        while (network_busy()) {
            if (driver_.closed()) return true;
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            frame();
        }
        return true;
    }

    int run(const ss::Line& line, const ss::Settle&) {
        if (driver_.closed()) return OK;
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(SETTLE_LIMIT_SECONDS * 1000));
        if ((frames_settled(SETTLE_LIMIT_SECONDS) && network_settled(until) && frames_settled(SETTLE_LIMIT_SECONDS)) ||
            driver_.closed()) {
            // The recent files' pictures are written in the background; a settled
            // window has them on disk.
            if (quorvel_app::recent::picture::drain(std::chrono::seconds(static_cast<int>(SETTLE_LIMIT_SECONDS))) &&
                levels_built()) {
                return OK;
            }
        }
        std::fprintf(stderr, "quorvel-gui-shot: line %zu: still pending after %.0f s: %s\n", line.number,
                     SETTLE_LIMIT_SECONDS, line.text.c_str());
        return NEVER_SETTLED;
    }
    int run(const ss::Line& line, const ss::Key& c) {
        if (c.through_server) return typed_through_server(line, c.chord);
        // Modifier keys go down first and come up last, as on a keyboard.
        std::vector<int> mods;
        if ((c.chord.mods & GLFW_MOD_CONTROL) != 0) mods.push_back(GLFW_KEY_LEFT_CONTROL);
        if ((c.chord.mods & GLFW_MOD_SHIFT) != 0) mods.push_back(GLFW_KEY_LEFT_SHIFT);
        if ((c.chord.mods & GLFW_MOD_ALT) != 0) mods.push_back(GLFW_KEY_LEFT_ALT);
        if ((c.chord.mods & GLFW_MOD_SUPER) != 0) mods.push_back(GLFW_KEY_LEFT_SUPER);
        std::uint8_t held = 0;
        for (int m : mods) {
            held |= modifier_bit(m);
            push(ev::Key{m, ev::Action::Press, held});
        }
        push(ev::Key{c.chord.key, ev::Action::Press, c.chord.mods});
        if (auto ch = ss::typed(c.chord)) push(ev::Character{*ch});
        frame();
        push(ev::Key{c.chord.key, ev::Action::Release, c.chord.mods});
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
            held &= static_cast<std::uint8_t>(~modifier_bit(*it));
            push(ev::Key{*it, ev::Action::Release, held});
        }
        frame();
        return OK;
    }
    // The keys go to the window through the X server, modifier keys first down and
    // last up, each with the modifiers held before it, as a keyboard sends them; GLFW
    // then reads them with the layout in use.
    int typed_through_server(const ss::Line& line, const ss::Chord& chord) {
        std::vector<int> mods;
        if ((chord.mods & GLFW_MOD_CONTROL) != 0) mods.push_back(GLFW_KEY_LEFT_CONTROL);
        if ((chord.mods & GLFW_MOD_SHIFT) != 0) mods.push_back(GLFW_KEY_LEFT_SHIFT);
        if ((chord.mods & GLFW_MOD_ALT) != 0) mods.push_back(GLFW_KEY_LEFT_ALT);
        // X's modifier masks of the keys held.
        const auto x_state = [](std::uint8_t held) {
            unsigned state = 0;
            if ((held & ev::SHIFT) != 0) state |= quorvel_app::platform::x11::X_SHIFT;
            if ((held & ev::CTRL) != 0) state |= quorvel_app::platform::x11::X_CONTROL;
            if ((held & ev::ALT) != 0) state |= quorvel_app::platform::x11::X_ALT;
            return state;
        };
        // The driver's window holds the current GL context.
        GLFWwindow* window = glfwGetCurrentContext();
        const auto send = [&](int key, bool press, std::uint8_t held) {
            return quorvel_app::platform::x11::send_key(window, glfwGetKeyScancode(key), press, x_state(held));
        };
        std::uint8_t held = 0;
        bool sent = true;
        for (int m : mods) {
            sent = send(m, true, held) && sent;
            held |= modifier_bit(m);
        }
        sent = send(chord.key, true, held) && sent;
        frame();
        sent = send(chord.key, false, held) && sent;
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
            held &= static_cast<std::uint8_t>(~modifier_bit(*it));
            sent = send(*it, false, static_cast<std::uint8_t>(held | modifier_bit(*it))) && sent;
        }
        frame();
        if (!sent) return cannot_run(line, "the X server took no key event");
        return OK;
    }
    static std::uint8_t modifier_bit(int key) {
        switch (key) {
            case GLFW_KEY_LEFT_CONTROL: return ev::CTRL;
            case GLFW_KEY_LEFT_SHIFT: return ev::SHIFT;
            case GLFW_KEY_LEFT_ALT: return ev::ALT;
            default: return ev::SUPER;
        }
    }
    int run(const ss::Line&, const ss::Type& c) {
        for (char32_t ch : ss::code_points(c.text)) push(ev::Character{ch});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Move& c) {
        push(ev::PointerMove{c.x, c.y});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Press& c) {
        push(ev::PointerMove{c.x, c.y});
        push(ev::PointerButton{button_of(c.button), true});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Release& c) {
        push(ev::PointerButton{button_of(c.button), false});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Drag& c) {
        push(ev::PointerMove{c.x0, c.y0});
        push(ev::PointerButton{button_of(c.button), true});
        frame();
        for (int i = 1; i <= c.steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(c.steps);
            push(ev::PointerMove{c.x0 + (c.x1 - c.x0) * t, c.y0 + (c.y1 - c.y0) * t});
            frame();
        }
        push(ev::PointerButton{button_of(c.button), false});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Scroll& c) {
        push(ev::PointerMove{c.x, c.y});
        push(ev::Scroll{0, c.notches});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Drop& c) {
        push(ev::Dropped{{c.path}});
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Answer& c) {
        dialogs_.answer(c.path);
        return OK;
    }
    int run(const ss::Line& line, const ss::Click& c) {
        const quorvel_app::ui::Kit* kit = kit_of_driver();
        const access::Node* node = kit == nullptr ? nullptr : kit->tree().find_reachable(c.label, c.nth);
        if (node == nullptr) {
            std::string why = "no interactive widget labelled \"" + c.label + "\"";
            if (c.nth > 0) why += " (number " + std::to_string(c.nth + 1) + ")";
            return cannot_run(line, why);
        }
        const float x = node->x + node->width / 2;
        const float y = node->y + node->height / 2;
        push(ev::PointerMove{x, y});
        push(ev::PointerButton{0, true});
        frame();
        push(ev::PointerButton{0, false});
        frame();
        return OK;
    }
    // Two clicks in four frames, well within the toolkit's double-click time.
    int run(const ss::Line& line, const ss::DoubleClick& c) {
        const quorvel_app::ui::Kit* kit = kit_of_driver();
        const access::Node* node = kit == nullptr ? nullptr : kit->tree().find_reachable(c.label);
        if (node == nullptr) return cannot_run(line, "no interactive widget labelled \"" + c.label + "\"");
        const float x = node->x + node->width / 2;
        const float y = node->y + node->height / 2;
        push(ev::PointerMove{x, y});
        for (int i = 0; i < 2; ++i) {
            push(ev::PointerButton{0, true});
            frame();
            push(ev::PointerButton{0, false});
            frame();
        }
        return OK;
    }
    // Whether the last frame drew a status message card.
    static bool message_shown() {
        namespace notice = quorvel_app::panels::stage_notice;
        const auto cards = notice::shown_this_frame();
        return std::any_of(cards.begin(), cards.end(),
                           [](const notice::Shown& card) { return notice::card_name(card.card) == "message"; });
    }
    int run(const ss::Line& line, const ss::Shot& c) {
        // A message on its way out goes first, so a picture never depends on how long
        // the steps before it took.
        if (app_.inner().machine.network.watches.empty()) {
            (void)driver_.settle_timers(PICTURE_TIMERS_SECONDS);
        } else {
            // The watches' tick never lets the timers settle: the message card is
            // waited out itself.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(static_cast<int>(PICTURE_TIMERS_SECONDS * 1000));
            while (message_shown() && !driver_.closed() && std::chrono::steady_clock::now() < until) {
                (void)driver_.settle(0.25);
            }
        }
        if (auto w = write_png(c.file); !w) return cannot_run(line, w.error());
        return OK;
    }
    // Chooses a tool as the tool rail does: the current one again shows or hides the
    // inspector, another one becomes current with the inspector shown.
    int run(const ss::Line& line, const ss::ChooseTool& c) {
        const auto& labels = quorvel_app::workspace::TOOL_LABELS;
        const auto at = std::find(labels.begin(), labels.end(), std::string_view(c.name));
        if (at == labels.end()) return cannot_run(line, "no tool named \"" + c.name + "\"");
        auto& inner = app_.inner();
        const auto tool = quorvel_app::workspace::TOOLS[static_cast<std::size_t>(at - labels.begin())];
        if (inner.tool == tool) {
            inner.view.inspector_open = !inner.view.inspector_open;
        } else {
            inner.tool = tool;
            inner.view.inspector_open = true;
        }
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::ShowPlate& c) {
        app_.inner().doc.scene.show_plate(static_cast<std::uint32_t>(c.plate));
        frame();
        return OK;
    }
    // Hands a test print to the import, as the start page does.
    int run(const ss::Line& line, const ss::Sample& c) {
        const quorvel_app::samples::Sample* sample = quorvel_app::samples::find(c.name);
        if (sample == nullptr) return cannot_run(line, "no test print named \"" + c.name + "\"");
        auto& app = app_.inner();
        auto parts = app.parts();
        app.services().import_open(parts, sample->handed());
        frame();
        return OK;
    }
    int run(const ss::Line& line, const ss::SampleBytes& c) {
        const quorvel_app::samples::Sample* sample = quorvel_app::samples::find(c.name);
        if (sample == nullptr) return cannot_run(line, "no test print named \"" + c.name + "\"");
        const quorvel_app::files::Handed handed = sample->handed();
        const auto* bytes = handed.get<quorvel_app::files::Handed::Bytes>();
        std::ofstream out(c.file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes->bytes->data()), static_cast<std::streamsize>(bytes->bytes->size()));
        out.close();
        if (!out) return cannot_run(line, "cannot write " + c.file);
        return OK;
    }
    // Arranges the shown plate, as the Edit menu does.
    int run(const ss::Line&, const ss::Arrange& c) {
        auto& app = app_.inner();
        const auto& volume = app.doc.plate.volume_mm;
        app.machine.status = quorvel_app::arrange::arrange_plate(app.doc.scene, volume[0], volume[1], c.gap);
        frame();
        return OK;
    }
    // Chooses the catalogue's printer, as the print chip will.
    int run(const ss::Line& line, const ss::Printer& c) {
        auto& app = app_.inner();
        auto entry = app.machine.slicing.catalogue.printer(c.id);
        if (!entry) return cannot_run(line, core_base::error::chain(entry.error()));
        auto parts = app.parts();
        app.services().apply_printer(parts, app.services(), entry->get().value, c.id);
        frame();
        return OK;
    }
    // Imports a resin file for the current printer and chooses it, as the File menu's
    // resin import will.
    int run(const ss::Line& line, const ss::ImportResin& c) {
        auto& app = app_.inner();
        auto parts = app.parts();
        auto& slicing = app.machine.slicing;
        const auto id = quorvel_app::exchange::import_file(parts, printer_profiles::store::Kind::Resin,
                                                           quorvel_app::files::Handed::path(c.path), slicing.printer_id);
        if (!id) return cannot_run(line, std::string(app.machine.status.text()));
        auto it = slicing.catalogue.resins.find(*id);
        if (it == slicing.catalogue.resins.end()) return cannot_run(line, "the imported resin is not in the catalogue");
        slicing.resin_id = *id;
        app.services().set_material(slicing, it->second.value);
        frame();
        return OK;
    }
    // Asks the window to close, as the window manager does.
    int run(const ss::Line&, const ss::CloseWindow&) {
        push(ev::CloseRequested{});
        frame();
        return OK;
    }
    // Chooses a resin profile file, as the File menu will.
    int run(const ss::Line& line, const ss::Resin& c) {
        auto resin = printer_profiles::material::MaterialProfile::load(c.path);
        if (!resin) return cannot_run(line, core_base::error::chain(resin.error()));
        auto& app = app_.inner();
        app.services().set_material(app.machine.slicing, std::move(*resin));
        frame();
        return OK;
    }
    // Sets the section cuts, as the section slider will.
    int run(const ss::Line&, const ss::Section& c) {
        auto& view = app_.inner().view;
        view.section_mm = c.top_mm;
        view.bottom_mm = c.bottom_mm;
        frame();
        return OK;
    }
    // Mirrors the selected models, as the inspector will.
    int run(const ss::Line&, const ss::Mirror& c) {
        auto& scene = app_.inner().doc.scene;
        for (const auto id : std::vector(scene.selection)) scene.mirror(id, c.axis);
        frame();
        return OK;
    }
    // Chooses the Relief tool's picture from an image file, as the inspector does.
    int run(const ss::Line& line, const ss::ReliefPicture& c) {
        auto picture = quorvel_app::panels::inspector::relief::read_picture(quorvel_app::files::Handed::path(c.path));
        if (!picture) return cannot_run(line, core_base::error::chain(picture.error()));
        auto& app = app_.inner();
        app.tools.relief.picture = std::move(*picture);
        app.tool = quorvel_app::workspace::Tool::Relief;
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::LayerHeight& c) {
        app_.inner().machine.slicing.set_layer_height(c.mm);
        frame();
        return OK;
    }
    // Starts a tool's job on the shown plate, as its panel will.
    int run(const ss::Line&, const ss::ToolJob& c) {
        auto& app = app_.inner();
        auto& scene = app.doc.scene;
        auto& tools = app.tools;
        auto& status = app.machine.status;
        const auto& slicing = app.machine.slicing;
        using K = ss::ToolJob::Kind;
        namespace job = quorvel_app::job;
        switch (c.kind) {
            case K::Supports:
                tools.supports.job = job::place::SupportJob::spawn(job::place::tasks_of(scene, tools.supports),
                                                                   slicing.layer_height_mm);
                break;
            case K::Hollow:
                tools.hollow.job = job::hollow::spawn(
                    job::hollow::HollowRequest{.tasks = job::hollow::hollow_tasks(scene, tools.hollow.options),
                                               .fields = tools.hollow.fields,
                                               .seen = {},
                                               .make_arena = job::pipeline::make_arena,
                                               .available = app.environment().parallelism});
                break;
            case K::Trapped:
                tools.trapped = job::trapped::TrapJob::spawn(job::trapped::tasks_of(scene), slicing.layer_height_mm);
                break;
            case K::Orient: {
                const auto& volume = app.doc.plate.volume_mm;
                const auto* printer = slicing.printer ? &*slicing.printer : nullptr;
                if (auto said = tools.orient.auto_orient(scene, tools.supports, printer, &slicing.resin, volume[0],
                                                         volume[1])) {
                    status = std::move(*said);
                }
                break;
            }
            case K::Relief: {
                auto tasks = job::relief::relief_tasks(scene, tools.relief.picture.has_value());
                tools.relief.job =
                    job::relief::ReliefJob::spawn(job::relief::ReliefRequest::of(std::move(tasks), tools.relief));
                break;
            }
        }
        frame();
        return OK;
    }
    // Slices the shown plate, or every plate, as the slicing controls will.
    int run(const ss::Line&, const ss::Slice& c) {
        auto& app = app_.inner();
        auto& slicing = app.machine.slicing;
        const auto parallelism = quorvel_app::job::pipeline::available_parallelism();
        if (c.all) {
            slicing.start_all(app.doc.scene, c.path, app.machine.status, parallelism);
        } else if (auto started = slicing.start(app.doc.scene, app.doc.scene.current, c.path, parallelism);
                   !started) {
            app.machine.status = quorvel_app::status::Status::failed(started.error());
        }
        frame();
        return OK;
    }
    // Raises the running slice job's cancel flag, as the notice card will.
    int run(const ss::Line&, const ss::Cancel&) {
        const auto& slicing = app_.inner().machine.slicing;
        if (slicing.job) slicing.job->cancel();
        frame();
        return OK;
    }
    // Starts a scan of the printer network, as the title bar's chip will.
    int run(const ss::Line&, const ss::UpdateCheck&) {
        auto& updates = app_.inner().machine.updates;
        // As the settings window's button: never while a check or an install runs.
        if (!updates.stage.working()) updates.start_check(true);
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::UpdateInstall&) {
        app_.inner().machine.updates.install();
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Scan&) {
        app_.inner().machine.network.start_scan();
        frame();
        return OK;
    }
    // Slices the shown plate into the private temporary folder and has the written file
    // sent to the chosen printer, as the slice controls' send road will.
    int run(const ss::Line&, const ss::Send&) {
        auto& app = app_.inner();
        auto parts = app.parts();
        auto window = quorvel_app::panels::Window::of(parts, app.services(), app.environment(), app.private_folder());
        quorvel_app::panels::slice::start(window, quorvel_app::panels::slice::Plates::This, true);
        frame();
        return OK;
    }
    // Starts the file waiting on the printer, as the waiting notice will.
    int run(const ss::Line&, const ss::StartPrint&) {
        auto& machine = app_.inner().machine;
        machine.network.start_print(machine.status);
        frame();
        return OK;
    }
    // Raises the running send job's cancel flag, as the send card will.
    int run(const ss::Line&, const ss::CancelSend&) {
        const auto& sending = app_.inner().machine.network.sending;
        if (sending && sending->cancel) sending->cancel->store(true);
        frame();
        return OK;
    }
    // Starts an errand for a saved printer, as the printer sheet will.
    int run(const ss::Line&, const ss::PrinterErrand& c) {
        namespace errands = quorvel_app::network::errands;
        using K = ss::PrinterErrand::Kind;
        using printer_link::control::Action;
        errands::Errand errand = errands::Errand::history();
        switch (c.kind) {
            case K::Pause: errand = errands::Errand::control(Action::Pause); break;
            case K::Resume: errand = errands::Errand::control(Action::Resume); break;
            case K::Stop: errand = errands::Errand::control(Action::Stop); break;
            case K::History: break;
            case K::CameraOn: errand = errands::Errand::camera(true); break;
            case K::CameraOff: errand = errands::Errand::camera(false); break;
        }
        app_.inner().machine.network.ask(c.key, std::move(errand));
        frame();
        return OK;
    }
    // Takes a board that answered from a new address in place of the saved one, as the
    // connection card will.
    int run(const ss::Line&, const ss::AcceptMove& c) {
        app_.inner().machine.network.accept_move(c.key);
        frame();
        return OK;
    }
    // Draws frames for the given time.
    int run(const ss::Line&, const ss::Idle& c) {
        driver_.run_for(c.seconds);
        return OK;
    }
    int run(const ss::Line&, const ss::HoldSlice& c) {
        if (hold_) hold_->release();
        hold_ = std::make_shared<SliceHold>();
        hold_->layer = c.layer;
        app_.inner().machine.slicing.reached = SliceHold::hook(hold_);
        return OK;
    }
    int run(const ss::Line&, const ss::ReleaseSlice&) {
        if (hold_) hold_->release();
        hold_.reset();
        app_.inner().machine.slicing.reached = {};
        frame();
        return OK;
    }
    int run(const ss::Line&, const ss::Wait& c) {
        const auto start = std::chrono::steady_clock::now();
        do {
            frame();
            if (driver_.closed()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < c.seconds);
        return OK;
    }
    // Opens a saved printer's sheet, as the title bar's printer button will.
    int run(const ss::Line&, const ss::SheetKey& c) {
        app_.inner().machine.network.sheet = c.key;
        frame();
        return OK;
    }
    // Draws frames, at least one every 0.1 s, until a widget with the label is in the
    // side tree at the same place in two frames running.
    int run(const ss::Line& line, const ss::WaitFor& c) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(static_cast<double>(c.seconds) * 1000));
        // A widget counts once it stands still: a pop-up's first frame lays it out where
        // it will not stay (hidden, or before it is moved to fit the window).
        std::optional<access::Node> before;
        while (true) {
            const quorvel_app::ui::Kit* kit = kit_of_driver();
            std::optional<access::Node> now;
            if (kit != nullptr) {
                for (const access::Node& n : kit->tree().nodes()) {
                    if (n.label == c.label && kit->tree().reachable(n)) {
                        now = n;
                        break;
                    }
                }
            }
            if (now && before && now->x == before->x && now->y == before->y && now->width == before->width &&
                now->height == before->height) {
                return OK;
            }
            before = now;
            if (driver_.closed()) return OK;
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            frame();
        }
        std::fprintf(stderr, "quorvel-gui-shot: line %zu: no widget labelled \"%s\" showed within %.0f s\n",
                     line.number, c.label.c_str(), static_cast<double>(c.seconds));
        return NEVER_SETTLED;
    }
    // Draws frames, at least one every 0.1 s, until the watch of the saved printer
    // with the key holds a reading.
    int run(const ss::Line& line, const ss::WaitReading& c) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(static_cast<double>(c.seconds) * 1000));
        const auto& watches = std::as_const(app_).inner().machine.network.watches;
        while (true) {
            if (const auto it = watches.find(c.key); it != watches.end() && it->second.last) return OK;
            if (driver_.closed()) return OK;
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            frame();
        }
        std::fprintf(stderr, "quorvel-gui-shot: line %zu: no reading of %s came within %g s\n", line.number,
                     c.key.c_str(), static_cast<double>(c.seconds));
        return NEVER_SETTLED;
    }
    int run(const ss::Line& line, const ss::StateFile& c) {
        if (auto w = write_state(c.file); !w) return cannot_run(line, w.error());
        return OK;
    }

    Driver& driver_;
    ShotApp& app_;
    quorvel_app::platform::dialogs::ScriptedDialogs& dialogs_;
    std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    std::shared_ptr<SliceHold> hold_;
};

int shot_main(int argc, char** argv) {
    quorvel_app::logging::install();
    auto args = read_arguments(argc, argv);
    if (!args) {
        std::fprintf(stderr,
                     "quorvel-gui-shot: %s\nusage: quorvel-gui-shot [--size WxH] [--open PATH]... [--script FILE] "
                     "[--png FILE] [--state FILE] [--page kit|printers] [--network none|loopback|real]\n",
                     args.error().c_str());
        return CANNOT_RUN;
    }
    std::vector<ss::Line> lines;
    if (args->script) {
        auto text = read_file(*args->script);
        if (!text) {
            std::fprintf(stderr, "quorvel-gui-shot: %s\n", text.error().c_str());
            return CANNOT_RUN;
        }
        auto parsed = ss::parse(*text);
        if (!parsed) {
            std::fprintf(stderr, "quorvel-gui-shot: %s\n", parsed.error().message().c_str());
            return CANNOT_RUN;
        }
        lines = std::move(*parsed);
    }

    quorvel_app::updates::UpdaterConfig updater{.feed = args->feed, .ca = {}, .key = {}, .target = {}};
    if (args->feed_ca) updater.ca = *args->feed_ca;
    if (args->update_target) updater.target = *args->update_target;
    if (args->release_key) {
        auto key = read_file(*args->release_key);
        if (!key) {
            std::fprintf(stderr, "quorvel-gui-shot: %s\n", key.error().c_str());
            return CANNOT_RUN;
        }
        updater.key = std::move(*key);
    }

    auto links = shot::links::links_for(args->network);
    if (!links) {
        std::fprintf(stderr, "quorvel-gui-shot: %s\n", links.error().c_str());
        return CANNOT_RUN;
    }

    auto icon = quorvel_app::platform::icon::decode(quorvel_app::platform::icon::embedded());
    if (!icon) {
        std::fprintf(stderr, "error: %s\n", core_base::error::chain(*icon.error()).c_str());
        return CANNOT_START;
    }
    quorvel_app::platform::driver::Options options;
    options.width = args->width;
    options.height = args->height;
    options.min_width = std::min(options.min_width, args->width);
    options.min_height = std::min(options.min_height, args->height);
    options.icon = {static_cast<int>(icon->width), static_cast<int>(icon->height), icon->rgba};

    auto dialogs = std::make_shared<quorvel_app::platform::dialogs::ScriptedDialogs>();
    ShotApp* shot_app = nullptr;
    const bool kit_page = args->kit_page;
    const quorvel_app::frame::Creator creator = [&](quorvel_app::frame::CreationContext& context) {
        auto environment = quorvel_app::app::Environment::system();
        // The script answers the file dialogs.
        environment.dialogs = dialogs;
        // The printers are reached as `--network` says, never by broadcast on the
        // machine's own network.
        environment.links = *links;
        environment.updater = updater;
        auto inner = quorvel_app::app::SlicerApp::create(context, std::nullopt, quorvel_app::app::Services::real(),
                                                         std::move(environment));
        // The kit page replaces the window's own drawing.
        inner->draws_window = !kit_page;
        auto app = std::make_unique<ShotApp>(std::move(inner), dialogs.get(), kit_page, args->printers_page);
        shot_app = app.get();
        return std::unique_ptr<quorvel_app::frame::App>(std::move(app));
    };
    auto opened = Driver::open(options, creator);
    if (!opened) {
        std::fprintf(stderr, "error: %s\n", core_base::error::chain(*opened.error()).c_str());
        return CANNOT_START;
    }
    Driver& driver = **opened;
    Runner runner(driver, *shot_app, *dialogs);

    if (!args->open.empty()) driver.push(ev::Dropped{args->open});
    driver.step();

    int status = OK;
    if (args->script) {
        status = runner.run(lines);
    } else if (args->png || args->state) {
        if (!driver.settle(SETTLE_LIMIT_SECONDS) && !driver.closed()) {
            std::fprintf(stderr, "quorvel-gui-shot: still pending after %.0f s\n", SETTLE_LIMIT_SECONDS);
            status = NEVER_SETTLED;
        }
    } else {
        driver.run();
    }
    if (status == OK && args->png) {
        if (auto w = runner.write_png(*args->png); !w) {
            std::fprintf(stderr, "quorvel-gui-shot: %s\n", w.error().c_str());
            status = CANNOT_RUN;
        }
    }
    if (status == OK && args->state) {
        if (auto w = runner.write_state(*args->state); !w) {
            std::fprintf(stderr, "quorvel-gui-shot: %s\n", w.error().c_str());
            status = CANNOT_RUN;
        }
    }
    // Pictures of recent files still being written get their time before the end.
    quorvel_app::recent::picture::drain(std::chrono::seconds(30));
    driver.finish();
    // The window and its jobs go; their threads get a moment to end before the exit.
    opened->reset();
    quorvel_app::job::settle_detached(std::chrono::seconds(3));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    quorvel_app::entry::prepare_libraries();
    return shot_main(argc, argv);
}
