#pragma once
// The document's life as a project file: opening (with the printer, resin and tool
// options the project names), saving (with the plate's picture), starting a new
// project, the dirty check against the digest taken when the document was last
// opened, saved or cleared, and the unsaved-changes guard with its question.
//
// Everything runs on the UI thread; while a project opens, the hierarchies of its
// models are built on the worker pool and the UI thread waits for them. Dialogs
// answer before their call returns.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_engine/project_archive.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/project.hpp"
#include "quorvel_app/recent/picture.hpp"

namespace quorvel_app::project {

// The question's sentence.
inline constexpr std::string_view QUESTION = "This plate has changes that are not in a project file.";

// Opens the project: at once on a clean document; on a dirty one the question
// (`Leaving::open`) is raised and the file opened after the user's answer.
void open(::quorvel_app::state::Parts& parts, const app::Environment& env, files::Handed file);
// Opens it now, replacing scene, tool options (all but relief), printer and resin and
// history; the outcome on the status line ("Opened {}", with a note when the printer
// or resin it names is not in the catalogue).
void open_now(::quorvel_app::state::Parts& parts, const app::Environment& env, files::Handed file);
// The open dialog with the one filter "Quorvel project"; a chosen file goes to `open`.
void open_dialog(::quorvel_app::state::Parts& parts, const app::Environment& env);
// The save dialog (proposing "plate.quorvel"; another extension becomes ".quorvel",
// and a file of the changed name is replaced only when the user says so), then
// `write`. False when cancelled or when the save failed.
bool save_dialog(::quorvel_app::state::Parts& parts, const app::Environment& env);
// `write` to the project path when there is one, else `save_dialog`.
bool save_open(::quorvel_app::state::Parts& parts, const app::Environment& env);
// Saves the document to `path` ("Saved {}" or the failure on the status line).
bool write(::quorvel_app::state::Parts& parts, const app::Environment& env, const std::filesystem::path& path);
// The step that draws the plate's picture as PNG bytes, or says why it could not.
using Drawing = std::function<std::expected<std::vector<std::uint8_t>, std::string>(
    std::span<const recent::picture::Model>)>;
// `write` with the picture drawn by `draw` (`write` hands in the recent pictures'
// encoder); nothing is written when it fails.
bool write_with(::quorvel_app::state::Parts& parts, const app::Environment& env, const std::filesystem::path& path,
                const Drawing& draw);
// An empty document ("New project"): scene, history and path reset; printer, resin,
// tool options and camera untouched.
void clear(::quorvel_app::state::Parts& parts);
// `clear` when clean, else the question about a new project.
void new_project(::quorvel_app::state::Parts& parts);
// The live state as a project value (manifest version 5 and the shared meshes).
[[nodiscard]] core_engine::project::Project captured(const ::quorvel_app::state::Parts& parts);
// The digest of `captured`'s manifest.
[[nodiscard]] std::uint64_t captured_digest(const ::quorvel_app::state::Parts& parts);
[[nodiscard]] bool is_dirty(const ::quorvel_app::state::Parts& parts);
// Notes the project in the recent list and keeps its picture (the given PNG, else one
// drawn from the current plate).
void remember(::quorvel_app::state::Parts& parts, const app::Environment& env, const std::filesystem::path& path,
              std::optional<std::vector<std::uint8_t>> picture);
// One step of the unsaved-changes guard, once a frame before the window is drawn;
// shows the question while one is on screen.
[[nodiscard]] app::GuardAnswer guard_close(::quorvel_app::state::Parts& parts, const app::Environment& env,
                                           const app::ErrandFacts& facts);
// Draws the question on screen again, answering nothing: the redo of a discarded
// layout runs no guard step, and the question must not vanish from that frame.
void show_question(::quorvel_app::state::Parts& parts);
// The chosen save path with the project extension: kept when its extension is
// "quorvel" in any case, else replaced (added when there is none; a leading dot
// starts no extension).
[[nodiscard]] std::filesystem::path with_extension(const std::filesystem::path& chosen);

}  // namespace quorvel_app::project
