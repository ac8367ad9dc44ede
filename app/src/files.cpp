/*
 * Gives the rest of the program one way to read a file, whether it is a path on disk or bytes
 * already in memory. The pick function asks the dialog for a path, using filters chosen by what is
 * wanted, and wraps the answer in a Handed. From there reader opens a stream over either form, and
 * text builds on reader to load and check the whole content. Companion files can be looked up by
 * name for the in-memory form alone, using the same last-component rule that extension uses.
 */
#include "quorvel_app/files.hpp"

#include <cstring>
#include <system_error>
#include <utility>

#include "core_base/text.hpp"

namespace quorvel_app::files {

namespace {

using core_base::error::IoError;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;

// A stream over shared bytes: keeps them alive, never copies them.
class SharedBytesReader final : public ReadSeek {
public:
    // A null pointer is replaced by an empty vector, so the dereference for reader_ is valid and
    // the stream simply has no bytes.
    explicit SharedBytesReader(SharedBytes bytes)
        : bytes_(bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>()), reader_(*bytes_) {}
    SharedBytesReader(const SharedBytesReader&) = delete;
    SharedBytesReader& operator=(const SharedBytesReader&) = delete;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return reader_.read(buf); }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        return reader_.seek(offset, whence);
    }

private:
    // Must stay declared before reader_: members are initialised in declaration order, and reader_
    // is built from *bytes_.
    SharedBytes bytes_;
    core_base::stream::MemoryReader reader_;
};

constexpr std::size_t READ_BUFFER = 8192;

}  // namespace

// Empty and "." parts are skipped, so "a/b/./" gives "b". A final ".." gives none, yet "a/../b"
// gives "b". The result is a view into name and lives no longer than its text.
std::optional<std::string_view> last_component(std::string_view name) {
    std::optional<std::string_view> last;
    std::size_t start = 0;
    // The <= lets a start equal to the size run once more on an empty part, which is skipped;
    // start then passes the size and the loop ends.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

// "x.tar.gz" gives "gz" and "x." gives an empty extension, while ".toml" gives none because its
// only dot comes first. Case is kept as written.
std::optional<std::string_view> extension(std::string_view name) {
    const auto last = last_component(name);
    if (!last) return std::nullopt;
    const std::size_t dot = last->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return last->substr(dot + 1);
}

std::filesystem::path Handed::name() const {
    if (const auto* p = get<Path>()) return p->path;
    return std::filesystem::path(std::get<Bytes>(form_).name);
}

// Each call makes a new stream, so one reader's position does not affect another's. A path is
// opened at this moment, so a missing file shows up here as an error.
std::expected<std::unique_ptr<ReadSeek>, IoError> Handed::reader() const {
    if (const auto* b = get<Bytes>()) return std::make_unique<SharedBytesReader>(b->bytes);
    const std::string& native = std::get<Path>(form_).path.native();
    // The system call would stop at a zero byte and open another file.
    if (native.find('\0') != std::string::npos) {
        return std::unexpected(IoError(std::make_error_code(std::errc::invalid_argument)));
    }
    auto file = core_base::stream::FileReader::open(std::get<Path>(form_).path);
    if (!file) return std::unexpected(std::move(file.error()));
    return std::make_unique<core_base::stream::BufferedFile>(std::move(*file), READ_BUFFER);
}

// Loads the whole content into memory. Bytes that are not valid UTF-8 are an error, not replaced.
std::expected<std::string, IoError> Handed::text() const {
    auto in = reader();
    if (!in) return std::unexpected(std::move(in.error()));
    auto bytes = (*in)->read_to_end();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    if (!core_base::text::is_utf8(text)) {
        return std::unexpected(IoError(IoError::Kind::Other, "stream did not contain valid UTF-8"));
    }
    return text;
}

// Directories are ignored on both sides: "textures/skin.png" matches a sibling called "skin.png".
// The comparison is case-sensitive, the first match wins, and the caller gets its own copy of the
// bytes.
std::optional<std::vector<std::uint8_t>> Handed::beside(std::string_view name) const {
    const auto* b = get<Bytes>();
    if (b == nullptr || !b->siblings) return std::nullopt;
    const auto wanted = last_component(name);
    if (!wanted) return std::nullopt;
    for (const Sibling& sibling : *b->siblings) {
        const auto own = last_component(sibling.name);
        if (own && *own == *wanted) {
            // A sibling without bytes still counts as found and gives an empty vector, distinct
            // from none for no match.
            if (!sibling.bytes) return std::vector<std::uint8_t>{};
            return *sibling.bytes;
        }
    }
    return std::nullopt;
}

std::vector<platform::dialogs::Filter> filters(const Wanted& wanted) {
    using platform::dialogs::Filter;
    // The visitor needs a call operator for each alternative of Wanted; std::visit does not
    // compile if one cannot be handled.
    struct Sets {
        std::vector<Filter> operator()(wanted::Mesh) const { return {mesh()}; }
        std::vector<Filter> operator()(wanted::ModelOrProject) const {
            return {{"Model or project", {"stl", "obj", "3mf", "quorvel"}}, mesh(), project()};
        }
        std::vector<Filter> operator()(wanted::Project) const { return {project()}; }
        std::vector<Filter> operator()(wanted::Sliced) const {
            return {{"Sliced file",
                     {"goo", "ctb", "cbddlp", "photon", "pwmx", "pwmo", "pwms", "sl1", "sl1s", "zip", "cxdlp", "svgx",
                      "cws"}}};
        }
        std::vector<Filter> operator()(wanted::PrinterProfile) const { return {{"Printer profile", {"toml"}}}; }
        std::vector<Filter> operator()(wanted::ResinProfile) const { return {{"Resin profile", {"toml"}}}; }
        std::vector<Filter> operator()(wanted::Picture) const {
            return {{"Picture", {"png", "jpg", "jpeg", "bmp", "tga"}}};
        }
        // The same single filter whatever the catalogue kind.
        std::vector<Filter> operator()(wanted::Profile) const { return {{"Profile", {"toml"}}}; }

        static Filter mesh() { return {"Mesh", {"stl", "obj", "3mf"}}; }
        static Filter project() { return {"Quorvel project", {"quorvel"}}; }
    };
    return std::visit(Sets{}, wanted);
}

// None has two meanings here: a failed dialog also sets the status to the error, while an answer
// without a path leaves the status untouched.
std::optional<Handed> pick(platform::dialogs::FileDialogs& dialogs, status::Status& status, const Wanted& wanted) {
    const auto offered = filters(wanted);
    auto answer = dialogs.open_file("", offered);
    if (!answer) {
        status = status::Status::failed(answer.error());
        return std::nullopt;
    }
    if (!answer->has_value()) return std::nullopt;
    // The first * unwraps the expected and the second the optional; both were checked above.
    return Handed::path(std::move(**answer));
}

}  // namespace quorvel_app::files
