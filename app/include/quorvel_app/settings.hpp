#pragma once
// The settings and machines windows' state and the drafts they edit.
//
// Profiles are never edited in place: each profile a window edits lives in a draft, a
// working copy with its own undo and redo history (apart from the document's), and
// changes go back to the catalogue through its save operations. This module opens
// profiles into drafts, steps their histories, and decides how a resin or support
// profile is stored as the user's own, taken off a printer, or judged disposable when
// its printer is removed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/error.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/own_ids.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/store.hpp"
#include "printer_profiles/support.hpp"

namespace quorvel_app::settings {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::error::ProfileError;
using printer_profiles::material::MaterialProfile;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::support::SupportProfile;

// The catalogue's resins and support profiles, by id.
using Resins = decltype(Catalogue::resins);
using Supports = decltype(Catalogue::supports);

// The undo list keeps at most this many snapshots after each recorded step.
inline constexpr std::size_t UNDO_LIMIT = 64;

// The machine or resin picked in the machines window.
struct Node {
    // A machine, by printer id.
    struct Printer {
        std::string printer;
        friend bool operator==(const Printer&, const Printer&) = default;
    };
    // A resin as tuned for one machine.
    struct Resin {
        std::string printer;
        std::string resin;
        friend bool operator==(const Resin&, const Resin&) = default;
    };

    std::variant<Printer, Resin> what;

    // The printer id of either case.
    [[nodiscard]] const std::string& printer() const;

    friend bool operator==(const Node&, const Node&) = default;
};

// A profile being edited: the working copy the form edits, the copy as last stored,
// and the snapshot of the last recorded step with the lists around it.
template <class T>
struct Draft {
    // Catalogue id of the profile.
    std::string id;
    // What the form edits.
    T working;
    // The profile as last stored; the autosave compares the working copy with it.
    T saved;
    // The working copy as of the last recorded step.
    T snapshot;
    // Earlier snapshots, oldest first.
    std::vector<T> undo;
    // Undone working copies, the last undone last.
    std::vector<T> redo;
    // Printer drafts: the compiled-in profile of the same id, absent when the id is not
    // one of the compiled-in printers. Support drafts: absent.
    std::optional<T> extra;

    // A fresh draft: all three copies equal, empty lists, no extra.
    [[nodiscard]] static Draft make(std::string id, T profile) {
        Draft draft;
        draft.id = std::move(id);
        draft.working = profile;
        draft.saved = profile;
        draft.snapshot = std::move(profile);
        return draft;
    }
};

// The layer height and exposure the resin form had before its first exposure rescale
// to a changed layer height; undo and redo drop it.
struct Carried {
    float layer_height_mm = 0.0F;
    float exposure_s = 0.0F;

    friend bool operator==(const Carried&, const Carried&) = default;
};

// A resin being edited for one printer.
struct ResinDraft {
    std::string printer;
    std::string resin;
    // The resin's values for that printer (`MaterialProfile::starting_point`).
    MaterialProfile working;
    MaterialProfile saved;
    MaterialProfile snapshot;
    std::vector<MaterialProfile> undo;
    std::vector<MaterialProfile> redo;
    // A second resin profile the form may hold; absent when the draft is made.
    std::optional<MaterialProfile> second;
    // The resin as the catalogue holds it, with the tunings of all its printers.
    MaterialProfile stored;
    std::optional<Carried> carried;
};

// The delete or take-off question waiting for confirmation. A copy is the question
// the confirmation sheet shows.
struct Deleting {
    // Remove a machine and everything changed on it.
    struct Machine {
        std::string printer;
        friend bool operator==(const Machine&, const Machine&) = default;
    };
    // Take a resin off a printer; the resin stays in the catalogue.
    struct TakeOff {
        std::string printer;
        std::string resin;
        friend bool operator==(const TakeOff&, const TakeOff&) = default;
    };
    // Delete a resin and the exposures measured for it.
    struct Resin {
        std::string resin;
        friend bool operator==(const Resin&, const Resin&) = default;
    };
    // Delete a support profile or preset.
    struct Profile {
        std::string id;
        printer_profiles::store::Kind kind = printer_profiles::store::Kind::Support;
        friend bool operator==(const Profile&, const Profile&) = default;
    };

    std::variant<Machine, TakeOff, Resin, Profile> what;

    friend bool operator==(const Deleting&, const Deleting&) = default;
};

// The compensation calculator that is open.
enum class Calculator : std::uint8_t { Shrinkage, Time };

// The machines window's library for adding a machine: its search text and the brand
// it is narrowed to.
struct Library {
    std::string search;
    std::optional<std::string> brand;

    friend bool operator==(const Library&, const Library&) = default;
};

// The settings window's pages, in the order of its page list.
enum class SettingsPage : std::uint8_t { Supports = 0, Hollow = 1, Drain = 2, General = 3, Updates = 4 };

// The tab a machine's page shows.
enum class MachinePage : std::uint8_t { Resins = 0, Machine = 1, Network = 2 };

// Which draft undo, redo and recording go to.
enum class Front : std::uint8_t { None, Printer, Resin, Support };

struct Settings {
    // The settings window is shown.
    bool settings_open = false;
    // The page the settings window shows; kept for the run (never saved), also while
    // the window is closed, so that it reopens where it was left.
    SettingsPage settings_page = SettingsPage::Supports;
    // The settings window shows its support profile form.
    bool support_form_open = false;
    // The support form is busy with another action: its draft takes no steps.
    bool support_held = false;
    // The machines window is shown.
    bool machines_open = false;
    // The machine list's filter text.
    std::string machine_filter;
    // The machines window's library for adding a machine; absent while it is closed.
    std::optional<Library> library;
    // The Resins tab shows the resin form (else its table).
    bool editing_resin = false;
    // The tab of the selected machine's page.
    MachinePage page = MachinePage::Resins;
    // Type filter of the resins table; absent means all types.
    std::optional<std::string> type_filter;
    // The machine or resin picked in the machines window.
    std::optional<Node> selected;
    // The printer draft's `extra` is the compiled-in profile of its id, the one the
    // shipped-profile offer puts back.
    std::optional<Draft<PrinterProfile>> printer_draft;
    std::optional<ResinDraft> resin_draft;
    std::optional<Draft<SupportProfile>> support_draft;
    std::optional<Deleting> deleting;
    std::optional<Calculator> calculator;
    // The shrinkage calculator's drawn and measured sizes, X, Y, Z in mm.
    std::array<float, 3> shrink_drawn_mm{20.0F, 20.0F, 20.0F};
    std::array<float, 3> shrink_measured_mm{20.0F, 20.0F, 20.0F};
    // The layer-time calculator's predicted and actual print times (hours, minutes,
    // seconds) and the print's layer count.
    std::array<float, 3> time_predicted{0.0F, 0.0F, 0.0F};
    std::array<float, 3> time_actual{0.0F, 0.0F, 0.0F};
    float time_layers = 0.0F;
    // The id of the preset picked on the Hollow or Drain page.
    std::optional<std::string> selected_preset;

    // The draft undo, redo and recording go to, by the windows' flags (whether or not
    // that draft exists).
    [[nodiscard]] Front front() const;

    // Records a step of the draft in front when its working copy moved away from its
    // snapshot. Run once a frame while no pointer button is held.
    void record();
    // One undo or redo step of the draft in front. An edit not yet recorded is undone
    // first, back to the snapshot, and blocks redo.
    void undo();
    void redo();

    // Opens the node's printer (and resin) into drafts, replacing the earlier ones; ids
    // the catalogue lacks leave their draft absent.
    void pick(const Catalogue& catalogue, Node node);
    // Opens the support profile with this id into `support_draft` (absent when there is
    // none).
    void pick_support(const Supports& supports, std::string_view id);

    // Shows the machines window on a machine (the given one, else the user's first) and
    // on a resin tuned for it; with no machine of the user's own, on the library.
    void open_machines(const Catalogue& catalogue, std::optional<std::string_view> printer,
                       std::optional<std::string_view> resin);
    // Hides the machines window; drafts, the printer form, the type filter and the
    // selection stay.
    void close_machines();

    // Switches the settings window to `page`, as its page list does: the support
    // form closes and the chosen row is dropped; the support draft stays. Whether the
    // window is open is left alone.
    void show_page(SettingsPage page);
};

// Stores a resin as the user's own copy tuned (emptily) for one printer, under the slug
// of its name and a fresh random tail. Returns the new id.
[[nodiscard]] std::expected<std::string, ProfileError> save_as_own(
    Catalogue& catalogue, std::string_view printer, const MaterialProfile& resin,
    const printer_profiles::own_ids::RandomSource& random = printer_profiles::own_ids::system_random);

// The default resin values named "New resin".
[[nodiscard]] MaterialProfile stock_resin();

// Stores a support profile under the slug of its name, numbered from 2 while taken.
// Returns the new id.
[[nodiscard]] std::expected<std::string, ProfileError> keep_support(Catalogue& catalogue,
                                                                    const SupportProfile& profile);

// Takes a resin off a printer and stores the change; the resin stays in the catalogue.
[[nodiscard]] std::expected<void, ProfileError> remove_resin(Catalogue& catalogue, std::string_view printer,
                                                             std::string_view resin);

// The names of the other printers the resin is tuned for, in id order: "{manufacturer}
// {name}" when the catalogue has the printer, else the bare id.
[[nodiscard]] std::expected<std::vector<std::string>, ProfileError> other_printers(const Catalogue& catalogue,
                                                                                   std::string_view printer,
                                                                                   std::string_view resin);

// Whether removing the printer deletes the resin too: only an untouched "New resin"
// that belongs to this printer alone.
[[nodiscard]] std::expected<bool, ProfileError> is_thrown_away_with_the_printer(const Resins& resins,
                                                                                std::string_view printer,
                                                                                std::string_view resin);

// The user's resins tuned for the printer, in id order; with a type filter only those
// whose type, trimmed, equals it.
[[nodiscard]] std::vector<std::reference_wrapper<const printer_profiles::catalogue::Entry<MaterialProfile>>>
resins_of(const Resins& resins, std::string_view printer, const std::optional<std::string>& type);

}  // namespace quorvel_app::settings
