#pragma once
// The self-updater's release host on loopback: certificates made with the openssl
// program in a folder of the test's own (an authority, 127.0.0.1's certificate signed
// by it, and a self-signed one for 127.0.0.1 that nothing trusts), and
// release_server.py serving a folder of the test's own over HTTPS with them.
//
// The server's routes are listed at the top of release_server.py. Every feed address
// of the tests is `Host::feed()`, so the download prefix is `Host::prefix()` and a
// release's packages lie in `Host::release()`.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../../engine/net-http/tests/peers.hpp"
#include "temp_folder.hpp"

namespace release_peer {

namespace fs = std::filesystem;

inline constexpr std::string_view FEED_PATH = "/o/p/releases/latest/download/latest.json";
inline constexpr std::string_view PREFIX_PATH = "/o/p/releases/download/";

// Runs openssl with `args`; false after failing the test when it does not succeed.
inline bool openssl(const std::vector<std::string>& args) {
    const std::string bin = peers::tool("openssl", "openssl");
    if (bin.empty()) return false;
    std::vector<std::string> argv{bin};
    argv.insert(argv.end(), args.begin(), args.end());
    const peers::Ran ran = peers::run(argv);
    EXPECT_EQ(ran.status, 0) << "openssl " << args.front() << " failed";
    return ran.status == 0;
}

// A P-256 key in PEM at `path`.
inline bool make_key(const fs::path& path) {
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path.string()});
}

// The certificates of one host, in a folder removed with the value.
struct Certificates {
    quorvel_app::testing::TempFolder folder;
    fs::path ca = folder.path() / "authority.pem";  // the authority the client trusts
    fs::path ca_key = folder.path() / "authority.key";
    fs::path cert = folder.path() / "server.pem";  // 127.0.0.1, signed by the authority
    fs::path key = folder.path() / "server.key";
    fs::path stranger = folder.path() / "stranger.pem";  // 127.0.0.1, self-signed
    fs::path stranger_key = folder.path() / "stranger.key";
    bool made = false;

    Certificates() {
        const std::vector<std::string> server_names{"-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                                    "-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                                                    "extendedKeyUsage=serverAuth"};
        auto request = [&](const fs::path& key_file, const fs::path& out, std::vector<std::string> extra) {
            std::vector<std::string> args{"req", "-x509", "-new", "-key", key_file.string(), "-days", "2",
                                          "-out", out.string()};
            args.insert(args.end(), extra.begin(), extra.end());
            return openssl(args);
        };
        std::vector<std::string> signed_by_ca{"-CA", ca.string(), "-CAkey", ca_key.string()};
        signed_by_ca.insert(signed_by_ca.end(), server_names.begin(), server_names.end());
        made = make_key(ca_key) &&
               request(ca_key, ca,
                       {"-subj", "/CN=Quorvel test authority", "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
               make_key(key) && request(key, cert, signed_by_ca) && make_key(stranger_key) &&
               request(stranger_key, stranger, server_names);
    }
};

// A started release_server.py.
struct Server {
    peers::Process process;
    std::string base;  // "https://127.0.0.1:PORT"
    std::uint16_t http_port = 0;
};

// Starts release_server.py over `root` with the certificate and key; none after failing
// the test when it does not come up within 10 s.
inline std::optional<Server> serve(const fs::path& cert, const fs::path& key, const fs::path& root,
                                   const fs::path& log) {
    auto p = peers::Process::start({peers::PYTHON, "-u",
                                    std::string(QUORVEL_SOURCE_DIR) + "/app/tests/network/release_server.py",
                                    "--cert", cert.string(), "--key", key.string(), "--root", root.string(),
                                    "--log", log.string()});
    if (!p) {
        ADD_FAILURE() << "cannot start " << peers::PYTHON << ": install the Debian package python3";
        return std::nullopt;
    }
    const auto first = p->line(std::chrono::seconds(10));
    unsigned https = 0;
    unsigned http = 0;
    if (!first || std::sscanf(first->c_str(), "ready %u %u", &https, &http) != 2) {
        ADD_FAILURE() << "the release server did not come up: " << first.value_or("(no output)");
        return std::nullopt;
    }
    return Server{.process = std::move(*p),
                  .base = "https://127.0.0.1:" + std::to_string(https),
                  .http_port = static_cast<std::uint16_t>(http)};
}

// Writes `bytes` to `path`, its folders made first.
inline void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// The certificates, a served folder and the server over them, all the test's own.
class Host {
public:
    Host() {
        if (!certs_.made) return;
        server_ = serve(certs_.cert, certs_.key, root_.path(), log_.path() / "requests.log");
    }

    // Whether the certificates were made and the server is up.
    [[nodiscard]] bool up() const { return server_.has_value(); }
    // "https://127.0.0.1:PORT"
    [[nodiscard]] const std::string& base() const { return server_->base; }
    [[nodiscard]] std::uint16_t http_port() const { return server_->http_port; }
    // The feed address, which the server redirects to `release() / "latest.json"`.
    [[nodiscard]] std::string feed() const { return base() + std::string(FEED_PATH); }
    // The folder every release's packages lie below.
    [[nodiscard]] std::string prefix() const { return base() + std::string(PREFIX_PATH); }
    // The certificate authority that the server's certificate chains to.
    [[nodiscard]] const fs::path& ca() const { return certs_.ca; }
    [[nodiscard]] const Certificates& certificates() const { return certs_; }

    // The served folder and, in it, release 0.5.0's folder.
    [[nodiscard]] const fs::path& root() const { return root_.path(); }
    [[nodiscard]] fs::path release() const { return root() / "o/p/releases/download/v0.5.0"; }
    // Writes the feed that the feed address leads to.
    void put_feed(std::string_view text) const { put(release() / "latest.json", text); }

    // The requests served so far: each path with the user agent it carried.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> requests() const {
        std::vector<std::pair<std::string, std::string>> out;
        std::ifstream in(log_.path() / "requests.log");
        for (std::string line; std::getline(in, line);) {
            const auto tab = line.find('\t');
            if (tab != std::string::npos) out.emplace_back(line.substr(0, tab), line.substr(tab + 1));
        }
        return out;
    }

private:
    Certificates certs_;
    quorvel_app::testing::TempFolder root_;
    quorvel_app::testing::TempFolder log_;
    std::optional<Server> server_;
};

}  // namespace release_peer
