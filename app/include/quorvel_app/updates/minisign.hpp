#pragma once
// The signature check of an update package: minisign's pre-hashed Ed25519 signatures,
// checked with libsodium against the release key.
//
// A package is hashed with `Hasher` (BLAKE2b with a 64-byte result), in as many pieces
// as it arrives, so that a download can be hashed while it runs; `verify` then judges
// the hash against the signature text and the release key text. Nothing here reads or
// writes files, keeps state between calls or depends on the thread it runs on; every
// function may run on any thread.
//
// The texts, as minisign writes them (lines end in "\n", a "\r" before it is ignored):
//   public key   a comment line; the base64 of 42 bytes: "Ed", the 8-byte key id,
//                the 32-byte Ed25519 public key.
//   signature    "untrusted comment: " and a comment; the base64 of 74 bytes: "ED",
//                the key id, the Ed25519 signature of the 64-byte hash; "trusted
//                comment: " and the trusted comment; the base64 of the 64-byte global
//                signature of the 64-byte signature followed by the trusted comment's
//                bytes. Lines after the fourth are ignored.
// Signatures of the legacy kind (algorithm "Ed", made over the data itself) are refused.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core_base/error.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace quorvel_app::updates::minisign {

// The BLAKE2b hash of a package, as a pre-hashed minisign signature signs it.
using Digest = std::array<std::uint8_t, 64>;

// Why the verifier refused a key or a signature: the source of `UpdateError::Signature`.
//
//   Key        {detail}          "the release key is not a minisign public key: {detail}"
//   Malformed  {detail}          "the signature is not a minisign signature: {detail}"
//   Legacy                       "the signature is of the legacy kind, made without hashing the data"
//   KeyId      {signer, release} "the signature was made by key {signer} and the release key is {release}"
//   Hash                         "the signature does not match the package"
//   Comment                      "the trusted comment does not match its global signature"
//
// Key ids are shown as minisign shows them: 16 upper-case hex digits of the id read as
// a little-endian number.
class VerifyError final : public core_base::error::Error {
public:
    enum class Kind : std::uint8_t { Key, Malformed, Legacy, KeyId, Hash, Comment };

    VerifyError(Kind kind, std::string first = {}, std::string second = {})
        : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::string message() const override;
    // `Key("…")`, `KeyId { signer: "…", release: "…" }`, `Hash`.
    [[nodiscard]] std::string debug() const override;

private:
    Kind kind_;
    std::string first_;   // the detail, or the signer's key id
    std::string second_;  // the release key's id
};

// BLAKE2b with a 64-byte result over bytes given in any number of pieces; the pieces'
// boundaries never change the result. A copy carries on independently of the original.
class Hasher {
public:
    Hasher();
    // Adds the next bytes (possibly none).
    void update(std::span<const std::uint8_t> bytes);
    // The hash of every byte given so far. Call it once; the hasher is spent afterwards.
    [[nodiscard]] Digest finish();

private:
    // libsodium's hash state (`crypto_generichash_state`), kept opaque here.
    alignas(64) std::array<unsigned char, 384> state_{};
};

// The hash of `bytes` in one piece.
[[nodiscard]] Digest hash(std::span<const std::uint8_t> bytes);

// Checks that `signature_text` is a pre-hashed minisign signature of the package whose
// hash is `package_hash`, made with the key of `key_text`, and that its trusted comment
// is `expected_comment` exactly (byte for byte, case-sensitive).
//
// In this order, the first refusal being the answer:
//   - the key text does not decode                      `Signature` (VerifyError Key)
//   - the signature text does not decode                `Signature` (Malformed)
//   - the signature is of the legacy kind               `Signature` (Legacy)
//   - its key id is not the key's                       `Signature` (KeyId)
//   - its signature does not match the hash             `Signature` (Hash)
//   - its global signature does not match the comment   `Signature` (Comment)
//   - the trusted comment is not `expected_comment`     `Signed` {expected_comment, the comment}
[[nodiscard]] std::expected<void, UpdateError> verify(std::string_view key_text, std::string_view signature_text,
                                                      const Digest& package_hash, std::string_view expected_comment);

}  // namespace quorvel_app::updates::minisign
