#include "core_base/stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "core_base/text.hpp"

namespace core_base::stream {

std::expected<void, IoError> ReadSeek::read_exact(std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        auto n = read(buf.subspan(got));
        if (!n) {
            // An interrupted call read nothing: try again.
            if (n.error().kind() == IoError::Kind::Os && n.error().code() == std::errc::interrupted) continue;
            return std::unexpected(n.error());
        }
        if (*n == 0) return std::unexpected(IoError::unexpected_eof());
        got += *n;
    }
    return {};
}

std::expected<std::uint64_t, IoError> ReadSeek::length() {
    auto here = position();
    if (!here) return here;
    auto end = seek(0, Whence::End);
    if (!end) return end;
    auto back = seek(static_cast<std::int64_t>(*here), Whence::Start);
    if (!back) return back;
    return *end;
}

std::expected<std::vector<std::uint8_t>, IoError> ReadSeek::read_to_end() {
    std::vector<std::uint8_t> out;
    std::size_t used = 0;
    for (;;) {
        if (out.size() - used < 8192) out.resize(std::max<std::size_t>(out.size() * 2, used + 65536));
        auto n = read(std::span(out).subspan(used));
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        used += *n;
    }
    out.resize(used);
    return out;
}

namespace {

std::expected<std::uint64_t, IoError> resolve(std::uint64_t pos, std::uint64_t len, std::int64_t offset,
                                              Whence whence) {
    std::int64_t base = 0;
    switch (whence) {
        case Whence::Start: base = 0; break;
        case Whence::Current: base = static_cast<std::int64_t>(pos); break;
        case Whence::End: base = static_cast<std::int64_t>(len); break;
    }
    if ((offset < 0 && base < -offset) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
        return std::unexpected(IoError(std::make_error_code(std::errc::invalid_argument)));
    }
    return static_cast<std::uint64_t>(base + offset);
}

}  // namespace

std::expected<std::size_t, IoError> MemoryReader::read(std::span<std::uint8_t> buf) {
    if (pos_ >= data_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(buf.size(), data_.size() - pos_);
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::expected<std::uint64_t, IoError> MemoryReader::seek(std::int64_t offset, Whence whence) {
    auto to = resolve(pos_, data_.size(), offset, whence);
    if (to) pos_ = *to;
    return to;
}

std::expected<FileReader, IoError> FileReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(IoError(std::make_error_code(std::errc::is_a_directory)));
    }
    return FileReader(fd);
}

FileReader::FileReader(FileReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, IoError> FileReader::read(std::span<std::uint8_t> buf) {
    for (;;) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
}

std::expected<std::uint64_t, IoError> FileReader::seek(std::int64_t offset, Whence whence) {
    int w = SEEK_SET;
    if (whence == Whence::Current) w = SEEK_CUR;
    if (whence == Whence::End) w = SEEK_END;
    const off_t r = ::lseek(fd_, offset, w);
    if (r < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(r);
}

BufferedReader::BufferedReader(ReadSeek& inner, std::size_t capacity) : inner_(inner), buf_(capacity) {}

std::expected<std::size_t, IoError> BufferedReader::read(std::span<std::uint8_t> out) {
    if (begin_ == end_) {
        // Large reads bypass the buffer.
        if (out.size() >= buf_.size()) return inner_.read(out);
        auto n = inner_.read(buf_);
        if (!n) return n;
        begin_ = 0;
        end_ = *n;
        if (end_ == 0) return 0;
    }
    const std::size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buf_.data() + begin_, n);
    begin_ += n;
    return n;
}

std::expected<std::uint64_t, IoError> BufferedReader::seek(std::int64_t offset, Whence whence) {
    const auto buffered = static_cast<std::int64_t>(end_ - begin_);
    if (whence == Whence::Current) {
        // The inner source is ahead of us by what is still buffered.
        if (offset >= 0 && offset <= buffered) {
            auto inner_pos = inner_.position();
            if (!inner_pos) return inner_pos;
            begin_ += static_cast<std::size_t>(offset);
            return *inner_pos - static_cast<std::uint64_t>(end_ - begin_);
        }
        offset -= buffered;
    }
    // A seek that fails leaves the inner source where it was, and so the buffer
    // still holds the bytes that come next.
    auto moved = inner_.seek(offset, whence);
    if (moved) begin_ = end_ = 0;
    return moved;
}

std::expected<void, IoError> WriteSeek::write_all(std::span<const std::uint8_t> buf) {
    while (!buf.empty()) {
        auto n = write(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(IoError(IoError::Kind::Other, "failed to write whole buffer"));
        buf = buf.subspan(std::min(*n, buf.size()));
    }
    return {};
}

std::expected<std::size_t, IoError> VecWriter::write(std::span<const std::uint8_t> buf) {
    if (buf.empty()) return 0;
    if (pos_ > std::numeric_limits<std::size_t>::max() - buf.size()) {
        return std::unexpected(IoError(std::make_error_code(std::errc::file_too_large)));
    }
    const auto at = static_cast<std::size_t>(pos_);
    if (data_.size() < at + buf.size()) data_.resize(at + buf.size());
    std::memcpy(data_.data() + at, buf.data(), buf.size());
    pos_ += buf.size();
    return buf.size();
}

std::expected<std::uint64_t, IoError> VecWriter::seek(std::int64_t offset, Whence whence) {
    auto to = resolve(pos_, data_.size(), offset, whence);
    if (to) pos_ = *to;
    return to;
}

std::expected<FileWriter, IoError> FileWriter::create(const std::filesystem::path& path, std::size_t capacity) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    return FileWriter(fd, capacity);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), capacity_(other.capacity_), buf_(std::move(other.buf_)) {
    other.buf_.clear();
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        capacity_ = other.capacity_;
        buf_ = std::move(other.buf_);
        other.buf_.clear();
    }
    return *this;
}

FileWriter::~FileWriter() { close(); }

void FileWriter::close() {
    if (fd_ < 0) return;
    (void)drain();
    ::close(fd_);
    fd_ = -1;
    buf_.clear();
}

std::expected<void, IoError> FileWriter::drain() {
    std::size_t done = 0;
    while (done < buf_.size()) {
        const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const IoError e = IoError::last_os_error();
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(done));
            return std::unexpected(e);
        }
        if (n == 0) {
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(done));
            return std::unexpected(IoError(IoError::Kind::Other, "failed to write whole buffer"));
        }
        done += static_cast<std::size_t>(n);
    }
    buf_.clear();
    return {};
}

std::expected<std::size_t, IoError> FileWriter::write(std::span<const std::uint8_t> buf) {
    if (buf_.size() + buf.size() > capacity_) {
        if (auto d = drain(); !d) return std::unexpected(d.error());
    }
    if (buf.size() >= capacity_) {
        // Large writes bypass the buffer.
        for (;;) {
            const ssize_t n = ::write(fd_, buf.data(), buf.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(IoError::last_os_error());
        }
    }
    if (buf_.capacity() < capacity_) buf_.reserve(capacity_);
    buf_.insert(buf_.end(), buf.begin(), buf.end());
    return buf.size();
}

std::expected<std::uint64_t, IoError> FileWriter::seek(std::int64_t offset, Whence whence) {
    if (whence == Whence::Current && offset == 0) {
        // Telling the position keeps the buffer.
        const off_t r = ::lseek(fd_, 0, SEEK_CUR);
        if (r < 0) return std::unexpected(IoError::last_os_error());
        return static_cast<std::uint64_t>(r) + buf_.size();
    }
    if (auto d = drain(); !d) return std::unexpected(d.error());
    int w = SEEK_SET;
    if (whence == Whence::Current) w = SEEK_CUR;
    if (whence == Whence::End) w = SEEK_END;
    const off_t r = ::lseek(fd_, offset, w);
    if (r < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(r);
}

std::expected<void, IoError> FileWriter::flush() { return drain(); }

std::expected<std::vector<std::uint8_t>, IoError> read_file(const std::filesystem::path& path) {
    auto file = FileReader::open(path);
    if (!file) return std::unexpected(file.error());
    return file->read_to_end();
}

std::expected<std::string, IoError> read_text_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::string text(bytes->begin(), bytes->end());
    if (!text::is_utf8(text)) return std::unexpected(IoError(IoError::Kind::Other, "stream did not contain valid UTF-8"));
    return text;
}

}  // namespace core_base::stream
