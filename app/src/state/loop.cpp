// The frame loop: the polls of the frame's first half and the errands of its second.

#include "quorvel_app/state/loop.hpp"

#include <string>
#include <utility>
#include <variant>

#include "quorvel_app/identity.hpp"
#include "quorvel_app/updates/install.hpp"

namespace quorvel_app::state::loop {

namespace {

// Either kind alone is enough to earn an object a raft lift.
bool has_contacts(const scene::SceneObject& o) { return !o.supports.points.empty() || !o.supports.frozen.empty(); }

bool has_support_meshes(const scene::SceneObject& o) {
    return o.supports.built && !o.supports.built->meshes.empty();
}

// Wider than has_contacts: a leftover built result counts too, so an object whose last contact was
// removed still reaches refresh in build_supports.
bool has_support_content(const scene::SceneObject& o) {
    return has_contacts(o) || o.supports.built != nullptr || o.supports.painted.any() || o.supports.blocked.any();
}

}  // namespace

void collect_dropped(const std::vector<platform::events::Event>& events, std::vector<std::filesystem::path>& into) {
    for (const auto& e : events) {
        if (const auto* d = std::get_if<platform::events::Dropped>(&e)) {
            for (const auto& p : d->paths) into.emplace_back(p);
        }
    }
}

// The two close flags stay apart because guard_close may have to cancel the window's own request,
// while close_asked has nothing to cancel.
Inputs inputs_of(const frame::Facts& facts, std::vector<std::filesystem::path> dropped, bool close_asked) {
    return Inputs{.dt = facts.dt,
                  .dropped = std::move(dropped),
                  .close_requested = facts.close_requested,
                  .close_asked = close_asked,
                  .pointer_down = facts.pointer_down,
                  .dragging = facts.dragging,
                  .focus_held = facts.widget_focus};
}

void hand_over(const Outputs& out, frame::Frame& frame) {
    if (const auto delay = errands::repaint_delay(out.repaint)) frame.repaint_after(*delay);
    for (const auto c : out.commands) frame.command(c);
}

void open_dropped(Parts& parts, const std::vector<std::filesystem::path>& dropped, const Hooks& hooks) {
    for (const auto& path : dropped) hooks.open(parts, files::Handed::path(path));
}

void note_imported(Parts& parts, const app::Services& services, std::uint64_t now_s,
                   const std::optional<std::filesystem::path>& profile_dir) {
    // Taking the whole list out first leaves an empty one behind, so each opened file is noted
    // once and not again next frame.
    auto opened = std::exchange(parts.doc.imports.opened, {});
    for (auto& entry : opened) {
        services.recent_note(parts.machine.recent, entry.path, now_s);
        services.picture_keep(parts.machine.recent, entry.path, std::move(entry.models), profile_dir);
    }
}

bool poll_imports(Parts& parts, const app::Services& services) {
    auto& imports = parts.doc.imports;
    const import::PlateSize shown{.width_mm = parts.doc.plate.volume_mm[0], .depth_mm = parts.doc.plate.volume_mm[1]};
    if (imports.poll(parts.doc.scene, parts.machine.status, shown)) {
        services.frame_view(parts.doc.scene, parts.doc.plate, parts.view);
    }
    return !imports.jobs.empty();
}

void advance_playback(Parts& parts, float dt, bool& busy) {
    auto& preview = parts.machine.preview;
    if (!preview.playing || !preview.source || preview.layer_count == 0) return;
    const auto step = errands::playback(preview.shown, preview.layer_count, dt);
    preview.shown = step.shown;
    preview.playing = step.playing;
    // Also set on the step that ends playback, so the layer it stopped on still counts as work for
    // this frame's repaint choice.
    busy = true;
}

// The result feeds the repaint choice. When parts.layers is set, a running sweep ends and reports
// false. Without world bounds there is no height range to move through, so the sweep ends as well,
// but reports true.
bool advance_sweep(Parts& parts, const app::Services& services, float dt) {
    auto& view = parts.view;
    if (parts.layers) {
        view.sweeping = false;
        return false;
    }
    if (!view.sweeping) return false;
    const auto bounds = services.world_bounds(parts.doc.scene);
    if (!bounds) {
        view.sweeping = false;
        return true;
    }
    const auto s = errands::sweep(view.section_mm, bounds->min.z, bounds->max.z, dt,
                                  parts.machine.slicing.layer_height_mm);
    view.section_mm = s.height;
    view.sweeping = s.sweeping;
    return true;
}

void daily_release_check(Parts& parts, const app::Services& services, const UpdaterStage& stage,
                         std::uint64_t now_s) {
    auto& updates = parts.machine.updates;
    if (!updates.config.has_feed()) return;
    // The period runs from this run's last start, answered or not (the recorded look
    // moves only with an answer); before any, from the recorded look.
    const std::optional<std::uint64_t> last = updates.tried_at_s ? updates.tried_at_s : updates.prefs.checked_at_s;
    // With tried_at_s at 5000 and checked_at_s at 1000, the period is measured from 5000; `last`
    // is empty when neither is set.
    if (!errands::release_check_starts(stage.allows_check, updates.prefs.check, updates::install::from_store(), now_s,
                                       last)) {
        return;
    }
    services.start_check(updates, false, now_s);
    updates.tried_at_s = now_s;
}

void send_finished(Parts& parts, const app::Services& services,
                   const std::optional<std::filesystem::path>& private_dir) {
    auto& slicing = parts.machine.slicing;
    auto& network = parts.machine.network;
    // Taken out whatever happens next: if no machine is chosen or the target cannot be resolved,
    // the send is dropped and not tried again on later frames.
    const auto finished = std::exchange(slicing.written, std::nullopt);
    if (!finished || !finished->send) return;
    const auto machine = services.chosen_machine(network, slicing);
    if (!machine) return;
    auto target = services.resolve(network, *machine);
    if (!target) return;
    // Read while the target is still whole, since the request below moves it away; the status text
    // copies the label before that is moved too.
    std::string label = services.label(network, *target);
    parts.machine.status = status::Status::Message{"Sending to " + label};
    network.sending.reset();
    services.send_spawn(network, app::SendRequest{.label = std::move(label),
                                         .target = std::move(*target),
                                         .path = finished->path,
                                         .remove_after = errands::inside_private_folder(finished->path, private_dir)});
}

// The lift is part of the object's z, and the object remembers how much of z is lift. Only the
// change against that remembered amount is added, so calling this twice in a frame, as run does,
// does not raise the model twice.
void apply_raft_lift(Parts& parts) {
    const auto& plate_raft = parts.tools.supports.raft;
    for (auto& o : parts.doc.scene.objects) {
        const float lift = errands::raft_lift(has_contacts(o), o.own.raft, plate_raft);
        if (const auto change = errands::lift_change(lift, o.raft_lift_mm())) {
            o.transform.translation.z += *change;
            o.set_raft_lift_mm(lift);
        }
    }
}

void build_supports(Parts& parts, const app::Services& services) {
    const auto& tool = parts.tools.supports;
    bool any = false;
    for (const auto& o : parts.doc.scene.objects) any = any || has_support_content(o);
    if (!any) return;
    // The table is shared by all objects and only worked out once at least one needs it; each
    // object's own settings are brought in by with_own below.
    const auto table = services.support_table(tool);
    for (auto& o : parts.doc.scene.objects) {
        if (!has_support_content(o)) continue;
        const auto profiles = services.with_own(table, o, tool.raft);
        core_supports::model::refresh(o.supports, o.mesh, o.bvh, o.transform, profiles);
    }
}

// Contacts are what count here: an object with only painted or blocked areas and nothing built
// does not ask for another frame.
bool supports_unbuilt(const Parts& parts) {
    for (const auto& o : parts.doc.scene.objects) {
        if ((has_contacts(o) || has_support_meshes(o)) && !o.supports.built) return true;
    }
    return false;
}

// Turns the guard's answer into window commands, at most one per call. `facts.close_requested`
// covers the window, the app and a restart together, while `window_asked` is the window's request
// alone.
void guard_close(Parts& parts, const app::Services& services, const app::Environment& env,
                 const app::ErrandFacts& facts, bool window_asked, Outputs& out) {
    auto& doc = parts.doc;
    // Once the guard has agreed, later frames skip it while may_close is set and close as soon as
    // that is asked for.
    if (doc.may_close) {
        if (facts.close_requested) out.commands.push_back(frame::Command::Close);
        return;
    }
    const auto answer = services.guard_close(parts, env, facts);
    if (answer.close) {
        doc.may_close = true;
        out.commands.push_back(frame::Command::Close);
        return;
    }
    if (!facts.close_requested) return;
    if (answer.cancel_close) {
        // Only a request from the window has something to cancel; after a restart or a close asked
        // elsewhere, staying open needs no command.
        if (window_asked) out.commands.push_back(frame::Command::CancelClose);
        return;
    }
    // A clean project with no question pending: the close goes through.
    out.commands.push_back(frame::Command::Close);
}

// Runs one frame in a fixed order: polls first, so the errands see their results, then the support
// build, drawing, and recording on the settled state. The world is changed in place; repaint,
// commands and frame time go back in Outputs.
Outputs run(World& world, const Inputs& in, const Hooks& hooks) {
    const auto& env = world.environment;
    const auto& services = world.services;
    Parts& parts = world.parts;
    Outputs out;

    // 1. Frame start; identities of meshes that are gone are forgotten.
    const auto start = env.monotonic();
    identity::prune();

    // 2-4. Dropped files, last frame's imports, the import poll.
    open_dropped(parts, in.dropped, hooks);
    note_imported(parts, services, errands::unix_seconds(env.wall()), env.profile_dir);
    const bool importing = poll_imports(parts, services);

    // 5-7. Repairs, slicing, network.
    const bool repairing = services.repairs_poll(parts);
    // Each poll stores its own result instead of being chained with ||, which would skip the later
    // polls as soon as one reported work.
    const bool slicing = services.slicing_poll(parts);
    const bool networking = services.network_poll(parts.machine.network, parts.machine.status);

    // 8-10. Preview, measurement and updater outcomes.
    const bool previewing = hooks.preview_outcome(parts);
    const bool measuring = hooks.measure_outcome(parts);
    const UpdaterStage stage = hooks.advance_updates(parts);

    // 11. The busy flag; from here on only ever set.
    bool busy = repairing || slicing || importing || networking || previewing || measuring || stage.working;

    // 12-14. Tool-job outcomes, playback, stale pockets.
    if (hooks.tool_outcomes(parts)) busy = true;
    advance_playback(parts, in.dt, busy);
    hooks.clear_stale_pockets(parts);

    // Errands 2-7: sweep, repaint, release check, restart, send, preview refresh.
    const bool swept = advance_sweep(parts, services, in.dt);
    // Chosen after playback and the sweep, since both feed it. Later steps may still replace the
    // result, but only with Repaint::Now.
    out.repaint = errands::repaint(busy, swept, parts.machine.network.watches.size());
    daily_release_check(parts, services, stage, errands::unix_seconds(env.wall()));
    // Held until the close guard below, so a restart passes through the same question as an
    // ordinary close.
    const bool restart = parts.machine.updates.take_restart_request();
    send_finished(parts, services, world.private_dir);
    // A cut or measurement started here is watched from the next frame on, which must
    // come without waiting for input.
    if (hooks.preview_refresh(parts)) out.repaint = errands::Repaint::Now;

    // Errands 8-10: raft lift, support build, queued shortcut actions.
    apply_raft_lift(parts);
    // Follows the lift because refresh is given each object's transform, whose z must already
    // include it.
    build_supports(parts, services);
    hooks.act(parts);

    // Errand 11: the close guard.
    const bool pointer_busy = in.pointer_down || in.dragging;
    const app::ErrandFacts facts{.pointer_busy = pointer_busy,
                                 .focus_held = in.focus_held,
                                 .close_requested = in.close_requested || in.close_asked || restart};
    guard_close(parts, services, env, facts, in.close_requested, out);

    // Errands 12-15: draw, unbuilt supports, raft lift again.
    hooks.draw(parts);
    // Asked after drawing, which can change the parts once this frame's build is past; the next
    // frame then builds without waiting for input.
    if (supports_unbuilt(parts)) out.repaint = errands::Repaint::Now;
    // Drawing may have changed raft settings or contacts, so lifts are brought up to date before
    // anything is recorded.
    apply_raft_lift(parts);

    // Errands 16-19: recording, never while a pointer button is held or a drag runs.
    if (!pointer_busy) {
        services.record_undo(parts, facts);
        services.record_drafts(parts, facts);
        services.save_preferences(parts, world.saved, env, facts);
    }

    // Errand 20: the frame time.
    out.frame_ms = errands::frame_ms(start, env.monotonic());
    return out;
}

}  // namespace quorvel_app::state::loop
