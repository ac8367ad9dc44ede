#pragma once
// Readable, seekable byte sources (files, memory, a buffered reader over either) and
// their write side (a buffered file writer, a growable memory writer).
// Errors are values; nothing throws.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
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

    // Fills buf completely or fails with IoError::unexpected_eof(); reads that fail
    // as interrupted (std::errc::interrupted) are retried.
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

// An open file behind its own read buffer, owning both. Not movable (the buffer
// holds the file by reference): keep it behind a pointer.
class BufferedFile final : public ReadSeek {
public:
    BufferedFile(FileReader file, std::size_t capacity) : file_(std::move(file)), buffered_(file_, capacity) {}
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override { return buffered_.read(buf); }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        return buffered_.seek(offset, whence);
    }

private:
    FileReader file_;
    BufferedReader buffered_;
};

// A sink that can write and seek. Seeking past the end and writing there fills the
// gap with zero bytes, as files do.
class WriteSeek {
public:
    virtual ~WriteSeek() = default;
    // Writes some of buf (at least one byte unless buf is empty); returns how many.
    virtual std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> buf) = 0;
    // Moves to an absolute or relative position; returns the new position.
    virtual std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) = 0;
    // Pushes buffered bytes down to the device.
    virtual std::expected<void, IoError> flush() = 0;

    // Writes all of buf, retrying short writes; a write of 0 bytes fails.
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> buf);
    std::expected<std::uint64_t, IoError> position() { return seek(0, Whence::Current); }
};

// Writes into a byte vector it owns; `bytes()` shows what was written so far.
class VecWriter final : public WriteSeek {
public:
    VecWriter() = default;
    explicit VecWriter(std::vector<std::uint8_t> initial) : data_(std::move(initial)) {}

    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> buf) override;
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override;
    std::expected<void, IoError> flush() override { return {}; }

    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return data_; }
    [[nodiscard]] std::vector<std::uint8_t> take() && { return std::move(data_); }

private:
    std::vector<std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

// A file open for writing behind a write buffer. Seeking writes the buffer out first.
// Dropping the writer makes one last attempt to write what is buffered and ignores
// its failure; call `flush` to learn whether everything reached the file.
class FileWriter final : public WriteSeek {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 65536;
    // Creates the file, or truncates an existing one.
    static std::expected<FileWriter, IoError> create(const std::filesystem::path& path,
                                                     std::size_t capacity = DEFAULT_CAPACITY);
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter() override;

    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> buf) override;
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override;
    std::expected<void, IoError> flush() override;

private:
    FileWriter(int fd, std::size_t capacity) : fd_(fd), capacity_(capacity == 0 ? 1 : capacity) {}
    std::expected<void, IoError> drain();
    void close();

    int fd_ = -1;
    std::size_t capacity_ = DEFAULT_CAPACITY;
    std::vector<std::uint8_t> buf_;
};

// The whole content of a file.
std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path);

// The whole content of a file as text; bytes that are not UTF-8 fail like an
// unreadable file ("stream did not contain valid UTF-8").
std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path);

}  // namespace core_base::stream
