// The test signing key: libsodium's Ed25519 and BLAKE2b, written in minisign's forms.

#include "minisign_keys.hpp"

#include <fmt/format.h>

#include <cstring>
#include <vector>

#include <sodium.h>

namespace quorvel_app::testing {

namespace {

std::string base64(const std::uint8_t* bytes, std::size_t size) {
    // The encoded length counts the closing NUL, which the resize below cuts off. The 42 bytes of
    // a public key line need 57 characters here and end as 56.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

MinisignKey::MinisignKey() {
    // A negative result alone means failure; a repeated call returns 1, so several keys can be
    // made in one process.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_.data(), secret_.data());
    randombytes_buf(id_.data(), id_.size());
}

std::string MinisignKey::id_text() const {
    std::uint64_t n = 0;
    // Runs from the last byte to the first, reading the id as a little-endian number: bytes 01 02
    // 03 04 05 06 07 08 print as 0807060504030201.
    for (std::size_t i = id_.size(); i-- > 0;) n = (n << 8U) | id_[i];
    return fmt::format("{:016X}", n);
}

std::string MinisignKey::public_text() const {
    std::vector<std::uint8_t> raw = {'E', 'd'};
    raw.insert(raw.end(), id_.begin(), id_.end());
    raw.insert(raw.end(), public_.begin(), public_.end());
    return fmt::format("untrusted comment: minisign public key {}\n{}\n", id_text(), base64(raw.data(), raw.size()));
}

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment) const {
    // The signature is made over this 64-byte unkeyed hash and not over the data itself, which is
    // what the "ED" mark below tells the verifier.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_.data());

    std::vector<std::uint8_t> line = {'E', 'D'};
    line.insert(line.end(), id_.begin(), id_.end());
    line.insert(line.end(), signature.begin(), signature.end());

    // The second signature covers the first one followed by the trusted comment. Changing the
    // comment, or moving it to another signature, therefore makes verification fail.
    std::vector<std::uint8_t> bound(signature.begin(), signature.end());
    bound.insert(bound.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr, bound.data(), bound.size(), secret_.data());

    return fmt::format("untrusted comment: signature from quorvel test key\n{}\ntrusted comment: {}\n{}\n",
                       base64(line.data(), line.size()), trusted_comment, base64(global.data(), global.size()));
}

}  // namespace quorvel_app::testing
