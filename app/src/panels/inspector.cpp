#include "quorvel_app/panels/inspector.hpp"

namespace quorvel_app::panels::inspector {

void header(Window& /*window*/, workspace::Tool /*tool*/) {}

void body(Window& /*window*/, workspace::Tool /*tool*/) {}

void ui(Window& /*window*/, workspace::Tool /*tool*/) {}

}  // namespace quorvel_app::panels::inspector
