#pragma once
// The ZIP container of the archive-based kinds.
//
// Writing: a small writer of our own that fixes every entry setting: dated
// 1980-01-01 00:00:00 (DOS date 0x0021, time 0x0000), made on Unix as a regular file
// with permissions 0644 (external attributes 0x81A40000), no extra fields, comments,
// padding, encryption or data descriptors, the UTF-8 flag (bit 11) only on names
// with a non-ASCII character, and no ZIP64. Entries are stored (method 0) or
// deflated (method 8, level 6, general-purpose flags 0). A stored entry's bytes
// stream into the file as they come; its CRC-32 and sizes go into its local header
// when the entry is finished (the writer seeks back). A deflated entry is given
// whole and compressed in one libdeflate call, so its header is written complete.
// Nothing varies between runs, so writing the same entries twice gives the same
// bytes.
//
// Without ZIP64 every offset and size is a 32-bit field, so the archive may not pass
// 4 GiB: no byte is written at or past position 0xFFFFFFFF, which keeps every offset
// and compressed size below the 0xFFFFFFFF that marks ZIP64 values; a deflated
// entry of 0xFFFFFFFF bytes or more before compression is refused too; at most
// 65535 entries.
//
// Reading: third-party archives through libzip, over any readable, seekable stream.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core_base/error.hpp"
#include "core_format/de.hpp"
#include "core_format/error.hpp"
#include "core_format/ser.hpp"

namespace core_format::zip {

// The longest entry name a header takes, in bytes.
inline constexpr std::size_t MAX_NAME_BYTES = 65504;
// The most entries the 16-bit counts of the end record can hold.
inline constexpr std::uint64_t MAX_ENTRIES = 0xFFFF;
// The archive's bytes all lie below this position.
inline constexpr std::uint64_t MAX_FILE_LENGTH = 0xFFFF'FFFF;

// The compression methods of the entries written here (their codes in the headers).
enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };
// The deflate level of deflated entries.
inline constexpr int DEFLATE_LEVEL = 6;
// The most a deflate stream can expand: 258 bytes from one 2-bit code (with the
// block overhead, just over 1032 to 1). An entry that states a larger ratio of its
// size to its compressed size is damaged.
inline constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;

// The fixed entry settings.
inline constexpr std::uint16_t DOS_DATE = 0x0021;
inline constexpr std::uint16_t DOS_TIME = 0x0000;
inline constexpr std::uint32_t EXTERNAL_ATTRIBUTES = 0x81A4'0000;
inline constexpr std::uint16_t UTF8_NAME_FLAG = 0x0800;

// An error of the ZIP writer or reader.
class ZipError final : public core_base::error::Error {
public:
    enum class Kind {
        // The stream failed; `io()` holds its error.
        Io,
        // The archive would pass what its 32-bit offsets and sizes can address.
        PastOffsets,
        // Anything else: a duplicate or overlong name, too many entries, an archive
        // that is not one or is damaged; `text()` says which.
        Archive,
    };

    static ZipError io(core_base::error::IoError error);
    static ZipError past_offsets();
    static ZipError archive(std::string text);
    // Archive: "the entry {name} is 4 GiB or more, which a project file cannot hold".
    static ZipError entry_too_large(std::string_view name);

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const core_base::error::IoError* io() const { return kind_ == Kind::Io ? &io_ : nullptr; }
    [[nodiscard]] const std::string& text() const { return text_; }

    // Io: "the archive's stream failed"; PastOffsets: "the archive would pass the 4 GiB
    // that its 32-bit offsets can address"; Archive: its text.
    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    ZipError(Kind kind, core_base::error::IoError io, std::string text)
        : kind_(kind), io_(std::move(io)), text_(std::move(text)) {}

    Kind kind_;
    core_base::error::IoError io_;
    std::string text_;
};

// Writes an archive entry by entry into a stream it owns from the start (the archive
// begins at the stream's position 0). Opening writes nothing. After any error the
// writer refuses further work; the caller drops it and the half-written file.
//
// `limit` is the position that no byte may reach and the size that no deflated
// entry may reach before compression: MAX_FILE_LENGTH, or lower in tests that
// reach the refusals without writing gigabytes.
class ZipWriter {
public:
    explicit ZipWriter(std::unique_ptr<ser::WriteSeek> out, std::uint64_t limit = MAX_FILE_LENGTH)
        : out_(std::move(out)), limit_(limit < MAX_FILE_LENGTH ? limit : MAX_FILE_LENGTH) {}
    ZipWriter(ZipWriter&&) noexcept = default;
    ZipWriter& operator=(ZipWriter&&) noexcept = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter() = default;

    // Finishes the open entry, if any, then writes the local header of a new one. A
    // name used before, a name longer than MAX_NAME_BYTES or a 65536th entry fail
    // before anything is written.
    std::expected<void, ZipError> start_entry(std::string_view name);
    // Appends bytes to the open entry (there must be one, started by `start_entry`).
    // Bytes that would reach position 0xFFFFFFFF fail with PastOffsets before any of
    // them is written.
    std::expected<void, ZipError> write(std::span<const std::uint8_t> bytes);
    // Finishes the open entry, if any, then adds the whole entry `name` holding
    // `bytes` deflated at DEFLATE_LEVEL (one compression call over all of them; the
    // compressed copy lives until the call returns). The entry is complete when the
    // call returns: `write` cannot add to it. Refused before anything is written: the
    // name checks of `start_entry`; `entry_too_large` when there are 0xFFFFFFFF bytes
    // or more (the size field could not hold them); PastOffsets when header and
    // compressed data would reach position 0xFFFFFFFF.
    std::expected<void, ZipError> deflated_entry(std::string_view name, std::span<const std::uint8_t> bytes);
    // Finishes the open entry, writes the central directory and the end record and
    // gives the stream back, unflushed.
    std::expected<std::unique_ptr<ser::WriteSeek>, ZipError> finish();

    [[nodiscard]] std::size_t entry_count() const { return entries_.size(); }
    // The position no byte reaches (see the class comment).
    [[nodiscard]] std::uint64_t limit() const { return limit_; }

private:
    struct Entry {
        std::string name;
        std::uint64_t header_offset = 0;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t compressed = 0;
        Method method = Method::Stored;
    };

    std::expected<void, ZipError> check_name(std::string_view name) const;
    std::expected<void, ZipError> finish_entry();
    std::expected<void, ZipError> put(std::span<const std::uint8_t> bytes);
    std::expected<void, ZipError> fail(ZipError e);

    std::unique_ptr<ser::WriteSeek> out_;
    std::vector<Entry> entries_;
    std::unordered_set<std::string> names_;
    std::uint64_t position_ = 0;
    std::uint64_t limit_ = MAX_FILE_LENGTH;
    bool open_ = false;
    bool failed_ = false;
};

// The sliced-file error of a ZIP error: Io stays `Io` with the stream's error as
// source; PastOffsets is `error::past_32bit_offsets()`; any other is `Encoding` with
// what "the archive" and the error's text as reason.
[[nodiscard]] error::FormatError container(const ZipError& e);

// Adds one whole entry: finishes the open one, starts this one and writes all its
// bytes; the entry stays open until the next entry or the closing. Errors go through
// `container`.
std::expected<void, error::FormatError> entry(ZipWriter& zip, std::string_view name,
                                              std::span<const std::uint8_t> bytes);

// Closes the archive: finishes the open entry, writes the central directory and the end
// record, takes the stream back and flushes it. Returns the stream.
std::expected<std::unique_ptr<ser::WriteSeek>, error::FormatError> close(ZipWriter& zip);

class ZipReader;

// One entry of an opened archive, read from start to end. It reads through its
// archive, which must outlive it.
class Entry final : public de::Read {
public:
    Entry(Entry&&) noexcept;
    Entry& operator=(Entry&&) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() override;

    [[nodiscard]] const std::string& name() const { return name_; }
    // The uncompressed size the archive states (not trusted for allocation).
    [[nodiscard]] std::uint64_t declared_size() const { return declared_size_; }
    // The size of the entry's data in the archive, as the archive states it.
    [[nodiscard]] std::uint64_t compressed_size() const { return compressed_size_; }
    // The compression method code the archive states (0 stored, 8 deflated, ...).
    [[nodiscard]] std::uint16_t method() const { return method_; }

    // Decompressed bytes; a damaged entry (bad data, wrong CRC-32) fails as an I/O error.
    std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t> buf) override;

private:
    friend class ZipReader;
    struct Handle;
    Entry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t declared_size,
          std::uint64_t compressed_size, std::uint16_t method);

    std::unique_ptr<Handle> handle_;
    std::string name_;
    std::uint64_t declared_size_ = 0;
    std::uint64_t compressed_size_ = 0;
    std::uint16_t method_ = 0;
};

// A ZIP archive opened for reading over a stream it owns.
class ZipReader {
public:
    // Reads the central directory. A stream failure is Io; anything that is not a
    // readable archive (an empty stream included) is Archive with the reader's text.
    static std::expected<ZipReader, ZipError> open(std::unique_ptr<de::ReadSeek> stream);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    [[nodiscard]] std::uint64_t entry_count() const;
    // The length of the stream the archive was opened on, in bytes.
    [[nodiscard]] std::uint64_t length() const;
    // Entry i's name as UTF-8: its bytes when they are UTF-8 or flagged so, else
    // decoded as code page 437.
    [[nodiscard]] std::expected<std::string, ZipError> name(std::uint64_t index) const;
    // The index of the entry of exactly this name.
    [[nodiscard]] std::optional<std::uint64_t> find(std::string_view name) const;
    // The uncompressed size entry `index` states, from the central directory, without
    // opening the entry (not trusted for allocation).
    [[nodiscard]] std::expected<std::uint64_t, ZipError> declared_size(std::uint64_t index) const;
    std::expected<Entry, ZipError> open_entry(std::uint64_t index);

private:
    friend class Entry;
    struct State;
    explicit ZipReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The whole entry, at most `de::ENTRY_LIMIT` bytes: an entry whose stated size is
// larger fails at once, before anything is read or allocated; one that expands
// further than it states is stopped by `de::read_entry` at the limit. The errors are
// those of `de::read_entry`.
std::expected<std::vector<std::uint8_t>, error::FormatError> read_entry(Entry& entry);

}  // namespace core_format::zip
