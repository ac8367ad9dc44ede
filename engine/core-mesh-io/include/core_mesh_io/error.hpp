#pragma once
// The error of model import: one value for every way a model file can fail to load.

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "core_base/error.hpp"

namespace core_mesh_io::error {

class MeshIoError final : public core_base::error::Error {
public:
    // The model file could not be opened.
    struct Io {
        std::filesystem::path path;
        core_base::error::IoError source;
    };
    // The content does not parse; `format` is "STL", "OBJ" or "3MF".
    struct Malformed {
        std::filesystem::path path;
        std::string format;
        std::string reason;
    };
    // A texture image that the model delivers cannot be decoded.
    struct UndecodableTexture {
        std::string name;
        std::string reason;
    };
    // No loader reads files of this (lower-cased) extension.
    struct UnsupportedExtension {
        std::string extension;
    };
    // The model uses a feature that import does not read.
    struct Unimplemented {
        std::string feature;
    };

    using Variant = std::variant<Io, Malformed, UndecodableTexture, UnsupportedExtension, Unimplemented>;

    // Implicit, so that any variant converts where an error is expected.
    MeshIoError(Io v) : variant_(std::move(v)) {}                                    // NOLINT
    MeshIoError(Malformed v) : variant_(std::move(v)) {}                             // NOLINT
    MeshIoError(UndecodableTexture v) : variant_(std::move(v)) {}                    // NOLINT
    MeshIoError(UnsupportedExtension v) : variant_(std::move(v)) {}                  // NOLINT
    MeshIoError(Unimplemented v) : variant_(std::move(v)) {}                         // NOLINT

    static MeshIoError io(std::filesystem::path path, core_base::error::IoError source);
    static MeshIoError malformed(std::filesystem::path path, std::string format, std::string reason);
    static MeshIoError undecodable_texture(std::string name, std::string reason);
    static MeshIoError unsupported_extension(std::string extension);
    static MeshIoError unimplemented(std::string feature);

    [[nodiscard]] const Variant& variant() const { return variant_; }
    // The variant V when this error holds it, else nullptr.
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    // "cannot read {path}", "{path} is not valid {format}: {reason}", ...
    [[nodiscard]] std::string message() const override;
    // `Io { path: "...", source: ... }`, `UnsupportedExtension("ply")`, ...
    [[nodiscard]] std::string debug() const override;
    // The system error of `Io`; nothing for the other variants.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace core_mesh_io::error
