/*
 * Gives the engine's error variant its three views: a sentence for the user, a nested debug text
 * and the underlying cause. Each one visits the variant with one lambda per alternative, so the
 * three have to be kept in step when an alternative is added.
 */
#include "core_engine/error.hpp"

#include <type_traits>

namespace core_engine::error {

namespace {

// Merges the call operators of several lambdas into one overload set for std::visit. An
// alternative that no lambda accepts is a compile error, not a silent gap.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

// Pipeline passes on its source's own message, while the others give a fixed sentence and leave
// the detail to `source`. The return types are spelled out because std::visit needs the same one
// from every lambda, and a bare literal would give a const char*.
std::string EngineError::message() const {
    return std::visit(Overloaded{
                          [](const EmptyPlate&) -> std::string { return "nothing on the plate to slice"; },
                          [](const Panel&) -> std::string { return "the panel cannot produce a usable mask"; },
                          [](const Plan&) -> std::string { return "cannot work out the layers"; },
                          [](const Pipeline& v) -> std::string { return v.source.message(); },
                          [](const Supports&) -> std::string {
                              return "cannot slice the model to work out where it needs supports";
                          },
                          [](const Orient&) -> std::string { return "cannot find an orientation for the model"; },
                      },
                      variant_);
}

std::string EngineError::debug() const {
    using core_base::error::debug_tuple;
    // Here Pipeline is named like the rest, so the debug text still shows the level that the
    // message leaves out.
    return std::visit(Overloaded{
                          [](const EmptyPlate&) -> std::string { return "EmptyPlate"; },
                          [](const Panel& v) { return debug_tuple("Panel", v.source.debug()); },
                          [](const Plan& v) { return debug_tuple("Plan", v.source.debug()); },
                          [](const Pipeline& v) { return debug_tuple("Pipeline", v.source.debug()); },
                          [](const Supports& v) { return debug_tuple("Supports", v.source.debug()); },
                          [](const Orient& v) { return debug_tuple("Orient", v.source.debug()); },
                      },
                      variant_);
}

// Pipeline skips one level and returns its source's source: its message is already that of the
// source, so a caller walking the chain would otherwise meet the same text twice. The pointers to
// `v.source` lead into this error and hold only while it lives unchanged; null means there is no
// deeper cause.
const core_base::error::Error* EngineError::source() const {
    return std::visit(Overloaded{
                          [](const EmptyPlate&) -> const core_base::error::Error* { return nullptr; },
                          [](const Panel& v) -> const core_base::error::Error* { return &v.source; },
                          [](const Plan& v) -> const core_base::error::Error* { return &v.source; },
                          [](const Pipeline& v) -> const core_base::error::Error* { return v.source.source(); },
                          [](const Supports& v) -> const core_base::error::Error* { return &v.source; },
                          [](const Orient& v) -> const core_base::error::Error* { return &v.source; },
                      },
                      variant_);
}

}  // namespace core_engine::error
