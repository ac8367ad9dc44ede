// The headless toolkit context of the tier-2 tests.

#include "headless.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "quorvel_app/platform/toolkit.hpp"
#include "quorvel_app/render/callback.hpp"

namespace quorvel_app::testing {

namespace {

// Decodes UTF-8 (a stray byte stands for itself).
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    // Each turn reads one lead byte, which tells the sequence's length and keeps its payload bits.
    // Continuation bytes then add six bits apiece: C3 A9 gives n = 2 and code 3, then (3 << 6) |
    // 0x29 = 0xE9.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = 1;
        char32_t code = c;
        if (c >= 0xF0) {
            n = 4;
            code = c & 0x07U;
        } else if (c >= 0xE0) {
            n = 3;
            code = c & 0x0FU;
        } else if (c >= 0xC0) {
            n = 2;
            code = c & 0x1FU;
        }
        // A sequence cut off by the end of the text is taken as a single byte, so the loop below
        // does not read past the end. The push then uses `c`, because `code` has already lost its
        // marker bits.
        if (i + n > text.size()) n = 1;
        for (std::size_t k = 1; k < n; ++k) code = (code << 6U) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
        out.push_back(n == 1 ? c : code);
        i += n;
    }
    return out;
}

}  // namespace

Headless::Headless() : Headless(Options{}) {}

Headless::Headless(Options options) : options_(options) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(options_.width, options_.height);
    io.DisplayFramebufferScale = ImVec2(options_.scale, options_.scale);
    io.DeltaTime = static_cast<float>(options_.step);
    // The context must be current by now, since `io` belongs to it, and the atlas built by the kit
    // is the one that gets the texture id at the end.
    platform::toolkit::set_up(io);
    auto kit = ui::set_up(options_.scale);
    if (!kit) {
        std::fprintf(stderr, "headless kit set-up failed: %s\n", kit.error().c_str());
        std::abort();
    }
    kit_ = std::move(*kit);
    // No GL: any non-null texture id will do.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
}

Headless::~Headless() {
    quorvel_app::render::callback::end_frame();
    ImGui::SetCurrentContext(context_);
    // Text at a size the start-up never baked is a scaled, blurred font: every size the
    // frames drew with must be in the table of baked sizes.
    for (const ui::fonts::Table::Request& r : kit_->fonts().unbaked()) {
        // A non-fatal failure: the test is marked as failed, but the destructor goes on and
        // releases the kit and the context.
        ADD_FAILURE() << "text drawn at " << r.size << " points in the " << r.family.describe()
                      << " family, a size that is not baked (add it to fonts::in_use)";
    }
    // The kit goes before the context. Left to the member's own destruction, it would be released
    // after this body, when the context no longer exists.
    kit_.reset();
    ImGui::DestroyContext(context_);
}

const frame::Frame& Headless::frame(Draw draw) { return frame(std::move(draw), options_.step); }

// Passes a copy of `draw_`, which the full overload moves back into the member, so the same
// function serves any number of further frames.
const frame::Frame& Headless::frame() { return frame(draw_, options_.step); }

const frame::Frame& Headless::frame(Draw draw, double dt) {
    draw_ = std::move(draw);
    // Nothing draws here: the viewport records of the frame before go now (they stay
    // readable through `render::callback::registered` until the next frame).
    render::callback::end_frame();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // A step of zero or less falls back to the default, because the toolkit asserts a positive
    // DeltaTime after its first frame.
    io.DeltaTime = static_cast<float>(dt > 0 ? dt : options_.step);
    const std::vector<platform::events::Event> events = queue_.take();
    // The facts as the frame driver forms them: the buttons as the last frame left
    // them, a close request among this frame's events.
    const bool pointer_down = std::ranges::any_of(io.MouseDown, [](bool d) { return d; });
    // Both pointer facts are read before `feed` and NewFrame, which bring in this frame's input. A
    // press arriving now therefore shows in `pointer_down` one frame later, while a close request
    // shows at once.
    const bool dragging = ImGui::IsMouseDragging(ImGuiMouseButton_Left) ||
                          ImGui::IsMouseDragging(ImGuiMouseButton_Right) ||
                          ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
    const bool close_requested = std::ranges::any_of(events, [](const platform::events::Event& e) {
        return std::holds_alternative<platform::events::CloseRequested>(e);
    });
    feed(events);

    // Starts from an empty record so that requests of the frame before do not carry over. Callers
    // hold a reference to this same member, so a result kept from an earlier call changes here.
    last_ = frame::Frame{};
    last_.facts.pointer_down = pointer_down;
    last_.facts.dragging = dragging;
    last_.facts.close_requested = close_requested;
    ImGui::NewFrame();
    last_.facts.dt = io.DeltaTime;
    // Read after NewFrame, which adds DeltaTime to the clock, so the time includes this frame's
    // own step.
    last_.facts.time = ImGui::GetTime();
    last_.facts.width = options_.width;
    last_.facts.height = options_.height;
    last_.facts.scale = options_.scale;
    kit_->begin_frame(last_);
    // Position and size set this way apply to the next Begin, so both calls have to come before
    // it.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##headless", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    // Calling an empty std::function would throw. Before any draw function is given, the window
    // simply stays empty.
    if (draw_) draw_();
    ImGui::End();
    kit_->end_frame();
    // Completes the draw data that `draw_lists` and the colour and glyph queries read afterwards.
    ImGui::Render();
    return last_;
}

void Headless::frames(int n, double dt) {
    for (int i = 0; i < n; ++i) frame(draw_, dt > 0 ? dt : options_.step);
}

void Headless::advance(double seconds) {
    double left = seconds;
    // The small tolerance absorbs the rounding left by repeated subtraction, which could otherwise
    // cost an extra, almost empty frame. With a step of 1/60, advance(0.04) runs two full frames
    // and one of about 0.0067 s; zero or negative seconds run none.
    while (left > 1e-9) {
        const double dt = std::min(options_.step, left);
        frame(draw_, dt);
        left -= dt;
    }
}

void Headless::feed(const std::vector<platform::events::Event>& events) {
    platform::toolkit::feed(ImGui::GetIO(), events);
}

void Headless::push(platform::events::Event event) { queue_.push(std::move(event)); }

void Headless::move(float x, float y) { push(platform::events::PointerMove{x, y}); }

void Headless::press(int button) { push(platform::events::PointerButton{button, true, platform::events::NONE}); }

void Headless::release(int button) { push(platform::events::PointerButton{button, false, platform::events::NONE}); }

void Headless::key(int glfw_key, std::uint8_t mods) {
    // Both events are only queued here; the toolkit sees them once the caller runs frames.
    push(platform::events::Key{glfw_key, platform::events::Action::Press, mods});
    push(platform::events::Key{glfw_key, platform::events::Action::Release, mods});
}

void Headless::type(std::string_view text) {
    for (const char32_t c : code_points(text)) push(platform::events::Character{c});
}

const ui::access::Tree& Headless::tree() const { return kit_->tree(); }

const ui::access::Node* Headless::find(ui::access::Role role, std::string_view label, std::size_t nth) const {
    return kit_->tree().find(role, label, nth);
}

ImVec2 Headless::centre(const ui::access::Node& node) {
    return ImVec2(node.x + node.width / 2.0F, node.y + node.height / 2.0F);
}

bool Headless::click(ui::access::Role role, std::string_view label, std::size_t nth) {
    const ui::access::Node* node = find(role, label, nth);
    if (node == nullptr) return false;
    // The centre is worked out before any frame runs, and `node` is not used after that, because
    // the tree describes the last finished frame and the next one records it anew.
    const ImVec2 c = centre(*node);
    move(c.x, c.y);
    press();
    release();
    // The queue lets the press through in the first frame and the release in the second.
    frame();
    frame();
    return true;
}

std::optional<std::string> Headless::label_after(std::string_view label) const {
    const auto& nodes = tree().nodes();
    // Written as i + 1 < size so that the following node exists and an empty tree does not wrap
    // the unsigned size. A matching label in last place has no follower and gives nothing. The
    // follower's role is not checked.
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        if (nodes[i].role == ui::access::Role::Label && nodes[i].label == label) return nodes[i + 1].label;
    }
    return std::nullopt;
}

bool Headless::button_mentions(std::string_view text) const {
    return std::ranges::any_of(tree().nodes(), [&](const ui::access::Node& n) {
        return n.role == ui::access::Role::Button && n.label.find(text) != std::string::npos;
    });
}

bool Headless::hover(ui::access::Role role, std::string_view label, std::size_t nth) {
    const ui::access::Node* node = find(role, label, nth);
    if (node == nullptr) return false;
    const ImVec2 c = centre(*node);
    move(c.x, c.y);
    frame();
    return true;
}

double Headless::now() const { return kit_->now(); }

std::vector<const ImDrawList*> Headless::draw_lists() const {
    std::vector<const ImDrawList*> lists;
    const ImDrawData* data = ImGui::GetDrawData();
    // Before the first Render there is no valid draw data, so the list is empty and the queries
    // built on it find nothing.
    if (data == nullptr || !data->Valid) return lists;
    for (int i = 0; i < data->CmdListsCount; ++i) lists.push_back(data->CmdLists[i]);
    return lists;
}

std::vector<ImDrawVert> Headless::vertices() const {
    std::vector<ImDrawVert> out;
    for (const ImDrawList* list : draw_lists()) {
        // In drawing order: through the index buffer.
        for (const ImDrawIdx index : list->IdxBuffer) out.push_back(list->VtxBuffer[index]);
    }
    return out;
}

namespace {

// A null rectangle means no restriction. Contains counts the left and top edges as inside but not
// the right and bottom ones, so a vertex exactly on the far edge is left out.
bool inside(const ImRect* within, ImVec2 p) { return within == nullptr || within->Contains(p); }

}  // namespace

std::optional<ImRect> Headless::bounds_of(ImU32 colour, const ImRect* within) const {
    std::optional<ImRect> box;
    for (const ImDrawList* list : draw_lists()) {
        for (const ImDrawVert& v : list->VtxBuffer) {
            // The whole packed colour is compared, alpha included. The transparent outer vertices
            // of anti-aliased edges therefore do not match, and the box covers the solid part of a
            // shape.
            if (v.col != colour || !inside(within, v.pos)) continue;
            // The box starts as the first matching point; growing a default rectangle instead
            // would pull the origin into it.
            if (!box) box = ImRect(v.pos, v.pos);
            else box->Add(v.pos);
        }
    }
    return box;
}

bool Headless::has_colour(ImU32 colour, const ImRect* within) const { return bounds_of(colour, within).has_value(); }

std::vector<ImU32> Headless::colours_in(const ImRect& area) const {
    std::vector<ImU32> out;
    for (const ImDrawList* list : draw_lists()) {
        for (const ImDrawVert& v : list->VtxBuffer) {
            if (!area.Contains(v.pos)) continue;
            // A linear search instead of a set, which keeps the colours in the order they are met.
            if (std::find(out.begin(), out.end(), v.col) == out.end()) out.push_back(v.col);
        }
    }
    return out;
}

bool Headless::drew_glyph(ImFont* font, ImWchar code, const ImRect* within) const {
    if (font == nullptr) return false;
    // The lookup without fallback returns null for a character the font lacks, so the replacement
    // glyph is not mistaken for it. Invisible glyphs such as the space emit no quad and count as
    // not drawn.
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(code);
    if (glyph == nullptr || !glyph->Visible) return false;
    for (const ImDrawList* list : draw_lists()) {
        for (const ImDrawVert& v : list->VtxBuffer) {
            // (U0, V0) belongs to the top-left corner of a glyph's quad, so one matching vertex is
            // enough, and `within` has to hold only that corner.
            if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0 && inside(within, v.pos)) return true;
        }
    }
    return false;
}

}  // namespace quorvel_app::testing
