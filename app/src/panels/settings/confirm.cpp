#include "quorvel_app/panels/settings/confirm.hpp"

namespace quorvel_app::panels::settings::confirm {

std::string resin_name(const quorvel_app::settings::Resins& resins, std::string_view id) {
    const auto found = resins.find(std::string(id));
    return found != resins.end() ? found->second.value.name : std::string(id);
}

Question question(const printer_profiles::catalogue::Catalogue&, const quorvel_app::settings::Deleting&) {
    return Question{};
}

Answer ask(const printer_profiles::catalogue::Catalogue&, const quorvel_app::settings::Deleting&) {
    return Answer::Undecided;
}

}  // namespace quorvel_app::panels::settings::confirm
