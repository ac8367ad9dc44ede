// The reading of a printer's "www-authenticate" value (Session::learn) on untrusted
// text. What it promises: a value with a byte outside visible ASCII (tab aside) is
// Unauthorized and nothing else is; a learned challenge yields an Authorization header
// that holds no control character, and whose realm and nonce, written as quoted
// strings, read back to the same values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net_prusalink/digest.hpp"
#include "net_prusalink/session.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using net_prusalink::error::PrusaLinkError;

bool visible(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
    }
    return true;
}

void check(std::string_view value) {
    const net_prusalink::link::Link link = net_prusalink::link::Link::digest("printer", "user", "password");
    net_prusalink::session::Session session(link);
    net_http::client::Response answer;
    answer.status = 401;
    answer.headers.emplace_back("WWW-Authenticate", std::string(value));
    auto learned = session.learn(answer);
    if (!learned) {
        const PrusaLinkError& e = learned.error();
        if (e.is<PrusaLinkError::Unauthorized>() == visible(value)) std::abort();
        if (!e.is<PrusaLinkError::Unauthorized>() && !e.is<PrusaLinkError::NotDigest>() &&
            !e.is<PrusaLinkError::ChallengeIncomplete>()) {
            std::abort();
        }
        return;
    }
    if (!visible(value)) std::abort();
    const auto& challenge = *session.challenge();
    auto request = session.start("GET", "api/version");
    if (request.fault) std::abort();
    const auto header = request.header("Authorization");
    if (!header || !visible(*header)) std::abort();
    const std::string again = "Digest realm=" + net_prusalink::digest::quoted_string(challenge.realm) +
                              ", nonce=" + net_prusalink::digest::quoted_string(challenge.nonce);
    auto back = net_prusalink::digest::read_challenge(again, "printer");
    if (!back || back->realm != challenge.realm || back->nonce != challenge.nonce) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(quorvel_fuzz::text(quorvel_fuzz::bytes(data, size)).substr(0, 8192));
    return 0;
}
