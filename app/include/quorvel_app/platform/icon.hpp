#pragma once
// The window icon: a 256 × 256 RGBA PNG compiled into the program, and its decoding
// into straight-alpha RGBA8 pixels for the window.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core_base/error.hpp"

namespace quorvel_app::platform::icon {

// The PNG bytes compiled into the program (app/resources/icon.png).
[[nodiscard]] std::span<const std::uint8_t> embedded();

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4, row-major from the top left
};

// The decoder's own failure ("invalid signature", ...), wrapped by `decode`.
class DecodeError final : public core_base::error::Error {
public:
    explicit DecodeError(int code) : code_(code) {}
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] std::string message() const override;
    [[nodiscard]] std::string debug() const override;

private:
    int code_;
};

// Decodes a PNG of any colour type to RGBA8 of its own width and height (at most
// 4096 × 4096). A failure is the error "the window icon" over the decoder's error.
[[nodiscard]] std::expected<Pixels, core_base::error::SharedError> decode(std::span<const std::uint8_t> png);

}  // namespace quorvel_app::platform::icon
