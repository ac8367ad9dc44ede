#pragma once
// The document's running imports and what they finished.

#include <filesystem>
#include <utility>
#include <vector>

#include "core_geometry/mesh.hpp"
#include "core_geometry/transform.hpp"
#include "quorvel_app/job/import.hpp"

namespace quorvel_app::import {

// A file imported from disk whose models still wait to be noted in the recent list.
struct ToNote {
    std::filesystem::path path;
    std::vector<std::pair<core_geometry::mesh::SharedMesh, core_geometry::transform::Transform>> models;
};

// One import that ended this frame.
struct Finished {
    // The handed path, or the name of handed bytes.
    std::filesystem::path name;
    // The handed file was a path on disk.
    bool from_path = false;
    job::import::ImportOutcome outcome;
};

struct Imports {
    // The running import jobs, in start order.
    std::vector<job::import::ImportJob> jobs;
    // Files imported from disk, still to be noted in the recent list (one frame later).
    std::vector<ToNote> to_note;
};

// The failure text of a job whose thread ended without an outcome.
inline constexpr std::string_view STOPPED = "the import thread stopped without finishing";

// The step the frame loop takes for one running job while it filters the job list:
// takes every ready report without waiting; a stage replaces the job's stage; the
// outcome appends an entry to `finished` and answers false (drop the job); nothing
// ready answers true (keep it); a sender gone without an outcome appends an entry
// failing with `STOPPED` and answers false.
[[nodiscard]] bool poll_job(std::vector<Finished>& finished, job::import::ImportJob& job);

}  // namespace quorvel_app::import
