// The slicing state's empty form.

#include "quorvel_app/slicing.hpp"

#include <utility>

#include "core_base/log.hpp"

namespace quorvel_app::slicing {

// A failed profile read is logged and not returned: the caller still gets a usable state, whose
// catalogue stays as its default constructor made it.
Slicing Slicing::empty() {
    Slicing s;
    if (auto bundled = printer_profiles::catalogue::Catalogue::bundled()) {
        s.catalogue = std::move(*bundled);
    } else {
        core_base::log::logger("quorvel_app::slicing")
            ->error("cannot read the compiled-in profiles: {}", bundled.error().message());
    }
    return s;
}

}  // namespace quorvel_app::slicing
