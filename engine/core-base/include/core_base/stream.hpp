#pragma once
// Readable, seekable byte sources: files, memory, and a buffered reader over either.
// Errors are values; nothing throws.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core_base/error.hpp"

namespace core_base::stream {

using error::IoError;

enum class Whence { Start, Current, End };

class ReadSeek {
public:
    virtual ~ReadSeek() = default;
    // Reads up to buf.size() bytes; 0 means the end of the source.
    virtual std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) = 0;
    // Moves to an absolute or relative position; returns the new position.
    virtual std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) = 0;

    // Fills buf completely or fails with IoError::unexpected_eof().
    std::expected<void, IoError> read_exact(std::span<std::uint8_t> buf);
    std::expected<std::uint64_t, IoError> position() { return seek(0, Whence::Current); }
    // The total length of the source; the position is kept.
    std::expected<std::uint64_t, IoError> length();
    // Reads everything from the position to the end.
    std::expected<std::vector<std::uint8_t>, IoError> read_to_end();
};

// Reads from bytes owned elsewhere; the bytes must outlive the reader.
class MemoryReader final : public ReadSeek {
public:
    explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override;

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

// Reads from bytes it owns.
class OwnedMemoryReader final : public ReadSeek {
public:
    explicit OwnedMemoryReader(std::vector<std::uint8_t> data) : data_(std::move(data)), reader_(data_) {}
    OwnedMemoryReader(const OwnedMemoryReader&) = delete;
    OwnedMemoryReader& operator=(const OwnedMemoryReader&) = delete;
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return reader_.read(buf); }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        return reader_.seek(offset, whence);
    }

private:
    std::vector<std::uint8_t> data_;
    MemoryReader reader_;
};

// An open file, read without a buffer of its own (wrap it in BufferedReader).
class FileReader final : public ReadSeek {
public:
    static std::expected<FileReader, IoError> open(const std::filesystem::path& path);
    FileReader(FileReader&& other) noexcept;
    FileReader& operator=(FileReader&& other) noexcept;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader() override;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override;

private:
    explicit FileReader(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// A read buffer over another source; seeking drops the buffer.
class BufferedReader final : public ReadSeek {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 8192;
    explicit BufferedReader(ReadSeek& inner, std::size_t capacity = DEFAULT_CAPACITY);

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override;
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override;

private:
    ReadSeek& inner_;
    std::vector<std::uint8_t> buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The whole content of a file.
std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path);

}  // namespace core_base::stream
