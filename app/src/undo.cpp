/*
 * Keeps the undo and redo history of the scene and the tool settings. record_frame compares the
 * live state with a baseline and stores the old baseline as a step when something differs. Undo
 * and redo swap a step with the live state, and what was live becomes the inverse step on the
 * other stack. After each swap the baselines must be renewed, or the next record_frame would take
 * the restored state for a new edit and clear the redo stack.
 */
#include "quorvel_app/undo.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/siphash.hpp"
#include "core_engine/project_settings.hpp"
#include "printer_profiles/support.hpp"
#include "quorvel_app/identity.hpp"
#include "quorvel_app/slicing.hpp"
#include "quorvel_app/state/errands.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::undo {

namespace {

using core_geometry::math::Vec3;

// The fingerprint's byte stream: little-endian integers in their widths, a bool as
// one byte, texts closed by 0xFF, floats by their bit patterns, word lists as their
// count and then the words.
class Feed {
public:
    void u64(std::uint64_t v) { hasher_.write_u64_le(v); }
    void u32(std::uint32_t v) { hasher_.write_u32_le(v); }
    void u16(std::uint16_t v) { hasher_.write_u16_le(v); }
    void flag(bool b) {
        const std::byte one{static_cast<unsigned char>(b ? 1 : 0)};
        hasher_.write(std::span<const std::byte>(&one, 1));
    }
    // The byte 0xFF never occurs in valid UTF-8, so the texts "ab", "c" and "a", "bc" give
    // different streams.
    void text(std::string_view s) {
        hasher_.write(s);
        const std::byte end{0xFF};
        hasher_.write(std::span<const std::byte>(&end, 1));
    }
    void f32(float f) { hasher_.write_f32_le(f); }
    void point(const Vec3& v) {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    // The words go to the hasher straight from the list, never copied: on a
    // little-endian machine their bytes in memory are already the stream's.
    void words(std::span<const std::uint64_t> list) {
        // The count keeps neighbouring lists apart: a word moved from the end of one list to the
        // start of the next changes the stream.
        u64(list.size());
        if constexpr (std::endian::native == std::endian::little) {
            hasher_.write(std::as_bytes(list));
        } else {
            for (const std::uint64_t w : list) u64(w);
        }
    }

    [[nodiscard]] std::uint64_t finish() const { return hasher_.finish(); }

private:
    core_base::siphash::SipHasher hasher_{core_base::siphash::Key{}, 1, 3};
};

// A model's own settings as one compact JSON text: {"hollow", "drain", "supports"
// (group number as a decimal key to its profile), "raft"}, absent values as null.
std::string own_json(const scene::OwnSettings& own) {
    core_base::json::Writer w(core_base::json::Layout::Compact);
    w.begin_object();
    w.key("hollow");
    if (own.hollow) {
        core_engine::project::write(w, *own.hollow);
    } else {
        w.null();
    }
    w.key("drain");
    if (own.drain) {
        core_engine::project::write(w, *own.drain);
    } else {
        w.null();
    }
    w.key("supports");
    w.begin_object();
    for (const auto& [group, profile] : own.supports) {
        w.key(std::to_string(group));
        printer_profiles::support::write_json(w, profile);
    }
    w.end_object();
    w.key("raft");
    // There is no null branch here, unlike for hollow and drain: own.raft is passed on set or
    // unset, and the callee has to write a value either way, as the key is already out.
    printer_profiles::support::write_json(w, own.raft);
    w.end_object();
    return w.take();
}

// Most models have no settings of their own: their text is made once.
const std::string& no_own_json() {
    // A function-local static is initialised once, even with several threads calling, and the
    // returned reference stays valid between calls.
    static const std::string text = own_json(scene::OwnSettings{});
    return text;
}

// Has to test every setting that own_json writes. One left out here would be fingerprinted as the
// shared empty text, and editing it alone would record no step.
bool has_own(const scene::OwnSettings& own) {
    return own.hollow || own.drain || own.raft || !own.supports.empty();
}

void feed_placement(Feed& feed, const core_geometry::transform::Transform& t) {
    feed.point(t.translation);
    feed.f32(t.rotation.x);
    feed.f32(t.rotation.y);
    feed.f32(t.rotation.z);
    feed.f32(t.rotation.w);
    feed.point(t.scale);
    for (const Vec3& column : t.stretch.cols) feed.point(column);
}

void feed_region(Feed& feed, const core_supports::region::Region& region) {
    feed.words(region.words);
    feed.u64(region.marked);
}

// Decides which changes to a model count as an edit. Whatever is not fed here can change without
// an undo step: the built hollow counts only as present or absent, and the raft lift only through
// the transform it moves.
void feed_model(Feed& feed, const scene::SceneObject& o) {
    feed.u64(o.id);
    feed.text(o.name);
    feed.u32(o.plate);
    feed.flag(o.visible);
    feed.u64(identity::of(o.mesh));
    feed.flag(o.hollow.built.has_value());
    if (has_own(o.own)) {
        feed.text(own_json(o.own));
    } else {
        feed.text(no_own_json());
    }
    feed_placement(feed, o.transform);

    const auto& supports = o.supports;
    feed_region(feed, supports.painted);
    feed_region(feed, supports.blocked);
    for (const auto& tree : supports.frozen) {
        feed.u16(tree.group);
        for (const auto& node : tree.nodes) feed.point(node.position);
        feed.point(tree.landing.base);
    }
    for (const auto& p : supports.points) {
        feed.point(p.contact);
        feed.u16(p.group);
    }

    const auto& hollow = o.hollow;
    for (const auto& b : hollow.blockers) {
        feed.point(b.from);
        feed.point(b.to);
        feed.f32(b.radius_mm);
    }
    for (const auto& hole : hollow.pierced) {
        feed.point(hole.at);
        feed.f32(hole.diameter_mm);
        feed.f32(hole.depth_mm);
    }
    for (const auto& channel : hollow.channels) {
        // The count separates the channels: two channels of 2 and 3 points would otherwise give
        // the same points in a row as channels of 3 and 2.
        feed.u64(channel.points.size());
        for (const Vec3& p : channel.points) feed.point(p);
    }
    // Only the size of the drawing is fed, so a change that keeps the size leaves the fingerprint
    // as it was.
    feed.u64(hollow.drawing.size());
}

bool has_contacts(const scene::SceneObject& o) { return !o.supports.points.empty() || !o.supports.frozen.empty(); }

// The live scene goes into the step and the step's scene takes its place; the id
// counter stays the larger of the two, so no id is handed out twice.
scene::Scene swap_scenes(scene::Scene& live, scene::Scene incoming) {
    // With a live counter of 12 and an incoming one of 9, the counter stays 12. The step that now
    // holds the replaced scene may still contain objects with ids up to 11, which come back on
    // redo.
    scene::Scene replaced = std::move(live);
    live = std::move(incoming);
    live.next_id = std::max(live.next_id, replaced.next_id);
    return replaced;
}

// The box can also be null, which record_frame uses to mean that no tool change was found or no
// tool baseline has been taken yet.
Boxed boxed(tool_settings::ToolSettings settings) {
    return std::make_unique<tool_settings::ToolSettings>(std::move(settings));
}

}  // namespace

// The id counter next_id is left out, so a change to it alone is no edit.
std::uint64_t fingerprint(const scene::Scene& scene) {
    Feed feed;
    feed.u64(scene.objects.size());
    feed.u64(scene.plates.size());
    for (const auto& name : scene.plates) feed.text(name);
    feed.u32(scene.current);
    for (const auto& o : scene.objects) feed_model(feed, o);
    return feed.finish();
}

// Members are initialised in the order of their declaration, so baseline_ has to be declared
// before fingerprint_.
History::History() : fingerprint_(fingerprint(baseline_)) {}
History::History(History&&) noexcept = default;
History& History::operator=(History&&) noexcept = default;
History::~History() = default;

// For new edits only. Beyond MOST steps the oldest are dropped, and the redo stack is emptied
// because its states followed from one that the edit has replaced. Undo and redo push onto the
// stacks directly, since going through here would wipe the steps still to be redone.
void History::record(Step step) {
    undo_.push_back(std::move(step));
    while (undo_.size() > MOST) undo_.pop_front();
    redo_.clear();
}

// Sets the copy and its fingerprint together. If they drifted apart, record_frame would either
// miss a change or store a scene that is not the one before the edit.
void History::rebase(const scene::Scene& scene) {
    baseline_ = scene;
    fingerprint_ = fingerprint(baseline_);
}

// The order matters. A step may bring back another plate raft without touching the scene, so the
// models are reseated after the swap, and the rebase waits until they have moved. That is why
// swap_in is told not to rebase: a baseline from before the reseating would make the shift in
// height look like an edit.
void History::undo(scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing) {
    if (undo_.empty()) return;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    Step inverse = swap_in(std::move(step), scene, tools, slicing, false);
    reseat_on_rafts(scene, tools);
    rebase(scene);
    redo_.push_back(std::move(inverse));
}

void History::redo(scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing) {
    if (redo_.empty()) return;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    Step inverse = swap_in(std::move(step), scene, tools, slicing, false);
    reseat_on_rafts(scene, tools);
    rebase(scene);
    undo_.push_back(std::move(inverse));
}

// Unlike undo and redo, this leaves both stacks alone and reseats nothing. It rebases the scene at
// once if the step holds one, and hands the inverse to the caller.
Step History::put_back(Step step, scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing) {
    return swap_in(std::move(step), scene, tools, slicing, true);
}

// Returns a step of the same kind as the one given, holding what was live before. Swapping that
// step in again reverses the exchange, so one function serves both directions.
Step History::swap_in(Step step, scene::Scene& scene, state::Tools& tools, slicing::Slicing& slicing,
                      bool rebase_scene) {
    return std::visit(
        [&](auto&& s) -> Step {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, SceneOnly>) {
                scene::Scene replaced = swap_scenes(scene, std::move(s.scene));
                if (rebase_scene) rebase(scene);
                return SceneOnly{std::move(replaced)};
            } else if constexpr (std::is_same_v<S, ToolsOnly>) {
                return ToolsOnly{put_tools_back(std::move(*s.tools), tools, slicing)};
            } else {
                scene::Scene replaced = swap_scenes(scene, std::move(s.scene));
                if (rebase_scene) rebase(scene);
                Boxed gathered = put_tools_back(std::move(*s.tools), tools, slicing);
                return SceneAndTools{std::move(replaced), std::move(gathered)};
            }
        },
        std::move(step));
}

// The live settings are gathered before the new ones are applied, or the inverse would hold the
// new ones. Clearing the tool baseline makes the next record_frame adopt the settings it finds
// instead of recording them as an edit.
Boxed History::put_tools_back(tool_settings::ToolSettings settings, state::Tools& tools,
                              slicing::Slicing& slicing) {
    Boxed gathered = boxed(tool_settings::ToolSettings::of(tools, slicing));
    std::move(settings).apply(tools, slicing);
    baseline_tools_.reset();
    return gathered;
}

void History::record_frame(scene::Scene& scene, const state::Tools& tools, const slicing::Slicing& slicing) {
    tool_settings::ToolSettings live = tool_settings::ToolSettings::of(tools, slicing);

    std::optional<scene::Scene> scene_part;
    const std::uint64_t now = fingerprint(scene);
    if (now != fingerprint_) {
        fingerprint_ = now;
        // The whole scene is copied only when the fingerprint has changed. The old baseline, the
        // scene before the edit, becomes the content of the step.
        scene_part = std::exchange(baseline_, scene);
    }

    Boxed tools_part;
    // A new revision replaces the tool baseline without a step, while a scene change found in the
    // same call is still recorded below.
    if (slicing.revision != stamp_) {
        // Options changed by choosing a printer or a resin are no tool edit.
        stamp_ = slicing.revision;
        baseline_tools_ = boxed(std::move(live));
    } else if (!baseline_tools_) {
        baseline_tools_ = boxed(std::move(live));
    } else if (!baseline_tools_->eq(live) && !baseline_tools_->same_bits(live)) {
        // A record holding a NaN never equals itself; bit for bit it does, so an idle
        // frame records nothing.
        tools_part = std::exchange(baseline_tools_, boxed(std::move(live)));
    }

    // Changes to both found in one call share a step, so a single undo takes back both.
    if (scene_part && tools_part) {
        record(SceneAndTools{std::move(*scene_part), std::move(tools_part)});
    } else if (scene_part) {
        record(SceneOnly{std::move(*scene_part)});
    } else if (tools_part) {
        record(ToolsOnly{std::move(tools_part)});
    }
}

void reseat_on_rafts(scene::Scene& scene, const state::Tools& tools) {
    const auto& plate_raft = tools.supports.raft;
    for (auto& o : scene.objects) {
        const float lift = state::errands::raft_lift(has_contacts(o), o.own.raft, plate_raft);
        if (const auto change = state::errands::lift_change(lift, o.raft_lift_mm())) {
            // The difference is added rather than z being set, so the height the model had apart
            // from the raft is kept. The new lift is stored with it because the next call measures
            // its change from that value.
            o.transform.translation.z += *change;
            o.set_raft_lift_mm(lift);
        }
    }
}

}  // namespace quorvel_app::undo
