/*
 * Computes MD5 digests with an OpenSSL EVP context: start() prepares one, updates feed it bytes,
 * and finish() closes it and writes the digits. md5_hex makes a single update, md5_of one for each
 * block read. A digest step that OpenSSL refuses ends the process, while a failed open or read
 * comes back as an IoError.
 */
#include "net_http/md5.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace net_http::md5 {

using core_base::error::IoError;

namespace {

constexpr std::size_t BLOCK = 1U << 20;

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

[[noreturn]] void no_md5() {
    std::fputs("fatal: OpenSSL offers no MD5 digest in this process\n", stderr);
    std::abort();
}

std::string hex(const unsigned char* digest, unsigned int n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        // The byte 0x9A gives "9" here and "a" from the next line.
        out.push_back(DIGITS[digest[i] >> 4]);
        out.push_back(DIGITS[digest[i] & 0x0F]);
    }
    return out;
}

Ctx start() {
    Ctx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) no_md5();
    return ctx;
}

std::string finish(EVP_MD_CTX* ctx) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    // n comes back as 16 for MD5, so hex() writes 32 digits.
    if (EVP_DigestFinal_ex(ctx, digest.data(), &n) != 1) no_md5();
    return hex(digest.data(), n);
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
    Ctx ctx = start();
    if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) no_md5();
    return finish(ctx.get());
}

std::expected<std::string, IoError> md5_of(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::last_os_error());
    Ctx ctx = start();
    std::vector<char> block(BLOCK);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The errno is taken before close(), which could overwrite it.
            IoError e = IoError::last_os_error();
            ::close(fd);
            return std::unexpected(std::move(e));
        }
        if (got == 0) break;
        // A read may fill only part of the block; the bytes past got are left over from earlier.
        if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got)) != 1) no_md5();
    }
    ::close(fd);
    return finish(ctx.get());
}

}  // namespace net_http::md5
