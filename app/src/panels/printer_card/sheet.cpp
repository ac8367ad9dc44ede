/*
 * Lays out the detail sheet of one printer. served finds the live entry for a saved printer by its
 * binding key and passes it with the current time to body, which draws the head, a picture column
 * beside a status column, and for boards a list of recent prints below. The network data is only
 * read here; what the user asks for leaves through `close` and `errand`. Widths are imposed by
 * nested Narrow guards, and vertical distances by gap, which depends on the item spacing body
 * pushes at its start.
 */
#include "quorvel_app/panels/printer_card/sheet.hpp"

#include "lines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/printer_card/controls.hpp"
#include "quorvel_app/panels/printer_card/history.hpp"
#include "quorvel_app/render/textures.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"

namespace quorvel_app::panels::printer_card::sheet {

namespace {

using network::errands::Errand;
using network::errands::Extras;
using printer_link::state::State;
using ui::paint::to_imgui;
using ui::theme::Colour;
namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;

constexpr Colour MUTED{169, 167, 163, 255};
constexpr Colour FAINT{138, 142, 148, 255};
constexpr Colour AMBER{232, 176, 67, 255};
constexpr Colour CARD_FILL{12, 14, 17, 255};
constexpr Colour LINE{37, 42, 49, 255};

constexpr float PICTURE_HEIGHT = 180;
constexpr float ROUNDING = 6;
constexpr float PLACEHOLDER_GLYPH_SIZE = 36;
constexpr float HEADLINE_SIZE = 15;
constexpr float SMALL_TEXT = 11;
constexpr float BAR_HEIGHT = 6;
constexpr float SPACING = 4;
// The room for recent prints is not taken as less than this, even when the window has less left
// below the heading.
constexpr float AREA_ROOM_MIN = 96;
constexpr float AREA_BOTTOM_ROOM = 60;

// Narrows the current window's work and content rectangles to `width` from `left` for
// its lifetime, so the kit's widgets see that width as the room available.
class Narrow {
public:
    // Both edges are changed because ImGui measures the free width from one or the other,
    // depending on the widget and the layout. The old values are saved first for the destructor.
    Narrow(float left, float width) : window_(ImGui::GetCurrentWindow()) {
        work_ = window_->WorkRect.Max.x;
        content_ = window_->ContentRegionRect.Max.x;
        window_->WorkRect.Max.x = left + width;
        window_->ContentRegionRect.Max.x = left + width;
    }
    // Writes back through the saved pointer, so the right window is restored whichever one is
    // current. Nested guards must end in reverse order, which block scope ensures.
    ~Narrow() {
        window_->WorkRect.Max.x = work_;
        window_->ContentRegionRect.Max.x = content_;
    }
    // A copy would restore the edges a second time, possibly after another guard had set them.
    Narrow(const Narrow&) = delete;
    Narrow& operator=(const Narrow&) = delete;

private:
    ImGuiWindow* window_;
    float work_ = 0;
    float content_ = 0;
};

// Moves the layout cursor to `h` points below the last item.
void gap(float h) {
    // ImGui has already added the item spacing after the last item, so it is taken off first. With
    // a spacing of 4, gap(8) moves the cursor down 4 more points and gap(4) leaves it where it is.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + h);
}

// A line 1 point high across `width`, in the line colour.
void rule(float width) {
    // Read before Dummy, which moves the cursor past the line.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 1));
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + width, at.y + 1), to_imgui(LINE));
}

// One row of text in `family` at the layout cursor, recorded as a label.
void text_line(std::string_view text, const ui::fonts::Family& family, float size, Colour colour) {
    lines::text_row(text, text, family, size, colour);
}

// Text wrapped at the available width (a printer's failure may be long), recorded as
// one label.
void wrapped(std::string_view text, Colour colour) {
    ImFont* font = ui::fonts::get(ui::fonts::Family::proportional(), SMALL_TEXT);
    // Kept at 1 or more so that wrapping gets a positive width even when no room is left.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0F);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The group turns the rows into one item, whose rectangle then covers them all and serves for
    // the single label.
    ImGui::BeginGroup();
    for (const std::string& row : ui::paint::wrap(text, width, 64, font, SMALL_TEXT)) {
        const ImVec2 row_at = ImGui::GetCursorScreenPos();
        const ImVec2 extent = font->CalcTextSizeA(SMALL_TEXT, FLT_MAX, 0, row.data(), row.data() + row.size());
        ImGui::Dummy(extent);
        ImGui::GetWindowDrawList()->AddText(font, SMALL_TEXT, row_at, to_imgui(colour), row.data(),
                                            row.data() + row.size());
    }
    ImGui::EndGroup();
    // Must follow EndGroup directly: the last item is then the whole group and not its last row.
    const ImVec2 max = ImGui::GetItemRectMax();
    lines::record_label(text, ImRect(at, max));
}

// The ready picture of the current job: under the state's task id, else under its file
// name (the service keeps it under either).
const network::Texture* job_picture(const State* state, const Extras* extras) {
    if (state == nullptr || extras == nullptr) return nullptr;
    // The order of the keys is the order of preference. An absent key, an unknown one, or an entry
    // that is not a texture yet moves the search on to the next key instead of ending it.
    for (const std::optional<std::string>* key : {&state->job_id, &state->file}) {
        if (!*key) continue;
        const auto found = extras->pictures.find(**key);
        if (found == extras->pictures.end()) continue;
        if (const auto* texture = std::get_if<network::Texture>(&found->second)) return texture;
    }
    return nullptr;
}

// The full box is reserved before anything is drawn, so the items below stay in place whether a
// picture or the placeholder is shown.
void picture(const network::Texture* texture) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(LEFT_WIDTH, PICTURE_HEIGHT));
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The sizes are divisors below, so a texture with a zero side gets the placeholder.
    if (texture != nullptr && texture->width > 0 && texture->height > 0) {
        // The smaller ratio makes the picture fit both ways with its proportions kept. A picture
        // 360 high that is limited by height is drawn at 0.5; a small one is enlarged by the same
        // rule.
        const float scale = std::min(LEFT_WIDTH / static_cast<float>(texture->width),
                                     PICTURE_HEIGHT / static_cast<float>(texture->height));
        const ImVec2 size(scale * static_cast<float>(texture->width), scale * static_cast<float>(texture->height));
        // Splits the space left over evenly, centring the picture in the box.
        const ImVec2 min(at.x + (LEFT_WIDTH - size.x) / 2, at.y + (PICTURE_HEIGHT - size.y) / 2);
        list->AddImage(render::textures::texture_id(*texture), min, ImVec2(min.x + size.x, min.y + size.y));
        return;
    }
    const ImRect box(at, ImVec2(at.x + LEFT_WIDTH, at.y + PICTURE_HEIGHT));
    button::fill(list, box, CARD_FILL, ROUNDING);
    button::glyph_centred(list, box.GetCenter(), ui::fonts::icon::PRINTER, PLACEHOLDER_GLYPH_SIZE, FAINT);
}

void progress_bar(float progress, Colour colour) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, BAR_HEIGHT));
    // std::clamp does not remove NaN, so it is turned into an empty bar first.
    const float done = std::isnan(progress) ? 0.0F : std::clamp(progress, 0.0F, 1.0F);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(at, ImVec2(at.x + width, at.y + BAR_HEIGHT), to_imgui(LINE), ROUNDING);
    // The filled part shares the track's left edge: 0.25 of a bar 200 wide covers 50 points. At
    // zero only the track is drawn.
    if (done > 0) {
        list->AddRectFilled(at, ImVec2(at.x + width * done, at.y + BAR_HEIGHT), to_imgui(colour), ROUNDING);
    }
}

}  // namespace

// A PrusaLink printer shows its firmware or a fixed phrase. A board joins whichever of model,
// address and firmware are not empty, so one with all three empty gives an empty string.
std::string subtitle(const network::Target& printer) {
    if (const auto* prusa = std::get_if<const network::Prusa*>(&printer)) {
        return (*prusa)->firmware ? *(*prusa)->firmware : std::string("not reached yet");
    }
    const net_sdcp::printer::Printer& board = *std::get<const net_sdcp::printer::Printer*>(printer);
    std::vector<std::string> parts;
    if (!board.model.empty()) parts.push_back(board.model);
    if (std::string address = board.address.text(); !address.empty()) parts.push_back(std::move(address));
    if (!board.firmware.empty()) parts.push_back(fmt::format("firmware {}", board.firmware));
    std::string out;
    for (const std::string& part : parts) {
        // Added only once something has been written, so the text neither starts nor ends with a
        // separator.
        if (!out.empty()) out += " \u00B7 ";
        out += part;
    }
    return out;
}

// Needs both the count and its maximum; with either absent there is no film line at all. With a
// maximum of 1000, 900 lifts count as worn (9000 against 9000) and 899 do not.
std::optional<Film> film(const printer_link::state::State& state) {
    if (!state.film_lifts || !state.film_lifts_max) return std::nullopt;
    // Both counts are widened to 64 bits before multiplying below, as ten times a large 32-bit
    // count could wrap.
    const std::uint32_t c = *state.film_lifts;
    const std::uint32_t m = *state.film_lifts_max;
    // c ≥ 0.9 m, in whole numbers.
    const bool worn = std::uint64_t{c} * 10 >= std::uint64_t{m} * 9;
    return Film{fmt::format("Release film {} of {} lifts", controls::grouped(c), controls::grouped(m)), worn};
}

void body(const network::Network& network, const network::Target& printer, std::uint64_t now_s, bool& close,
          std::optional<Errand>& errand) {
    // Keeps the first errand of the frame and drops later ones. The control has already been drawn
    // when its result arrives here, so a dropped errand does not hide a control.
    const auto offer = [&errand](std::optional<Errand> asked) {
        if (asked && !errand) errand = std::move(asked);
    };
    const std::string key = network::binding_key(printer);
    const network::Reading* reading = network.reading(printer);
    // State and trouble are alternatives of one reading, so at most one of these two pointers is
    // set; with no reading both are null.
    const State* state = reading != nullptr ? std::get_if<State>(reading) : nullptr;
    const auto* trouble = reading != nullptr ? std::get_if<network::Trouble>(reading) : nullptr;
    const auto found = network.extras.find(key);
    const Extras* extras = found != network.extras.end() ? &found->second : nullptr;
    const bool board = std::holds_alternative<const net_sdcp::printer::Printer*>(printer);

    // Taken before anything is drawn, as the left edge from which the sheet and both columns are
    // measured.
    const float left = ImGui::GetCursorScreenPos().x;
    const Narrow whole(left, WIDTH);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, SPACING));

    // `close` is only ever set here, not cleared, so a value the caller already holds survives.
    if (layout::dialog_head(ui::fonts::icon::PRINTER, network.label(printer))) close = true;
    text_line(subtitle(printer), ui::fonts::Family::proportional(), SMALL_TEXT, FAINT);
    gap(8);
    rule(WIDTH);
    gap(12);

    const Face f = face(network.reach(printer), reading);

    // Grouping the column makes it one item, so that SameLine can put the next column beside the
    // whole of it and not beside its last widget.
    ImGui::BeginGroup();
    {
        const Narrow column(left, LEFT_WIDTH);
        picture(job_picture(state, extras));
        if (state != nullptr && state->camera) offer(controls::camera(extras));
    }
    ImGui::EndGroup();
    ImGui::SameLine(0, COLUMN_GAP);

    ImGui::BeginGroup();
    {
        const float right = ImGui::GetCursorScreenPos().x;
        // The second column takes what remains of WIDTH after the first column and the gap, and
        // never a negative width.
        const Narrow column(right, std::max(left + WIDTH - right, 0.0F));
        text_line(f.headline, ui::fonts::Family::semibold(), HEADLINE_SIZE, tone_colour(f.tone));
        if (f.job) {
            // A job with progress gets its lines, a bar and any detail; one without is reduced to
            // a single "name: detail" line.
            if (f.job->progress) {
                job_lines(*f.job->progress, *f.job);
                progress_bar(*f.job->progress, tone_colour(f.tone));
                if (!f.job->detail.empty()) {
                    text_line(f.job->detail, ui::fonts::Family::proportional(), SMALL_TEXT, MUTED);
                }
            } else {
                text_line(fmt::format("{}: {}", f.job->name, f.job->detail), ui::fonts::Family::proportional(),
                          SMALL_TEXT, MUTED);
            }
        }
        // The buttons, temperatures and film line need a state, so a printer with trouble or no
        // reading shows none of them.
        if (state != nullptr) {
            gap(4);
            offer(controls::buttons(key, *state, extras));
            gap(4);
            if (f.temperatures) text_line(*f.temperatures, ui::fonts::Family::proportional(), SMALL_TEXT, MUTED);
            if (const auto line = film(*state)) {
                text_line(line->text, ui::fonts::Family::proportional(), SMALL_TEXT, line->worn ? AMBER : FAINT);
            }
        }
        // The two troubles are independent, one from the reading and one from the extras, so both
        // may be shown at once.
        if (trouble != nullptr) wrapped(trouble->text, AMBER);
        if (extras != nullptr && extras->trouble) wrapped(extras->trouble->text, AMBER);
    }
    ImGui::EndGroup();

    if (board && state != nullptr) {
        gap(14);
        rule(WIDTH);
        gap(6);
        layout::subheading("Recent prints");
        // Before the history is known, the height is worked out for one row.
        const std::size_t tasks = extras != nullptr && extras->history ? extras->history->size() : 1;
        const float content = history::content_height(WIDTH, tasks);
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        const float bottom = viewport->WorkPos.y + viewport->WorkSize.y;
        // Both terms are screen coordinates. With the bottom at 900 and the cursor at 700 the room
        // is 140; with the cursor at 800 it would be 40 and is raised to 96.
        const float room = std::max(AREA_ROOM_MIN, bottom - AREA_BOTTOM_ROOM - ImGui::GetCursorScreenPos().y);
        // A short history gets just the height it needs; a longer one is held to the room and
        // scrolls inside the child window.
        ImGui::BeginChild("##recent-prints", ImVec2(WIDTH, std::min(content, room)), false);
        offer(history::area(extras, now_s));
        // ImGui requires this call whatever BeginChild returned.
        ImGui::EndChild();
    }
    ImGui::PopStyleVar();
}

// Draws at most one printer, boards before PrusaLink connections, and returns at the first
// matching key. If none matches, nothing is drawn and both outputs stay as they were.
void served(state::Parts& parts, app::Area /*area*/, bool& close, const app::Target& printer,
            std::optional<Errand>& errand) {
    const network::Network& network = parts.machine.network;
    const std::string key =
        std::visit([](const auto& saved) { return network::binding_key(saved); }, printer);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
    const std::uint64_t now_s = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    for (const auto& board : network.boards) {
        // The target points straight into the network's list, so that list must not change while
        // body runs.
        if (network::binding_key(board) == key) return body(network, network::Target{&board}, now_s, close, errand);
    }
    for (const auto& prusa : network.prusas) {
        if (network::binding_key(prusa.link) == key) {
            return body(network, network::Target{&prusa}, now_s, close, errand);
        }
    }
}

}  // namespace quorvel_app::panels::printer_card::sheet
