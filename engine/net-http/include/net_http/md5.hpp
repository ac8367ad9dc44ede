#pragma once
// MD5 digests (RFC 1321) over OpenSSL's EVP interface, written as 32 lowercase
// hexadecimal digits, two per byte, most significant nibble first.
//
// MD5 serves here only where a peer's protocol names it (file checks, HTTP Digest
// authentication); it is no protection against a forger.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core_base/error.hpp"

namespace net_http::md5 {

// The digest of the bytes. OpenSSL's MD5 fails only when it is missing from the
// process (an OpenSSL restricted to FIPS algorithms); the process then stops.
[[nodiscard]] std::string md5_hex(std::string_view bytes);

// The digest of a file's bytes, read from its start in blocks of 1 MiB until a read
// gives none; memory does not grow with the file. Opening or reading the file fails
// with its IoError.
[[nodiscard]] std::expected<std::string, core_base::error::IoError> md5_of(const std::filesystem::path& path);

}  // namespace net_http::md5
