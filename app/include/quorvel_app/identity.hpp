#pragma once
// Identity of shared meshes, texture mappings and height maps: a 64-bit serial
// handed out the first time an object is seen and never handed out again in the
// process.
//
// Caches, fingerprints and job results key on this serial rather than on an
// address: once a shared object is freed its address can be reused by a new one,
// and a key that outlived its reference would then match the wrong object. Every
// copy of one `std::shared_ptr` (the same control block) gets the same serial.
//
// The registry keeps weak references only, ordered by owner, under a lock: job
// threads ask too. Entries whose object is gone are pruned by `prune`, which the
// frame loop calls once a frame; a pruned entry's serial is never reused.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quorvel_app::identity {

// The serial of "no object" (a null pointer).
inline constexpr std::uint64_t NONE = 0;

namespace detail {
std::uint64_t of_owner(const std::shared_ptr<const void>& owner);
}  // namespace detail

// The serial of the object `shared` owns; `NONE` for a null pointer. Any thread.
template <class T>
[[nodiscard]] std::uint64_t of(const std::shared_ptr<T>& shared) {
    if (!shared) return NONE;
    return detail::of_owner(std::shared_ptr<const void>(shared));
}

// Drops the entries of objects that are gone; returns how many were dropped.
std::size_t prune();

// Entries held now (for tests and the frame loop's checks).
[[nodiscard]] std::size_t size();

}  // namespace quorvel_app::identity
