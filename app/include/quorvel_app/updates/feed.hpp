#pragma once
// The release feed and the vocabulary the release check and the install share: the
// feed as read from its JSON bytes, release versions (parsing, order, display), the
// offer a check hands to the user interface, the release notes turned into plain
// lines, and the updater's error with one fixed message per variant.
//
// Everything here is plain data and pure functions: no threads, no input or output,
// no global state beyond a read-only C.UTF-8 locale made once for the character
// classes. Every function accepts any text without fault; the results do not depend
// on the process locale.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/record.hpp"

namespace quorvel_app::updates {

// Every failure of the updater. Its message is the text shown; its source, where it
// has one, the next link of the chain. Sendable between threads (the sources are
// shared and immutable).
//
//   Fetch     {url, source}      "cannot fetch {url}"                       source: the HTTP client's error
//   Feed      {source}           "the update feed is not readable"          source: the JSON reader's error
//   Version   {text}             "`{text}` is not a release version"
//   Foreign   {url}              "the feed points outside this project's releases: {url}"
//   Signature {source}           "the download is not signed with the Quorvel release key"
//                                                                           source: the verifier's error
//   Signed    {expected, found}  "the signature is for `{found}`, not `{expected}`"
//   Archive   {source}           "the downloaded archive cannot be unpacked" source: the I/O error
//   Missing   {name}             "the downloaded archive holds no `{name}`"
//   Replace   {path, source}     "cannot replace {path}"                    source: the I/O error
class UpdateError final : public core_base::error::Error {
public:
    struct Fetch {
        std::string url;
        core_base::error::SharedError source;
    };
    struct Feed {
        core_base::error::SharedError source;
    };
    struct Version {
        std::string text;
    };
    struct Foreign {
        std::string url;
    };
    struct Signature {
        core_base::error::SharedError source;
    };
    struct Signed {
        std::string expected;
        std::string found;
    };
    struct Archive {
        core_base::error::IoError source;
    };
    struct Missing {
        std::string name;
    };
    struct Replace {
        std::filesystem::path path;
        core_base::error::IoError source;
    };

    using Variant = std::variant<Fetch, Feed, Version, Foreign, Signature, Signed, Archive, Missing, Replace>;

    // Implicit, so that any variant converts where an error is expected.
    UpdateError(Fetch v) : variant_(std::move(v)) {}      // NOLINT
    UpdateError(Feed v) : variant_(std::move(v)) {}       // NOLINT
    UpdateError(Version v) : variant_(std::move(v)) {}    // NOLINT
    UpdateError(Foreign v) : variant_(std::move(v)) {}    // NOLINT
    UpdateError(Signature v) : variant_(std::move(v)) {}  // NOLINT
    UpdateError(Signed v) : variant_(std::move(v)) {}     // NOLINT
    UpdateError(Archive v) : variant_(std::move(v)) {}    // NOLINT
    UpdateError(Missing v) : variant_(std::move(v)) {}    // NOLINT
    UpdateError(Replace v) : variant_(std::move(v)) {}    // NOLINT

    [[nodiscard]] const Variant& variant() const { return variant_; }
    template <class V>
    [[nodiscard]] const V* get() const {
        return std::get_if<V>(&variant_);
    }

    [[nodiscard]] std::string message() const override;
    // `Fetch { url: "https://…", source: … }`, `Version("0.5")`, `Missing("quorvel-gui")`.
    [[nodiscard]] std::string debug() const override;
    // The source of `Fetch`, `Feed`, `Signature`, `Archive` and `Replace`; else null.
    [[nodiscard]] const core_base::error::Error* source() const override;

private:
    Variant variant_;
};

}  // namespace quorvel_app::updates

namespace quorvel_app::updates::feed {

// A release version: major, minor, patch, ordered field by field in that order. The
// default is 0.0.0.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;

    // Reads "MAJOR.MINOR.PATCH": one lower-case "v" in front is dropped; then exactly
    // three pieces of ASCII digits, each fitting 64 bits, leading zeros ignored.
    // "v0.5.0" and "00.5.0" give 0.5.0; "0.5", "0.5.0.1", "0.5.0.", " 0.5.0",
    // "V0.5.0", "vv0.5.0" and "0.5.0-rc1" fail. The error carries the whole input.
    static std::expected<Version, UpdateError> parse(std::string_view text);

    // "{}.{}.{}" in decimal, no "v", no leading zeros: "0.5.0".
    [[nodiscard]] std::string text() const;

    friend auto operator<=>(const Version&, const Version&) = default;
};

// One platform's package in the feed: the HTTPS address of the archive and the full
// text of its minisign signature file (four lines). Both required.
struct Build {
    std::string url;
    std::string signature;

    friend bool operator==(const Build&, const Build&) = default;
};

// The release feed document: the newest release's version text (not yet parsed),
// its notes (Markdown-like, one item per line; empty when absent) and one build per
// platform key (empty when absent; the desktop program looks for "linux-x86_64").
struct Feed {
    std::string version;
    std::string notes;
    std::map<std::string, Build> platforms;

    // Reads the fetched bytes as one JSON object. Keys other than "version", "notes"
    // and "platforms" (and, in a build, other than "url" and "signature") are skipped.
    // Fails, with the reader's message, on a missing "version", "url" or "signature"
    // ("missing field `version`"), on any key given twice ("duplicate field
    // `version`"; a platform key too), on a value of the wrong type, on malformed
    // JSON or text other than white space after the object. A faulty build fails
    // the whole feed, whatever its platform. There is no partial feed.
    static core_base::record::Result<Feed> read(std::string_view bytes);

    friend bool operator==(const Feed&, const Feed&) = default;
};

// One line of release notes, as plain text (never empty).
struct Note {
    enum class Kind : std::uint8_t { Heading, Bullet, Paragraph };
    Kind kind = Kind::Paragraph;
    std::string text;

    friend bool operator==(const Note&, const Note&) = default;
};

// The package an offer points to: its address, the text of its minisign signature
// and its file name (the part of the address after the release's tag folder).
struct Download {
    std::string url;
    std::string signature;
    std::string file;

    friend bool operator==(const Download&, const Download&) = default;
};

// A newer release a check offers. Copies are deep.
struct Offer {
    Version version;
    std::vector<Note> notes;
    // None when the release has no build for this platform.
    std::optional<Download> download;

    friend bool operator==(const Offer&, const Offer&) = default;
};

// The notes of a notes text, one at a time and in text order, computed as they are
// asked for. Lines end at "\n" ("\r\n" alike; the last needs no ending); each is
// trimmed of white space (Unicode), then classified: a leading "#" makes a heading
// (that one "#" removed), a leading "- " or "* " a bullet (both characters removed),
// anything else a paragraph; the rest goes through `plain`, and lines that end up
// empty are skipped. The text must outlive the range.
class Notes {
public:
    explicit Notes(std::string_view text) : rest_(text), done_(false) {}

    // The next note, or none when the text is used up.
    std::optional<Note> next();

    class iterator {
    public:
        using value_type = Note;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        const Note& operator*() const { return *current_; }
        const Note* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = owner_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

    private:
        friend class Notes;
        explicit iterator(Notes* owner) : owner_(owner), current_(owner->next()) {}
        Notes* owner_ = nullptr;
        std::optional<Note> current_;
    };

    // A single pass: `begin` starts reading where the range stands.
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() const { return {}; }

private:
    std::string_view rest_;
    bool done_;
};

// The notes of `text` (see `Notes`), lazily.
[[nodiscard]] inline Notes notes(std::string_view text) { return Notes(text); }

// One line (already without its heading or bullet marker) as plain text, possibly
// empty. Five passes, each over the result of the one before:
//   1. links "[text](target)" become their text (the text runs to the first "]("
//      after the "[", the target to the first ")" after that); a "[" without both
//      stays as it is;
//   2. every "**" is removed;
//   3. every backtick is removed;
//   4. a parenthesised group of seven or more hex digits is removed together with
//      the white space before it; other groups stay;
//   5. every character before the first letter or digit (Unicode) is dropped, then
//      white space is trimmed at both ends.
[[nodiscard]] std::string plain(std::string_view line);

}  // namespace quorvel_app::updates::feed
