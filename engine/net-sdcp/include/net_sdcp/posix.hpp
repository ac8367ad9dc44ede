#pragma once
// Small pieces of the POSIX socket calls that the board links share: a descriptor
// that closes itself, and a wait as the `timeval` that SO_RCVTIMEO and SO_SNDTIMEO
// take.

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

namespace net_sdcp::posix {

// Closes a descriptor when it goes out of scope, unless it was released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }
    // Hands the descriptor on; this no longer closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A socket time-out of `wait`, at least one millisecond: a zero time-out would mean
// waiting for ever.
[[nodiscard]] inline timeval to_timeval(std::chrono::milliseconds wait) {
    const auto ms = std::max<std::int64_t>(wait.count(), 1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

}  // namespace net_sdcp::posix
