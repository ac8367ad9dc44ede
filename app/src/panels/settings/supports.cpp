#include "quorvel_app/panels/settings/supports.hpp"

#include "quorvel_app/panels/window.hpp"

namespace quorvel_app::panels::settings::supports {

void show(Window&, const ImRect&) {}

void add(state::Machine&, std::optional<std::string_view>) {}

}  // namespace quorvel_app::panels::settings::supports
