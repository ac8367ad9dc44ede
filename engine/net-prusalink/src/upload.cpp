/*
 * Puts a file on the printer and starts the printing of one already there. `upload` first probes
 * the version, which turns away machines of another kind and those that take no PUT, and then
 * sends the file in a session of its own. It returns the name used on the printer, which is what
 * `start_print` needs, as both build the address with `file_path`.
 */
#include "net_prusalink/upload.hpp"

#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "net_prusalink/session.hpp"

namespace net_prusalink::upload {

// The three prefixes are nine characters long and matched with their case: "PrusaLink 0.7" passes,
// "prusalink" does not.
bool prusa_family(std::string_view text) {
    return text.size() >= 9 && (text.starts_with("PrusaLink") || text.starts_with("Prusa SLA") ||
                                text.starts_with("OctoPrint"));
}

// Builds a path without a leading slash, as the session adds that: "/usb/" and "a b.sl1" give
// "api/v1/files/usb/a%20b.sl1". A slash inside the name becomes %2F, so the name stays one
// component.
std::string file_path(std::string_view storage, std::string_view name) {
    while (!storage.empty() && storage.front() == '/') storage.remove_prefix(1);
    while (!storage.empty() && storage.back() == '/') storage.remove_suffix(1);
    if (storage.empty()) storage = "local";
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = "api/v1/files/";
    path += storage;
    path += '/';
    for (const char c : name) {
        // Unsigned, so that bytes from 0x80 up give valid indexes into `kHex`: 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (kept) {
            path += c;
        } else {
            path += '%';
            path += kHex[byte >> 4U];
            path += kHex[byte & 0x0FU];
        }
    }
    return path;
}

// Both "/a/b.sl1/" and "/a/b.sl1/." give "b.sl1"; "a/.." gives an empty string.
std::string remote_name(const std::filesystem::path& local) {
    // The last component as a path's own reading gives it: "." and empty components
    // (doubled or trailing slashes) name nothing; ".." leaves no name.
    const std::string& text = local.native();
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (last.empty() || last == "..") return {};
    // Bytes that are not UTF-8 are replaced, so the name on the printer can differ from the local
    // one.
    return session::text(last);
}

std::expected<link::Version, error::PrusaLinkError> probe(const link::Link& link, const timings::Timings& timings) {
    return probe(link, CancelCheck{}, timings);
}

std::expected<link::Version, error::PrusaLinkError> probe(const link::Link& link, const CancelCheck& cancel,
                                                          const timings::Timings& timings) {
    session::Session session(link, timings);
    auto body = session.get("api/version", cancel);
    if (!body) return std::unexpected(std::move(body.error()));
    auto version = core_base::json::read<link::Version>(*body);
    if (!version) return std::unexpected(error::PrusaLinkError::Malformed{std::move(version.error())});
    // Checked after the JSON has been read, since another kind of server may answer this path with
    // a well-formed version too.
    if (!prusa_family(version->text)) {
        return std::unexpected(error::PrusaLinkError::NotPrusaLink{
            link.host, version->text.empty() ? std::string("nothing") : version->text});
    }
    return std::move(*version);
}

std::expected<std::string, error::PrusaLinkError> upload(const link::Link& link, const std::filesystem::path& local,
                                                         const CancelCheck& cancel,
                                                         const timings::Timings& timings) {
    std::string name = remote_name(local);
    // A printer that stops answering the probe is not waited for after a stop either.
    auto version = probe(link, cancel, timings);
    if (!version) return std::unexpected(std::move(version.error()));
    if (!version->capabilities.upload_by_put) {
        return std::unexpected(error::PrusaLinkError::NoPutUpload{std::move(version->text)});
    }
    // Catches a stop that came after the probe had its answer, before the file is opened.
    if (cancel && cancel()) return std::unexpected(error::PrusaLinkError::Cancelled{});

    // This session does not know the probe's challenge, so a Digest login is gone through again.
    session::Session session(link, timings);
    // Asked again while the file goes, so that a stop is heard within about a second.
    auto answer = session.put_file(file_path(link.storage, name), local, {}, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return name;
}

std::expected<void, error::PrusaLinkError> start_print(const link::Link& link, std::string_view name,
                                                       const timings::Timings& timings) {
    session::Session session(link, timings);
    auto body = session.bare("POST", file_path(link.storage, name));
    if (!body) return std::unexpected(std::move(body.error()));
    return {};
}

}  // namespace net_prusalink::upload
