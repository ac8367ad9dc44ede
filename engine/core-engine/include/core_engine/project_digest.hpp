#pragma once
// The project digest: one 64-bit number that tells whether a project's manifest has
// changed. The desktop program keeps the digest of the project as opened, saved or
// started, and compares it with the digest of the project it captures now.
//
// The digest is SipHash-1-3 under the all-zero key over one byte string: the length
// n of the manifest's compact text as 8 little-endian bytes, then the n bytes of the
// text. Equal texts give equal digests on every run and machine (no random key);
// the zero key makes it a change detector only, never a guard against chosen input.

#include <cstdint>
#include <string_view>

namespace core_engine::project {

// The digest of a manifest's compact JSON text `compact` (any bytes, taken as they
// are; the empty text is the digest of a manifest the writer refused). Never fails,
// allocates nothing, runs on the caller's thread.
[[nodiscard]] std::uint64_t digest_text(std::string_view compact);

}  // namespace core_engine::project
