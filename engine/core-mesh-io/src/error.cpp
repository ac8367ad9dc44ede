/*
 * Builds the errors of model import and puts them into words. Each factory moves its arguments
 * into one of the variant's structs, and `message` and `debug` hand the stored struct to a visitor
 * that picks the text by its type. `source` exposes the nested system error, which `message`
 * leaves out, so a caller that wants the cause has to follow `source` as well.
 */
#include "core_mesh_io/error.hpp"

#include "core_base/text.hpp"

namespace core_mesh_io::error {

namespace text = core_base::text;
using core_base::error::DebugStruct;

MeshIoError MeshIoError::io(std::filesystem::path path, core_base::error::IoError source) {
    // The braces build the plain struct; the implicit constructor of MeshIoError then wraps it, so
    // making that constructor explicit would break this return.
    return Io{std::move(path), std::move(source)};
}

MeshIoError MeshIoError::malformed(std::filesystem::path path, std::string format, std::string reason) {
    return Malformed{std::move(path), std::move(format), std::move(reason)};
}

MeshIoError MeshIoError::undecodable_texture(std::string name, std::string reason) {
    return UndecodableTexture{std::move(name), std::move(reason)};
}

MeshIoError MeshIoError::unsupported_extension(std::string extension) {
    return UnsupportedExtension{std::move(extension)};
}

MeshIoError MeshIoError::unimplemented(std::string feature) { return Unimplemented{std::move(feature)}; }

namespace {

// There is one overload per alternative and no catch-all, so std::visit stops compiling when
// Variant gains a struct that has no text here.
struct Message {
    std::string operator()(const MeshIoError::Io& e) const { return "cannot read " + text::path_text(e.path); }
    std::string operator()(const MeshIoError::Malformed& e) const {
        return text::path_text(e.path) + " is not valid " + e.format + ": " + e.reason;
    }
    std::string operator()(const MeshIoError::UndecodableTexture& e) const {
        return "texture " + e.name + " cannot be decoded: " + e.reason;
    }
    std::string operator()(const MeshIoError::UnsupportedExtension& e) const {
        return "no loader registered for extension " + text::debug_quoted(e.extension);
    }
    std::string operator()(const MeshIoError::Unimplemented& e) const {
        return e.feature + " import is not implemented yet";
    }
};

// Structs with several fields print with field names, those with a single string as a tuple:
// extension "ply" gives `UnsupportedExtension("ply")`.
struct Debug {
    std::string operator()(const MeshIoError::Io& e) const {
        return DebugStruct("Io").field("path", text::debug_quoted(text::path_text(e.path))).field("source", e.source).finish();
    }
    std::string operator()(const MeshIoError::Malformed& e) const {
        return DebugStruct("Malformed")
            .field("path", text::debug_quoted(text::path_text(e.path)))
            .field("format", text::debug_quoted(e.format))
            .field("reason", text::debug_quoted(e.reason))
            .finish();
    }
    std::string operator()(const MeshIoError::UndecodableTexture& e) const {
        return DebugStruct("UndecodableTexture")
            .field("name", text::debug_quoted(e.name))
            .field("reason", text::debug_quoted(e.reason))
            .finish();
    }
    std::string operator()(const MeshIoError::UnsupportedExtension& e) const {
        return core_base::error::debug_tuple("UnsupportedExtension", text::debug_quoted(e.extension));
    }
    std::string operator()(const MeshIoError::Unimplemented& e) const {
        return core_base::error::debug_tuple("Unimplemented", text::debug_quoted(e.feature));
    }
};

}  // namespace

std::string MeshIoError::message() const { return std::visit(Message{}, variant_); }

std::string MeshIoError::debug() const { return std::visit(Debug{}, variant_); }

const core_base::error::Error* MeshIoError::source() const {
    // The pointer leads into this error's own variant, so it holds only while this object lives
    // and is not assigned to.
    if (const auto* io = std::get_if<Io>(&variant_)) return &io->source;
    return nullptr;
}

}  // namespace core_mesh_io::error
