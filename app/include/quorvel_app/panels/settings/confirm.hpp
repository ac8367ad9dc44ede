#pragma once
// The confirmation sheet every deletion of the settings and machines windows goes
// through: the question is built afresh each frame from the pending request and the
// catalogue (so the names it shows are the catalogue's of this frame), shown in a
// 380-wide sheet over everything, and answered by its two buttons, Escape or a
// backdrop click. It keeps nothing between frames; the caller clears the request on
// an answer and only then acts on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "printer_profiles/catalogue.hpp"
#include "quorvel_app/settings.hpp"

namespace quorvel_app::panels::settings::confirm {

// The sheet's answer this frame (the values the frame's sheet step reads).
enum class Answer : std::uint8_t { Confirmed = 0, Cancelled = 1, Undecided = 2 };

// What the sheet asks.
struct Question {
    std::string_view title;
    std::string body;
    std::optional<std::string> detail;
    std::string_view action;
    // "This cannot be undone." is shown.
    bool cannot_undo = true;
    friend bool operator==(const Question&, const Question&) = default;
};

// The resin's name, or the id itself when the table has no such resin.
[[nodiscard]] std::string resin_name(const quorvel_app::settings::Resins& resins, std::string_view id);

// The question for a pending request, from the catalogue as it is now.
[[nodiscard]] Question question(const printer_profiles::catalogue::Catalogue& catalogue,
                                const quorvel_app::settings::Deleting& request);

// Draws the sheet for this frame and answers.
Answer ask(const printer_profiles::catalogue::Catalogue& catalogue, const quorvel_app::settings::Deleting& request);

}  // namespace quorvel_app::panels::settings::confirm
