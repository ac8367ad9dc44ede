// An import job's stage labels and its label on the status line.

#include "quorvel_app/job/import.hpp"

#include <string>

#include "core_base/text.hpp"

namespace quorvel_app::job::import {

std::string_view label(ImportStage stage) {
    switch (stage) {
        case ImportStage::Reading: return "Reading";
        case ImportStage::Repairing: return "Repairing";
        case ImportStage::Indexing: return "Indexing";
    }
    return "Reading";
}

std::string ImportJob::label() const {
    const std::string whole = handed.name().native();
    const auto last = files::last_component(whole);
    const std::string name = core_base::text::lossy_utf8(last ? *last : std::string_view(whole));
    return std::string(import::label(stage)) + " " + name;
}

}  // namespace quorvel_app::job::import
