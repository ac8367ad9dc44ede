#pragma once
// The settings and machines windows' state: open flags, the pending deletion and the
// compensation calculator; the documents work adds the drafts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "printer_profiles/store.hpp"
#include "printer_profiles/support.hpp"

namespace quorvel_app::settings {

// A deletion the user still has to confirm: a profile of a kind, by id.
struct Deleting {
    printer_profiles::store::Kind kind = printer_profiles::store::Kind::Printer;
    std::string id;
};

// The compensation calculator that is open.
enum class Calculator : std::uint8_t { None, Shrinkage, Time };

struct Settings {
    // The settings window is open.
    bool open = false;
    // Its support-profile editor is open.
    bool support_editor = false;
    // The machines window is open.
    bool machines_open = false;
    std::optional<Deleting> deleting;
    Calculator calculator = Calculator::None;
    // The window shows one profile's form instead of its page's list.
    bool form = false;
    // The chosen row of the page's table.
    std::optional<std::size_t> row;
    // The support profile being edited.
    std::optional<printer_profiles::support::SupportProfile> support_draft;
};

}  // namespace quorvel_app::settings
