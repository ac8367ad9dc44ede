#pragma once
// The project the document is saved to, and the unsaved-changes question.

#include <cstdint>

namespace quorvel_app::project {

// What the unsaved-changes question is about.
enum class Leaving : std::uint8_t { Close, NewProject };

}  // namespace quorvel_app::project
