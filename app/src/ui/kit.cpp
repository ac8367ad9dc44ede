// The kit: set-up of fonts and look, frame bookkeeping, tooltips with a delay, boolean
// animations and keyboard focus of kit controls.

#include "quorvel_app/ui/kit.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "core_base/log.hpp"
#include "quorvel_app/ui/paint.hpp"

namespace quorvel_app::ui {

namespace {

// Clock comparisons tolerate the toolkit's float time steps.
constexpr double TIME_SLACK = 1e-6;

}  // namespace

Kit::Kit(ImGuiContext& context, fonts::Definitions definitions, fonts::Table table, theme::Style style, float scale)
    : context_(&context),
      definitions_(std::move(definitions)),
      table_(std::move(table)),
      style_(std::move(style)),
      scale_(scale) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().UserData = this;
    ImGui::SetCurrentContext(previous);
}

Kit::~Kit() {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    if (ImGui::GetIO().UserData == this) ImGui::GetIO().UserData = nullptr;
    ImGui::SetCurrentContext(previous);
}

Kit* Kit::find() {
    if (ImGui::GetCurrentContext() == nullptr) return nullptr;
    return static_cast<Kit*>(ImGui::GetIO().UserData);
}

Kit& Kit::current() {
    Kit* kit = find();
    assert(kit != nullptr && "no kit attached to the current toolkit context");
    return *kit;
}

void Kit::begin_frame(frame::Frame& frame) {
    frame_ = &frame;
    now_ = ImGui::GetTime();
    // A frame clock that stands still or runs back (a test's hand-made frame) leaves
    // the hover timers on the toolkit's clock.
    wall_ = std::isfinite(frame.facts.time) && frame.facts.time > 0 ? frame.facts.time : now_;
    recording_tooltip_.clear();
    ++frame_number_;
    recording_.clear();
    repaint_in_ = -1;

    // Keyboard focus: a pointer press anywhere or Escape drops it, and so does another
    // item taking the toolkit's active id (a text field reached by Tab).
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiIO& io = ImGui::GetIO();
    if (focus_.id != 0) {
        bool drop = ImGui::IsKeyPressedMap(ImGuiKey_Escape, false);
        for (int b = 0; b < 3; ++b) drop = drop || ImGui::IsMouseClicked(b, false);
        if (g.ActiveId != 0 && g.ActiveId != focus_.id) drop = true;
        if (drop) focus_.id = 0;
    }
    // The toolkit's Tab, with nothing active, lands on its navigation item itself (made
    // for text fields, which then become active). A kit control holding focus is never
    // active, so a forward Tab from it must move on to the next tab stop.
    if (focus_.id != 0 && g.NavId == focus_.id && g.NavMoveScoringItems &&
        (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0 && g.NavTabbingDir == 0) {
        ImGui::GetCurrentContext()->NavTabbingDir = +1;
    }
    focus_.enter_or_space = !io.WantTextInput && (ImGui::IsKeyPressedMap(ImGuiKey_Enter, false) ||
                                                  ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter, false) ||
                                                  ImGui::IsKeyPressedMap(ImGuiKey_Space, false));
}

void Kit::end_frame() {
    finished_ = std::move(recording_);
    recording_ = access::Tree{};
    tooltip_ = std::move(recording_tooltip_);
    recording_tooltip_.clear();
    std::erase_if(hovers_, [this](const auto& entry) { return entry.second.seen != frame_number_; });
    if (focus_.id != 0 && focus_.seen != frame_number_) focus_.id = 0;
    if (repaint_in_ >= 0) frame_->repaint_after(repaint_in_);
    repaint_in_ = -1;
    frame_ = &placeholder_;
}

void Kit::repaint_after(double seconds) {
    const double s = std::max(0.0, seconds);
    if (repaint_in_ < 0 || s < repaint_in_) repaint_in_ = s;
}

Kit::Hover& Kit::hover(ImGuiID id) {
    auto [it, added] = hovers_.try_emplace(id);
    if (added) it->second.since = wall_;
    it->second.seen = frame_number_;
    return it->second;
}

void Kit::forget_hover(ImGuiID id) { hovers_.erase(id); }

Kit::Animation* Kit::animation(ImGuiID id) {
    const auto it = animations_.find(id);
    return it == animations_.end() ? nullptr : &it->second;
}

Kit::Animation& Kit::start_animation(ImGuiID id, float value) {
    Animation& a = animations_[id];
    a = Animation{value, now_, frame_number_};
    return a;
}

std::expected<void, std::string> Kit::rescale(float scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    auto table = fonts::Table::build(*io.Fonts, definitions_, scale);
    std::expected<void, std::string> result;
    if (table) {
        table_ = std::move(*table);
        scale_ = scale;
        const theme::FontId body = style_.font(theme::TextStyle::Body);
        io.FontDefault = table_.get(body.family, body.size);
    } else {
        table_ = fonts::Table{};
        io.FontDefault = nullptr;
        result = std::unexpected(std::move(table.error()));
    }
    ImGui::SetCurrentContext(previous);
    return result;
}

std::expected<std::unique_ptr<Kit>, std::string> set_up(float scale) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return std::unexpected(std::string("no toolkit context"));
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;

    fonts::Definitions definitions = fonts::program_definitions();
    auto table = fonts::Table::build(*io.Fonts, definitions, scale);
    if (!table) return std::unexpected(std::move(table.error()));

    theme::Style style;
    theme::style(style);
    theme::apply(style, ImGui::GetStyle());
    const theme::FontId body = style.font(theme::TextStyle::Body);
    io.FontDefault = table->get(body.family, body.size);
    core_base::log::logger("quorvel_app::ui")
        ->debug("font atlas of {} fonts, {} x {} pixels, built in {:.1f} ms", table->entries().size(),
                io.Fonts->TexWidth, io.Fonts->TexHeight, table->build_seconds() * 1000);

    return std::make_unique<Kit>(*context, std::move(definitions), std::move(*table), std::move(style), scale);
}

memory::Memory& memory::current() { return Kit::current().memory(); }

void memory::Memory::remove_all(ImGuiID id) {
    std::erase_if(entries_, [id](const auto& entry) { return entry.first.id == id; });
}

// ---- Tooltips.

namespace tooltip {

bool delayed(ImGuiID id, bool hovered, const std::function<void()>& body) {
    Kit& kit = Kit::current();
    if (!hovered) {
        kit.forget_hover(id);
        return false;
    }
    const double delay = kit.style().interaction.tooltip_delay;
    const double elapsed = kit.wall() - kit.hover(id).since;
    if (elapsed + TIME_SLACK < delay) {
        kit.repaint_after(delay - elapsed);
        return false;
    }
    // The toolkit measures a new tooltip in its first frame and shows it from the
    // second: without a frame more, a tooltip that appears while nothing else moves
    // would stay invisible until the next input.
    Kit::Hover& hover = kit.hover(id);
    if (hover.shown < 2) {
        ++hover.shown;
        kit.repaint_after(0.0);
    }
    ImGui::BeginTooltip();
    if (body) body();
    ImGui::EndTooltip();
    return true;
}

bool delayed(ImGuiID id, const std::function<void()>& body) {
    return delayed(id, ImGui::IsItemHovered(), body);
}

bool delayed_text(ImGuiID id, bool hovered, std::string_view text) {
    if (text.empty()) {
        if (Kit* kit = Kit::find()) kit->forget_hover(id);
        return false;
    }
    return delayed(id, hovered, [text] {
        Kit::current().note_tooltip(text);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320.0F);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
    });
}

void reset(ImGuiID id) {
    if (Kit* kit = Kit::find()) kit->forget_hover(id);
}

}  // namespace tooltip

// ---- Animations.

float animate_bool(ImGuiID id, bool value, float seconds) {
    Kit& kit = Kit::current();
    const float target = value ? 1.0F : 0.0F;
    Kit::Animation* a = kit.animation(id);
    if (a == nullptr) return kit.start_animation(id, target).value;
    const double dt = std::max(0.0, kit.now() - a->updated);
    a->updated = kit.now();
    a->seen = kit.frame_number();
    if (!(seconds > 0)) {
        a->value = target;
    } else {
        const auto step = static_cast<float>(dt / static_cast<double>(seconds));
        if (a->value < target) a->value = std::min(target, a->value + step);
        else if (a->value > target) a->value = std::max(target, a->value - step);
        // Snap the last float crumbs (the clock advances in float steps).
        if (std::fabs(a->value - target) < 1e-4F) a->value = target;
    }
    if (a->value != target) kit.repaint_after(0);
    return a->value;
}

// ---- Keyboard focus.

namespace focus {

bool tab_stop(ImGuiID id, const ImRect& rect) {
    const bool added = ImGui::ItemAdd(rect, id, nullptr, ImGuiItemFlags_Inputable);
    Kit* kit = Kit::find();
    if (kit == nullptr || id == 0) return added;
    Kit::Focus& f = kit->focus_state();
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Tab moves the toolkit's navigation id onto the next focusable item and, a frame
    // later, names it as the item to take input: that is when the kit control takes focus.
    const bool tabbed = g.NavActivateInputId == id ||
                        (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    const bool disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    if (tabbed && !disabled) {
        f.id = id;
    }
    if (f.id == id) f.seen = kit->frame_number();
    return added;
}

bool control(ImGuiID id, const ImRect& rect) {
    tab_stop(id, rect);
    return pressed(id);
}

bool pressed(ImGuiID id) {
    Kit* kit = Kit::find();
    if (kit == nullptr || id == 0) return false;
    Kit::Focus& f = kit->focus_state();
    if (f.id != id) return false;
    f.seen = kit->frame_number();
    if ((ImGui::GetCurrentContext()->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0 &&
        ImGui::GetCurrentContext()->LastItemData.ID == id)
        return false;
    return f.enter_or_space && !kit->frame().redoing();
}

bool has(ImGuiID id) {
    const Kit* kit = Kit::find();
    return kit != nullptr && id != 0 && kit->focus_state().id == id;
}

bool any() {
    Kit* kit = Kit::find();
    return kit != nullptr && kit->focus_state().id != 0;
}

void ring(ImGuiID id, const ImRect& rect, float rounding) {
    if (!has(id)) return;
    constexpr float width = 1.5F;
    const float inset = width / 2.0F;
    ImRect r = rect;
    r.Expand(-inset);
    ImGui::GetWindowDrawList()->AddRect(r.Min, r.Max, paint::to_imgui(theme::palette.accent),
                                        std::max(0.0F, rounding - inset), ImDrawFlags_RoundCornersAll, width);
}

void clear() {
    if (Kit* kit = Kit::find()) kit->focus_state().id = 0;
}

}  // namespace focus

void close_popup(ImGuiID id) {
    const ImGuiContext& g = *GImGui;
    for (int level = 0; level < g.OpenPopupStack.Size; ++level) {
        if (g.OpenPopupStack[level].PopupId == id) {
            ImGui::ClosePopupToLevel(level, true);
            return;
        }
    }
}

}  // namespace quorvel_app::ui
