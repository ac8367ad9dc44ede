#pragma once
// The project the document is saved to: the unsaved-changes question and what an
// opened project names that the profile catalogue lacks. The operations on the
// document are in `quorvel_app/project/document.hpp`.

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel_app/files.hpp"

namespace quorvel_app::project {

// What the unsaved-changes question is about: closing the window, starting a new
// project, or opening the handed project file in place of the document.
struct Leaving {
    enum class Kind : std::uint8_t { Close, NewProject, Open };
    Kind kind = Kind::Close;
    // The file to open; present for `Open` only.
    std::optional<files::Handed> file;

    [[nodiscard]] static Leaving close() { return Leaving{Kind::Close, std::nullopt}; }
    [[nodiscard]] static Leaving new_project() { return Leaving{Kind::NewProject, std::nullopt}; }
    [[nodiscard]] static Leaving open(files::Handed file) { return Leaving{Kind::Open, std::move(file)}; }
};

namespace state {

// What an opened project names that the catalogue lacks; lives only during an open.
struct NotHere {
    std::optional<std::string> printer;
    std::optional<std::string> resin;
};

}  // namespace state

}  // namespace quorvel_app::project
