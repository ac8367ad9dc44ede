/*
 * Reduces a text to a 64-bit SipHash-1-3 value, hashing its length in bytes ahead of its contents.
 */
#include "core_engine/project_digest.hpp"

#include "core_base/siphash.hpp"

namespace core_engine::project {

std::uint64_t digest_text(std::string_view compact) {
    return core_base::siphash::SipHasher(core_base::siphash::Key{}, 1, 3)
        .write_u64_le(compact.size())
        .write(compact)
        .finish();
}

}  // namespace core_engine::project
