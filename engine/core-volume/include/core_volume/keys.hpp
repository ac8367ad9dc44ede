#pragma once
// A flat hash index from a lattice coordinate (a tile key or a coarse cell) to a
// 32-bit number: the working maps and sets of the field build and the stored tiles
// of a field. Open addressing with linear probing over one array of 16-byte slots,
// at most half full; the key's hash is core_geometry::hash::FastHasher over two
// words (x and y packed, then z). Lookups allocate nothing. A tile or cell costs
// 32 to 64 bytes here, far below the 1 KiB of samples a stored tile carries.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core_volume/lattice.hpp"

namespace core_volume::keys {

using sdf::Lattice;

class KeyIndex {
public:
    // The value of a free slot; never stored as a value.
    static constexpr std::uint32_t NONE = 0xFFFFFFFFU;

    // Room for `count` keys in all, so that inserting them does not rehash.
    void reserve(std::size_t count);

    // The value of `key`, or NONE when it is absent.
    [[nodiscard]] std::uint32_t find(Lattice key) const noexcept;
    [[nodiscard]] bool contains(Lattice key) const noexcept { return find(key) != NONE; }

    // Inserts `key` with `value` (not NONE) when absent. Returns the key's value
    // (the new one, or the one it already had) and whether it was inserted.
    std::pair<std::uint32_t, bool> insert(Lattice key, std::uint32_t value);

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    // Bytes held by the slot array.
    [[nodiscard]] std::size_t bytes() const noexcept { return slots_.capacity() * sizeof(Slot); }

    // Forgets every key and releases the slots.
    void clear() noexcept;

    // Calls f(key, value) for every key, in slot order (which is no order to rely on).
    template <class F>
    void for_each(F&& f) const {
        for (const Slot& s : slots_) {
            if (s.value != NONE) f(Lattice{s.x, s.y, s.z}, s.value);
        }
    }

private:
    struct Slot {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t z = 0;
        std::uint32_t value = NONE;
    };

    [[nodiscard]] std::size_t home(Lattice key) const noexcept;
    void rehash(std::size_t slot_count);

    std::vector<Slot> slots_;  // a power of two in size, or empty
    unsigned shift_ = 64;      // 64 - log2(slots_.size()): the hash's top bits pick the home slot
    std::size_t size_ = 0;
};

// A set of lattice coordinates on the same table.
class KeySet {
public:
    void reserve(std::size_t count) { index_.reserve(count); }
    [[nodiscard]] bool contains(Lattice key) const noexcept { return index_.contains(key); }
    // True when the key was not in the set before.
    bool insert(Lattice key) { return index_.insert(key, 0).second; }
    [[nodiscard]] std::size_t size() const noexcept { return index_.size(); }
    [[nodiscard]] bool empty() const noexcept { return index_.empty(); }
    [[nodiscard]] std::size_t bytes() const noexcept { return index_.bytes(); }
    void clear() noexcept { index_.clear(); }

private:
    KeyIndex index_;
};

}  // namespace core_volume::keys
