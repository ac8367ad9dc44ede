/*
 * Gives project errors their texts and links them to their causes. A `ProjectError` holds one of
 * five cases in a variant, and `message`, `debug` and `source` each visit it with one lambda per
 * case, so a new case needs a lambda in all three. Zip errors are sorted into these cases on
 * conversion, which lets the archive code return them directly.
 */
#include "core_engine/project_error.hpp"

#include "core_base/text.hpp"

namespace core_engine::project {

namespace {

// Inherits from all the lambdas and brings their call operators into one overload set, from which
// `std::visit` picks by case; without the `using`, the call would be ambiguous.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

ProjectError from_zip(const core_format::zip::ZipError& e) {
    // The I/O error is copied out, so the result does not depend on `e` staying alive.
    if (const core_base::error::IoError* io = e.io()) return ProjectError::Io{*io};
    return ProjectError::NotAProject{e.message()};
}

}  // namespace

ProjectError::ProjectError(const core_format::zip::ZipError& e) : ProjectError(from_zip(e)) {}

// Leaves the cause out of the `Io` and `BadManifest` texts; `source` gives access to it. The
// explicit return types are needed because `std::visit` wants one type from all lambdas, and a
// bare literal would give `const char*`.
std::string ProjectError::message() const {
    return std::visit(Overloaded{
                          [](const Io&) -> std::string { return "cannot read the project file"; },
                          [](const NotAProject& v) { return "this is not an Quorvel project: " + v.text; },
                          [](const WrongVersion& v) {
                              return "this project is of format " + std::to_string(v.found) +
                                     ", and this build reads " + std::to_string(CURRENT_FORMAT) +
                                     ": open the models it was built from and build the plate again";
                          },
                          [](const BadManifest&) -> std::string { return "the project's manifest is damaged"; },
                          [](const BadMesh& v) {
                              return "the model " + v.name + " in the project is missing or damaged";
                          },
                      },
                      variant_);
}

// Unlike `message`, this nests the cause's own debug text and quotes the strings.
std::string ProjectError::debug() const {
    using core_base::error::DebugStruct;
    using core_base::error::debug_tuple;
    using core_base::text::debug_quoted;
    return std::visit(Overloaded{
                          [](const Io& v) { return debug_tuple("Io", v.source.debug()); },
                          [](const NotAProject& v) { return debug_tuple("NotAProject", debug_quoted(v.text)); },
                          [](const WrongVersion& v) {
                              return DebugStruct("WrongVersion").field("found", std::to_string(v.found)).finish();
                          },
                          [](const BadManifest& v) { return debug_tuple("BadManifest", v.source.debug()); },
                          [](const BadMesh& v) {
                              return DebugStruct("BadMesh").field("name", debug_quoted(v.name)).finish();
                          },
                      },
                      variant_);
}

// The pointer leads into this error's own variant, so it is valid only while the error lives
// unchanged. The lambdas must take their case by reference, or the address would be that of a dead
// copy.
const core_base::error::Error* ProjectError::source() const {
    return std::visit(Overloaded{
                          [](const Io& v) -> const core_base::error::Error* { return &v.source; },
                          [](const NotAProject&) -> const core_base::error::Error* { return nullptr; },
                          [](const WrongVersion&) -> const core_base::error::Error* { return nullptr; },
                          [](const BadManifest& v) -> const core_base::error::Error* { return &v.source; },
                          [](const BadMesh&) -> const core_base::error::Error* { return nullptr; },
                      },
                      variant_);
}

}  // namespace core_engine::project
