#pragma once
// The machines window ("Machine and resin"): the user's machines on the left, and on
// the right the machine library, the chosen machine's page (Resins, Machine,
// Network) or a hint. Controls never change state themselves: each puts one `Action`
// into the frame's slot (a later control replaces an earlier one) and the window
// carries it out after drawing. UI thread only.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>

#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/own_ids.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::panels {
struct Window;
}

namespace quorvel_app::panels::settings::machines {

using quorvel_app::settings::Deleting;
using quorvel_app::settings::Node;

// What a control of the machines window asks for.
struct Action {
    // A machine row (a printer node) or a resin row (a resin node).
    struct Select {
        Node node;
        friend bool operator==(const Select&, const Select&) = default;
    };
    // Open the resin form on a resin node.
    struct Edit {
        Node node;
        friend bool operator==(const Edit&, const Edit&) = default;
    };
    // The library's "Custom printer".
    struct AddBlank {
        friend bool operator==(const AddBlank&, const AddBlank&) = default;
    };
    // A model row of the library.
    struct AddMachine {
        std::string printer;
        friend bool operator==(const AddMachine&, const AddMachine&) = default;
    };
    struct NewResin {
        std::string printer;
        friend bool operator==(const NewResin&, const NewResin&) = default;
    };
    // A resin of the pool put on this machine.
    struct AddResin {
        std::string printer;
        std::string resin;
        friend bool operator==(const AddResin&, const AddResin&) = default;
    };
    struct DuplicateResin {
        std::string printer;
        std::string resin;
        friend bool operator==(const DuplicateResin&, const DuplicateResin&) = default;
    };
    struct UsePrinter {
        std::string printer;
        friend bool operator==(const UsePrinter&, const UsePrinter&) = default;
    };
    struct UsePrinterAndResin {
        std::string printer;
        std::string resin;
        friend bool operator==(const UsePrinterAndResin&, const UsePrinterAndResin&) = default;
    };
    // "Add a machine" under the list.
    struct OpenLibrary {
        friend bool operator==(const OpenLibrary&, const OpenLibrary&) = default;
    };
    struct AskDelete {
        Deleting question;
        friend bool operator==(const AskDelete&, const AskDelete&) = default;
    };
    // Import a profile file of a kind (printer or resin).
    struct Import {
        printer_profiles::store::Kind kind = printer_profiles::store::Kind::Printer;
        friend bool operator==(const Import&, const Import&) = default;
    };
    struct Export {
        printer_profiles::store::Kind kind = printer_profiles::store::Kind::Printer;
        std::string id;
        friend bool operator==(const Export&, const Export&) = default;
    };

    std::variant<Select, Edit, AddBlank, AddMachine, NewResin, AddResin, DuplicateResin, UsePrinter,
                 UsePrinterAndResin, OpenLibrary, AskDelete, Import, Export>
        what;

    friend bool operator==(const Action&, const Action&) = default;
};

// The frame's action slot: a control drawn later replaces what an earlier one left.
using Slot = std::optional<Action>;

// ---- Texts and geometry.
inline constexpr std::string_view TITLE = "Machine and resin";
inline constexpr const char* MACHINE_ICON = "\uE3DC";
inline constexpr std::string_view HINT = "Pick a machine, or add one from the library.";
inline constexpr float HINT_SIDE = 20;  // the hint's inset left and right
inline constexpr float HINT_TOP = 16;   // and at the top and bottom
// The plate left when the last printer the plate printed on is removed (mm).
inline constexpr std::array<float, 3> BARE_PLATE{150.0F, 80.0F, 165.0F};

// ---- Carrying out (plain functions; every catalogue write reports on the status line).

// Carries out the frame's action: the library is closed first (any action closes it,
// `OpenLibrary` opens it again), then the action's steps. New ids draw their tails
// from `random`. A machine added while the plate has none becomes the plate's, and a
// resin added to the plate's machine while no resin is chosen becomes the plate's. `Import` and `Export` do nothing without an environment.
void carry_out(Window& window, const Action& action,
               const printer_profiles::own_ids::RandomSource& random = printer_profiles::own_ids::system_random);

// The machine selected after `printer` is removed: among the user's machines in list
// order the one after it, or the one before when it is the last; none when it is the
// only one or not among them.
[[nodiscard]] std::optional<std::string> neighbour(const printer_profiles::catalogue::Catalogue& catalogue,
                                                   std::string_view printer);

// Carries out a question the confirmation sheet confirmed: a machine removed (and, when
// the plate printed on it, its neighbour made current or no printer left with the bare
// 150 x 80 x 165 plate), a resin taken off a machine (deleted when nothing of it was
// ever typed in) or a resin deleted. A removal that fails is reported and changes
// nothing else: the machine is still there. `Profile` questions belong to the settings
// window and do nothing here.
void confirmed(Window& window, const Deleting& question);

// The window's inside: the list column (filter, list, footer) in `list` and, in
// `content`, the library, the hint or the chosen machine's page; controls leave at
// most one action in `slot`.
void body(Window& window, const ImRect& list, const ImRect& content, Slot& slot);

// One frame of the window while `machines_open` is set (nothing otherwise): the
// shared frame titled "Machine and resin", the body, the action carried out, the
// close, the calculator modal and the confirmation sheet. `topmost`: no sheet lies
// above it, so Escape is its own (while its calculator or a question is up, theirs).
void window(Window& window, bool topmost);

}  // namespace quorvel_app::panels::settings::machines
