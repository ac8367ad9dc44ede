#include "quorvel_app/entry.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <string>

namespace quorvel_app::entry {

std::optional<std::filesystem::path> path_argument(std::span<const char* const> argv) {
    if (argv.size() < 2 || argv[0] == nullptr || argv[1] == nullptr) return std::nullopt;
    // The native format keeps the bytes exactly as given.
    return std::filesystem::path(std::string(argv[1]), std::filesystem::path::native_format);
}

std::optional<std::filesystem::path> path_argument(int argc, const char* const* argv) {
    if (argc < 0 || argv == nullptr) return std::nullopt;
    return path_argument(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}

void prepare_libraries() {
    // Only the first set-up call decides whether the exit handler is registered.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Never cleaned up, for the same reason; a later set-up call only counts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace quorvel_app::entry
