#pragma once
// Stream stand-ins for the sliced-file tests: an in-memory stream whose bytes stay
// visible after a sink took ownership of it, streams that fail at the k-th call, a
// reader that hands out few bytes at a time, and an entry source of a given size.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/stream.hpp"
#include "core_format/de.hpp"

namespace core_format::testing {

using core_base::error::IoError;
using core_base::stream::Whence;

// The error every stand-in reports when it is told to fail.
inline IoError injected_error() { return IoError(std::make_error_code(std::errc::io_error)); }

// Resolves a seek on a stream of length `len` at `pos`; a negative result fails.
inline std::expected<std::uint64_t, IoError> resolve_seek(std::uint64_t pos, std::uint64_t len, std::int64_t offset,
                                                          Whence whence) {
    std::int64_t base = 0;
    if (whence == Whence::Current) base = static_cast<std::int64_t>(pos);
    if (whence == Whence::End) base = static_cast<std::int64_t>(len);
    if (offset < 0 && base < -offset) return std::unexpected(IoError(std::make_error_code(std::errc::invalid_argument)));
    return static_cast<std::uint64_t>(base + offset);
}

// A seekable in-memory stream, readable and writable, over a byte buffer shared with
// the test: hand the stream to a sink by value and keep `buffer()` to look at the
// bytes afterwards. Writing past the end fills the gap with zeros, as files do.
class MemoryStream final : public core_base::stream::WriteSeek, public core_base::stream::ReadSeek {
public:
    MemoryStream() : data_(std::make_shared<std::vector<std::uint8_t>>()) {}
    explicit MemoryStream(std::vector<std::uint8_t> initial)
        : data_(std::make_shared<std::vector<std::uint8_t>>(std::move(initial))) {}
    explicit MemoryStream(std::shared_ptr<std::vector<std::uint8_t>> shared) : data_(std::move(shared)) {}

    [[nodiscard]] std::shared_ptr<std::vector<std::uint8_t>> buffer() const { return data_; }
    [[nodiscard]] std::uint64_t flushes() const { return flushes_; }

    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> buf) override {
        const auto at = static_cast<std::size_t>(pos_);
        if (data_->size() < at + buf.size()) data_->resize(at + buf.size());
        if (!buf.empty()) std::memcpy(data_->data() + at, buf.data(), buf.size());
        pos_ += buf.size();
        return buf.size();
    }
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        if (pos_ >= data_->size()) return 0;
        const std::size_t n = std::min<std::uint64_t>(buf.size(), data_->size() - pos_);
        std::memcpy(buf.data(), data_->data() + pos_, n);
        pos_ += n;
        return n;
    }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        auto to = resolve_seek(pos_, data_->size(), offset, whence);
        if (to) pos_ = *to;
        return to;
    }
    std::expected<void, IoError> flush() override {
        ++flushes_;
        return {};
    }

private:
    std::shared_ptr<std::vector<std::uint8_t>> data_;
    std::uint64_t pos_ = 0;
    std::uint64_t flushes_ = 0;
};

// An in-memory output that fails its k-th write, k-th seek or k-th flush (counted
// from 1; 0 never fails). Telling the position is a seek. Use it with k = 1, 2, ...
// until a write succeeds, to reach every `Io` path of a writer.
class FailingWriter final : public core_base::stream::WriteSeek {
public:
    struct Plan {
        std::uint64_t fail_write = 0;
        std::uint64_t fail_seek = 0;
        std::uint64_t fail_flush = 0;
    };
    explicit FailingWriter(Plan plan) : plan_(plan) {}

    [[nodiscard]] std::shared_ptr<std::vector<std::uint8_t>> buffer() const { return inner_.buffer(); }
    // Calls made so far, failed ones included.
    [[nodiscard]] std::uint64_t writes() const { return writes_; }
    [[nodiscard]] std::uint64_t seeks() const { return seeks_; }

    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> buf) override {
        if (++writes_ == plan_.fail_write) return std::unexpected(injected_error());
        return inner_.write(buf);
    }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        if (++seeks_ == plan_.fail_seek) return std::unexpected(injected_error());
        return inner_.seek(offset, whence);
    }
    std::expected<void, IoError> flush() override {
        if (++flushes_ == plan_.fail_flush) return std::unexpected(injected_error());
        return inner_.flush();
    }

private:
    Plan plan_;
    MemoryStream inner_;
    std::uint64_t writes_ = 0;
    std::uint64_t seeks_ = 0;
    std::uint64_t flushes_ = 0;
};

// An in-memory input that fails its k-th read or k-th seek (from 1; 0 never fails).
class FailingReader final : public core_base::stream::ReadSeek {
public:
    struct Plan {
        std::uint64_t fail_read = 0;
        std::uint64_t fail_seek = 0;
    };
    FailingReader(std::vector<std::uint8_t> data, Plan plan) : inner_(std::move(data)), plan_(plan) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        if (++reads_ == plan_.fail_read) return std::unexpected(injected_error());
        return inner_.read(buf);
    }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        if (++seeks_ == plan_.fail_seek) return std::unexpected(injected_error());
        return inner_.seek(offset, whence);
    }

private:
    MemoryStream inner_;
    Plan plan_;
    std::uint64_t reads_ = 0;
    std::uint64_t seeks_ = 0;
};

// An in-memory input that hands out at most `chunk` bytes per read, and, when
// `interrupt` is set, answers every other read with an interrupted-call error first:
// the reader must loop and retry.
class ShortReader final : public core_base::stream::ReadSeek {
public:
    ShortReader(std::vector<std::uint8_t> data, std::size_t chunk, bool interrupt = false)
        : inner_(std::move(data)), chunk_(chunk == 0 ? 1 : chunk), interrupt_(interrupt) {}

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        if (interrupt_ && (calls_++ % 2 == 0)) return std::unexpected(IoError(std::make_error_code(std::errc::interrupted)));
        return inner_.read(buf.first(std::min(buf.size(), chunk_)));
    }
    std::expected<std::uint64_t, IoError> seek(std::int64_t offset, Whence whence) override {
        return inner_.seek(offset, whence);
    }

private:
    MemoryStream inner_;
    std::size_t chunk_;
    bool interrupt_;
    std::uint64_t calls_ = 0;
};

// An archive entry of `size` bytes of value `fill`, generated on the fly (no memory
// of that size is held), handed out in reads of at most `chunk` bytes; optionally
// interrupted every other call, or failing at the k-th read.
class GeneratedEntry final : public core_format::de::Read {
public:
    struct Plan {
        std::size_t chunk = 1 << 20;
        bool interrupt = false;
        std::uint64_t fail_read = 0;
    };
    GeneratedEntry(std::uint64_t size, std::uint8_t fill, Plan plan) : left_(size), fill_(fill), plan_(plan) {}
    GeneratedEntry(std::uint64_t size, std::uint8_t fill) : GeneratedEntry(size, fill, Plan{}) {}

    // Bytes handed out so far.
    [[nodiscard]] std::uint64_t served() const { return served_; }

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
        ++calls_;
        if (calls_ == plan_.fail_read) return std::unexpected(injected_error());
        if (plan_.interrupt && calls_ % 2 == 1) return std::unexpected(IoError(std::make_error_code(std::errc::interrupted)));
        const std::size_t n = std::min<std::uint64_t>({buf.size(), plan_.chunk, left_});
        std::memset(buf.data(), fill_, n);
        left_ -= n;
        served_ += n;
        return n;
    }

private:
    std::uint64_t left_;
    std::uint8_t fill_;
    Plan plan_;
    std::uint64_t calls_ = 0;
    std::uint64_t served_ = 0;
};

// Adapts a MemoryStream so that several owners can hold the same bytes: the owned
// write side a sink takes, while the test reads the buffer afterwards.
inline std::unique_ptr<core_base::stream::WriteSeek> owned_output(std::shared_ptr<std::vector<std::uint8_t>>& bytes) {
    auto s = std::make_unique<MemoryStream>();
    bytes = s->buffer();
    return s;
}

inline std::unique_ptr<core_base::stream::ReadSeek> owned_input(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemoryStream>(std::move(bytes));
}

}  // namespace core_format::testing
