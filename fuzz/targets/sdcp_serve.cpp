// The local file server's reading of a request head, on untrusted bytes cut at the
// 8192-byte limit as the server cuts them. The method and target are the first two
// words of the first line, each non-empty and free of white space; the head is complete
// exactly when some line is a bare line break, and reading more bytes never makes a
// complete head incomplete.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net_sdcp/serve.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head =
        quorvel_fuzz::text(quorvel_fuzz::bytes(data, size)).substr(0, net_sdcp::serve::HEAD_LIMIT);
    const std::string_view first = head.substr(0, head.find('\n'));

    if (const auto line = net_sdcp::serve::request_line(head)) {
        for (std::string_view word : {std::string_view(line->method), std::string_view(line->target)}) {
            if (word.empty()) std::abort();
            for (char c : word) {
                if (is_space(c)) std::abort();
            }
        }
        const auto m = first.find(line->method);
        if (m == std::string_view::npos) std::abort();
        if (first.find(line->target, m + line->method.size()) == std::string_view::npos) std::abort();
    } else {
        // Fewer than two words on the first line.
        std::size_t words = 0;
        bool in_word = false;
        for (char c : first) {
            if (!is_space(c) && !in_word) ++words;
            in_word = !is_space(c);
        }
        if (words >= 2) std::abort();
    }

    // The server stops reading at the first complete prefix; a complete prefix stays
    // complete, and the request line read there is the one of the whole head when the
    // first line ended inside it.
    const bool complete = net_sdcp::serve::head_complete(head);
    for (std::size_t cut : {head.size() / 2, head.size() / 3, head.find('\n') + 1}) {
        if (cut > head.size()) continue;
        const std::string_view prefix = head.substr(0, cut);
        if (net_sdcp::serve::head_complete(prefix)) {
            if (!complete) std::abort();
            if (prefix.find('\n') != std::string_view::npos &&
                net_sdcp::serve::request_line(prefix) != net_sdcp::serve::request_line(head)) {
                std::abort();
            }
        }
    }
    return 0;
}
