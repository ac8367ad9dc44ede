#include "quorvel_app/panels/inspector/presets.hpp"

namespace quorvel_app::panels::inspector::presets {

using printer_profiles::settings::DrainState;
using printer_profiles::settings::HollowState;

template <class T>
bool bar(T& /*numbers*/, printer_profiles::store::Kind /*kind*/, printer_profiles::catalogue::Catalogue& /*catalogue*/,
         status::Status& /*status*/) {
    return false;
}

template <class T>
void save_row(const T& /*numbers*/, printer_profiles::store::Kind /*kind*/,
              printer_profiles::catalogue::Catalogue& /*catalogue*/, status::Status& /*status*/) {}

std::map<std::string, core_base::record::Value> settings_table(const HollowState& /*numbers*/) { return {}; }
std::map<std::string, core_base::record::Value> settings_table(const DrainState& /*numbers*/) { return {}; }

template bool bar(HollowState&, printer_profiles::store::Kind, printer_profiles::catalogue::Catalogue&,
                  status::Status&);
template bool bar(DrainState&, printer_profiles::store::Kind, printer_profiles::catalogue::Catalogue&,
                  status::Status&);
template void save_row(const HollowState&, printer_profiles::store::Kind, printer_profiles::catalogue::Catalogue&,
                       status::Status&);
template void save_row(const DrainState&, printer_profiles::store::Kind, printer_profiles::catalogue::Catalogue&,
                       status::Status&);

}  // namespace quorvel_app::panels::inspector::presets
