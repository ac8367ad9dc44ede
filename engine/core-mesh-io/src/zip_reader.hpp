#pragma once
// Reading the entries of a ZIP archive with libzip over any readable, seekable
// stream. The inflated bytes of every entry are counted against the size that the
// archive declares for it, so that an entry can never deliver more than it claims.
// Failures are texts for the caller's error; nothing throws.

#include <zip.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core_base/stream.hpp"

namespace core_mesh_io::zip_reader {

class ZipArchive;

// One open entry, read front to back.
class Entry {
public:
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&&) noexcept = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() = default;

    // Up to buf.size() inflated bytes; 0 at the end of the entry. Fails with the
    // archive's message, or with "the part {} inflates past the {} bytes it claims"
    // as soon as more bytes come than the entry declares.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buf);

private:
    friend class ZipArchive;
    struct Close {
        void operator()(zip_file_t* file) const { zip_fclose(file); }
    };
    Entry(zip_file_t* file, std::string name, std::uint64_t declared)
        : file_(file), name_(std::move(name)), declared_(declared) {}

    std::unique_ptr<zip_file_t, Close> file_;
    std::string name_;
    std::uint64_t declared_ = 0;
    std::uint64_t inflated_ = 0;
};

class ZipArchive {
public:
    // Reads the central directory (the stream is searched from its end). The stream
    // must outlive the archive and every entry opened from it.
    static std::expected<ZipArchive, std::string> open(core_base::stream::ReadSeek& stream);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    ~ZipArchive();

    // The entries in directory order: their names (as UTF-8) and the uncompressed
    // sizes that the directory declares.
    [[nodiscard]] std::size_t size() const { return names_.size(); }
    [[nodiscard]] const std::string& name(std::size_t index) const { return names_[index]; }
    [[nodiscard]] std::uint64_t declared_size(std::size_t index) const { return sizes_[index]; }

    // Opens an entry for reading: its local header is read and its decompression set
    // up; nothing is inflated until the first read.
    std::expected<Entry, std::string> open_entry(std::size_t index);

    // Moves the stream back to its start (the archive places it before every read,
    // so this only shows whether the stream can still be moved).
    std::expected<void, core_base::error::IoError> rewind();

    struct Bridge;

private:
    struct Discard {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };
    ZipArchive(std::unique_ptr<Bridge> bridge, zip_t* archive, std::vector<std::string> names,
               std::vector<std::uint64_t> sizes);

    // Declared before the archive, so that the archive goes first.
    std::unique_ptr<Bridge> bridge_;
    std::unique_ptr<zip_t, Discard> archive_;
    std::vector<std::string> names_;
    std::vector<std::uint64_t> sizes_;
};

}  // namespace core_mesh_io::zip_reader
