// The project manifest as a project file hands it over: the format check, the
// format-5 reading from the text and the format-4 conversion over the settled
// document. Every manifest that reads is written in both layouts; each text must be
// written (nothing read may be unwritable), the compact text must be the pretty one
// without its whitespace, and each must read again to an equal manifest that writes
// the same text. A refusal must render its messages.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core_base/json.hpp"
#include "core_engine/project.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using core_base::json::Layout;

// The text with every whitespace character outside strings removed.
std::string without_whitespace(std::string_view text) {
    std::string out;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            out += c;
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));
    const auto manifest = core_engine::project::read_manifest(text);
    if (!manifest) {
        if (manifest.error().message().empty() || manifest.error().debug().empty()) std::abort();
        return 0;
    }
    if (manifest->version != core_engine::project::CURRENT_FORMAT) std::abort();

    const auto compact = core_engine::project::write_manifest(*manifest, Layout::Compact);
    const auto pretty = core_engine::project::write_manifest(*manifest, Layout::Pretty);
    if (!compact || !pretty) std::abort();
    if (without_whitespace(*pretty) != *compact) std::abort();
    for (const std::string* written : {&*compact, &*pretty}) {
        const auto again = core_engine::project::read_manifest(*written);
        if (!again || !(*again == *manifest)) std::abort();
        const auto rewritten = core_engine::project::write_manifest(*again, Layout::Compact);
        if (!rewritten || *rewritten != *compact) std::abort();
    }
    if (core_engine::project::digest(*manifest) != core_engine::project::digest_text(*compact)) std::abort();
    return 0;
}
