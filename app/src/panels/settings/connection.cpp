/*
 * Decides and draws how a printer profile reaches its network machines: by file only, over SDCP or
 * over PrusaLink. The first half holds the rules, which work on the profile draft and the shared
 * network state without drawing; the second half draws the card with ImGui and calls those rules
 * when something is clicked. card() is the entry point and runs each frame: it draws the switch,
 * then the machines already listed, then the ways to add more. Edits go straight into the draft
 * and the network state, while removals wait until the loop over the rows has ended.
 */
#include "quorvel_app/panels/settings/connection.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/settings.hpp"
#include "quorvel_app/text.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/layout.hpp"
#include "quorvel_app/ui/widgets/toggle.hpp"

namespace quorvel_app::panels::settings::printer::connection {

namespace {

namespace button = ui::widgets::button;
namespace layout = ui::widgets::layout;
namespace toggle = ui::widgets::toggle;
using net_prusalink::link::Link;
using net_prusalink::link::trim_white;
using net_sdcp::printer::Address;
using net_sdcp::printer::Printer;
using network::Network;
using network::Prusa;
using network::Target;
using ui::access::Role;
using ui::theme::Colour;

constexpr const char* TAKE_OFF_ICON = "\uE4A6";
constexpr const char* SCAN_ICON = "\uE4EA";
constexpr const char* ADD_ICON = "\uE3D4";
constexpr std::string_view TAKE_OFF_HOVER = "Take off this machine's list";
constexpr std::string_view OTHER_MODEL_HOVER = "Another model than this profile's";
constexpr std::string_view STORE_HOVER = "Keep this login";
constexpr float ROW_GAP = 1;
constexpr float FIELD_HEIGHT = 28;
constexpr float FIELD_SIZE = 12.5F;
constexpr float SMALL_SIZE = 11;
constexpr float CHECK_ROW = 26;
constexpr float CHECK_BOX = 14;
constexpr float ITEM_GAP = 8;
constexpr float SQUARE = 28;
constexpr float SQUARE_GLYPH = 16;

const std::array<std::pair<std::string_view, Connection>, 3> SWITCH{{
    {"USB only", Connection::None},
    {"SDCP", Connection::Sdcp},
    {"PrusaLink", Connection::PrusaLink},
}};

const Colour& text_colour() { return ui::theme::palette.text; }
const Colour& secondary() { return ui::theme::palette.text_soft; }
const Colour& dim() { return ui::theme::palette.text_weak; }
const Colour& green() { return ui::theme::palette.good; }
const Colour& amber() { return ui::theme::palette.warning; }

ImFont* font(float size) { return ui::fonts::get(ui::fonts::Family::proportional(), size); }

float text_width(std::string_view shown, float size) { return ui::paint::text_width(shown, font(size), size); }

// Whether `name` is the whole of `wanted` or its last words. "acme one max" ends with "one max",
// but "phone max" does not, because the character before the match is "h" and not a space. The
// size check keeps that character's index from going below zero. An empty `name` matches only an
// empty `wanted` or one ending in a space.
bool ends_with_word(std::string_view wanted, std::string_view name) {
    if (wanted == name) return true;
    if (wanted.size() <= name.size()) return false;
    return wanted.substr(wanted.size() - name.size()) == name && wanted[wanted.size() - name.size() - 1] == ' ';
}

bool scanning(const Network& network) { return network.scan.has_value(); }

// The same address, whether typed with blanks, in another IPv6 spelling or exactly.
bool same_address(std::string_view saved, const Address& address, std::string_view canonical) {
    // Equal text needs no parsing. A saved entry that cannot be parsed can match only this way.
    if (saved == canonical) return true;
    const std::optional<Address> parsed = Address::parse(trim_white(saved));
    return parsed && *parsed == address;
}

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// ---- Drawing helpers.

// A single-line text field at the layout cursor, `width` by `height`, its text at
// `size` on `fill`, `hint` while empty. Recorded as a text field named `name`, never
// with its text. True in the frames the text changed.
bool text_field(const char* id, std::string& value, std::string_view hint, float width, float height, float size,
                Colour fill, std::string_view name, bool masked) {
    ImGui::PushFont(font(size));
    // The frame is as tall as the text plus this padding twice, so a height of 28 with text at
    // 12.5 gives 7.75 above and below.
    const float pad_y = std::max((height - size) * 0.5F, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, pad_y));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, button::ROUNDING);
    const ImVec4 shade = ui::paint::to_imgui_vec4(fill);
    // The same shade for all three states, so the field does not change colour when hovered or
    // edited.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, shade);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, shade);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, shade);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::paint::to_imgui_vec4(text_colour()));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::paint::to_imgui_vec4(dim()));
    // ImGui reads zero as its default width and a negative one as a distance from the right edge,
    // so a column without room must still give a positive number.
    ImGui::SetNextItemWidth(std::max(width, 1.0F));
    // A string_view need not end in a null character, which ImGui expects of the hint.
    const std::string shown_hint(hint);
    // A masked field keeps no undo record of what was typed.
    const ImGuiInputTextFlags flags =
        masked ? ImGuiInputTextFlags_Password | ImGuiInputTextFlags_NoUndoRedo : ImGuiInputTextFlags_None;
    const bool edited = ImGui::InputTextWithHint(id, shown_hint.c_str(), &value, flags);
    // Reads the state of the item submitted last, so nothing may be drawn between the input and
    // this line.
    button::Response r = button::last_item(false);
    r.focused = ImGui::IsItemActive();
    // The counts must match the five colours and two style variables pushed above, or the styles
    // leak into whatever is drawn next.
    ImGui::PopStyleColor(5);
    ImGui::PopStyleVar(2);
    ImGui::PopFont();
    button::record(r, Role::TextField, name);
    return edited;
}

// The toolkit keeps a copy of the text of the field edited last (and its undo record)
// after the field lost focus. Once a login is stored that copy is overwritten and let
// go, so a password or key does not linger in it; a field still being typed into keeps
// its state.
void forget_field_copy() {
    ImGuiContext& g = *GImGui;
    ImGuiInputTextState& state = g.InputTextState;
    // An ID of zero means there is no copy to clear. An ID equal to the active one belongs to the
    // field being typed into, whose state must survive.
    if (state.ID == 0 || state.ID == g.ActiveId) return;
    std::fill(state.TextW.begin(), state.TextW.end(), ImWchar(0));
    std::fill(state.TextA.begin(), state.TextA.end(), '\0');
    std::fill(state.InitialTextA.begin(), state.InitialTextA.end(), '\0');
    std::memset(&state.Stb, 0, sizeof(state.Stb));
    // Comes after the overwriting, since this lets the buffers go. The lengths are then set to
    // zero to agree with the empty buffers, and without an ID no field takes this state for its
    // own.
    state.ClearFreeMemory();
    state.CurLenW = 0;
    state.CurLenA = 0;
    state.TextAIsValid = false;
    state.ID = 0;
}

// A check box row `width` wide: an empty 14-point box and the label at 12.5
// in `colour`, with an optional hover text. Always drawn unticked: a tick acts in the
// frame it is made. True when it was ticked.
bool tick_row(std::string_view label, Colour colour, std::string_view hover, float width) {
    width = std::max(width, 1.0F);
    // The id is the same for each row, so callers wrap a row in PushID; without that the rows
    // would share one id and their clicks would mix.
    const ImGuiID id = ImGui::GetID("tick");
    const std::optional<button::Response> r = button::allocate(id, ImVec2(width, CHECK_ROW), true);
    // Without a response there is nothing to draw or click, but the row is still recorded with its
    // label.
    if (!r) {
        button::record(button::unseen(id, button::scope_enabled()), Role::CheckBox, label, false);
        return false;
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float centre = (r->rect.Min.y + r->rect.Max.y) * 0.5F;
    const ImRect box(ImVec2(r->rect.Min.x, centre - CHECK_BOX * 0.5F),
                     ImVec2(r->rect.Min.x + CHECK_BOX, centre + CHECK_BOX * 0.5F));
    const auto& p = ui::theme::palette;
    button::fill(list, box, r->hovered && r->enabled ? p.hovered : p.raised, 3);
    button::stroke_inside(list, box, r->hovered && r->enabled ? p.accent : p.border_strong, 3);
    if (r->focused) button::stroke_inside(list, r->rect, p.accent, 4);
    button::text_left_centre(list, box.Max.x + ITEM_GAP, centre, label, button::LABEL_SIZE, colour);
    button::record(*r, Role::CheckBox, label, false);
    if (!hover.empty()) ui::tooltip::delayed_text(r->id, r->hovered, hover);
    return r->clicked;
}

// A square icon button of these windows (28, glyph 16).
bool square(const char* icon, std::string_view hover) {
    return button::square(icon, hover, button::SquareLook{.size = SQUARE, .glyph_size = SQUARE_GLYPH}).clicked;
}

// A text at `size` with its left edge at `x`, centred vertically in the row from `top`
// that is `height` high (recorded as a label).
void centred_text(std::string_view shown, float x, float top, float height, float size, Colour colour) {
    ImGui::SetCursorScreenPos(ImVec2(x, top + std::max((height - size) * 0.5F, 0.0F)));
    text(shown, ui::fonts::Family::proportional(), size, colour);
}

// Also called with a height of zero after the cursor was moved by hand: ImGui extends a window or
// group by submitted items and not by cursor moves, so an empty item has to mark the new position.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// A heading of the hint's look on a row with an inline button at its right end.
bool heading_with_button(std::string_view title, const char* icon, std::string_view label, bool enabled) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // The width is needed before the button is drawn, because the button has to begin that far
    // from the right end. In a row too narrow for it the button starts at the left edge.
    const float button_width = button::label_width(label) + button::icon_slot(icon) + 32;
    centred_text(title, top.x, top.y, button::HEIGHT, layout::HINT_SIZE, dim());
    ImGui::SetCursorScreenPos(ImVec2(top.x + std::max(width - button_width, 0.0F), top.y));
    const bool clicked = button::inline_button(icon, label, false, enabled).clicked;
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + button::HEIGHT));
    space(0);
    return clicked && enabled;
}

}  // namespace

// ---- The rules.

std::string_view label(Connection connection) {
    switch (connection) {
        case Connection::None: return "USB only";
        case Connection::Sdcp: return "SDCP";
        case Connection::PrusaLink: return "PrusaLink";
    }
    // Reached only by a value outside the enumeration, since the switch names each connection.
    return "USB only";
}

// Compares without regard to case and accepts a maker's name in front: the model "Acme One Max"
// fits a profile called "One Max". A blank model fits nothing. The profile's machine name is tried
// second, and if it has none that test merely repeats the first.
bool same_model(std::string_view model, const PrinterProfile& draft) {
    const std::string wanted = text::lower(trim_white(model));
    if (wanted.empty()) return false;
    if (ends_with_word(wanted, text::lower(draft.name))) return true;
    return ends_with_word(wanted, text::lower(draft.machine_name.value_or(draft.name)));
}

// Keeps a free name as it is and otherwise counts up from 2: with "Desk" and "Desk 2" taken,
// "Desk" becomes "Desk 3". The list is finite, so the loop ends. Names are compared exactly, case
// included.
std::string unique_name(const std::vector<NetworkMachine>& machines, std::string_view name) {
    const auto taken = [&](std::string_view candidate) {
        return std::any_of(machines.begin(), machines.end(),
                           [&](const NetworkMachine& m) { return m.name == candidate; });
    };
    if (!taken(name)) return std::string(name);
    for (unsigned n = 2;; ++n) {
        std::string candidate = fmt::format("{} {}", name, n);
        if (!taken(candidate)) return candidate;
    }
}

void bind_found(PrinterProfile& draft, const std::vector<const Printer*>& printers) {
    for (const Printer* printer : printers) {
        // Looked up afresh for each printer, after the one before was appended, so two printers
        // both called "Desk" bound in one go become "Desk" and "Desk 2".
        std::string name = unique_name(draft.machines, printer->name);
        draft.machines.push_back(
            NetworkMachine{.name = std::move(name), .address = printer->address.text(), .board = printer->mainboard_id});
    }
}

// Doubles as the test of whether the typed text is an address at all; sdcp() enables its "Add"
// button by it.
std::optional<std::string> canonical_address(std::string_view typed) {
    const std::optional<Address> address = Address::parse(trim_white(typed));
    if (!address) return std::nullopt;
    return address->text();
}

// Builds a login as soon as the form holds enough for one: a host and either a key or a password.
// A key wins when both are filled in. Host, key and user are trimmed, so blanks alone count as
// empty, but the password is used exactly as typed because blanks can be part of it.
std::optional<Link> login(const network::PrusaDraft& form) {
    const std::string_view host = trim_white(form.host);
    if (host.empty()) return std::nullopt;
    const std::string_view key = trim_white(form.api_key);
    if (!key.empty()) return Link::api_key(host, std::string(key));
    if (form.password.empty()) return std::nullopt;
    const std::string_view user = trim_white(form.user);
    return Link::digest(host, user.empty() ? std::string("maker") : std::string(user), form.password);
}

bool auto_scan_due(const Network& network, double now) {
    if (scanning(network)) return false;
    // A search is due if none has been noted yet or the last noted one is at least
    // AUTO_SCAN_SECONDS old. `now` must come from the same clock each time; card() passes ImGui's
    // time.
    return !network.last_scan || now - *network.last_scan >= AUTO_SCAN_SECONDS;
}

bool auto_scan(Network& network, double now) {
    if (!auto_scan_due(network, now)) return false;
    network.last_scan = now;
    network.start_scan();
    return true;
}

// Works out what a row says about its machine: the state text, whether it answers and, for a board
// that has moved, the offer to use the new address. It changes nothing, so it can run in each
// frame.
RowState row_state(const Network& network, const NetworkMachine& machine, Connection connection) {
    RowState state;
    const std::optional<Target> target = network::resolve(network.boards, network.prusas, machine);
    if (!target) {
        state.text = network.scanned ? "Not found on the network" : "Not looked for yet";
        return state;
    }
    const Printer* const* board = std::get_if<const Printer*>(&*target);
    // The kind of target tells the protocol: a board pointer means SDCP, the other alternative
    // PrusaLink.
    const Connection kind = board != nullptr ? Connection::Sdcp : Connection::PrusaLink;
    // Set when the machine speaks one network protocol and the profile is switched to the other,
    // as in "Speaks SDCP, not PrusaLink". With "USB only" chosen neither half holds and the usual
    // summary is used.
    const bool other = (kind == Connection::Sdcp && connection == Connection::PrusaLink) ||
                       (kind == Connection::PrusaLink && connection == Connection::Sdcp);
    const network::Reach reach = network.reach(*target);
    state.answering = reach == network::Reach::Answering;
    state.text = other ? fmt::format("Speaks {}, not {}", label(kind), label(connection))
                       : printer_card::summary(reach, network.reading(*target));
    if (board != nullptr) {
        std::string key = network::binding_key(**board);
        // The move is looked up by the board's binding key and not by its address, since the
        // address is the very thing that changed. The key goes along in the result so that
        // listed_row can hand it to accept_move.
        if (const auto found = network.moved.find(key); found != network.moved.end()) {
            const std::string fresh = found->second.address.text();
            state.moved = Move{
                .key = std::move(key),
                .line = fmt::format("{} answers at {} now; sends go to {} until you use the new address.",
                                    network.label(*target), fresh, (*board)->address.text()),
                .button = fmt::format("Use {}", fresh),
            };
        }
    }
    return state;
}

// Notes the mainboard id of entries that were added by address alone, once the network state can
// tell which board they mean. An id already present is kept, and targets that are no boards are
// passed over, so repeating this in each frame does no harm.
void fill_boards(PrinterProfile& draft, const Network& network) {
    for (NetworkMachine& machine : draft.machines) {
        if (machine.board) continue;
        const std::optional<Target> target = network::resolve(network.boards, network.prusas, machine);
        if (!target) continue;
        if (const Printer* const* board = std::get_if<const Printer*>(&*target)) machine.board = (*board)->mainboard_id;
    }
}

std::optional<std::string> bound_key(const Network& network, const NetworkMachine& machine) {
    const std::optional<Target> target = network::resolve(network.boards, network.prusas, machine);
    if (!target) return std::nullopt;
    return network::binding_key(*target);
}

// The boards on offer: those no listed machine is already bound to, with the ones of this
// profile's model in front. The pointers lead into `network.boards`, so they hold only as long as
// that list is left alone.
std::vector<const Printer*> found(const PrinterProfile& draft, const Network& network) {
    std::vector<std::string> bound;
    bound.reserve(draft.machines.size());
    // An entry that resolves to nothing has no key and so hides no board from the offer.
    for (const NetworkMachine& machine : draft.machines) {
        if (std::optional<std::string> key = bound_key(network, machine)) bound.push_back(std::move(*key));
    }
    std::vector<const Printer*> offered;
    for (const Printer& printer : network.boards) {
        const std::string key = network::binding_key(printer);
        if (std::find(bound.begin(), bound.end(), key) == bound.end()) offered.push_back(&printer);
    }
    // The partition is stable, so both halves keep the order of the search: boards A (other
    // model), B and C (this model) come out as B, C, A.
    std::stable_partition(offered.begin(), offered.end(),
                          [&](const Printer* printer) { return same_model(printer->model, draft); });
    return offered;
}

void take_off(PrinterProfile& draft, Network& network, std::size_t index) {
    if (index >= draft.machines.size()) return;
    // A copy, because erasing the entry would leave a reference pointing at the next machine or
    // past the end.
    const NetworkMachine gone = draft.machines[index];
    draft.machines.erase(draft.machines.begin() + static_cast<std::ptrdiff_t>(index));
    const std::optional<Address> address = Address::parse(trim_white(gone.address));
    // An address that does not parse has nothing to clear from the search lists below, so the work
    // ends with the entry removed.
    if (!address) return;
    const std::string canonical = address->text();
    // The address would otherwise stay among the saved ones, and sdcp() would go on reporting an
    // old miss for a machine that has left the list.
    std::erase_if(network.addresses, [&](const std::string& saved) { return same_address(saved, *address, canonical); });
    std::erase_if(network.probed, [&](const auto& miss) { return miss.first == *address; });
}

// Adds a machine by its typed address and starts a search. On text that is no address nothing
// changes and the draft stays in the field to be corrected; it is cleared only after success.
bool add_address(PrinterProfile& draft, Network& network) {
    const std::optional<Address> address = Address::parse(trim_white(network.address_draft));
    if (!address) return false;
    std::string canonical = address->text();
    // The name stays empty, so the row shows the address as the hint of its name field. The string
    // is copied here because it is still needed below.
    draft.machines.push_back(NetworkMachine{.name = {}, .address = canonical, .board = std::nullopt});
    // The profile gets its entry in any case, while the shared list takes an address once,
    // whatever its spelling.
    const bool known = std::any_of(network.addresses.begin(), network.addresses.end(), [&](const std::string& saved) {
        return same_address(saved, *address, canonical);
    });
    if (!known) network.addresses.push_back(std::move(canonical));
    // Started after the address was stored, so the list is complete when the search begins.
    network.start_scan();
    network.address_draft.clear();
    return true;
}

// Hosts with a stored login that this profile does not list yet, each named once in stored order.
// The comparison is exact, which works for entries made here because they copy the login's host
// unchanged.
std::vector<std::string> unused_logins(const PrinterProfile& draft, const Network& network) {
    std::vector<std::string> hosts;
    for (const Prusa& prusa : network.prusas) {
        const std::string& host = prusa.link.host;
        const bool used = std::any_of(draft.machines.begin(), draft.machines.end(),
                                      [&](const NetworkMachine& m) { return m.address == host; });
        if (!used && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    return hosts;
}

// Lists the machine and stores its login in one go. A second login for the same host replaces the
// first instead of standing beside it, and the firmware is cleared so that nothing read under the
// old login is kept.
void store_login(PrinterProfile& draft, Network& network, Link link) {
    // Must come before the link is moved from further down, since the host is copied out of it
    // here.
    draft.machines.push_back(NetworkMachine{.name = {}, .address = link.host, .board = std::nullopt});
    const auto same = std::find_if(network.prusas.begin(), network.prusas.end(),
                                   [&](const Prusa& saved) { return saved.link.host == link.host; });
    if (same != network.prusas.end()) {
        *same = Prusa{.link = std::move(link), .firmware = std::nullopt};
    } else {
        network.prusas.push_back(Prusa{.link = std::move(link), .firmware = std::nullopt});
    }
    network.start_scan();
    network::PrusaDraft& form = network.prusa_draft;
    wipe(form.host);
    wipe(form.user);
    wipe(form.password);
    wipe(form.api_key);
}

// `host` must not be a view into `network.prusas`: the erasing shifts those entries while it is
// still being compared. prusa() passes a string of its own.
void forget_login(Network& network, std::string_view host) {
    std::erase_if(network.prusas, [&](const Prusa& saved) { return saved.link.host == host; });
    network.watch_all();
}

// Names the hosts that have a login here and are also marked as unsettled, each once. A host
// marked unsettled whose login has since been forgotten is not mentioned, and without hosts there
// is no message.
std::optional<std::string> unkept_text(const Network& network) {
    std::vector<std::string> hosts;
    for (const Prusa& prusa : network.prusas) {
        const std::string& host = prusa.link.host;
        const auto& unsettled = network.unsettled_logins;
        if (std::find(unsettled.begin(), unsettled.end(), host) == unsettled.end()) continue;
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    if (hosts.empty()) return std::nullopt;
    return fmt::format("The login for {} is kept only until Quorvel closes: no secret store answers",
                       fmt::join(hosts, ", "));
}

// ---- Drawing.

void card(PrinterProfile& draft, Network& network) {
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const toggle::Segmented<Connection> choice{.width = width, .options = SWITCH};
    (void)choice.show(draft.connection);
    space(SWITCH_GAP);
    // The switch above may have changed the connection a moment ago, so the part for the new
    // choice is drawn in the same frame.
    switch (draft.connection) {
        case Connection::None:
            layout::hint("What is sliced is saved to a file and carried over on a stick.");
            break;
        case Connection::Sdcp:
            (void)auto_scan(network, ImGui::GetTime());
            listed(draft, network);
            sdcp(draft, network);
            break;
        case Connection::PrusaLink:
            listed(draft, network);
            prusa(draft, network);
            fields(draft, network);
            // Said where the login is typed: without a store it is gone at the next start.
            if (const std::optional<std::string> unkept = unkept_text(network)) {
                text(*unkept, ui::fonts::Family::proportional(), toggle::TONE_SIZE, amber(),
                     std::max(ImGui::GetContentRegionAvail().x, 1.0F));
            }
            layout::hint("The login is kept in this window's settings, not in the profile.");
            break;
    }
}

void listed(PrinterProfile& draft, Network& network) {
    layout::subheading("Printers this machine sends to");
    if (draft.machines.empty()) {
        toggle::tone("None yet: tick them below, or add one by its address.", secondary());
        return;
    }
    // Done before the rows are drawn, so they already work with the ids found.
    fill_boards(draft, network);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    // Remembered and acted on after the loop: taking a machine off at once would shift the later
    // ones and change the list in the middle of drawing it.
    std::optional<std::size_t> gone;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, ROW_GAP));
    // The group turns the rows into one item, whose lower edge gives the frame its height. That
    // edge has to be read before anything else is submitted.
    ImGui::BeginGroup();
    for (std::size_t i = 0; i < draft.machines.size(); ++i) {
        // The rows use the same field and button ids, and the index keeps them apart.
        ImGui::PushID(static_cast<int>(i));
        if (listed_row(draft, network, i)) gone = i;
        ImGui::PopID();
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    // The list frame around the rows.
    const float bottom = ImGui::GetItemRectMax().y;
    button::stroke_inside(ImGui::GetWindowDrawList(), ImRect(top, ImVec2(top.x + width, bottom)),
                          ui::theme::palette.border, button::ROUNDING);
    if (gone) take_off(draft, network, *gone);
}

// Draws one machine and tells whether its take-off button was pressed; the caller does the
// removing. The parts are placed by absolute position, so the order in the code is not the order
// on screen.
bool listed_row(PrinterProfile& draft, Network& network, std::size_t index) {
    NetworkMachine& machine = draft.machines[index];
    const RowState state = row_state(network, machine, draft.connection);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const float left = top.x + ROW_INSET_X;
    const float right = top.x + width - ROW_INSET_X;
    const float line_top = top.y + ROW_INSET_Y;
    ImDrawList* list = ImGui::GetWindowDrawList();
    ImDrawListSplitter layers;
    // The row's height is known only after its texts have been wrapped, yet the background must
    // lie beneath them. The content therefore goes to channel 1, the background is drawn last into
    // channel 0, and the merge puts channel 0 first.
    layers.Split(list, 2);
    layers.SetCurrentChannel(list, 1);

    // The dot.
    const float centre_y = line_top + FIELD_HEIGHT * 0.5F;
    list->AddCircleFilled(ImVec2(left + DOT_AREA * 0.5F, centre_y), DOT_RADIUS,
                          ui::paint::to_imgui(state.answering ? green() : dim()), 16);
    // The name field, with the address as its hint and its name.
    ImGui::SetCursorScreenPos(ImVec2(left + DOT_AREA + ITEM_GAP, line_top));
    (void)text_field("##name", machine.name, machine.address, NAME_WIDTH, FIELD_HEIGHT, FIELD_SIZE,
                     ui::theme::palette.sunken, machine.address, false);
    const float address_left = left + DOT_AREA + ITEM_GAP + NAME_WIDTH + ITEM_GAP;
    // From the right end: the take-off square, then the state text.
    ImGui::SetCursorScreenPos(ImVec2(right - SQUARE, line_top));
    const bool take = square(TAKE_OFF_ICON, TAKE_OFF_HOVER);
    const float state_right = right - SQUARE - ITEM_GAP;
    // The room shared by address and state. With 200 points, an address of 100 and a state text of
    // 150, the address claims min(100, 80) = 80, the state gets 200 - 80 - 8 = 112, and 80 remain
    // for the address. A state text of only 60 leaves 132, and the address is shown whole.
    const float address_room = std::max(state_right - address_left, 0.0F);
    // The state text comes first; the address keeps at least what it needs up to 40 %.
    const float address_need = std::min(text_width(machine.address, SMALL_SIZE), address_room * 0.4F);
    const float state_width =
        std::min(text_width(state.text, SMALL_SIZE), std::max(address_room - address_need - ITEM_GAP, 0.0F));
    const std::string shown_state = ui::paint::ellipsize(state.text, state_width, font(SMALL_SIZE), SMALL_SIZE);
    // Right-aligned by the width of the shortened text, not of the full one, so it ends just
    // before the button.
    centred_text(shown_state, state_right - text_width(shown_state, SMALL_SIZE), line_top, FIELD_HEIGHT, SMALL_SIZE,
                 dim());
    const float address_width = std::max(address_room - state_width - ITEM_GAP, 0.0F);
    const std::string shown_address = ui::paint::ellipsize(machine.address, address_width, font(SMALL_SIZE), SMALL_SIZE);
    centred_text(shown_address, address_left, line_top, FIELD_HEIGHT, SMALL_SIZE, secondary());
    float bottom = line_top + FIELD_HEIGHT;

    // A board that answers from a new address: the line and the way to take it.
    bool accept = false;
    if (state.moved) {
        const float text_left = left + DOT_AREA + ITEM_GAP;
        ImGui::SetCursorScreenPos(ImVec2(text_left, bottom + ROW_INSET_Y));
        text(state.moved->line, ui::fonts::Family::proportional(), SMALL_SIZE, amber(), std::max(right - text_left, 1.0F));
        ImGui::SetCursorScreenPos(ImVec2(text_left, ImGui::GetItemRectMax().y + ROW_INSET_Y));
        accept = button::inline_button("", state.moved->button, false, true).clicked;
        // The button is the last item here, so its lower edge becomes the row's new end.
        bottom = ImGui::GetItemRectMax().y;
    }
    bottom += ROW_INSET_Y;

    layers.SetCurrentChannel(list, 0);
    button::fill(list, ImRect(top, ImVec2(top.x + width, bottom)), ui::theme::palette.raised, 0);
    layers.Merge(list);
    // The parts were placed by hand, so one empty item over the whole row tells the layout its
    // true size and puts the next row right below it.
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(width, bottom - top.y));
    // Done last, when `machine` and the texts taken from the network state are no longer needed
    // for this frame.
    if (accept && state.moved) network.accept_move(state.moved->key);
    return take;
}

void sdcp(PrinterProfile& draft, Network& network) {
    space(SECTION_GAP);
    // Read once, so the label and the enabled state agree even if a search starts on this click.
    const bool busy = scanning(network);
    if (heading_with_button("Found on the network", SCAN_ICON, busy ? "Scanning..." : "Scan again", !busy)) {
        network.start_scan();
    }
    found_list(draft, network);

    // The address row: the field fills what the "Add" button leaves.
    space(SECTION_GAP);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
    const float add_width = button::label_width("Add") + button::icon_slot(ADD_ICON) + 32;
    // Judged before the field is drawn, so text typed in this frame enables the button in the next
    // one.
    const bool can_add = canonical_address(network.address_draft).has_value();
    // The button sits at the right end but is submitted first; the cursor then goes back to the
    // left for the field.
    ImGui::SetCursorScreenPos(ImVec2(top.x + std::max(width - add_width, 0.0F), top.y));
    const bool add = button::inline_button(ADD_ICON, "Add", false, can_add).clicked;
    ImGui::SetCursorScreenPos(top);
    (void)text_field("##address", network.address_draft, "Add by address, 192.168.1.42",
                     std::max(width - add_width - ITEM_GAP, 1.0F), ADDRESS_HEIGHT, ADDRESS_SIZE,
                     ui::theme::palette.sunken, "Printer address", false);
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + ADDRESS_HEIGHT));
    space(0);
    if (add && can_add) (void)add_address(draft, network);

    // The search problems, wrapped to the column (a system message can be long).
    const auto problem = [&](std::string_view line) {
        text(line, ui::fonts::Family::proportional(), toggle::TONE_SIZE, amber(), std::max(width, 1.0F));
    };
    if (network.scan_trouble) {
        problem("The search could not go out on any network");
        if (!network.scan_trouble->text.empty()) problem(network.scan_trouble->text);
    }
    // Each miss is an address with an optional reason, and the reason gets a line of its own only
    // when it has text.
    for (const auto& [address, trouble] : network.probed) {
        problem(fmt::format("Nothing answered at {}", address.text()));
        if (trouble && !trouble->text.empty()) problem(trouble->text);
    }
}

void found_list(PrinterProfile& draft, Network& network) {
    const std::vector<const Printer*> offered = found(draft, network);
    // An empty offer can mean that the search is still running or that each board found is already
    // bound, so the text depends on the scan.
    if (offered.empty()) {
        toggle::tone(scanning(network) ? "Looking for printers on the network" : "Every printer found is listed.",
                     secondary());
        return;
    }
    std::vector<const Printer*> ticked;
    // Collected along the way for the button below, which adds the boards of this model in one
    // click.
    std::vector<const Printer*> of_model;
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const Printer* printer = offered[i];
        const bool mine = same_model(printer->model, draft);
        if (mine) of_model.push_back(printer);
        const std::string shown = fmt::format("{} · {} · {}", printer->name, printer->model, printer->address.text());
        ImGui::PushID(static_cast<int>(i));
        if (tick_row(shown, mine ? text_colour() : dim(), mine ? std::string_view() : OTHER_MODEL_HOVER,
                     ImGui::GetContentRegionAvail().x)) {
            ticked.push_back(printer);
        }
        ImGui::PopID();
    }
    // For a single board its own check box does the same, so the button appears from two on.
    if (of_model.size() >= 2) {
        const std::string all = fmt::format("Add all {} of this model", of_model.size());
        if (button::inline_button(ADD_ICON, all, false, true).clicked) ticked = of_model;
    }
    // Runs in each frame with something on offer and does nothing when no box was ticked. Binding
    // after the loop keeps the rows of this frame unchanged; the bound boards drop out of found()
    // in the next one.
    bind_found(draft, ticked);
}

void prusa(PrinterProfile& draft, Network& network) {
    // A list of copies, so adding to the draft inside the loop below does not disturb it.
    const std::vector<std::string> hosts = unused_logins(draft, network);
    if (hosts.empty()) return;
    layout::subheading("Set up in this window");
    std::optional<std::string> forget;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const std::string& host = hosts[i];
        ImGui::PushID(static_cast<int>(i));
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float width = std::max(ImGui::GetContentRegionAvail().x, 0.0F);
        // The forget button is placed at the right end first, then the cursor returns for the
        // check box, whose width leaves room for the button.
        ImGui::SetCursorScreenPos(ImVec2(top.x + std::max(width - SQUARE, 0.0F), top.y));
        if (square(TAKE_OFF_ICON, fmt::format("Forget the login for {}", host))) forget = host;
        // Centres the lower check row beside the button: (28 - 26) / 2 moves it down by 1.
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + (SQUARE - CHECK_ROW) * 0.5F));
        if (tick_row(host, text_colour(), {}, width - SQUARE - ITEM_GAP)) {
            draft.machines.push_back(NetworkMachine{.name = {}, .address = host, .board = std::nullopt});
        }
        ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + SQUARE));
        space(0);
        ImGui::PopID();
    }
    // Put off until the rows are drawn, so at most one login is forgotten in a frame.
    if (forget) forget_login(network, *forget);
}

// Draws the form for a new PrusaLink login. The texts live in the network state's draft, so they
// last from frame to frame until store_login wipes them.
void fields(PrinterProfile& draft, Network& network) {
    layout::subheading("Set up another");
    network::PrusaDraft& form = network.prusa_draft;
    const auto& fill = ui::theme::palette.sunken;
    (void)text_field("##host", form.host, DEFAULT_HOST, HOST_WIDTH, FIELD_HEIGHT, FIELD_SIZE, fill, "Host", false);
    (void)text_field("##user", form.user, "maker", USER_WIDTH, FIELD_HEIGHT, FIELD_SIZE, fill, "User", false);
    // The gap is what two user-width fields leave of the host field's width, so the password field
    // ends flush with the host field above.
    ImGui::SameLine(0, HOST_WIDTH - 2 * USER_WIDTH);
    (void)text_field("##password", form.password, "password", USER_WIDTH, FIELD_HEIGHT, FIELD_SIZE, fill, "Password",
                     true);
    (void)text_field("##key", form.api_key, "or an API key", KEY_WIDTH, FIELD_HEIGHT, FIELD_SIZE, fill, "API key",
                     true);
    ImGui::SameLine(0, ITEM_GAP);
    // Built after the fields were drawn, so it holds what was typed in this very frame. Without a
    // complete login the store button is disabled.
    std::optional<Link> built = login(form);
    ImGui::BeginDisabled(!built);
    const bool store = square(ADD_ICON, STORE_HOVER);
    ImGui::EndDisabled();
    if (store && built) {
        store_login(draft, network, std::move(*built));
        // Comes after store_login has wiped the form's own strings, which leaves ImGui's copy of
        // the field edited last to be cleared.
        forget_field_copy();
    }
}

}  // namespace quorvel_app::panels::settings::printer::connection
