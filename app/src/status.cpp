#include "quorvel_app/status.hpp"

#include "core_base/display.hpp"

namespace quorvel_app::status {

// Failures carry names and texts from files and peers: their control characters are
// shown escaped, so none reaches the screen as a line break or an escape.
Status Status::failed(const core_base::error::Error& error) {
    return Failed{core_base::display::shown(core_base::error::chain(error, ": "))};
}

std::string_view Status::text() const {
    struct Visitor {
        std::string_view operator()(const Idle&) const { return {}; }
        std::string_view operator()(const Message& m) const { return m.text; }
        std::string_view operator()(const Readings& r) const { return r.text; }
        std::string_view operator()(const Failed& f) const { return f.text; }
    };
    return std::visit(Visitor{}, form_);
}

}  // namespace quorvel_app::status
