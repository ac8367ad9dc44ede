#pragma once
// A test signing key in minisign's text forms: an Ed25519 pair from libsodium with a
// random key id, its public key text as `minisign -G` writes it, and pre-hashed
// signatures of byte strings with a trusted comment as `minisign -S -t` writes them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel_app::testing {

class MinisignKey {
public:
    // A fresh pair with a fresh key id.
    MinisignKey();

    // "untrusted comment: minisign public key {ID}\n" and the base64 line of "Ed", the
    // key id and the public key, ended by "\n".
    [[nodiscard]] std::string public_text() const;
    // The key id as minisign shows it (16 upper-case hex digits).
    [[nodiscard]] std::string id_text() const;

    // The four-line signature text of `data` (hashed with BLAKE2b, algorithm "ED") with
    // `trusted_comment`, ended by "\n".
    [[nodiscard]] std::string sign(std::string_view data, std::string_view trusted_comment) const;

private:
    std::array<std::uint8_t, 8> id_{};
    std::array<std::uint8_t, 32> public_{};
    std::array<std::uint8_t, 64> secret_{};
};

}  // namespace quorvel_app::testing
