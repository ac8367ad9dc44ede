// The import job: its thread body, its start, and its label on the status line.

#include "quorvel_app/job/import.hpp"

#include <exception>
#include <string>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "quorvel_app/import.hpp"
#include "quorvel_app/job/spawn.hpp"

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
    return std::string(import::label(stage)) + " " + quorvel_app::import::display_name(handed);
}

void run(const files::Handed& handed, quorvel_app::import::PlateSize plate, const Sender<Report>& sender,
         const Reached& reached) {
    const auto stage = [&](ImportStage s) {
        (void)sender.send(s);
        if (reached) reached(s);
    };
    try {
        auto prepared = quorvel_app::import::prepare(handed, plate, stage);
        ImportOutcome outcome = prepared ? ImportOutcome(std::move(*prepared))
                                         : ImportOutcome(std::unexpect, core_base::error::chain(prepared.error()));
        (void)sender.send(std::move(outcome));
    } catch (const std::exception& e) {
        // A fault below (out of memory in the kernel or a loader): the job ends without
        // an outcome, which its poll reports as the lost thread.
        core_base::log::logger("quorvel_app::import")
            ->error("the import thread stopped name={} error={}",
                    core_base::text::debug_quoted(quorvel_app::import::display_name(handed)),
                    core_base::text::debug_quoted(e.what()));
        return;
    }
    if (reached) reached(std::nullopt);
}

ImportJob start(files::Handed handed, quorvel_app::import::PlateSize plate, Reached reached) {
    auto [sender, receiver] = channel<Report>();
    // A refused thread destroys the work, and the sender with it, at once: the first
    // poll then reads the channel as disconnected and reports the lost thread.
    (void)detached([handed, plate, sender = std::move(sender), reached = std::move(reached)]() {
        run(handed, plate, sender, reached);
    });
    return ImportJob{.receiver = std::move(receiver), .handed = std::move(handed), .stage = ImportStage::Reading,
                     .plate_mm = {plate.width_mm, plate.depth_mm}};
}

}  // namespace quorvel_app::job::import
