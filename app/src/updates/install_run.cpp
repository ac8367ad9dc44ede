// The install thread's work: download, signature and trusted comment, unpacking, and
// the two programs put in place.

#include <sys/stat.h>

#include <utility>

#include "quorvel_app/updates/install.hpp"
#include "quorvel_app/updates/minisign.hpp"

namespace quorvel_app::updates::install {

namespace {

// Whether a regular file stands at `path`, links followed.
bool regular_file_at(const std::filesystem::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string expected_comment(const feed::Version& version, std::string_view file) {
    return "quorvel " + version.text() + " " + std::string(file);
}

std::expected<void, UpdateError> put_in_place(std::span<const std::uint8_t> package, const Request& request) {
    // Nothing is unpacked or written before the signature and its comment hold.
    const minisign::Digest hash = minisign::hash(package);
    if (auto verified = minisign::verify(request.key, request.download.signature, hash,
                                         expected_comment(request.version, request.download.file));
        !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    auto binaries = unpack(package, request.download.file);
    if (!binaries) return std::unexpected(std::move(binaries.error()));
    if (auto done = replace(request.target, binaries->gui); !done) return std::unexpected(std::move(done.error()));
    if (binaries->cli) {
        const std::filesystem::path cli = request.target.parent_path() / "quorvel";
        if (regular_file_at(cli)) {
            if (auto done = replace(cli, *binaries->cli); !done) return std::unexpected(std::move(done.error()));
        }
    }
    return {};
}

std::expected<void, UpdateError> run(const Request& request) {
    auto package = fetch(request.download.url, PACKAGE_LIMIT, PACKAGE_TIMEOUT_S, request.ca);
    if (!package) return std::unexpected(std::move(package.error()));
    return put_in_place(*package, request);
}

}  // namespace quorvel_app::updates::install
