#include "core_base/cleanup.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace core_base::cleanup {
namespace {

// A slot goes Free -> Filling -> Armed, and back to Free when disarmed; the remover
// takes an Armed slot to Taken and leaves it there, since the process is ending.
enum State : unsigned char { Free, Filling, ArmedState, Taken };

struct Slot {
    std::atomic<unsigned char> state{Free};
    What what = What::File;
    char path[PATH_BYTES] = {};
};

// Constant-initialised, so reaching it from a signal handler runs no guard.
constinit std::array<Slot, SLOTS> all_slots{};

std::array<Slot, SLOTS>& slots() { return all_slots; }

// The files directly in the folder, never a sub-folder (unlinkat without
// AT_REMOVEDIR refuses those), then the folder itself. A writer may still be adding
// files, so the folder is read again until a pass finds nothing to remove.
void remove_folder(const char* path) noexcept {
    for (int pass = 0; pass < 8; ++pass) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        bool removed = false;
        alignas(8) char buffer[2048];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: u64 inode, s64 offset, u16 record length, u8 type, name.
                unsigned short length = 0;
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                const bool dots = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
                if (!dots && ::unlinkat(fd, name, 0) == 0) removed = true;
                if (length == 0) break;
                at += length;
            }
        }
        ::close(fd);
        if (::rmdir(path) == 0 || !removed) return;
    }
}

}  // namespace

Armed Armed::arm(const std::filesystem::path& path, What what) {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= PATH_BYTES) return {};
    for (std::size_t i = 0; i < SLOTS; ++i) {
        Slot& slot = slots()[i];
        unsigned char expected = Free;
        if (!slot.state.compare_exchange_strong(expected, Filling, std::memory_order_acquire)) continue;
        slot.what = what;
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        slot.state.store(ArmedState, std::memory_order_release);
        return Armed(static_cast<int>(i));
    }
    return {};
}

Armed& Armed::operator=(Armed&& other) noexcept {
    if (this != &other) {
        disarm();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void Armed::disarm() noexcept {
    if (slot_ < 0) return;
    unsigned char expected = ArmedState;
    // A slot the remover has taken stays taken: the process is ending.
    slots()[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(expected, Free,
                                                                           std::memory_order_acq_rel);
    slot_ = -1;
}

void remove_armed() noexcept {
    for (Slot& slot : slots()) {
        unsigned char expected = ArmedState;
        if (!slot.state.compare_exchange_strong(expected, Taken, std::memory_order_acq_rel)) continue;
        if (slot.what == What::Folder) {
            remove_folder(slot.path);
        } else {
            ::unlink(slot.path);
        }
    }
}

std::size_t armed_count() noexcept {
    std::size_t n = 0;
    for (const Slot& slot : slots()) {
        if (slot.state.load(std::memory_order_acquire) == ArmedState) ++n;
    }
    return n;
}

}  // namespace core_base::cleanup
