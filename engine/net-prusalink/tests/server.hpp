#pragma once
// The scripted PrusaLink printer of the tests (tests/peers/prusalink_server.py) on a
// loopback address of the test's own, and what it recorded.
//
//   auto printer = prusalink_peer::start(R"({"auth": {"mode": "key", "key": "k"},
//       "routes": {"GET /api/version": {"status": 200, "body": "{}"}}})");
//   ASSERT_TRUE(printer);
//   auto link = net_prusalink::link::Link::api_key(printer->host(), "k");
//   ... // talk to it
//   auto seen = printer->requests();  // every request, in the order it came
//
// The script's form is in the peer's own comment. The server binds a free port on its
// claimed 127.0.0.N, writes every request to its log before answering it, keeps PUT
// uploads in `files()` and exits by itself after `lifetime` seconds (it is killed when
// the value is dropped, whichever comes first).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../net-http/tests/peers.hpp"
#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_base/text.hpp"

namespace prusalink_peer {

inline const std::string SERVER_SCRIPT =
    std::string(QUORVEL_SOURCE_DIR) + "/engine/net-prusalink/tests/peers/prusalink_server.py";

// A folder of the test's own under the system's temporary folder, removed with its
// contents when dropped.
class TempDir {
public:
    explicit TempDir(std::string_view stem) {
        std::string name = "/tmp/quorvel-" + std::string(stem) + "-XXXXXX";
        if (::mkdtemp(name.data()) != nullptr) path_ = name;
    }
    TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One request as the server saw it.
struct Seen {
    std::string method;
    std::string path;  // as on the request line, with its leading "/"
    std::vector<std::pair<std::string, std::string>> headers;
    bool authorized = false;
    // The Authorization's digest parameters (quoted-strings unescaped), when it had one.
    std::optional<core_base::record::Value> digest;
    std::uint64_t body_size = 0;        // body bytes the server read
    std::optional<std::string> md5;     // of those bytes, when it read a body
    std::optional<std::string> expect;  // "sent" (100 then the body), "refused" (401 at once)
    std::vector<std::string> checks;    // failed upload checks: "content-length", "overwrite", "content-type"

    // The first header of that name (ASCII case ignored).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        const std::string want = core_base::text::ascii_lower(name);
        for (const auto& [k, v] : headers) {
            if (core_base::text::ascii_lower(k) == want) return v;
        }
        return std::nullopt;
    }
    // A digest parameter of the Authorization ("nc", "cnonce", "uri", ...).
    [[nodiscard]] std::optional<std::string> param(std::string_view name) const {
        if (!digest) return std::nullopt;
        const auto* v = digest->find(name);
        if (v == nullptr || v->kind != core_base::record::Kind::String) return std::nullopt;
        return v->string;
    }
};

class Server {
public:
    Server(peers::Claim claim) : claim_(std::move(claim)) {}  // NOLINT

    // "127.0.0.N:PORT", the host of a link to this server.
    [[nodiscard]] std::string host() const { return claim_.text() + ":" + std::to_string(port_); }
    [[nodiscard]] std::string base() const { return "http://" + host(); }
    [[nodiscard]] const peers::Claim& claim() const { return claim_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    // Where PUT uploads land, by the last part of their path.
    [[nodiscard]] const std::filesystem::path& files() const { return files_.path(); }

    // Every request recorded so far, in order.
    [[nodiscard]] std::vector<Seen> requests() const {
        std::vector<Seen> out;
        std::ifstream in(log_.path());
        for (std::string line; std::getline(in, line);) {
            auto v = core_base::json::parse(line);
            if (!v) {
                ADD_FAILURE() << "unreadable record of the printer peer: " << line;
                continue;
            }
            Seen s;
            auto text = [&](std::string_view key) -> std::optional<std::string> {
                const auto* f = v->find(key);
                if (f == nullptr || f->kind != core_base::record::Kind::String) return std::nullopt;
                return f->string;
            };
            s.method = text("method").value_or("");
            s.path = text("path").value_or("");
            if (const auto* h = v->find("headers")) {
                for (const auto& pair : h->array) {
                    if (pair.array.size() == 2) s.headers.emplace_back(pair.array[0].string, pair.array[1].string);
                }
            }
            if (const auto* a = v->find("authorized")) s.authorized = a->boolean;
            if (const auto* d = v->find("digest"); d != nullptr && d->kind == core_base::record::Kind::Table) {
                s.digest = *d;
            }
            if (const auto* b = v->find("body_size")) s.body_size = static_cast<std::uint64_t>(b->int_value);
            s.md5 = text("md5");
            s.expect = text("continue");
            if (const auto* c = v->find("checks")) {
                for (const auto& w : c->array) s.checks.push_back(w.string);
            }
            out.push_back(std::move(s));
        }
        return out;
    }

    // Stops the server now (it also stops when dropped or when its lifetime ends).
    void stop() { process_.reset(); }

private:
    friend std::optional<Server> start(const std::string& script, double lifetime);

    peers::Claim claim_;
    peers::TempFile script_{"prusalink-script"};
    peers::TempFile log_{"prusalink-log"};
    TempDir files_{"prusalink-files"};
    std::optional<peers::Process> process_;
    std::uint16_t port_ = 0;
};

// Starts the scripted printer on a loopback address of its own; fails the test and
// gives none when it does not come up.
inline std::optional<Server> start(const std::string& script, double lifetime = 30.0) {
    auto claim = peers::Claim::take({});
    if (!claim) {
        ADD_FAILURE() << "no free loopback address";
        return std::nullopt;
    }
    std::optional<Server> server(std::in_place, std::move(*claim));
    if (!server->script_.write(script)) {
        ADD_FAILURE() << "cannot write the printer peer's script";
        return std::nullopt;
    }
    auto started = peers::python("import runpy; runpy.run_path('" + SERVER_SCRIPT + "', run_name='__main__')",
                                 {"--host", server->claim_.text(), "--script", server->script_.path(), "--log",
                                  server->log_.path(), "--files", server->files_.path().string(), "--lifetime",
                                  std::to_string(lifetime)});
    if (!started) return std::nullopt;
    server->process_ = std::move(started->first);
    server->port_ = static_cast<std::uint16_t>(std::stoul(started->second));
    return server;
}

}  // namespace prusalink_peer
