/*
 * Holds the rules behind the settings and machines windows: which draft is being edited, how its
 * steps are recorded and undone, and how resins and supports are written to the catalogue. The
 * pick methods copy a catalogue entry into a draft, and edits then change only the draft's working
 * copy. record, undo and redo act on the one draft that front names. The free functions below work
 * on the catalogue or its resins directly and know nothing of the drafts, so saving through them
 * leaves an open draft as it was.
 */
#include "quorvel_app/settings.hpp"

#include <algorithm>
#include <cstddef>
#include <fmt/format.h>
#include <ranges>

#include "net_prusalink/link.hpp"
#include "printer_profiles/exchange.hpp"

namespace quorvel_app::settings {

namespace {

using printer_profiles::store::Kind;
using printer_profiles::store::label_of;

// The undo and redo steps shared by printer, support and resin drafts: each has a
// working copy, a snapshot and the two lists.

template <class D>
void record_step(D& draft) {
    // The snapshot is the last recorded state; an unchanged draft adds no step, so record can be
    // called freely.
    if (draft.working == draft.snapshot) return;
    draft.undo.push_back(std::move(draft.snapshot));
    if (draft.undo.size() > UNDO_LIMIT) {
        // The oldest steps sit at the front, so they are the ones dropped past the limit.
        draft.undo.erase(draft.undo.begin(),
                         draft.undo.begin() + static_cast<std::ptrdiff_t>(draft.undo.size() - UNDO_LIMIT));
    }
    // The old snapshot was moved into the undo list above and must be filled again before anything
    // compares with it.
    draft.snapshot = draft.working;
    // A new edit starts a new branch; the states undone earlier no longer follow from it.
    draft.redo.clear();
}

// With A recorded before B, undo from B puts B on the redo list and returns to A. With an
// unrecorded edit C on top of B, it puts C on the redo list and returns to B, and A stays
// available for the next undo.
template <class D>
void undo_step(D& draft) {
    if (draft.working == draft.snapshot) {
        if (draft.undo.empty()) return;
        draft.snapshot = std::move(draft.undo.back());
        draft.undo.pop_back();
    }
    // An edit not yet recorded goes back to the snapshot without using an entry.
    draft.redo.push_back(std::move(draft.working));
    draft.working = draft.snapshot;
}

template <class D>
void redo_step(D& draft) {
    // An edit not yet recorded would be lost: it blocks redo.
    if (draft.working != draft.snapshot || draft.redo.empty()) return;
    // The mirror of undo_step: the current state goes to the undo list and the newest undone one
    // becomes both snapshot and working copy, so the draft counts as unedited afterwards.
    draft.undo.push_back(std::move(draft.snapshot));
    draft.snapshot = std::move(draft.redo.back());
    draft.redo.pop_back();
    draft.working = draft.snapshot;
}

// Runs `step` on the draft in front, when there is one; the resin draft drops its
// rescale record first when asked to.
template <class Step>
void in_front(Settings& s, bool drop_rescale, Step step) {
    switch (s.front()) {
        case Front::Printer:
            if (s.printer_draft) step(*s.printer_draft);
            break;
        case Front::Resin:
            if (s.resin_draft) {
                if (drop_rescale) s.resin_draft->carried.reset();
                step(*s.resin_draft);
            }
            break;
        case Front::Support:
            if (s.support_draft) step(*s.support_draft);
            break;
        case Front::None: break;
    }
}

ProfileError missing_resin(std::string_view id) {
    return ProfileError::unknown(std::string(label_of(Kind::Resin)), std::string(id));
}

}  // namespace

// Every kind of node carries its printer, so no case is left out. The reference points into the
// node and lasts no longer than it.
const std::string& Node::printer() const {
    return std::visit([](const auto& node) -> const std::string& { return node.printer; }, what);
}

// The machines window comes before the settings window, even when both are open. Its library has
// no draft to edit, so undo has no target there, and the resins page has one only while a resin is
// being edited.
Front Settings::front() const {
    if (machines_open) {
        if (library) return Front::None;
        if (page != MachinePage::Resins) return Front::Printer;
        if (editing_resin) return Front::Resin;
        return Front::None;
    }
    if (settings_open && support_form_open && !support_held) return Front::Support;
    return Front::None;
}

// Recording keeps the resin draft's rescale record; undo and redo drop it, since they replace the
// working copy it was made for.
void Settings::record() {
    in_front(*this, false, [](auto& draft) { record_step(draft); });
}

void Settings::undo() {
    in_front(*this, true, [](auto& draft) { undo_step(draft); });
}

void Settings::redo() {
    in_front(*this, true, [](auto& draft) { redo_step(draft); });
}

// Loads the drafts for a node of the machines window, replacing the old ones along with any
// unsaved edits and undo steps. An id the catalogue does not have leaves its draft empty, but the
// node is still selected.
void Settings::pick(const Catalogue& catalogue, Node node) {
    const std::string& printer = node.printer();
    // The filter belongs to one printer's resin list; moving between nodes of the same printer
    // keeps it.
    if (!selected || selected->printer() != printer) type_filter.reset();
    if (std::holds_alternative<Node::Printer>(node.what)) editing_resin = false;

    if (auto found = catalogue.printer(printer)) {
        printer_draft = Draft<PrinterProfile>::make(printer, found->get().value);
        printer_draft->extra = Catalogue::shipped_printer(printer);
    } else {
        printer_draft.reset();
    }

    resin_draft.reset();
    if (const auto* resin = std::get_if<Node::Resin>(&node.what)) {
        if (auto found = catalogue.resin(resin->resin)) {
            const MaterialProfile& stored = found->get().value;
            // The draft edits the resin as it starts out for this printer, while stored keeps the
            // catalogue's own value. Working copy, saved state and snapshot begin equal, so a
            // fresh draft has nothing to undo.
            MaterialProfile start = stored.starting_point(printer);
            resin_draft = ResinDraft{.printer = printer,
                                     .resin = resin->resin,
                                     .working = start,
                                     .saved = start,
                                     .snapshot = start,
                                     .undo = {},
                                     .redo = {},
                                     .second = std::nullopt,
                                     .stored = stored,
                                     .carried = std::nullopt};
        }
    }

    // This has to come last: printer and resin above refer into node, and the move would empty
    // them.
    selected = std::move(node);
}

void Settings::pick_support(const Supports& supports, std::string_view id) {
    const auto found = supports.find(id);
    if (found == supports.end()) {
        support_draft.reset();
        return;
    }
    support_draft = Draft<SupportProfile>::make(found->first, found->second.value);
}

// Opens on the printer asked for if the catalogue has it, otherwise on the first of the user's
// own. A resin is opened for editing only if it lists that machine; if not, the machine itself is
// picked.
void Settings::open_machines(const Catalogue& catalogue, std::optional<std::string_view> printer,
                             std::optional<std::string_view> resin) {
    machines_open = true;
    page = MachinePage::Resins;
    type_filter.reset();
    library.reset();

    std::optional<std::string> machine;
    if (printer && catalogue.printers.contains(*printer)) {
        machine = std::string(*printer);
    } else {
        const auto own = std::ranges::find_if(catalogue.printers, [](const auto& e) { return e.second.is_user(); });
        if (own != catalogue.printers.end()) machine = own->first;
    }
    if (!machine) {
        // No machine of the user's own: the window opens on its library.
        library = Library{};
        return;
    }

    if (resin) {
        const auto found = catalogue.resins.find(*resin);
        if (found != catalogue.resins.end() && found->second.value.printers.contains(*machine)) {
            editing_resin = true;
            pick(catalogue, Node{Node::Resin{*machine, found->first}});
            return;
        }
    }
    editing_resin = false;
    pick(catalogue, Node{Node::Printer{*machine}});
}

// The selection and the drafts stay in place; only what lies open on top of the window is dropped.
void Settings::close_machines() {
    machines_open = false;
    editing_resin = false;
    library.reset();
    deleting.reset();
    calculator.reset();
}

void Settings::show_page(SettingsPage page) {
    settings_page = page;
    support_form_open = false;
    selected_preset.reset();
}

std::expected<std::string, ProfileError> save_as_own(Catalogue& catalogue, std::string_view printer,
                                                     const MaterialProfile& resin,
                                                     const printer_profiles::own_ids::RandomSource& random) {
    // The copy belongs to the given printer alone and starts with default tuning, so other
    // printers' overrides do not travel with it.
    MaterialProfile own = resin;
    own.printers.clear();
    own.printers.emplace(std::string(printer), printer_profiles::material::PrinterTuning{});
    own.last_printer = std::string(printer);

    auto id = printer_profiles::exchange::free_tailed_id(catalogue, Kind::Resin, own.name, random);
    if (!id) return id;
    if (auto saved = catalogue.save_resin(*id, own); !saved) return std::unexpected(std::move(saved.error()));
    return id;
}

MaterialProfile stock_resin() {
    MaterialProfile resin;
    resin.name = "New resin";
    return resin;
}

std::expected<std::string, ProfileError> keep_support(Catalogue& catalogue, const SupportProfile& profile) {
    // Never over a file of the folder, even one set aside as unreadable.
    const std::string id = printer_profiles::exchange::free_id(catalogue, Kind::Support, profile.name);
    if (auto saved = catalogue.save_support(id, profile); !saved) return std::unexpected(std::move(saved.error()));
    return id;
}

// Takes the resin off one printer but keeps its entry, even when no printer is left. If the
// removed printer was the last one used, the first remaining takes its place: removing A from A
// and B leaves B.
std::expected<void, ProfileError> remove_resin(Catalogue& catalogue, std::string_view printer,
                                               std::string_view resin) {
    auto found = catalogue.resin(resin);
    if (!found) return std::unexpected(std::move(found.error()));
    MaterialProfile kept = found->get().value;
    if (const auto tuning = kept.printers.find(std::string(printer)); tuning != kept.printers.end()) {
        kept.printers.erase(tuning);
    }
    if (kept.last_printer == printer) {
        kept.last_printer = kept.printers.empty() ? std::nullopt : std::optional(kept.printers.begin()->first);
    }
    if (auto saved = catalogue.save_resin(resin, kept); !saved) return std::unexpected(std::move(saved.error()));
    return {};
}

std::expected<std::vector<std::string>, ProfileError> other_printers(const Catalogue& catalogue,
                                                                     std::string_view printer,
                                                                     std::string_view resin) {
    auto found = catalogue.resin(resin);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<std::string> names;
    for (const auto& id : found->get().value.printers | std::views::keys) {
        if (id == printer) continue;
        const auto known = catalogue.printers.find(id);
        // A printer the catalogue does not know is still listed, under its bare id.
        names.push_back(known == catalogue.printers.end()
                            ? id
                            : fmt::format("{} {}", known->second.value.manufacturer, known->second.value.name));
    }
    return names;
}

// True only if no other printer uses the resin, its values are still those of stock_resin and no
// tuning was changed. A resin with no printers passes the first and last tests.
std::expected<bool, ProfileError> is_thrown_away_with_the_printer(const Resins& resins, std::string_view printer,
                                                                  std::string_view resin) {
    const auto found = resins.find(resin);
    if (found == resins.end()) return std::unexpected(missing_resin(resin));
    const MaterialProfile& value = found->second.value;

    const bool this_printer_alone =
        std::ranges::all_of(value.printers | std::views::keys, [&](const std::string& id) { return id == printer; });
    // The printers are taken out before comparing, since stock_resin has none; they are judged
    // separately.
    MaterialProfile bare = value;
    bare.printers.clear();
    bare.last_printer.reset();
    const bool untouched = bare == stock_resin();
    const bool no_override = std::ranges::all_of(
        value.printers | std::views::values,
        [](const printer_profiles::material::PrinterTuning& t) { return t == printer_profiles::material::PrinterTuning{}; });
    return this_printer_alone && untouched && no_override;
}

// The result refers to entries inside resins, so it must not outlive them. The stored kind is
// trimmed before the comparison but type is not, so callers pass it already trimmed.
std::vector<std::reference_wrapper<const printer_profiles::catalogue::Entry<MaterialProfile>>> resins_of(
    const Resins& resins, std::string_view printer, const std::optional<std::string>& type) {
    std::vector<std::reference_wrapper<const printer_profiles::catalogue::Entry<MaterialProfile>>> listed;
    for (const auto& entry : resins | std::views::values) {
        if (!entry.is_user() || !entry.value.printers.contains(std::string(printer))) continue;
        if (type && net_prusalink::link::trim_white(entry.value.details.kind) != *type) continue;
        listed.emplace_back(entry);
    }
    return listed;
}

}  // namespace quorvel_app::settings
