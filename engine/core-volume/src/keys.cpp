/*
 * Maps Lattice coordinates to 32-bit values with linear probing over a power-of-two slot array. A
 * slot holding NONE is empty and ends a probe, so callers must not insert NONE as a value. Both
 * insert and reserve grow through rehash, which keeps shift_ matched to the slot count.
 */
#include "core_volume/keys.hpp"

#include <algorithm>

#include "core_geometry/hash.hpp"

namespace core_volume::keys {

namespace {
constexpr std::size_t MIN_SLOTS = 16;
}

std::size_t KeyIndex::home(Lattice key) const noexcept {
    core_geometry::hash::FastHasher h;
    // Without the unsigned step, x = -1 would sign-extend and overwrite the bits of y.
    const auto bits = [](std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)); };
    h.write_word(bits(key.x) | bits(key.y) << 32);
    h.write_word(bits(key.z));
    return static_cast<std::size_t>(h.finish() >> shift_);
}

std::uint32_t KeyIndex::find(Lattice key) const noexcept {
    // Also keeps home from shifting by 64, which is undefined, after clear.
    if (slots_.empty()) return NONE;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t pos = home(key);; pos = (pos + 1) & mask) {
        const Slot& slot = slots_[pos];
        if (slot.value == NONE) return NONE;
        if (slot.x == key.x && slot.y == key.y && slot.z == key.z) return slot.value;
    }
}

void KeyIndex::rehash(std::size_t slot_count) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slot_count, Slot{});
    // With 16 slots the shift is 60, so home yields the top four hash bits, 0 to 15.
    shift_ = 64U - static_cast<unsigned>(std::countr_zero(slot_count));
    const std::size_t mask = slot_count - 1;
    for (const Slot& s : old) {
        if (s.value == NONE) continue;
        std::size_t pos = home(Lattice{s.x, s.y, s.z});
        while (slots_[pos].value != NONE) pos = (pos + 1) & mask;
        slots_[pos] = s;
    }
}

void KeyIndex::reserve(std::size_t count) {
    const std::size_t wanted = std::bit_ceil(std::max(MIN_SLOTS, count * 2));
    if (wanted > slots_.size()) rehash(wanted);
}

std::pair<std::uint32_t, bool> KeyIndex::insert(Lattice key, std::uint32_t value) {
    // Stays at most half full, so probes terminate: the ninth key grows 16 slots to 32.
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max(MIN_SLOTS, slots_.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    std::size_t pos = home(key);
    for (;; pos = (pos + 1) & mask) {
        Slot& slot = slots_[pos];
        if (slot.value == NONE) break;
        if (slot.x == key.x && slot.y == key.y && slot.z == key.z) return {slot.value, false};
    }
    slots_[pos] = Slot{key.x, key.y, key.z, value};
    ++size_;
    return {value, true};
}

void KeyIndex::clear() noexcept {
    std::vector<Slot>().swap(slots_);
    shift_ = 64;
    size_ = 0;
}

}  // namespace core_volume::keys
