#pragma once
// The one error type of the profile component: reading, checking, writing and storing
// printer, resin, support and preset profiles, and the catalogue that holds them.
//
// Each variant has one fixed one-line message; the variants that wrap an inner error
// (`Io`, `Parse`, `Serialise`, `NoRandomness`) never repeat its text and hand it out
// through `source()` instead, so a report shows it after the outer message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "core_base/error.hpp"
#include "core_base/record.hpp"
#include "core_base/toml.hpp"

namespace printer_profiles::error {

class ProfileError final : public core_base::error::Error {
public:
    // A file or folder operation of the profile store failed (listing, reading,
    // creating, writing, deleting all read "cannot read").
    struct Io {
        std::filesystem::path path;
        core_base::error::IoError source;
    };
    // A profile text is not valid TOML or does not read as its record.
    struct Parse {
        std::filesystem::path path;
        core_base::record::ReadError source;
    };
    // A record cannot be written as TOML; `path` is the file the text was meant for.
    struct Serialise {
        std::filesystem::path path;
        core_base::toml::WriteError source;
    };
    // A value that must be greater than zero is not; `field` is its dotted key.
    struct NonPositive {
        std::string field;
        float value = 0.0F;
    };
    // A value that must be zero or more is below zero.
    struct Negative {
        std::string field;
        float value = 0.0F;
    };
    // The network machine at this zero-based position has a blank address.
    struct NoAddress {
        std::size_t index = 0;
    };
    // A resin's tuning for printer `printer` holds a value that must be above zero.
    struct NonPositiveTuning {
        std::string printer;
        std::string field;
        float value = 0.0F;
    };
    // No catalogue entry of this kind ("printer", "resin", ...) has this id.
    struct Unknown {
        std::string kind;
        std::string id;
    };
    // There is no user profile folder; `variable` would provide one.
    struct NoUserDir {
        std::string variable;
    };
    // The operating system's random source failed while naming a profile.
    struct NoRandomness {
        core_base::error::IoError source;
    };
    // An id that cannot name a file of the profile store.
    struct BadId {
        std::string id;
    };
    // A count is below its minimum.
    struct TooFew {
        std::string field;
        std::uint32_t minimum = 0;
        std::uint32_t value = 0;
    };
    // `smaller` exceeds its bound `larger` (a key or a phrase such as "a right angle").
    struct OutOfOrder {
        std::string smaller;
        float smaller_value = 0.0F;
        std::string larger;
        float larger_value = 0.0F;
    };

    using Variant = std::variant<Io, Parse, Serialise, NonPositive, Negative, NoAddress, NonPositiveTuning, Unknown,
                                 NoUserDir, NoRandomness, BadId, TooFew, OutOfOrder>;

    // Implicit, so that any variant converts where an error is expected.
    ProfileError(Io v) : variant_(std::move(v)) {}                 // NOLINT
    ProfileError(Parse v) : variant_(std::move(v)) {}              // NOLINT
    ProfileError(Serialise v) : variant_(std::move(v)) {}          // NOLINT
    ProfileError(NonPositive v) : variant_(std::move(v)) {}        // NOLINT
    ProfileError(Negative v) : variant_(std::move(v)) {}           // NOLINT
    ProfileError(NoAddress v) : variant_(std::move(v)) {}          // NOLINT
    ProfileError(NonPositiveTuning v) : variant_(std::move(v)) {}  // NOLINT
    ProfileError(Unknown v) : variant_(std::move(v)) {}            // NOLINT
    ProfileError(NoUserDir v) : variant_(std::move(v)) {}          // NOLINT
    ProfileError(NoRandomness v) : variant_(std::move(v)) {}       // NOLINT
    ProfileError(BadId v) : variant_(std::move(v)) {}              // NOLINT
    ProfileError(TooFew v) : variant_(std::move(v)) {}             // NOLINT
    ProfileError(OutOfOrder v) : variant_(std::move(v)) {}         // NOLINT

    static ProfileError io(std::filesystem::path path, core_base::error::IoError source);
    static ProfileError parse(std::filesystem::path path, core_base::record::ReadError source);
    static ProfileError serialise(std::filesystem::path path, core_base::toml::WriteError source);
    static ProfileError non_positive(std::string field, float value);
    static ProfileError negative(std::string field, float value);
    static ProfileError no_address(std::size_t index);
    static ProfileError non_positive_tuning(std::string printer, std::string field, float value);
    static ProfileError unknown(std::string kind, std::string id);
    static ProfileError no_user_dir(std::string variable);
    static ProfileError no_randomness(core_base::error::IoError source);
    static ProfileError bad_id(std::string id);
    static ProfileError too_few(std::string field, std::uint32_t minimum, std::uint32_t value);
    static ProfileError out_of_order(std::string smaller, float smaller_value, std::string larger,
                                     float larger_value);

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }
    template <class V>
    [[nodiscard]] bool is() const {
        return std::holds_alternative<V>(variant_);
    }

    // "cannot parse {path}", "{field} must be greater than zero, got {value}", ...
    [[nodiscard]] std::string message() const override;
    // `NoAddress { index: 2 }`, `Parse { path: "...", source: ... }`, ...
    [[nodiscard]] std::string debug() const override;
    // The inner error of `Io`, `Parse`, `Serialise` and `NoRandomness`; else nullptr.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace printer_profiles::error
