// Report scrubbing: masks addresses, links, host names, known printer addresses and
// file paths word by word.

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net_prusalink/link.hpp"
#include "quorvel_app/build_settings.hpp"
#include "quorvel_app/report.hpp"

namespace quorvel_app::report {

namespace {

// ---- Unicode white space over UTF-8.

// The length of the white-space character at the start of `s` (Unicode's White_Space
// property), or 0 when it starts with anything else (bytes that are no valid UTF-8
// included).
std::size_t white_at(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
    if (b0 == 0xC2 && s.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;  // U+0085, U+00A0
    }
    if (s.size() < 3) return 0;
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && b1 == 0x80) {
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
        return 0;
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
    return 0;
}

// The words of `text` between runs of white space.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    std::size_t start = std::string_view::npos;
    while (i < text.size()) {
        const std::size_t w = white_at(text.substr(i));
        if (w > 0) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
            i += w;
        } else {
            if (start == std::string_view::npos) start = i;
            ++i;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

// ---- ASCII helpers.

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// ---- Addresses.

// inet_pton over a NUL-ended copy on the stack; longer texts are no address.
template <int Family, class Out>
bool parses_as(std::string_view s) {
    std::array<char, 96> z{};
    if (s.empty() || s.size() >= z.size() || s.find('\0') != std::string_view::npos) return false;
    std::copy(s.begin(), s.end(), z.begin());
    Out out{};
    return inet_pton(Family, z.data(), &out) == 1;
}

bool is_ipv4(std::string_view s) {
    // Only digits and dots can make one; most words are turned away here.
    if (s.size() < 7 || s.size() > 15) return false;
    if (s.find_first_not_of("0123456789.") != std::string_view::npos) return false;
    return parses_as<AF_INET, in_addr>(s);
}

// An IPv6 address in its text form, optionally with a zone id after "%".
bool is_ipv6(std::string_view s) {
    if (const std::size_t pct = s.find('%'); pct != std::string_view::npos) {
        if (pct + 1 == s.size()) return false;
        s = s.substr(0, pct);
    }
    if (s.size() < 2 || s.find(':') == std::string_view::npos) return false;
    if (s.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) return false;
    return parses_as<AF_INET6, in6_addr>(s);
}

bool is_ip(std::string_view s) { return is_ipv4(s) || is_ipv6(s); }

// ---- Paths.

// The extension a path library gives for `core` read as a "/"-separated path, ASCII
// lowered: the text after the last "." of the last component; none when that
// component has no ".", only a leading one, is "..", or there is no component.
std::optional<std::string> extension_of(std::string_view core) {
    // The last component, "." components skipped as a path library normalises them.
    std::string_view last;
    bool found = false;
    std::size_t i = 0;
    while (i <= core.size()) {
        std::size_t j = core.find('/', i);
        if (j == std::string_view::npos) j = core.size();
        const std::string_view part = core.substr(i, j - i);
        // A leading "." stays as a component of its own (it names no file).
        if (!part.empty() && (part != "." || i == 0)) {
            last = part;
            found = true;
        }
        i = j + 1;
    }
    if (!found || last == "." || last == "..") return std::nullopt;
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return lowered(last.substr(dot + 1));
}

bool known_extension(std::string_view ext) {
    return std::ranges::find(KNOWN_EXTENSIONS, ext) != std::end(KNOWN_EXTENSIONS);
}

// ---- One word.

constexpr std::string_view TAIL_CHARS = ",.\"'):;";
constexpr std::string_view OPENING_CHARS = "([{<\"'`";
constexpr std::string_view CLOSING_CHARS = ")]}>\"'`";

// The closing partners of `opening` (innermost first) that `rest` ends with: the
// longest such run, as the end of `rest`.
std::string_view closing_of(std::string_view opening, std::string_view rest) {
    if (opening.empty()) return {};
    std::string mirror;
    for (auto it = opening.rbegin(); it != opening.rend(); ++it) mirror += CLOSING_CHARS[OPENING_CHARS.find(*it)];
    for (std::size_t k = std::min(mirror.size(), rest.size()); k > 0; --k) {
        if (rest.ends_with(std::string_view(mirror).substr(0, k))) return rest.substr(rest.size() - k);
    }
    return {};
}

std::string scrub_word(std::string_view word, std::span<const std::string_view> known,
                       std::span<const std::string_view> own_hosts) {
    // 1. Tail and core.
    std::size_t core_end = word.size();
    while (core_end > 0 && TAIL_CHARS.find(word[core_end - 1]) != std::string_view::npos) --core_end;
    const std::string_view core = word.substr(0, core_end);
    const std::string_view tail = word.substr(core_end);

    // 2. Link.
    if (const std::size_t sep = core.find("://"); sep != std::string_view::npos) {
        const std::string_view scheme = core.substr(0, sep);
        const std::string_view after = core.substr(sep + 3);
        const std::size_t auth_end = std::min(after.find_first_of("/?#"), after.size());
        const std::string_view authority = after.substr(0, auth_end);
        const std::size_t at = authority.rfind('@');
        const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
        const std::string host = lowered(host_port.substr(0, std::min(host_port.find(':'), host_port.size())));
        for (const std::string_view own : own_hosts) {
            if (!own.empty() && host == own) {
                // Kept readable, without the user part.
                return std::string(scheme) + "://" + std::string(host_port) + std::string(after.substr(auth_end)) +
                       std::string(tail);
            }
        }
        return std::string(scheme) + "://..." + std::string(tail);
    }

    // Opening punctuation stays in front of a placeholder, and its closing partners
    // at the word's end after it; "[" right before an address is the address's own
    // bracket.
    std::size_t lead_end = 0;
    while (lead_end < core.size() && OPENING_CHARS.find(core[lead_end]) != std::string_view::npos) ++lead_end;
    const std::string_view lead = core.substr(0, lead_end);
    const std::string_view rest = core.substr(lead_end);
    std::string_view kept = lead;
    while (!kept.empty() && kept.back() == '[') kept.remove_suffix(1);
    const std::string_view closed = closing_of(kept, rest);
    const std::string_view inner = rest.substr(0, rest.size() - closed.size());
    const auto masked = [&] { return std::string(kept) + "..." + std::string(closed) + std::string(tail); };

    // 3. Address, behind a user part when there is one.
    const std::size_t at = inner.rfind('@');
    const std::string_view host_part = at == std::string_view::npos ? inner : inner.substr(at + 1);
    std::string_view address = host_part;
    while (!address.empty() && address.front() == '[') address.remove_prefix(1);
    address = address.substr(0, std::min(address.find(']'), address.size()));
    const std::string_view head = address.substr(0, std::min(address.find(':'), address.size()));
    if (is_ip(address) || is_ip(head)) return masked();

    // 4. Local host name.
    if (head.size() >= 6 && equal_ignoring_ascii_case(head.substr(head.size() - 6), ".local")) return masked();

    // 5. Known private texts.
    for (const std::string_view e : known) {
        if (equal_ignoring_ascii_case(e, core) || equal_ignoring_ascii_case(e, inner) ||
            equal_ignoring_ascii_case(e, host_part) || equal_ignoring_ascii_case(e, head)) {
            return masked();
        }
    }

    // 6. Path.
    const std::string_view path_closed = closing_of(lead, rest);
    const std::string_view path = rest.substr(0, rest.size() - path_closed.size());
    const std::optional<std::string> ext = extension_of(path);
    const std::string front(lead);
    const std::string back = std::string(path_closed) + std::string(tail);
    if (path.find_first_of("/\\") != std::string_view::npos) {
        return front + (ext ? ".../*." + *ext : std::string(".../*")) + back;
    }

    // 7. File name with a known extension.
    if (ext && known_extension(*ext)) return front + "*." + *ext + back;
    return std::string(word);
}

std::span<const std::string_view> build_own_hosts() {
    return std::span<const std::string_view>(build_settings::OWN_HOSTS_LIST, build_settings::OWN_HOST_COUNT);
}

}  // namespace

std::string scrubbed(std::string_view text, std::span<const std::string> known,
                     std::span<const std::string_view> own_hosts) {
    // The private entries trimmed once, the empty ones dropped.
    std::vector<std::string_view> entries;
    entries.reserve(known.size());
    for (const std::string& entry : known) {
        const std::string_view e = net_prusalink::link::trim_white(entry);
        if (!e.empty()) entries.push_back(e);
    }
    std::string out;
    out.reserve(text.size());
    for (const std::string_view word : words_of(text)) {
        if (!out.empty()) out += ' ';
        out += scrub_word(word, entries, own_hosts);
    }
    return out;
}

std::string scrubbed(std::string_view text, std::span<const std::string> known) {
    return scrubbed(text, known, build_own_hosts());
}

}  // namespace quorvel_app::report
