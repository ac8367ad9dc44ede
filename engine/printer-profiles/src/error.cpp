/*
 * Builds the errors of the profile code and renders them. Each factory wraps its arguments in one
 * alternative of a variant, and three visitors then read that variant: one for the sentence shown
 * to a user, one for a structured debug text, one for the underlying cause. The user's sentence
 * leaves the cause out, so a caller who wants the whole story follows the source pointer as well.
 * A new alternative needs a branch in both text visitors before the code compiles, while the cause
 * visitor falls back to null.
 */
#include "printer_profiles/error.hpp"

#include <cmath>
#include <string_view>
#include <type_traits>

#include "core_base/number.hpp"
#include "core_base/text.hpp"

namespace printer_profiles::error {

using core_base::error::DebugStruct;
using core_base::number::file_text;
using core_base::text::debug_quoted;
using core_base::text::path_text;

namespace {

// Values in messages: texts as they are, floats in their shortest form without ".0".
std::string shown(float v) { return core_base::number::text(v); }

// A value refused by a bound. A positive infinity, which is what a number beyond a
// 32-bit float's range reads as, is too large, whatever the bound said.
std::string refused(const std::string& field, std::string_view rule, float v) {
    // Tested before the rule, since infinity does satisfy "greater than zero" and the ordinary
    // sentence would contradict itself. NaN and negative infinity fail this test and get the
    // rule's own wording. A depth_mm of -1.5 under the positive rule reads "depth_mm must be
    // greater than zero, got -1.5".
    if (std::isinf(v) && v > 0.0F) return field + " is too large for a 32-bit float, got " + shown(v);
    return field + std::string(rule) + shown(v);
}

// The path becomes text first and is then quoted, so the debug form shows where it begins and
// ends, while the user's messages use the bare text.
std::string quoted_path(const std::filesystem::path& p) { return debug_quoted(path_text(p)); }

// Depends on T so that the static_assert in a final else branch is judged only when that branch is
// instantiated. A plain false there could be rejected by a compiler even with each alternative
// handled.
template <class>
constexpr bool always_false = false;

}  // namespace

// The cause is moved into the error and owned by it from then on, which is what lets source() hand
// out a pointer to it later. The parse, serialise and no_randomness factories work the same way.
ProfileError ProfileError::io(std::filesystem::path path, core_base::error::IoError source) {
    return Io{std::move(path), std::move(source)};
}

ProfileError ProfileError::parse(std::filesystem::path path, core_base::record::ReadError source) {
    return Parse{std::move(path), std::move(source)};
}

ProfileError ProfileError::serialise(std::filesystem::path path, core_base::toml::WriteError source) {
    return Serialise{std::move(path), std::move(source)};
}

ProfileError ProfileError::non_positive(std::string field, float value) {
    return NonPositive{std::move(field), value};
}

ProfileError ProfileError::negative(std::string field, float value) { return Negative{std::move(field), value}; }

// The index is kept as given and printed as given, with no shift between counting from zero and
// counting from one.
ProfileError ProfileError::no_address(std::size_t index) { return NoAddress{index}; }

ProfileError ProfileError::non_positive_tuning(std::string printer, std::string field, float value) {
    return NonPositiveTuning{std::move(printer), std::move(field), value};
}

ProfileError ProfileError::unknown(std::string kind, std::string id) { return Unknown{std::move(kind), std::move(id)}; }

ProfileError ProfileError::no_user_dir(std::string variable) { return NoUserDir{std::move(variable)}; }

ProfileError ProfileError::no_randomness(core_base::error::IoError source) { return NoRandomness{std::move(source)}; }

ProfileError ProfileError::bad_id(std::string id) { return BadId{std::move(id)}; }

ProfileError ProfileError::too_few(std::string field, std::uint32_t minimum, std::uint32_t value) {
    return TooFew{std::move(field), minimum, value};
}

// The names say which value ought to be the smaller one, not which one is. With "a" at 3 and "b"
// at 2.5 the message reads "a (3) must not exceed b (2.5)", so swapping the pairs at a call would
// reverse the rule.
ProfileError ProfileError::out_of_order(std::string smaller, float smaller_value, std::string larger,
                                        float larger_value) {
    return OutOfOrder{std::move(smaller), smaller_value, std::move(larger), larger_value};
}

// The branch is picked at compile time for each alternative, which is why a branch may use members
// that the other alternatives lack. The return type is spelled out because std::visit needs the
// same type from each instantiation.
std::string ProfileError::message() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Io>) {
                return "cannot read " + path_text(e.path);
            } else if constexpr (std::is_same_v<T, Parse>) {
                return "cannot parse " + path_text(e.path);
            } else if constexpr (std::is_same_v<T, Serialise>) {
                return "cannot write " + path_text(e.path);
            } else if constexpr (std::is_same_v<T, NonPositive>) {
                // The rule text carries its own leading space and the closing "got ", since
                // refused() joins field, rule and number with nothing in between.
                return refused(e.field, " must be greater than zero, got ", e.value);
            } else if constexpr (std::is_same_v<T, Negative>) {
                return refused(e.field, " cannot be negative, got ", e.value);
            } else if constexpr (std::is_same_v<T, NoAddress>) {
                return "printer " + std::to_string(e.index) + " on the network has no address";
            } else if constexpr (std::is_same_v<T, NonPositiveTuning>) {
                // The prefix names the printer and the rest is the plain positive-value sentence,
                // so an infinite tuning value also gets the "too large" wording.
                return "tuning for printer " + e.printer + ": " +
                       refused(e.field, " must be greater than zero, got ", e.value);
            } else if constexpr (std::is_same_v<T, Unknown>) {
                return "there is no " + e.kind + " called " + e.id + " in the catalogue";
            } else if constexpr (std::is_same_v<T, NoUserDir>) {
                return "this platform has nowhere to keep your profiles; set " + e.variable;
            } else if constexpr (std::is_same_v<T, NoRandomness>) {
                return "this platform gave no randomness to name a profile with";
            } else if constexpr (std::is_same_v<T, BadId>) {
                return e.id + " is not a usable profile name: use letters, digits and dashes";
            } else if constexpr (std::is_same_v<T, TooFew>) {
                // These are whole numbers, so they go straight through to_string and need none of
                // the handling for infinity.
                return e.field + " must be at least " + std::to_string(e.minimum) + ", got " +
                       std::to_string(e.value);
            } else if constexpr (std::is_same_v<T, OutOfOrder>) {
                return e.smaller + " (" + shown(e.smaller_value) + ") must not exceed " + e.larger + " (" +
                       shown(e.larger_value) + ")";
            } else {
                static_assert(always_false<T>, "every variant has a message");
            }
        },
        variant_);
}

// Field values are handed over as finished text: strings are quoted here first, floats go through
// file_text and not the shorter form used in messages, and integers stay bare. Only a cause is
// passed as an object.
std::string ProfileError::debug() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Io>) {
                return DebugStruct("Io").field("path", quoted_path(e.path)).field("source", e.source).finish();
            } else if constexpr (std::is_same_v<T, Parse>) {
                return DebugStruct("Parse").field("path", quoted_path(e.path)).field("source", e.source).finish();
            } else if constexpr (std::is_same_v<T, Serialise>) {
                return DebugStruct("Serialise")
                    .field("path", quoted_path(e.path))
                    .field("source", e.source)
                    .finish();
            } else if constexpr (std::is_same_v<T, NonPositive>) {
                return DebugStruct("NonPositive")
                    .field("field", debug_quoted(e.field))
                    .field("value", file_text(e.value))
                    .finish();
            } else if constexpr (std::is_same_v<T, Negative>) {
                return DebugStruct("Negative")
                    .field("field", debug_quoted(e.field))
                    .field("value", file_text(e.value))
                    .finish();
            } else if constexpr (std::is_same_v<T, NoAddress>) {
                return DebugStruct("NoAddress").field("index", std::to_string(e.index)).finish();
            } else if constexpr (std::is_same_v<T, NonPositiveTuning>) {
                return DebugStruct("NonPositiveTuning")
                    .field("printer", debug_quoted(e.printer))
                    .field("field", debug_quoted(e.field))
                    .field("value", file_text(e.value))
                    .finish();
            } else if constexpr (std::is_same_v<T, Unknown>) {
                return DebugStruct("Unknown").field("kind", debug_quoted(e.kind)).field("id", debug_quoted(e.id)).finish();
            } else if constexpr (std::is_same_v<T, NoUserDir>) {
                return DebugStruct("NoUserDir").field("variable", debug_quoted(e.variable)).finish();
            } else if constexpr (std::is_same_v<T, NoRandomness>) {
                return DebugStruct("NoRandomness").field("source", e.source).finish();
            } else if constexpr (std::is_same_v<T, BadId>) {
                return DebugStruct("BadId").field("id", debug_quoted(e.id)).finish();
            } else if constexpr (std::is_same_v<T, TooFew>) {
                return DebugStruct("TooFew")
                    .field("field", debug_quoted(e.field))
                    .field("minimum", std::to_string(e.minimum))
                    .field("value", std::to_string(e.value))
                    .finish();
            } else if constexpr (std::is_same_v<T, OutOfOrder>) {
                return DebugStruct("OutOfOrder")
                    .field("smaller", debug_quoted(e.smaller))
                    .field("smaller_value", file_text(e.smaller_value))
                    .field("larger", debug_quoted(e.larger))
                    .field("larger_value", file_text(e.larger_value))
                    .finish();
            } else {
                static_assert(always_false<T>, "every variant has a debug form");
            }
        },
        variant_);
}

// The pointer refers to a member inside this error's own variant. It stays valid while the error
// lives and is not assigned to or moved from, so it must not be kept after the error is gone.
const core_base::error::Error* ProfileError::source() const {
    return std::visit(
        [](const auto& e) -> const core_base::error::Error* {
            using T = std::decay_t<decltype(e)>;
            // An alternative that gains a source member has to be added to this list by hand: the
            // else branch returns null and the compiler would not complain.
            if constexpr (std::is_same_v<T, Io> || std::is_same_v<T, Parse> || std::is_same_v<T, Serialise> ||
                          std::is_same_v<T, NoRandomness>) {
                return &e.source;
            } else {
                return nullptr;
            }
        },
        variant_);
}

}  // namespace printer_profiles::error
