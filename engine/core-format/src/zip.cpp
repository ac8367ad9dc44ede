/*
 * Writes ZIP archives without ZIP64 to a seekable stream and reads archives through libzip.
 * ZipWriter appends entries one after another: a stored entry is streamed and has its header
 * patched once its size is known, while a deflated one is packed in memory first. finish then
 * writes the central directory from the recorded entries and gives the stream back. ZipReader
 * feeds its stream to libzip through a callback and keeps the stream's last error, so that it can
 * be reported in place of libzip's text.
 */
#include "core_format/zip.hpp"

#include <libdeflate.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>

#include "core_base/text.hpp"

namespace core_format::zip {

using core_base::error::IoError;
using error::FormatError;

// ---------------------------------------------------------------- ZipError

ZipError ZipError::io(IoError error) { return ZipError(Kind::Io, std::move(error), {}); }

ZipError ZipError::past_offsets() { return ZipError(Kind::PastOffsets, IoError(), {}); }

ZipError ZipError::archive(std::string text) { return ZipError(Kind::Archive, IoError(), std::move(text)); }

// Builds an Archive error, so callers see it as a text and not as a kind of its own.
ZipError ZipError::entry_too_large(std::string_view name) {
    return archive("the entry " + std::string(name) + " is 4 GiB or more, which a project file cannot hold");
}

std::string ZipError::message() const {
    switch (kind_) {
        case Kind::Io: return "the archive's stream failed";
        case Kind::PastOffsets: return "the archive would pass the 4 GiB that its 32-bit offsets can address";
        // The text kind leaves the switch and returns its stored text below.
        case Kind::Archive: break;
    }
    return text_;
}

std::string ZipError::debug() const {
    switch (kind_) {
        case Kind::Io: return core_base::error::debug_tuple("Io", io_.debug());
        case Kind::PastOffsets: return "PastOffsets";
        case Kind::Archive: break;
    }
    return core_base::error::debug_tuple("Archive", core_base::text::debug_quoted(text_));
}

// The pointer refers into this object and is valid as long as it is. The other kinds hold an empty
// IoError, which must not pass for a cause.
const core_base::error::Error* ZipError::source() const { return kind_ == Kind::Io ? &io_ : nullptr; }

// ---------------------------------------------------------------- writing

namespace {

// The signatures are written low byte first, so this one appears in the file as 50 4B 03 04, "PK"
// and two numbers.
constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x0403'4B50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x0201'4B50;
constexpr std::uint32_t END_SIGNATURE = 0x0605'4B50;
// Where the CRC-32 and the two sizes sit in a local header.
constexpr std::uint64_t LOCAL_CRC_OFFSET = 14;
// Version 1.0 suffices to extract a stored entry, 2.0 a deflated one; made by
// version 2.0 on Unix (3).
constexpr std::uint16_t VERSION_NEEDED = 10;
constexpr std::uint16_t VERSION_NEEDED_DEFLATE = 20;
constexpr std::uint16_t VERSION_MADE_BY = (3 << 8) | 20;

// Collects a header in memory, low byte first, so that its full size is known before any of it
// reaches the stream and it goes out in one put.
class Bytes {
public:
    void u16(std::uint16_t v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        out_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    [[nodiscard]] std::span<const std::uint8_t> span() const { return out_; }
    void clear() { out_.clear(); }

private:
    std::vector<std::uint8_t> out_;
};

// The flag is set just for names with bytes outside ASCII, since ASCII reads the same in the older
// ZIP name encoding.
std::uint16_t name_flags(std::string_view name) {
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? 0 : UTF8_NAME_FLAG;
}

// Offsets and sizes below MAX_FILE_LENGTH fit their u32 fields.
std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

std::uint16_t needed(Method m) { return m == Method::Deflated ? VERSION_NEEDED_DEFLATE : VERSION_NEEDED; }

// The local header of an entry; CRC-32 and sizes as known (zeros for a stored entry
// still streaming).
void local_header(Bytes& h, std::string_view name, Method method, std::uint32_t crc, std::uint64_t compressed,
                  std::uint64_t size) {
    h.u32(LOCAL_HEADER_SIGNATURE);
    h.u16(needed(method));
    h.u16(name_flags(name));
    h.u16(static_cast<std::uint16_t>(method));
    h.u16(DOS_TIME);
    h.u16(DOS_DATE);
    // The fields above take 4 + 5 × 2 = 14 bytes, which is LOCAL_CRC_OFFSET. These three values
    // fill the 12 bytes that finish_entry overwrites, so their order and place must agree with it.
    h.u32(crc);
    h.u32(u32(compressed));
    h.u32(u32(size));
    // Both callers run check_name first, which keeps the length within this field.
    h.u16(static_cast<std::uint16_t>(name.size()));
    h.u16(0);  // no extra field
    h.text(name);
}

// The whole of `bytes` as one raw deflate stream at DEFLATE_LEVEL.
std::vector<std::uint8_t> deflate_all(std::span<const std::uint8_t> bytes) {
    // Lets unique_ptr release the compressor on every way out, including an exception from the
    // allocation below.
    struct Free {
        void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
    };
    const std::unique_ptr<libdeflate_compressor, Free> c(libdeflate_alloc_compressor(DEFLATE_LEVEL));
    if (!c) throw std::bad_alloc();
    // Sized for the worst case, as incompressible input can grow; the buffer is cut to the real
    // length afterwards.
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c.get(), bytes.size()));
    const std::size_t n = libdeflate_deflate_compress(c.get(), bytes.data(), bytes.size(), out.data(), out.size());
    // The bound always suffices.
    out.resize(n);
    return out;
}

}  // namespace

std::expected<void, ZipError> ZipWriter::fail(ZipError e) {
    // From here on every public writing call refuses to work, because the stream may hold half a
    // header or entry. Errors returned without this function leave the archive usable.
    failed_ = true;
    return std::unexpected(std::move(e));
}

std::expected<void, ZipError> ZipWriter::put(std::span<const std::uint8_t> bytes) {
    // Checked before writing, so a piece that would pass the limit is not started. Ending exactly
    // at the limit is allowed.
    if (position_ + bytes.size() > limit_) return fail(ZipError::past_offsets());
    if (auto r = out_->write_all(bytes); !r) return fail(ZipError::io(r.error()));
    // position_ mirrors the stream's own offset and moves only here. Entry offsets, the directory
    // size and the seek back after a patch all depend on it.
    position_ += bytes.size();
    return {};
}

std::expected<void, ZipError> ZipWriter::finish_entry() {
    // A deflated entry does not set open_, so its header, complete from the start, is not patched.
    if (!open_) return {};
    open_ = false;
    const Entry& e = entries_.back();
    // CRC-32 and both sizes in header order. Stored data is not compressed, so the two sizes are
    // equal.
    std::array<std::uint8_t, 12> patch{};
    for (int i = 0; i < 4; ++i) {
        patch[i] = static_cast<std::uint8_t>(e.crc >> (8 * i));
        patch[4 + i] = static_cast<std::uint8_t>(u32(e.size) >> (8 * i));  // stored: the compressed size
        patch[8 + i] = static_cast<std::uint8_t>(u32(e.size) >> (8 * i));  // uncompressed size
    }
    if (auto r = out_->seek(static_cast<std::int64_t>(e.header_offset + LOCAL_CRC_OFFSET), ser::Whence::Start); !r) {
        return fail(ZipError::io(r.error()));
    }
    // Goes to the stream directly and not through put, because overwriting old bytes must not
    // advance position_.
    if (auto r = out_->write_all(patch); !r) return fail(ZipError::io(r.error()));
    // Back to the end of the archive; otherwise the next header would overwrite the entry's data.
    if (auto r = out_->seek(static_cast<std::int64_t>(position_), ser::Whence::Start); !r) {
        return fail(ZipError::io(r.error()));
    }
    return {};
}

std::expected<void, ZipError> ZipWriter::check_name(std::string_view name) const {
    if (name.size() > MAX_NAME_BYTES) {
        return std::unexpected(ZipError::archive("an entry name of " + std::to_string(name.size()) +
                                                 " bytes is longer than the " + std::to_string(MAX_NAME_BYTES) +
                                                 " a header allows"));
    }
    // A lookup in names_ finds duplicates without walking entries_, so both must be extended
    // together.
    if (names_.contains(std::string(name))) {
        return std::unexpected(
            ZipError::archive("an entry named " + core_base::text::debug_quoted(name) + " is already in the archive"));
    }
    // The end record holds the entry count in 16 bits, hence the cap.
    if (entries_.size() >= MAX_ENTRIES) {
        return std::unexpected(ZipError::archive("the archive already holds " + std::to_string(MAX_ENTRIES) +
                                                 " entries, as many as it can count without ZIP64"));
    }
    return {};
}

std::expected<void, ZipError> ZipWriter::start_entry(std::string_view name) {
    if (failed_) return std::unexpected(ZipError::archive("an earlier failure left the archive unusable"));
    if (!out_) return std::unexpected(ZipError::archive("the archive is already closed"));
    // The previous entry is completed before the name is checked. If the name is refused, the
    // archive stays usable but no entry is open, and write fails until another is started.
    if (auto r = finish_entry(); !r) return r;
    if (auto r = check_name(name); !r) return r;

    Bytes h;
    // CRC-32, compressed and uncompressed size: filled in when the entry is finished.
    local_header(h, name, Method::Stored, 0, 0, 0);
    // Taken before put moves position_; both the patch and the central directory need the start of
    // the header.
    const std::uint64_t header_offset = position_;
    if (auto r = put(h.span()); !r) return r;
    // Recorded once the header is in the stream. write and finish_entry then find the open entry
    // at the back of entries_.
    entries_.push_back(Entry{std::string(name), header_offset, 0, 0, 0, Method::Stored});
    names_.emplace(name);
    open_ = true;
    return {};
}

std::expected<void, ZipError> ZipWriter::deflated_entry(std::string_view name, std::span<const std::uint8_t> bytes) {
    if (failed_) return std::unexpected(ZipError::archive("an earlier failure left the archive unusable"));
    if (!out_) return std::unexpected(ZipError::archive("the archive is already closed"));
    if (auto r = finish_entry(); !r) return r;
    if (auto r = check_name(name); !r) return r;
    // Refused before the costly compression and without marking the archive as failed, so other
    // entries can still follow.
    if (bytes.size() >= limit_) return std::unexpected(ZipError::entry_too_large(name));

    const std::vector<std::uint8_t> packed = deflate_all(bytes);
    // The checksum covers the original bytes, not the packed ones.
    const std::uint32_t crc = libdeflate_crc32(0, bytes.data(), bytes.size());
    Bytes h;
    local_header(h, name, Method::Deflated, crc, packed.size(), bytes.size());
    // Refused whole, before the header is written.
    if (position_ + h.span().size() + packed.size() > limit_) return fail(ZipError::past_offsets());
    const std::uint64_t header_offset = position_;
    if (auto r = put(h.span()); !r) return r;
    if (auto r = put(packed); !r) return r;
    // open_ stays false, so write cannot append to this entry.
    entries_.push_back(Entry{std::string(name), header_offset, crc, bytes.size(), packed.size(), Method::Deflated});
    names_.emplace(name);
    return {};
}

std::expected<void, ZipError> ZipWriter::write(std::span<const std::uint8_t> bytes) {
    if (failed_) return std::unexpected(ZipError::archive("an earlier failure left the archive unusable"));
    if (!open_) return std::unexpected(ZipError::archive("no entry is open to write into"));
    // The bytes go out first; size and checksum are updated after that succeeds.
    if (auto r = put(bytes); !r) return r;
    Entry& e = entries_.back();
    // Continues the checksum from its last value, so an entry written in several pieces gets the
    // same CRC-32 as one written at once.
    e.crc = libdeflate_crc32(e.crc, bytes.data(), bytes.size());
    e.size += bytes.size();
    return {};
}

std::expected<std::unique_ptr<ser::WriteSeek>, ZipError> ZipWriter::finish() {
    if (failed_) return std::unexpected(ZipError::archive("an earlier failure left the archive unusable"));
    if (!out_) return std::unexpected(ZipError::archive("the archive is already closed"));
    // The last stored entry still has zeros in its header, and its final checksum and size are
    // needed for the directory as well.
    if (auto r = finish_entry(); !r) return std::unexpected(r.error());

    const std::uint64_t directory_offset = position_;
    Bytes h;
    for (const Entry& e : entries_) {
        // One buffer serves all records, so the previous one has to be emptied first.
        h.clear();
        h.u32(CENTRAL_HEADER_SIGNATURE);
        h.u16(VERSION_MADE_BY);
        h.u16(needed(e.method));
        h.u16(name_flags(e.name));
        h.u16(static_cast<std::uint16_t>(e.method));
        h.u16(DOS_TIME);
        h.u16(DOS_DATE);
        h.u32(e.crc);
        // A stored entry's compressed field stays 0 in the record, so its plain size is used
        // instead.
        h.u32(u32(e.method == Method::Stored ? e.size : e.compressed));
        h.u32(u32(e.size));
        h.u16(static_cast<std::uint16_t>(e.name.size()));
        h.u16(0);  // extra field
        h.u16(0);  // comment
        h.u16(0);  // disk number
        h.u16(0);  // internal attributes
        h.u32(EXTERNAL_ATTRIBUTES);
        // Leads an extracting program from the directory to the entry's local header.
        h.u32(u32(e.header_offset));
        h.text(e.name);
        if (auto r = put(h.span()); !r) return std::unexpected(r.error());
    }
    // Measured from what was written. A single entry with a five-letter name gives 46 + 5 = 51
    // bytes.
    const std::uint64_t directory_size = position_ - directory_offset;
    h.clear();
    h.u32(END_SIGNATURE);
    h.u16(0);  // this disk
    h.u16(0);  // the directory's disk
    // The count on this disk and the total count, which are equal as there is one disk.
    h.u16(static_cast<std::uint16_t>(entries_.size()));
    h.u16(static_cast<std::uint16_t>(entries_.size()));
    h.u32(u32(directory_size));
    h.u32(u32(directory_offset));
    h.u16(0);  // comment
    if (auto r = put(h.span()); !r) return std::unexpected(r.error());
    // Ownership passes to the caller and out_ becomes null, which later calls take as the sign of
    // a closed archive. The stream has not been flushed at this point.
    return std::move(out_);
}

// Translates a ZIP error for callers that deal in FormatError. The stream's own error is kept as
// it is, while a text gets the archive as its context.
FormatError container(const ZipError& e) {
    switch (e.kind()) {
        case ZipError::Kind::Io: return FormatError::Io{*e.io()};
        case ZipError::Kind::PastOffsets: return error::past_32bit_offsets();
        case ZipError::Kind::Archive: break;
    }
    return FormatError::Encoding{"the archive", e.text()};
}

// Leaves the entry open. Its header is patched by the next entry or by finish, so a failure of
// that step shows up there.
std::expected<void, FormatError> entry(ZipWriter& zip, std::string_view name, std::span<const std::uint8_t> bytes) {
    if (auto r = zip.start_entry(name); !r) return std::unexpected(container(r.error()));
    if (auto r = zip.write(bytes); !r) return std::unexpected(container(r.error()));
    return {};
}

std::expected<std::unique_ptr<ser::WriteSeek>, FormatError> close(ZipWriter& zip) {
    auto out = zip.finish();
    if (!out) return std::unexpected(container(out.error()));
    // Flushed before the stream is handed over, so that an error in bytes still buffered is
    // reported here and not lost.
    if (auto r = (*out)->flush(); !r) return std::unexpected(FormatError(FormatError::Io{r.error()}));
    return std::move(*out);
}

// ---------------------------------------------------------------- reading

namespace {

// libzip's messages start with a capital ("Not a zip archive"); ours do not, unless
// the word is an acronym ("CRC error").
std::string lower_first(std::string text) {
    // The second letter decides: "Not" is lowered, while "CRC" with two capitals is kept.
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

bool interrupted(const IoError& e) { return e.code() == std::make_error_code(std::errc::interrupted); }

}  // namespace

// The stream under the archive, as a libzip source, and the last failure of the
// stream so that an I/O error reaches the caller as itself, not as libzip's text.
struct ZipReader::State {
    // Owned here and not by libzip, which reaches it through call.
    std::unique_ptr<de::ReadSeek> stream;
    std::uint64_t length = 0;
    // Kept up to date by open, read and seek, so that TELL and relative seeks need not ask the
    // stream.
    std::uint64_t position = 0;
    zip_error_t error{};
    std::optional<IoError> io;
    zip_t* archive = nullptr;

    State() { zip_error_init(&error); }
    // libzip holds the address of this object for its callback, so it must not be copied or moved.
    // It lives on the heap, which lets the ZipReader around it move freely.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        // Discarding the archive can still call back into this object, so it comes before the
        // error is released and while the stream is alive.
        if (archive != nullptr) zip_discard(archive);
        zip_error_fini(&error);
    }

    zip_int64_t stream_failed(const IoError& e, int code) {
        // The error is kept twice: whole for failure, and as a code that libzip can carry. The -1
        // tells libzip that the command failed.
        io = e;
        zip_error_set(&error, code, EIO);
        return -1;
    }

    zip_int64_t call(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
            case ZIP_SOURCE_OPEN: {
                // libzip may open the source more than once and expects to read from the start
                // each time.
                if (auto r = stream->seek(0, de::Whence::Start); !r) return stream_failed(r.error(), ZIP_ER_SEEK);
                position = 0;
                return 0;
            }
            case ZIP_SOURCE_READ: {
                auto* out = static_cast<std::uint8_t*>(data);
                std::size_t got = 0;
                // The stream may deliver less than asked, so reading goes on until the buffer is
                // full or a read of zero bytes marks the end. An interrupted read is repeated.
                while (got < len) {
                    auto n = stream->read(std::span(out + got, static_cast<std::size_t>(len) - got));
                    if (!n) {
                        if (interrupted(n.error())) continue;
                        return stream_failed(n.error(), ZIP_ER_READ);
                    }
                    if (*n == 0) break;
                    got += *n;
                }
                position += got;
                return static_cast<zip_int64_t>(got);
            }
            case ZIP_SOURCE_CLOSE: return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &error);
                if (st == nullptr) return -1;
                zip_stat_init(st);
                // The size was measured in ZipReader::open, before libzip could ask for it.
                st->size = length;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR: return zip_error_to_data(&error, data, len);
            // Nothing to release: the ZipReader's unique_ptr owns this object, and deleting it
            // here would free it twice.
            case ZIP_SOURCE_FREE: return 0;
            case ZIP_SOURCE_SEEK: {
                // Turns an offset and its origin into an absolute position and refuses one outside
                // the stream. With length 500, 22 bytes back from the end becomes 478.
                const zip_int64_t to = zip_source_seek_compute_offset(position, length, data, len, &error);
                if (to < 0) return -1;
                if (auto r = stream->seek(to, de::Whence::Start); !r) return stream_failed(r.error(), ZIP_ER_SEEK);
                position = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(position);
            // An empty stream is not an (empty) archive.
            case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
            case ZIP_SOURCE_SUPPORTS:
                // libzip sends only the commands announced here, so the refusal of empty streams
                // above needs its bit.
                return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
            default: zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0); return -1;
        }
    }

    // libzip takes a plain C function, so the object travels as the untyped pointer given in
    // ZipReader::open.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<State*>(self)->call(data, len, cmd);
    }

    // The error to report after libzip failed with `e`.
    ZipError failure(zip_error_t* e) {
        if (io) {
            ZipError out = ZipError::io(*io);
            // Cleared once reported, so that a later failure of another sort is not blamed on it.
            io.reset();
            return out;
        }
        return ZipError::archive(lower_first(zip_error_strerror(e)));
    }
};

struct Entry::Handle {
    // Borrowed, so an entry must not be read after the ZipReader that opened it is gone. Moving
    // the ZipReader is harmless, as the state stays where it is.
    ZipReader::State* state = nullptr;
    zip_file_t* file = nullptr;

    Handle(ZipReader::State* s, zip_file_t* f) : state(s), file(f) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (file != nullptr) zip_fclose(file);
    }
};

Entry::Entry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t declared_size,
             std::uint64_t compressed_size, std::uint16_t method)
    : handle_(std::move(handle)),
      name_(std::move(name)),
      declared_size_(declared_size),
      compressed_size_(compressed_size),
      method_(method) {}
// Defined here, where Handle is a complete type, because unique_ptr needs that to delete it.
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
Entry::~Entry() = default;

std::expected<std::size_t, IoError> Entry::read(std::span<std::uint8_t> buf) {
    // An empty buffer returns at once, so for other buffers a result of 0 means the end of the
    // entry.
    if (buf.empty()) return 0;
    const zip_int64_t n = zip_fread(handle_->file, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // Both causes come out as an IoError: a failing stream gives its own error, while damaged
    // data, such as a checksum mismatch, gives a text naming the entry.
    const ZipError e = handle_->state->failure(zip_file_get_error(handle_->file));
    if (e.kind() == ZipError::Kind::Io) return std::unexpected(*e.io());
    return std::unexpected(IoError(IoError::Kind::Other, "the archive entry " + core_base::text::debug_quoted(name_) +
                                                             " is damaged: " + e.text()));
}

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipError> ZipReader::open(std::unique_ptr<de::ReadSeek> stream) {
    auto state = std::make_unique<State>();
    state->stream = std::move(stream);
    auto length = state->stream->length();
    // The length has to be known before libzip opens the source, since its stat and seek commands
    // use it.
    if (!length) return std::unexpected(ZipError::io(length.error()));
    state->length = *length;

    // A separate error object for the two calls that have no archive yet to hold one. It is
    // released on each way out, after failure has read it.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&State::callback, state.get(), &error);
    if (source == nullptr) {
        ZipError e = state->failure(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(e));
    }
    state->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (state->archive == nullptr) {
        // libzip takes over the source only when opening succeeds; until then it has to be freed
        // here. The state outlives this call, which may invoke the callback.
        zip_source_free(source);
        ZipError e = state->failure(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(e));
    }
    zip_error_fini(&error);
    return ZipReader(std::move(state));
}

std::uint64_t ZipReader::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(state_->archive, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::uint64_t ZipReader::length() const { return state_->length; }

std::expected<std::string, ZipError> ZipReader::name(std::uint64_t index) const {
    // Lets libzip detect the name's encoding and return UTF-8. find passes the same flag, so both
    // treat names alike.
    const char* n = zip_get_name(state_->archive, index, ZIP_FL_ENC_GUESS);
    if (n == nullptr) return std::unexpected(state_->failure(zip_get_error(state_->archive)));
    return std::string(n);
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
    // c_str would end at the zero byte, and a search for "a\0b" would then match an entry called
    // "a".
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const zip_int64_t i = zip_name_locate(state_->archive, std::string(name).c_str(), ZIP_FL_ENC_GUESS);
    // Any failure of the lookup counts as not found.
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
}

std::expected<std::uint64_t, ZipError> ZipReader::declared_size(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(state_->archive, index, 0, &st) != 0) {
        return std::unexpected(state_->failure(zip_get_error(state_->archive)));
    }
    // This is the size the archive states, not one measured by unpacking; 0 also stands for a size
    // that is not given.
    return (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
}

std::expected<Entry, ZipError> ZipReader::open_entry(std::uint64_t index) {
    // Copied into a string first, as the Entry keeps its own name.
    auto entry_name = name(index);
    if (!entry_name) return std::unexpected(entry_name.error());
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(state_->archive, index, 0, &st) != 0) {
        return std::unexpected(state_->failure(zip_get_error(state_->archive)));
    }
    zip_file_t* file = zip_fopen_index(state_->archive, index, 0);
    if (file == nullptr) return std::unexpected(state_->failure(zip_get_error(state_->archive)));
    // Values that libzip does not mark as valid are replaced by 0 instead of being read.
    const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    const std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
    const std::uint16_t method = (st.valid & ZIP_STAT_COMP_METHOD) != 0 ? st.comp_method : 0;
    // From here the handle closes the file when the Entry is destroyed.
    return Entry(std::make_unique<Entry::Handle>(state_.get(), file), std::move(*entry_name), declared, compressed,
                 method);
}

std::expected<std::vector<std::uint8_t>, FormatError> read_entry(Entry& entry) {
    // An oversized entry is refused by its stated size, before any of it is unpacked. A size equal
    // to the limit passes.
    if (entry.declared_size() > de::ENTRY_LIMIT) {
        return std::unexpected(FormatError::Encoding{
            "an archive entry", entry.name() + " expands past " + std::to_string(de::ENTRY_LIMIT) + " bytes"});
    }
    return de::read_entry(entry, entry.name());
}

}  // namespace core_format::zip
