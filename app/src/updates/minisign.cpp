// minisign's key and signature texts decoded and checked with libsodium: BLAKE2b for
// the package hash, Ed25519 for the signature of that hash and for the global
// signature that binds the trusted comment to it.

#include "quorvel_app/updates/minisign.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "core_base/text.hpp"

namespace quorvel_app::updates::minisign {

namespace {

using core_base::error::DebugStruct;
using core_base::text::debug_quoted;

// Key and signature texts share a layout: algorithm at offset 0, key id at 2, then the key or
// signature proper at 10.
constexpr std::size_t ALG_BYTES = 2;
constexpr std::size_t KEY_ID_BYTES = 8;
constexpr std::size_t KEY_BYTES = ALG_BYTES + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr std::size_t SIG_BYTES = ALG_BYTES + KEY_ID_BYTES + crypto_sign_BYTES;           // 74
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// These tie the hasher's raw 384-byte storage to libsodium's state, which state_of casts it to.
// Should the library's size or alignment change, the build stops here instead of the hash writing
// past the buffer.
static_assert(sizeof(crypto_generichash_state) == sizeof(std::array<unsigned char, 384>));
static_assert(alignof(crypto_generichash_state) <= 64);
// The hasher asks for the longest digest at its start and passes the size of Digest at its end;
// the two lengths must agree.
static_assert(std::tuple_size_v<Digest> == crypto_generichash_BYTES_MAX);

using KeyId = std::array<std::uint8_t, KEY_ID_BYTES>;

struct PublicKey {
    KeyId id{};
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// The decoded form of the four lines. signature covers the package's hash; global covers signature
// and trusted_comment together. The untrusted comment is not kept, as nothing signs it.
struct Signature {
    std::array<std::uint8_t, ALG_BYTES> algorithm{};
    KeyId id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
};

// libsodium's set-up; safe to call from several threads, effective once.
void ready() {
    static const bool done = [] { return sodium_init() >= 0; }();
    (void)done;
}

crypto_generichash_state* state_of(std::array<unsigned char, 384>& raw) {
    return reinterpret_cast<crypto_generichash_state*>(raw.data());  // NOLINT: opaque storage of that type
}

// minisign's display of a key id: the 8 bytes as a little-endian number in 16
// upper-case hex digits.
std::string id_text(const KeyId& id) {
    std::uint64_t n = 0;
    // Runs from the last byte to the first, so that the last ends up on top: 01 02 03 04 05 06 07
    // 08 is shown as 0807060504030201. The decrement inside the test lets the unsigned index stop
    // after 0.
    for (std::size_t i = id.size(); i-- > 0;) n = (n << 8U) | id[i];
    return fmt::format("{:016X}", n);
}

// The lines of a text split at "\n", each without a final "\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive them. "a\n\nb" gives "a", "" and
    // "b"; a final line break adds no empty line, and an empty text gives none.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        // Must come before the next step: npos + 1 wraps to 0, nothing would be removed and the
        // loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// The bytes of a padded standard base64 text of exactly `size` bytes, else none.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> base64(std::string_view text) {
    std::array<std::uint8_t, N> out{};
    std::size_t written = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so a space inside the text is not skipped. Because an
    // end pointer is passed, libsodium does not itself fail on leftover text; comparing end with
    // the text's end does that, and written catches a text that is too short.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written != N || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return out;
}

// The first line must be there but its content is not looked at; the key is on the second.
std::expected<PublicKey, VerifyError> decode_key(std::string_view text) {
    const auto fail = [](std::string detail) { return std::unexpected(VerifyError(VerifyError::Kind::Key, std::move(detail))); };
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() < 2) return fail("it has no key line after its comment line");
    // Empty lines at the end are accepted, so an extra line break after the key does no harm.
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!lines[i].empty()) return fail("it has text after its key line");
    }
    const auto bytes = base64<KEY_BYTES>(lines[1]);
    if (!bytes) return fail(fmt::format("its key line is not the base64 text of {} bytes", KEY_BYTES));
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("its algorithm is not Ed25519");
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + ALG_BYTES, KEY_ID_BYTES);
    std::memcpy(key.key.data(), bytes->data() + ALG_BYTES + KEY_ID_BYTES, key.key.size());
    return key;
}

// Expects untrusted comment, signature, trusted comment and global signature, in that order.
// Unlike decode_key it does not look at lines after those four.
std::expected<Signature, VerifyError> decode_signature(std::string_view text) {
    const auto fail = [](std::string detail) {
        return std::unexpected(VerifyError(VerifyError::Kind::Malformed, std::move(detail)));
    };
    const std::vector<std::string_view> lines = lines_of(text);
    if (lines.size() < 4) return fail("it has fewer than four lines");
    if (!lines[0].starts_with(UNTRUSTED_PREFIX)) return fail("its first line is not an untrusted comment");
    const auto sig = base64<SIG_BYTES>(lines[1]);
    if (!sig) return fail(fmt::format("its second line is not the base64 text of {} bytes", SIG_BYTES));
    if (!lines[2].starts_with(TRUSTED_PREFIX)) return fail("its third line is not a trusted comment");
    const auto global = base64<crypto_sign_BYTES>(lines[3]);
    if (!global) return fail(fmt::format("its fourth line is not the base64 text of {} bytes", crypto_sign_BYTES));
    Signature out;
    std::memcpy(out.algorithm.data(), sig->data(), ALG_BYTES);
    std::memcpy(out.id.data(), sig->data() + ALG_BYTES, KEY_ID_BYTES);
    std::memcpy(out.signature.data(), sig->data() + ALG_BYTES + KEY_ID_BYTES, out.signature.size());
    // Only the text after the prefix is kept, since the global signature is made over the comment
    // without it.
    out.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    out.global = *global;
    // The legacy "Ed" is let through here so that verify can refuse it by its own kind, not as
    // malformed.
    if (out.algorithm[0] != 'E' || (out.algorithm[1] != 'D' && out.algorithm[1] != 'd')) {
        return fail("its algorithm is neither \"ED\" nor \"Ed\"");
    }
    return out;
}

UpdateError refused(VerifyError e) { return UpdateError::Signature{core_base::error::share(std::move(e))}; }

}  // namespace

std::string VerifyError::message() const {
    switch (kind_) {
        case Kind::Key: return "the release key is not a minisign public key: " + first_;
        case Kind::Malformed: return "the signature is not a minisign signature: " + first_;
        case Kind::Legacy: return "the signature is of the legacy kind, made without hashing the data";
        // first_ is the signer's id and second_ the release key's, in the order verify passes
        // them.
        case Kind::KeyId: return fmt::format("the signature was made by key {} and the release key is {}", first_, second_);
        case Kind::Hash: return "the signature does not match the package";
        case Kind::Comment: return "the trusted comment does not match its global signature";
    }
    return {};
}

std::string VerifyError::debug() const {
    switch (kind_) {
        case Kind::Key: return core_base::error::debug_tuple("Key", debug_quoted(first_));
        case Kind::Malformed: return core_base::error::debug_tuple("Malformed", debug_quoted(first_));
        case Kind::Legacy: return "Legacy";
        case Kind::KeyId:
            return DebugStruct("KeyId").field("signer", debug_quoted(first_)).field("release", debug_quoted(second_)).finish();
        case Kind::Hash: return "Hash";
        case Kind::Comment: return "Comment";
    }
    return {};
}

Hasher::Hasher() {
    // libsodium has to be set up before its first use, and a Hasher may be made before verify is
    // ever called.
    ready();
    // No key is used, and the digest has the full 64 bytes. The package hash must be made in just
    // this way, or the signature check in verify fails.
    crypto_generichash_init(state_of(state_), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Hasher::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer; it adds nothing to the hash, so the library is not
    // called.
    if (bytes.empty()) return;
    crypto_generichash_update(state_of(state_), bytes.data(), bytes.size());
}

// Closes the state, so it is the last call on a Hasher; more data needs a new one.
Digest Hasher::finish() {
    Digest out{};
    crypto_generichash_final(state_of(state_), out.data(), out.size());
    return out;
}

Digest hash(std::span<const std::uint8_t> bytes) {
    Hasher h;
    h.update(bytes);
    return h.finish();
}

// The checks run from form to substance, and each has its own error: readable key, readable
// signature, kind, key id, package, trusted comment, and last the expected comment. Success means
// that all of them held.
std::expected<void, UpdateError> verify(std::string_view key_text, std::string_view signature_text,
                                        const Digest& package_hash, std::string_view expected_comment) {
    ready();
    const auto key = decode_key(key_text);
    if (!key) return std::unexpected(refused(key.error()));
    const auto sig = decode_signature(signature_text);
    if (!sig) return std::unexpected(refused(sig.error()));
    if (sig->algorithm[1] != 'D') return std::unexpected(refused(VerifyError(VerifyError::Kind::Legacy)));
    // The id is a mere label and proves nothing. Comparing it first lets the error name both keys,
    // where a wrong key would otherwise show as a package mismatch.
    if (sig->id != key->id) {
        return std::unexpected(refused(VerifyError(VerifyError::Kind::KeyId, id_text(sig->id), id_text(key->id))));
    }
    // The signed message is the 64-byte digest, not the package, so the caller must have hashed
    // exactly the bytes it goes on to use.
    if (crypto_sign_verify_detached(sig->signature.data(), package_hash.data(), package_hash.size(), key->key.data()) != 0) {
        return std::unexpected(refused(VerifyError(VerifyError::Kind::Hash)));
    }
    // The global signature covers the package signature followed by the trusted comment.
    std::vector<std::uint8_t> bound(sig->signature.begin(), sig->signature.end());
    // No separator or prefix goes between the 64 signature bytes and the comment. Because the
    // signature is included, a comment taken from another release's signature fails here.
    bound.insert(bound.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (crypto_sign_verify_detached(sig->global.data(), bound.data(), bound.size(), key->key.data()) != 0) {
        return std::unexpected(refused(VerifyError(VerifyError::Kind::Comment)));
    }
    // Compared only once the global signature holds, so the comment in the error is really the
    // signer's. put_in_place expects "quorvel", the version and the file name; a genuine package
    // of another version, or under another name, is refused here.
    if (sig->trusted_comment != expected_comment) {
        return std::unexpected(UpdateError::Signed{std::string(expected_comment), sig->trusted_comment});
    }
    return {};
}

}  // namespace quorvel_app::updates::minisign
