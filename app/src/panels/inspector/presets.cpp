#include "quorvel_app/panels/inspector/presets.hpp"

#include <algorithm>
#include <cfloat>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "printer_profiles/exchange.hpp"
#include "printer_profiles/preset.hpp"
#include "quorvel_app/ui/access.hpp"
#include "quorvel_app/ui/memory.hpp"
#include "quorvel_app/ui/paint.hpp"
#include "quorvel_app/ui/theme.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/widgets/button.hpp"
#include "quorvel_app/ui/widgets/field.hpp"

namespace quorvel_app::panels::inspector::presets {

namespace button = ui::widgets::button;
namespace field = ui::widgets::field;
using core_base::record::Value;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::catalogue::Entry;
using printer_profiles::preset::Preset;
using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowState;
using printer_profiles::store::Kind;

namespace {

constexpr const char* DELETE_GLYPH = "\uE4A6";
constexpr const char* SAVE_GLYPH = "\uE248";
constexpr std::string_view NAME_HINT = "Name these settings";
constexpr float ROW_HEIGHT = 32;
constexpr float DELETE_SIZE = 28;
constexpr float TEXT_SIZE = 12.5F;
constexpr float TEXT_MARGIN = 10;

// Numbers are written as the double that the 32-bit value widens to, so the file reads
// back to the very same float (0.2f is written 0.20000000298023224, not 0.2).
Value exact(float v) { return Value::of(static_cast<double>(v)); }

const std::map<std::string, Entry<Preset>, std::less<>>& presets_of(const Catalogue& catalogue, Kind kind) {
    return kind == Kind::Drain ? catalogue.drain : catalogue.hollow;
}

std::filesystem::path path_of(const Entry<Preset>& entry) {
    if (const auto* user = std::get_if<printer_profiles::catalogue::User>(&entry.source)) return user->path;
    return entry.id;
}

// One preset of the kind with its numbers decoded once (none when they do not read).
template <class T>
struct Decoded {
    std::string id;
    Preset preset;
    std::optional<T> numbers;
};

// The presets of one kind as last decoded. Decoding copies and walks every settings
// table; comparing the kept copies with the catalogue allocates nothing, so each frame
// only compares and decodes again when the catalogue's presets changed.
template <class T>
struct Decodings {
    std::vector<Decoded<T>> entries;
};

template <class T>
bool current(const Decodings<T>& kept, const std::map<std::string, Entry<Preset>, std::less<>>& presets) {
    if (kept.entries.size() != presets.size()) return false;
    auto it = kept.entries.begin();
    for (const auto& [id, entry] : presets) {
        if (it->id != id || !(it->preset == entry.value)) return false;
        ++it;
    }
    return true;
}

template <class T>
const std::vector<Decoded<T>>& decoded(ImGuiID key, const std::map<std::string, Entry<Preset>, std::less<>>& presets) {
    Decodings<T>& kept = ui::memory::get_or<Decodings<T>>(key);
    if (current(kept, presets)) return kept.entries;
    kept.entries.clear();
    kept.entries.reserve(presets.size());
    for (const auto& [id, entry] : presets) {
        // Checked as an import checks it: a preset whose numbers the checks refuse (a
        // NaN written by hand, say) cannot be applied, like one that does not read.
        auto read = printer_profiles::exchange::checked_settings<T>(entry.value, path_of(entry));
        kept.entries.push_back(Decoded<T>{
            .id = id, .preset = entry.value, .numbers = read ? std::optional<T>(*read) : std::nullopt});
    }
    return kept.entries;
}

// The first preset, in id order, that holds exactly `numbers`.
template <class T>
const Decoded<T>* matching(const std::vector<Decoded<T>>& presets, const T& numbers) {
    const auto it = std::ranges::find_if(presets, [&](const Decoded<T>& d) { return d.numbers == numbers; });
    return it == presets.end() ? nullptr : &*it;
}

// `text` without white space at either end.
std::string trimmed(std::string_view text) {
    constexpr std::string_view SPACE = " \t\n\r\f\v";
    const std::size_t start = text.find_first_not_of(SPACE);
    if (start == std::string_view::npos) return {};
    const std::size_t end = text.find_last_not_of(SPACE);
    return std::string(text.substr(start, end - start + 1));
}

// The pick list: the box showing `shown` (named "Profile" for the reader, its text
// recorded as a label) and, while open, every preset of the kind. The entry picked
// this frame, if any.
template <class T>
const Decoded<T>* pick_list(const std::vector<Decoded<T>>& presets, const Decoded<T>* matched,
                            std::string_view shown, float width) {
    const button::Response face = button::picker("", button::Verbatim{.text = shown, .id = "###picker"}, width);
    field::name_for_reader(face.id, "Profile");
    ui::access::record(ui::access::Node{.role = ui::access::Role::Label,
                                        .label = std::string(shown),
                                        .x = face.rect.Min.x,
                                        .y = face.rect.Min.y,
                                        .width = face.rect.GetWidth(),
                                        .height = face.rect.GetHeight()});
    const ImGuiID list = ImGui::GetID("list");
    if (face.clicked) {
        ImGui::SetNextWindowPos(ImVec2(face.rect.Min.x, face.rect.Max.y));
        ImGui::SetNextWindowSizeConstraints(ImVec2(face.rect.GetWidth(), 0), ImVec2(FLT_MAX, FLT_MAX));
        ImGui::OpenPopupEx(list, ImGuiPopupFlags_None);
    }
    if (!ImGui::BeginPopupEx(list, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                       ImGuiWindowFlags_NoSavedSettings)) {
        return nullptr;
    }
    const Decoded<T>* picked = nullptr;
    for (const Decoded<T>& d : presets) {
        const bool selected = &d == matched;
        // The name is drawn as written ("##" in it included): the row's id is the
        // preset's own.
        ImGui::PushID(d.id.data(), d.id.data() + d.id.size());
        const std::string& name = d.preset.name;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImVec2 text = ImGui::CalcTextSize(name.data(), name.data() + name.size(), false);
        const bool clicked = ImGui::Selectable("##preset", selected, ImGuiSelectableFlags_None,
                                               ImVec2(text.x, ImGui::GetTextLineHeight()));
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), name.data(),
                                            name.data() + name.size());
        ImGui::PopID();
        button::record(button::last_item(clicked), ui::access::Role::SelectableLabel, name, selected);
        if (clicked) {
            ImGui::CloseCurrentPopup();
            // A preset whose numbers do not read cannot be applied: the click does nothing.
            if (d.numbers) picked = &d;
        }
    }
    ImGui::EndPopup();
    return picked;
}

// The name field of the save row over `name`, `width` wide, 32 high.
void name_field(std::string& name, float width) {
    ImGui::PushFont(button::proportional(TEXT_SIZE));
    const float pad_y = std::max((ROW_HEIGHT - TEXT_SIZE) * 0.5F, 0.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(TEXT_MARGIN, pad_y));
    const ImVec4 sunken = ui::paint::to_imgui_vec4(ui::theme::palette.sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, sunken);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, sunken);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, ui::paint::to_imgui_vec4(ui::theme::palette.text_weak));
    ImGui::SetNextItemWidth(std::max(width, 1.0F));
    (void)ImGui::InputTextWithHint("##name", NAME_HINT.data(), &name);
    button::Response r;
    r.id = ImGui::GetItemID();
    r.rect = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    r.enabled = button::scope_enabled();
    r.focused = ImGui::IsItemActive();
    r.visible = true;
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    button::record(r, ui::access::Role::TextField, NAME_HINT);
}

}  // namespace

template <class T>
bool bar(T& numbers, Kind kind, Catalogue& catalogue, status::Status& status) {
    const std::string_view folder = printer_profiles::store::folder_of(kind);
    ImGui::PushID("tool-preset");
    ImGui::PushID(folder.data(), folder.data() + folder.size());
    const ImGuiID key = ImGui::GetID("decoded");
    const std::vector<Decoded<T>>& presets = decoded<T>(key, presets_of(catalogue, kind));

    // The first preset holding exactly these numbers names the pick list.
    const Decoded<T>* matched = matching(presets, numbers);
    const std::string shown = matched != nullptr ? matched->preset.name
                              : presets.empty()  ? std::string("None saved yet")
                                                 : std::string("Unsaved");

    // The row: label, the matched preset's delete square, the pick list filling the rest.
    const Decoded<T>* picked = nullptr;
    bool remove = false;
    field::row("Profile", [&](field::RowRun& run) {
        const float list_width = std::max(run.remaining() - (matched != nullptr ? DELETE_SIZE + field::ROW_SPACING : 0),
                                          0.0F);
        run.next(list_width, ROW_HEIGHT);
        picked = pick_list(presets, matched, shown, list_width);
        if (matched != nullptr) {
            run.next(DELETE_SIZE, DELETE_SIZE);
            const std::string hover = fmt::format("Delete {}", matched->preset.name);
            remove = button::square(DELETE_GLYPH, hover, button::SquareLook{.size = DELETE_SIZE}).clicked;
        }
    });
    ImGui::PopID();
    ImGui::PopID();

    // Taken out of the kept list before anything below may change the catalogue.
    const bool found = matched != nullptr;
    const std::optional<T> chosen = picked != nullptr ? picked->numbers : std::nullopt;
    const std::string matched_id = found ? matched->id : std::string();

    // A picked preset's numbers become the numbers in scope.
    if (chosen) numbers = *chosen;
    // Deleting the matched preset leaves the numbers as they are.
    if (remove) {
        const std::string text = fmt::format("Deleted the {}", printer_profiles::store::label_of(kind));
        (void)status.report(text, catalogue.forget_user_copy(kind, matched_id));
    }
    return found;
}

template <class T>
void save_row(const T& numbers, Kind kind, Catalogue& catalogue, status::Status& status) {
    const std::string_view folder = printer_profiles::store::folder_of(kind);
    ImGui::PushID("preset-name");
    const ImGuiID key = ImGui::GetID(folder.data(), folder.data() + folder.size());
    ImGui::PopID();
    std::string typed = ui::memory::get_or<std::string>(key);
    const std::string name = trimmed(typed);

    ImGui::PushID("save-row");
    ImGui::PushID(folder.data(), folder.data() + folder.size());
    const button::Response saved = button::inline_button(SAVE_GLYPH, "Save", false, !name.empty());
    // A greyed button says why it is greyed.
    if (name.empty()) ui::tooltip::delayed_text(saved.id, saved.hovered, "Type a name for the preset first");
    const bool save = saved.clicked;
    ImGui::SameLine(0, field::ROW_SPACING);
    name_field(typed, ImGui::GetContentRegionAvail().x);
    ImGui::PopID();
    ImGui::PopID();

    if (save && !name.empty()) {
        // Never over a file of the folder, read or not: a broken preset stays on disk.
        const std::string id = printer_profiles::exchange::free_id(catalogue, kind, name);
        const Preset preset{.name = name, .settings = settings_table(numbers)};
        if (status.report(fmt::format("Saved {}", name), catalogue.save_preset(kind, id, preset))) typed.clear();
    }
    ui::memory::put(key, std::move(typed));
}

std::map<std::string, Value> settings_table(const HollowState& numbers) {
    Value infill = Value::make_table();
    infill.set("density", exact(numbers.infill.density));
    infill.set("pattern", Value::of(printer_profiles::settings::word(numbers.infill.pattern)));
    infill.set("size_mm", exact(numbers.infill.size_mm));
    return {
        {"blocker_mm", exact(numbers.blocker_mm)},
        {"infill", std::move(infill)},
        {"infill_on", Value::of(numbers.infill_on)},
        {"mode", Value::of(printer_profiles::settings::word(numbers.mode))},
        {"precision", exact(numbers.precision)},
        {"thickness_mm", exact(numbers.thickness_mm)},
    };
}

std::map<std::string, Value> settings_table(const DrainState& numbers) {
    return {
        {"depth_mm", exact(numbers.depth_mm)},
        {"diameter_mm", exact(numbers.diameter_mm)},
        {"taper", exact(numbers.taper)},
    };
}

template bool bar(HollowState&, Kind, Catalogue&, status::Status&);
template bool bar(DrainState&, Kind, Catalogue&, status::Status&);
template void save_row(const HollowState&, Kind, Catalogue&, status::Status&);
template void save_row(const DrainState&, Kind, Catalogue&, status::Status&);

}  // namespace quorvel_app::panels::inspector::presets
