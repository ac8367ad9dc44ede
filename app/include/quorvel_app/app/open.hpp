#pragma once
// Opening a handed file by what it is: a project, a sliced file or a model, told apart
// by the file's name alone (its content is never looked at here). Whatever opens it
// reports the outcome on the status line; choosing the opener cannot fail.
//
// The rule, in this order, so that a file named like a project always opens as one:
//   1. a project: the name's extension (the platform's path rules, `files::extension`)
//      is "quorvel" in any ASCII letter case ("plate.QUORVEL"); "quorvel" with no dot
//      and ".quorvel" have no extension and are not projects;
//   2. a sliced file: the sliced-file readers claim the name by its extension
//      (`core_pipeline::read::claimed_by`, which ignores case: ".ctb" and ".CTB");
//   3. otherwise a model, including names with no extension or one nobody knows: the
//      import then fails with its own message.
//
// UI thread only.

#include <filesystem>

#include "quorvel_app/app/services.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/state/state.hpp"

namespace quorvel_app::app {

// Which opener takes a file.
enum class Opener {
    Project,  // `Services::project_open` (asks first when unsaved work would be dropped)
    Sliced,   // `Services::sliced_open` (the stage then shows the layers)
    Model,    // `Services::import_open` (starts an import job)
};

// The opener of a file named `name` (a path, or a name held in memory), by the rule
// above.
[[nodiscard]] Opener opener_for(const std::filesystem::path& name);

// Hands `handed` (consumed) to the opener its name calls for, through `services`, over
// the state `parts` (the window's document, view-mode flag and machine). Calls exactly
// one opener, once.
void open_by_what_it_is(const Services& services, const Environment& env, state::Parts parts, files::Handed handed);

}  // namespace quorvel_app::app
