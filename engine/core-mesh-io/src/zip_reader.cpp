/*
 * Presents a seekable byte stream to libzip as a read-only archive and hands out its entries as
 * inflating readers. ZipArchive::open wraps the stream in a Bridge, registers bridge_callback with
 * libzip, then copies each entry's name and size into vectors that share libzip's entry index.
 * From then on libzip pulls bytes through Bridge::call, while open_entry and Entry::read drive the
 * inflating. Everything shares the one stream, which is held by reference and so must outlive the
 * archive. Stream failures are parked in the bridge's error, from where libzip fetches them.
 */
#include "zip_reader.hpp"

#include <cerrno>
#include <new>
#include <optional>

#include "core_base/text.hpp"

namespace core_mesh_io::zip_reader {

namespace {

using core_base::error::IoError;
using core_base::stream::ReadSeek;
using core_base::stream::Whence;

// The message belongs to the zip_error_t, so callers take this copy before zip_error_fini releases
// it.
std::string error_text(zip_error_t* error) { return core_base::text::lossy_utf8(zip_error_strerror(error)); }

// The system error number libzip shows after "Read error: " and the like.
int system_error_of(const IoError& e) {
    // A failure that is not from the system, or has code 0, becomes EIO, so libzip still has an
    // error number to show.
    return e.kind() == IoError::Kind::Os && e.code() ? e.code().value() : EIO;
}

}  // namespace

// libzip's view of our stream: a seekable, read-only source. Sequential reads keep
// the stream's own buffer: a seek to where the stream already stands is skipped.
struct ZipArchive::Bridge {
    explicit Bridge(ReadSeek& s) : stream(s) { zip_error_init(&error); }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    ~Bridge() { zip_error_fini(&error); }

    ReadSeek& stream;
    zip_error_t error{};
    // Must match where the stream really stands, because seek_to skips the seek on its word.
    std::uint64_t position = 0;
    std::optional<std::uint64_t> length;

    // Records a stream failure for libzip; always false, for use in conditions.
    bool fail(int code, const IoError& e) {
        zip_error_set(&error, code, system_error_of(e));
        return false;
    }

    // Asks the stream once and keeps the answer; a failure is not kept, so the next call asks
    // again.
    bool ensure_length() {
        if (length) return true;
        auto n = stream.length();
        if (!n) return fail(ZIP_ER_SEEK, n.error());
        length = *n;
        return true;
    }

    bool seek_to(std::uint64_t target) {
        if (target == position) return true;
        auto r = stream.seek(static_cast<std::int64_t>(target), Whence::Start);
        if (!r) return fail(ZIP_ER_SEEK, r.error());
        position = *r;
        return true;
    }

    // Answers one libzip command. A result of -1 means failure, with the cause left in `error` for
    // libzip to collect through ZIP_SOURCE_ERROR.
    zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN: {
                // The length is settled before the seek, so wherever that query leaves the stream,
                // reading starts at 0.
                if (!ensure_length()) return -1;
                // Where the stream stands is unknown until it has been placed once.
                auto r = stream.seek(0, Whence::Start);
                if (!r) {
                    fail(ZIP_ER_SEEK, r.error());
                    return -1;
                }
                position = 0;
                return 0;
            }
            case ZIP_SOURCE_READ: {
                auto n = stream.read(std::span(static_cast<std::uint8_t*>(data), static_cast<std::size_t>(len)));
                if (!n) {
                    fail(ZIP_ER_READ, n.error());
                    return -1;
                }
                // Advances by what was delivered, not by `len`, since a read may come back short.
                position += *n;
                return static_cast<zip_int64_t>(*n);
            }
            // Nothing to release: the ZipArchive owns the bridge, and the stream is only borrowed.
            case ZIP_SOURCE_CLOSE:
            case ZIP_SOURCE_FREE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
                if (st == nullptr || !ensure_length()) return -1;
                zip_stat_init(st);
                st->size = *length;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error, data, len);
            case ZIP_SOURCE_SEEK: {
                if (!ensure_length()) return -1;
                // Resolves the offset against start, position or end, and refuses targets outside
                // the stream. With length 1000, an offset of -22 from the end gives 978.
                const zip_int64_t target = zip_source_seek_compute_offset(position, *length, data, len, &error);
                if (target < 0 || !seek_to(static_cast<std::uint64_t>(target))) return -1;
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(position);
            case ZIP_SOURCE_ACCEPT_EMPTY:
                // An empty stream is no archive (libzip would take it for an empty one).
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
            default:
                zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

namespace {

// libzip is C: nothing may be thrown through it.
zip_int64_t bridge_callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* bridge = static_cast<ZipArchive::Bridge*>(user);
    try {
        return bridge->call(data, len, cmd);
    } catch (const std::bad_alloc&) {
        zip_error_set(&bridge->error, ZIP_ER_MEMORY, 0);
    } catch (...) {
        zip_error_set(&bridge->error, ZIP_ER_INTERNAL, 0);
    }
    return -1;
}

}  // namespace

std::expected<ZipArchive, std::string> ZipArchive::open(ReadSeek& stream) {
    auto bridge = std::make_unique<Bridge>(stream);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&bridge_callback, bridge.get(), &error);
    if (source == nullptr) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        // A failed open leaves the source with us; after a successful one it belongs to the
        // archive.
        zip_source_free(source);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);
    // Declared after `bridge`, so an early return below lets go of the archive while the bridge it
    // calls back into still exists.
    std::unique_ptr<zip_t, Discard> owned(archive);

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes;
    names.reserve(static_cast<std::size_t>(count));
    sizes.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive, index, 0);
        zip_stat_t st;
        if (name == nullptr || zip_stat_index(archive, index, 0, &st) != 0) {
            return std::unexpected(error_text(zip_get_error(archive)));
        }
        names.emplace_back(name);
        // An entry with no recorded size counts as 0 bytes.
        sizes.push_back((st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0);
    }
    return ZipArchive(std::move(bridge), owned.release(), std::move(names), std::move(sizes));
}

ZipArchive::ZipArchive(std::unique_ptr<Bridge> bridge, zip_t* archive, std::vector<std::string> names,
                       std::vector<std::uint64_t> sizes)
    : bridge_(std::move(bridge)), archive_(archive), names_(std::move(names)), sizes_(std::move(sizes)) {}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
// Defaulted here, like the moves above, because unique_ptr can destroy a Bridge only where its
// full definition is known.
ZipArchive::~ZipArchive() = default;

// The index is not checked: it must be below the number of entries read by open.
std::expected<Entry, std::string> ZipArchive::open_entry(std::size_t index) {
    const std::string shown = core_base::text::lossy_utf8(names_[index]);
    zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
    if (file == nullptr) return std::unexpected(shown + ": " + error_text(zip_get_error(archive_.get())));
    return Entry(file, shown, sizes_[index]);
}

// Updates the bridge's position along with the stream; otherwise a later seek_to could skip a seek
// that is needed.
std::expected<void, IoError> ZipArchive::rewind() {
    auto r = bridge_->stream.seek(0, Whence::Start);
    if (!r) return std::unexpected(std::move(r.error()));
    bridge_->position = *r;
    return {};
}

std::expected<std::size_t, std::string> Entry::read(std::span<std::uint8_t> buf) {
    const zip_int64_t n = zip_fread(file_.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(name_ + ": " + error_text(zip_file_get_error(file_.get())));
    inflated_ += static_cast<std::uint64_t>(n);
    // Checked on the running total after each read, so an overrun is caught within one buffer.
    // With 100 bytes declared and reads of 64, the first passes and a second full one makes 128
    // and fails.
    if (inflated_ > declared_) {
        return std::unexpected("the part " + name_ + " inflates past the " + std::to_string(declared_) +
                               " bytes it claims");
    }
    return static_cast<std::size_t>(n);
}

}  // namespace core_mesh_io::zip_reader
