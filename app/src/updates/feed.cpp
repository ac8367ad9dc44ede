// The release feed's records and their JSON reading, release versions, the release
// notes as plain lines, and the updater's error.

#include "quorvel_app/updates/feed.hpp"

#include <fmt/format.h>

#include <charconv>
#include <type_traits>
#include <utility>

#include <locale.h>
#include <wctype.h>

#include "core_base/json.hpp"
#include "core_base/text.hpp"

namespace quorvel_app::updates {

namespace {

using core_base::error::DebugStruct;
using core_base::text::debug_quoted;

// A shared error may be null, which prints as None instead of being dereferenced.
std::string debug_of(const core_base::error::SharedError& e) { return e ? e->debug() : std::string("None"); }

}  // namespace

// Gives one line for the user without the underlying cause, which is reached through source(). The
// last branch stands for Replace, so a new alternative needs a branch of its own before it.
std::string UpdateError::message() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Fetch>) {
                return "cannot fetch " + v.url;
            } else if constexpr (std::is_same_v<V, Feed>) {
                return "the update feed is not readable";
            } else if constexpr (std::is_same_v<V, Version>) {
                return "`" + v.text + "` is not a release version";
            } else if constexpr (std::is_same_v<V, Foreign>) {
                return "the feed points outside this project's releases: " + v.url;
            } else if constexpr (std::is_same_v<V, Signature>) {
                return "the download is not signed with the Quorvel release key";
            } else if constexpr (std::is_same_v<V, Signed>) {
                return "the signature is for `" + v.found + "`, not `" + v.expected + "`";
            } else if constexpr (std::is_same_v<V, Archive>) {
                return "the downloaded archive cannot be unpacked";
            } else if constexpr (std::is_same_v<V, Missing>) {
                return "the downloaded archive holds no `" + v.name + "`";
            } else {
                return "cannot replace " + core_base::text::path_text(v.path);
            }
        },
        variant_);
}

std::string UpdateError::debug() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Fetch>) {
                return DebugStruct("Fetch").field("url", debug_quoted(v.url)).field("source", debug_of(v.source)).finish();
            } else if constexpr (std::is_same_v<V, Feed>) {
                return core_base::error::debug_tuple("Feed", debug_of(v.source));
            } else if constexpr (std::is_same_v<V, Version>) {
                return core_base::error::debug_tuple("Version", debug_quoted(v.text));
            } else if constexpr (std::is_same_v<V, Foreign>) {
                return core_base::error::debug_tuple("Foreign", debug_quoted(v.url));
            } else if constexpr (std::is_same_v<V, Signature>) {
                return core_base::error::debug_tuple("Signature", debug_of(v.source));
            } else if constexpr (std::is_same_v<V, Signed>) {
                return DebugStruct("Signed")
                    .field("expected", debug_quoted(v.expected))
                    .field("found", debug_quoted(v.found))
                    .finish();
            } else if constexpr (std::is_same_v<V, Archive>) {
                // Archive holds its cause by value, so it is asked directly, without the null test
                // that debug_of makes for the shared causes.
                return core_base::error::debug_tuple("Archive", v.source.debug());
            } else if constexpr (std::is_same_v<V, Missing>) {
                return core_base::error::debug_tuple("Missing", debug_quoted(v.name));
            } else {
                return DebugStruct("Replace")
                    .field("path", debug_quoted(core_base::text::path_text(v.path)))
                    .field("source", v.source)
                    .finish();
            }
        },
        variant_);
}

// The pointer is borrowed from this error, so it must not be kept after the error is gone. Null
// means there is no cause to show: alternatives such as Version or Foreign carry none, and a
// shared cause may itself be empty.
const core_base::error::Error* UpdateError::source() const {
    return std::visit(
        [](const auto& v) -> const core_base::error::Error* {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Fetch> || std::is_same_v<V, Feed> || std::is_same_v<V, Signature>) {
                return v.source.get();
            } else if constexpr (std::is_same_v<V, Archive> || std::is_same_v<V, Replace>) {
                return &v.source;
            } else {
                return nullptr;
            }
        },
        variant_);
}

}  // namespace quorvel_app::updates

namespace quorvel_app::updates::feed {

namespace rec = core_base::record;

namespace {

// ---- Unicode classes -------------------------------------------------------------

// The C.UTF-8 locale, made once and never freed: its classes follow Unicode and do
// not change with the process locale.
locale_t unicode_locale() {
    // newlocale returns null when the system lacks this locale. The null is kept too, so both
    // class tests below check for it and fall back to ASCII.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_space(char32_t cp) {
    const locale_t loc = unicode_locale();
    if (loc == static_cast<locale_t>(nullptr)) return cp == U' ' || (cp >= U'\t' && cp <= U'\r');
    return iswspace_l(static_cast<wint_t>(cp), loc) != 0;
}

// In the ASCII fallback a letter such as é does not count, so drop_lead_in would strip it from the
// start of a line.
bool is_alnum(char32_t cp) {
    const locale_t loc = unicode_locale();
    if (loc == static_cast<locale_t>(nullptr)) {
        return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
    }
    return iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
}

// One character of UTF-8 text at the start of `s` (not empty): its code point and
// byte length. A malformed byte counts as one character of its own, U+FFFD, which is
// neither white space nor a letter.
std::pair<char32_t, std::size_t> decode(std::string_view s) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and pass the
    // test for ASCII.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        // The lead byte gives the length and the top bits, and each following byte adds six more.
        // For E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC, the euro sign.
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {U'\uFFFD', 1};
    }
    // A character cut off by the end of the text uses up one byte only, as every malformed case
    // does, so the scan goes on at the very next byte.
    if (s.size() < len) return {U'\uFFFD', 1};
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {U'\uFFFD', 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    // Turns down encodings longer than needed, surrogates and values beyond Unicode. C0 AF, for
    // example, decodes to 0x2F, which is below the minimum of 0x80 for two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {U'\uFFFD', 1};
    return {cp, len};
}

// The byte length of the last character of `s` (not empty), and its code point.
std::pair<char32_t, std::size_t> decode_last(std::string_view s) {
    std::size_t start = s.size() - 1;
    // A character is at most four bytes: step back over continuation bytes.
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = decode(s.substr(start));
    // The character found must end exactly where the text ends. For "a" followed by a stray 0x80,
    // the step back lands on "a", whose length of 1 does not reach the end, so the stray byte is
    // reported alone.
    if (start + len == s.size()) return {cp, len};
    return {U'\uFFFD', 1};
}

// Returns a view into the caller's text, so that text has to outlive the result. A malformed byte
// is no white space and stops the trimming.
std::string_view trim_start(std::string_view s) {
    while (!s.empty()) {
        auto [cp, len] = decode(s);
        if (!is_space(cp)) break;
        s.remove_prefix(len);
    }
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        auto [cp, len] = decode_last(s);
        if (!is_space(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// ---- the passes of `plain` ----------------------------------------------------------

std::string drop_link_targets(std::string_view s) {
    // Keeps a link's label and drops its target: "see [the guide](a/b) now" becomes "see the guide
    // now".
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t open = s.find('[', pos);
        if (open == std::string_view::npos) break;
        out.append(s.substr(pos, open - pos));
        const std::size_t middle = s.find("](", open + 1);
        // A missing middle is passed on as npos, since npos + 2 would wrap round to 1 and start
        // the search near the beginning of the text.
        const std::size_t close = middle == std::string_view::npos ? middle : s.find(')', middle + 2);
        if (close == std::string_view::npos) {
            // A bracket that opens no link is kept as text, and the scan goes on right behind it,
            // so a link later in the line is still found.
            out += '[';
            pos = open + 1;
            continue;
        }
        out.append(s.substr(open + 1, middle - open - 1));
        pos = close + 1;
    }
    if (pos < s.size()) out.append(s.substr(pos));
    return out;
}

// The mark must not be empty: an empty one is found at the same place again and again, and the
// loop would not end.
std::string remove_all(std::string_view s, std::string_view mark) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (std::size_t at = s.find(mark); at != std::string_view::npos; at = s.find(mark, pos)) {
        out.append(s.substr(pos, at - pos));
        pos = at + mark.size();
    }
    out.append(s.substr(pos));
    return out;
}

// The whole group has to be hex digits, at least seven of them: "3f9ab12" passes, while "2024" and
// "see 3f9ab12" do not.
bool is_hex_reference(std::string_view group) {
    if (group.size() < 7) return false;
    for (const char c : group) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string drop_hash_references(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        const std::size_t open = s.find('(', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = s.find(')', open + 1);
        // With no closing bracket left in the text, no later group can be complete either, so the
        // rest is copied unchanged.
        if (close == std::string_view::npos) break;
        out.append(s.substr(pos, open - pos));
        if (is_hex_reference(s.substr(open + 1, close - open - 1))) {
            // The white space before the group goes with it, so "Fix (3f9ab12) now" becomes "Fix
            // now" with a single space.
            out.resize(trim_end(out).size());
        } else {
            out.append(s.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    if (pos < s.size()) out.append(s.substr(pos));
    return out;
}

// Strips everything before the first letter or digit, such as the second # of "## Fixes" or an
// emoji. Text with neither ends up empty, which Notes::next takes as nothing to show.
std::string drop_lead_in(std::string_view s) {
    while (!s.empty()) {
        auto [cp, len] = decode(s);
        if (is_alnum(cp)) break;
        s.remove_prefix(len);
    }
    return std::string(trim(s));
}

// ---- the feed's records -------------------------------------------------------------

rec::Result<Build> read_build(const rec::Value& v, rec::Ctx& ctx) {
    Build b;
    // Unknown keys are skipped, so a feed may carry more than is read here, but a build lacking
    // its url or its signature is refused.
    auto ok = rec::Fields("Build", rec::Unknown::Skip).required("url", b.url).required("signature", b.signature).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return b;
}

// Platform keys, each at most once: two builds for one platform leave it open which
// one is meant, so the feed is refused as a record with a repeated key is.
rec::Result<void> read_platforms(const rec::Value& v, rec::Ctx& ctx, std::map<std::string, Build>& out) {
    if (v.kind != rec::Kind::Table) return std::unexpected(ctx.invalid_type(v, "a map"));
    out.clear();
    for (const rec::Entry& e : v.table) {
        // Each push needs its pop on every way out. The duplicate error is made before the pop,
        // while the key is still on the context, and the build's result is tested only after it.
        ctx.push(e.key);
        if (out.contains(e.key)) {
            auto err = ctx.fail(e.value, "duplicate field `" + e.key + "`");
            ctx.pop();
            return std::unexpected(std::move(err));
        }
        auto b = read_build(e.value, ctx);
        ctx.pop();
        if (!b) return std::unexpected(b.error());
        out.emplace(e.key, std::move(*b));
    }
    return {};
}

}  // namespace

std::expected<Version, UpdateError> Version::parse(std::string_view text) {
    const auto fail = [text] { return std::unexpected(UpdateError(UpdateError::Version{std::string(text)})); };
    std::string_view rest = text;
    if (rest.starts_with('v')) rest.remove_prefix(1);
    std::uint64_t parts[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        // The last piece runs to the end; a dot after it is a fourth piece.
        if ((i < 2) != (dot != std::string_view::npos)) return fail();
        // For the last piece dot is npos, and substr then takes all that is left.
        const std::string_view piece = rest.substr(0, dot);
        if (piece.empty()) return fail();
        for (const char c : piece) {
            if (c < '0' || c > '9') return fail();
        }
        // The digits are already checked, so what can still fail is the range:
        // 18446744073709551616 is one too large for 64 bits and is refused instead of wrapping.
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
        if (ec != std::errc() || end != piece.data() + piece.size()) return fail();
        if (i < 2) rest.remove_prefix(dot + 1);
    }
    return Version{.major = parts[0], .minor = parts[1], .patch = parts[2]};
}

// Written without the v, in the form that the release check puts into the download folder's name
// and looks for at the start of headings. Leading zeros are lost: "01.2.3" comes back as "1.2.3".
std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// Only the version is required; missing notes become empty text and missing platforms an empty
// map. The version is kept as text here, so a feed can be read well and still fail later in
// Version::parse.
rec::Result<Feed> Feed::read(std::string_view bytes) {
    auto doc = core_base::json::parse(bytes);
    if (!doc) return std::unexpected(doc.error());
    rec::Ctx ctx(rec::Syntax::Json);
    Feed f;
    auto ok = rec::Fields("Feed", rec::Unknown::Skip)
                  .required("version", f.version)
                  .defaulted("notes", f.notes, std::string())
                  .custom(
                      "platforms", rec::Presence::Defaulted,
                      [&f](const rec::Value& v, rec::Ctx& c) { return read_platforms(v, c, f.platforms); },
                      [&f] { f.platforms.clear(); })
                  .read(*doc, ctx);
    if (!ok) return std::unexpected(ok.error());
    return f;
}

// Each call carries on where the last one stopped and returns the next line that still has text.
// Once the last line is used up, every further call returns nothing.
std::optional<Note> Notes::next() {
    while (!done_) {
        std::string_view line;
        const std::size_t nl = rest_.find('\n');
        if (nl == std::string_view::npos) {
            line = rest_;
            rest_ = {};
            done_ = true;
        } else {
            line = rest_.substr(0, nl);
            rest_.remove_prefix(nl + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        // Trimming first lets indented markers count. It also turns a lone "- " into "-", which
        // matches no bullet and is emptied by plain.
        line = trim(line);
        if (line.empty()) continue;
        Note note;
        if (line.starts_with('#')) {
            note.kind = Note::Kind::Heading;
            // Only one # is removed here; the others of a deeper heading fall to drop_lead_in, so
            // all levels become the same kind.
            line.remove_prefix(1);
        } else if (line.starts_with("- ") || line.starts_with("* ")) {
            note.kind = Note::Kind::Bullet;
            line.remove_prefix(2);
        } else {
            note.kind = Note::Kind::Paragraph;
        }
        note.text = plain(line);
        // Lines of pure decoration such as "---" are empty by now and are passed over.
        if (!note.text.empty()) return note;
    }
    return std::nullopt;
}

// The order matters: a hash is recognised only once it stands bare in its brackets. "Fix
// ([`3f9ab12`](x))" becomes "Fix (`3f9ab12`)", then "Fix (3f9ab12)", then "Fix". Looking for
// hashes first would find the link and the backticks inside the group and keep it.
std::string plain(std::string_view line) {
    std::string s = drop_link_targets(line);
    s = remove_all(s, "**");
    s = remove_all(s, "`");
    s = drop_hash_references(s);
    return drop_lead_in(s);
}

}  // namespace quorvel_app::updates::feed
