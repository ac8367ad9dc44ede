#pragma once
// An import job: one thread that reads a handed file into a model and reports its
// stages and its outcome over a channel the UI thread reads without waiting.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel_app/files.hpp"
#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::job::import {

enum class ImportStage : std::uint8_t { Reading, Repairing, Indexing };

// "Reading", "Repairing" or "Indexing".
[[nodiscard]] std::string_view label(ImportStage stage);

// The imported model, or the failure text with its whole error chain.
using ImportOutcome = std::expected<scene::Imported, std::string>;

// A stage reached, or the final outcome.
using Report = std::variant<ImportStage, ImportOutcome>;

struct ImportJob {
    Receiver<Report> receiver;
    files::Handed handed;
    ImportStage stage = ImportStage::Reading;

    // "{} {}": the stage's label and the file name (the last component of the handed
    // path or name, invalid UTF-8 replaced; the whole name when it ends in no
    // ordinary component). "Reading part.stl".
    [[nodiscard]] std::string label() const;
};

}  // namespace quorvel_app::job::import
