#pragma once
// An output that keeps no bytes, only its position and length: lets tests drive a
// writer up to the 4 GiB edge without holding 4 GiB.

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>

#include "core_base/stream.hpp"

namespace core_format::testing {

class NullStream final : public core_base::stream::WriteSeek {
public:
    [[nodiscard]] std::uint64_t length() const { return length_; }
    [[nodiscard]] std::uint64_t written() const { return written_; }

    std::expected<std::size_t, core_base::error::IoError> write(std::span<const std::uint8_t> buf) override {
        pos_ += buf.size();
        written_ += buf.size();
        length_ = std::max(length_, pos_);
        return buf.size();
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset,
                                                                 core_base::stream::Whence whence) override {
        std::int64_t base = 0;
        if (whence == core_base::stream::Whence::Current) base = static_cast<std::int64_t>(pos_);
        if (whence == core_base::stream::Whence::End) base = static_cast<std::int64_t>(length_);
        pos_ = static_cast<std::uint64_t>(base + offset);
        return pos_;
    }
    std::expected<void, core_base::error::IoError> flush() override { return {}; }

private:
    std::uint64_t pos_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t written_ = 0;
};

}  // namespace core_format::testing
