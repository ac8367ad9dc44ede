// The per-job step of the import poll: stages, the outcome, a lost thread.

#include "quorvel_app/import.hpp"

#include <string>
#include <utility>
#include <variant>

namespace quorvel_app::import {

// Drains whatever is waiting in one call: each stage report overwrites job.stage, so only the
// latest is left to show. Returns true while the job goes on and false once it has pushed its one
// Finished entry, at which point the caller should drop the job.
bool poll_job(std::vector<Finished>& finished, job::import::ImportJob& job) {
    for (;;) {
        auto report = job.receiver.try_receive();
        if (!report) {
            if (report.error() == job::Missing::Empty) return true;
            // A channel that closed without an outcome still yields an entry, with STOPPED as its
            // error.
            finished.push_back(Finished{.name = job.handed.name(),
                                        .from_path = job.handed.get<files::Handed::Path>() != nullptr,
                                        .outcome = std::unexpected(std::string(STOPPED))});
            return false;
        }
        if (auto* stage = std::get_if<job::import::ImportStage>(&*report)) {
            job.stage = *stage;
            continue;
        }
        finished.push_back(Finished{.name = job.handed.name(),
                                    .from_path = job.handed.get<files::Handed::Path>() != nullptr,
                                    .outcome = std::move(std::get<job::import::ImportOutcome>(*report))});
        return false;
    }
}

}  // namespace quorvel_app::import
