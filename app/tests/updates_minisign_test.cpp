// The update package's signature check: the BLAKE2b hash in pieces against b2sum, the
// verifier against the real minisign tool both ways, and every refusal with the error
// it gives.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core_base/error.hpp"
#include "file_bytes.hpp"
#include "minisign_keys.hpp"
#include "quorvel_app/updates/minisign.hpp"
#include "temp_folder.hpp"

namespace quorvel_app::updates::minisign {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::read_file;
using testing::TempFolder;

// Feeds keys, signature texts and digests to `verify`, which takes the key file's text, the
// signature file's text, the package's digest and the trusted comment it must find. Digests come
// from `hash`, which the first test ties to a `Hasher` fed in pieces and then finished. Signatures
// come from the minisign program through `ToolKey` or from the helper `MinisignKey`; the tests
// that run tools need `minisign` and `b2sum` installed. A refusal is either
// `UpdateError::Signature` with a `VerifyError` beneath it, which `refusal` digs out, or
// `UpdateError::Signed` when the signature holds but covers another comment.
constexpr std::string_view COMMENT = "quorvel 0.5.0 quorvel-0.5.0-linux-x86_64.tar.gz";

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string hex(const Digest& d) {
    std::string out;
    for (const std::uint8_t b : d) out += fmt::format("{:02x}", b);
    return out;
}

// Binary mode and the explicit size let zero bytes and line ends through unchanged. The stream
// closes on return, so a tool started afterwards reads the whole file.
void write_file(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Runs a shell command line, its output kept out of the test's; the exit status.
int run(const std::string& command) {
    // The redirection covers only the last command if the line chains several. A shell that cannot
    // find the program exits with 127, so a missing tool fails a test that expects 0.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    // -1 stands for a command ended by a signal or a shell that never started; no real exit
    // status, 0 to 255, equals it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line of a command's output.
std::string output_of(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return {};
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    return got ? std::string(line) : std::string();
}

// The lines of a text ended by "\n", and back.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Goes on just after each "\n" it finds. What follows the last one is dropped, so "a\nb" gives
    // only "a", and an empty line is kept so that the indexes match the file's lines.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        out.push_back(text.substr(at, end - at));
    }
    return out;
}

std::string joined(const std::vector<std::string>& ls) {
    std::string out;
    for (const std::string& l : ls) out += l + "\n";
    return out;
}

// A copy of the verifier's own refusal under an `UpdateError::Signature`, or none.
std::optional<VerifyError> refusal(const std::expected<void, UpdateError>& r) {
    // Any other update error, `Signed` among them, counts as none, so a test that asserts a value
    // here also asserts that the error is a `Signature`.
    if (r.has_value() || r.error().get<UpdateError::Signature>() == nullptr) return std::nullopt;
    const auto* why = core_base::error::find<VerifyError>(r.error());
    // Copied because `why` points into the error inside `r`, and callers pass the temporary result
    // of `verify`, gone at the end of their statement.
    return why != nullptr ? std::optional<VerifyError>(*why) : std::nullopt;
}

// A package's bytes: not text, every byte value present.
std::string package(std::size_t size) {
    std::string out(size, '\0');
    // The start must not be zero, or the shifts and exclusive ors would give nothing but zeros.
    // Being fixed, it gives the same bytes on every run.
    std::uint32_t x = 2463534242U;
    for (char& c : out) {
        x ^= x << 13U;
        x ^= x >> 17U;
        x ^= x << 5U;
        c = static_cast<char>(x & 0xFFU);
    }
    return out;
}

TEST(UpdatesMinisignHash, MatchesBlake2bVectorsInAnyPieces) {
    // BLAKE2b-512 of "" and of "abc" (RFC 7693's example, and b2sum).
    const std::string empty =
        "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d"
        "56f701afe9be2ce";
    const std::string abc =
        "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925a"
        "b92386edd4009923";
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    // The first row makes no `update` call and the second makes one with zero bytes. The last puts
    // empty pieces before, between and after the real ones, which must not change the hash.
    const std::vector<Case> cases = {
        {{}, empty},
        {{""}, empty},
        {{"abc"}, abc},
        {{"a", "bc"}, abc},
        {{"", "ab", "", "c", ""}, abc},
    };
    for (const Case& c : cases) {
        Hasher h;
        std::string whole;
        for (const std::string& piece : c.pieces) {
            h.update(bytes_of(piece));
            whole += piece;
        }
        EXPECT_EQ(hex(h.finish()), c.expected) << whole;
        EXPECT_EQ(hex(hash(bytes_of(whole))), c.expected) << whole;
    }
}

TEST(UpdatesMinisignHash, LargePackageInUnevenPiecesMatchesB2sum) {
    const TempFolder dir;
    // 3145745 bytes, 17 more than a multiple of the hash's 128-byte block, so the last block is
    // only partly filled.
    const std::string data = package((3U << 20U) + 17U);
    write_file(dir.path() / "p.bin", data);
    const std::string line = output_of(fmt::format("b2sum '{}'", (dir.path() / "p.bin").string()));
    ASSERT_GE(line.size(), 128U);

    Hasher h;
    std::size_t at = 0;
    // Steps run 1, 4, 13, 40 and on, so the pieces' ends fall at shifting places within a block.
    // The remainder keeps each piece at 70000 bytes or fewer (88573 becomes 18572), and the second
    // bound stops at the end of the data.
    for (std::size_t step = 1; at < data.size(); step = step * 3 + 1) {
        const std::size_t n = std::min(step % 70001, data.size() - at);
        h.update(bytes_of(std::string_view(data).substr(at, n)));
        at += n;
    }
    EXPECT_EQ(hex(h.finish()), line.substr(0, 128));
}

// A key pair made by `minisign -G -W` in a temporary folder.
struct ToolKey {
    // Has to stay the first member: members are built in the order they are declared, and both
    // paths below are made from it.
    TempFolder dir;
    fs::path pub = dir.path() / "release.pub";
    fs::path sec = dir.path() / "release.key";
    ToolKey() {
        // `EXPECT_EQ` and not `ASSERT_EQ`, which returns from the function and does not compile in
        // a constructor. `sign` returns a value and has the same limit.
        EXPECT_EQ(run(fmt::format("minisign -G -W -p '{}' -s '{}'", pub.string(), sec.string())), 0);
    }
    // Signs `file` (into `file`.minisig) with the trusted comment; `legacy` adds -l.
    std::string sign(const fs::path& file, std::string_view comment, bool legacy = false) const {
        // The single quotes hold a comment with spaces together for the shell, so neither the
        // comment nor a path may contain a single quote.
        EXPECT_EQ(run(fmt::format("minisign -S {} -s '{}' -m '{}' -t '{}'", legacy ? "-l" : "", sec.string(),
                                  file.string(), comment)),
                  0);
        return read_file(fs::path(file.string() + ".minisig"));
    }
};

TEST(UpdatesMinisignTool, SignatureOfMinisignVerifiesAndLegacyIsRefused) {
    const ToolKey key;
    const fs::path file = key.dir.path() / "quorvel-0.5.0-linux-x86_64.tar.gz";
    const std::string data = package(200000);
    write_file(file, data);
    const std::string key_text = read_file(key.pub);
    const Digest digest = hash(bytes_of(data));

    const std::string good = key.sign(file, COMMENT);
    EXPECT_TRUE(verify(key_text, good, digest, COMMENT).has_value());

    // Both signatures hold here and only the comment asked for differs, by one version digit, so
    // the error is `Signed` and not `Signature`.
    const auto other = verify(key_text, good, digest, "quorvel 0.5.1 quorvel-0.5.0-linux-x86_64.tar.gz");
    ASSERT_FALSE(other.has_value());
    EXPECT_NE(other.error().get<UpdateError::Signed>(), nullptr);

    // Another key's signature names both ids as minisign prints them in its key files.
    const MinisignKey stranger;
    // minisign writes the id without leading zeros; the messages always give 16 digits.
    const std::string first_line = key_text.substr(0, key_text.find('\n'));
    const std::string prefix = "untrusted comment: minisign public key ";
    ASSERT_EQ(first_line.substr(0, prefix.size()), prefix);
    // Read as a hexadecimal number and printed at full width: "1A2B" becomes "0000000000001A2B",
    // the form the message uses.
    const std::string tool_id =
        fmt::format("{:016X}", std::stoull(first_line.substr(prefix.size()), nullptr, 16));
    const std::optional<VerifyError> foreign = refusal(verify(key_text, stranger.sign(data, COMMENT), digest, COMMENT));
    ASSERT_TRUE(foreign.has_value());
    EXPECT_EQ(foreign->message(), fmt::format("the signature was made by key {} and the release key is {}",
                                              stranger.id_text(), tool_id));

    // With -l minisign signs the file itself and not its hash. `verify` is handed only a digest,
    // so it cannot check such a signature and has to refuse it by its form.
    const std::string legacy = key.sign(file, COMMENT, true);
    const std::optional<VerifyError> why = refusal(verify(key_text, legacy, digest, COMMENT));
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->kind(), VerifyError::Kind::Legacy);
}

TEST(UpdatesMinisignTool, SignatureOfTheHelperVerifiesWithMinisign) {
    const TempFolder dir;
    const MinisignKey key;
    const std::string data = package(123457);
    write_file(dir.path() / "pkg.tar.gz", data);
    write_file(dir.path() / "key.pub", key.public_text());
    write_file(dir.path() / "pkg.tar.gz.minisig", key.sign(data, COMMENT));
    const std::string args = fmt::format("-p '{}' -x '{}' -m '{}'", (dir.path() / "key.pub").string(),
                                         (dir.path() / "pkg.tar.gz.minisig").string(),
                                         (dir.path() / "pkg.tar.gz").string());
    // -H: only a pre-hashed signature passes.
    EXPECT_EQ(run("minisign -V -H " + args), 0);
    // The tool also checks the global signature over the trusted comment.
    EXPECT_NE(output_of("minisign -V " + args + " 2>&1").find("Signature and comment signature verified"),
              std::string::npos);

    write_file(dir.path() / "pkg.tar.gz", data + "x");
    EXPECT_NE(run("minisign -V " + args), 0);
}

TEST(UpdatesMinisignVerify, RefusesTamperingAnotherKeyAndAForgedComment) {
    const MinisignKey release;
    const MinisignKey other;
    const std::string data = package(65536);
    const std::string key_text = release.public_text();
    const Digest digest = hash(bytes_of(data));
    const std::string good = release.sign(data, COMMENT);
    ASSERT_TRUE(verify(key_text, good, digest, COMMENT).has_value());

    std::string tampered = data;
    tampered[40000] = static_cast<char>(tampered[40000] ^ 1);

    // The trusted comment line rewritten without a new global signature.
    std::string forged = good;
    // The signatures on the lines around the comment stay as they were. The new comment also
    // differs from the expected one, yet the case below wants `Kind::Comment`: the global
    // signature is checked before the comparison that would give `Signed`.
    forged.replace(forged.find(COMMENT), COMMENT.size(), "quorvel 9.9.9 quorvel-0.5.0-linux-x86_64.tar.gz");

    struct Case {
        const char* name;
        std::string signature;
        Digest hash;
        VerifyError::Kind kind;
    };
    const std::vector<Case> cases = {
        {"tampered package", good, hash(bytes_of(tampered)), VerifyError::Kind::Hash},
        {"another key", other.sign(data, COMMENT), digest, VerifyError::Kind::KeyId},
        {"forged comment", forged, digest, VerifyError::Kind::Comment},
    };
    for (const Case& c : cases) {
        const auto r = verify(key_text, c.signature, c.hash, COMMENT);
        const std::optional<VerifyError> why = refusal(r);
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_EQ(why->kind(), c.kind) << c.name;
        EXPECT_EQ(r.error().message(), "the download is not signed with the Quorvel release key") << c.name;
    }

    const std::optional<VerifyError> why = refusal(verify(key_text, other.sign(data, COMMENT), digest, COMMENT));
    ASSERT_TRUE(why.has_value());
    EXPECT_EQ(why->message(), fmt::format("the signature was made by key {} and the release key is {}", other.id_text(),
                                          release.id_text()));
}

TEST(UpdatesMinisignVerify, ComparesTheTrustedCommentByteForByte) {
    const MinisignKey key;
    const std::string data = "package";
    const Digest digest = hash(bytes_of(data));
    struct Case {
        const char* name;
        std::string signed_comment;
    };
    const std::vector<Case> cases = {
        {"other version", "quorvel 0.5.1 quorvel-0.5.0-linux-x86_64.tar.gz"},
        {"other file name", "quorvel 0.5.0 quorvel-0.5.0-linux-x86_64.zip"},
        {"other case", "Quorvel 0.5.0 quorvel-0.5.0-linux-x86_64.tar.gz"},
        {"trailing space", "quorvel 0.5.0 quorvel-0.5.0-linux-x86_64.tar.gz "},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // The helper signs each odd comment properly, so only the comparison can refuse it. A
        // match that ignored case or trimmed the end would let two of these rows through.
        const auto r = verify(key.public_text(), key.sign(data, c.signed_comment), digest, COMMENT);
        ASSERT_FALSE(r.has_value()) << c.name;
        const auto* wrong = r.error().get<UpdateError::Signed>();
        ASSERT_NE(wrong, nullptr) << c.name;
        EXPECT_EQ(wrong->expected, COMMENT) << c.name;
        EXPECT_EQ(wrong->found, c.signed_comment) << c.name;
        EXPECT_EQ(r.error().message(), fmt::format("the signature is for `{}`, not `{}`", c.signed_comment, COMMENT))
            << c.name;
    }
}

TEST(UpdatesMinisignVerify, TextsThatDoNotDecodeAreRefused) {
    const MinisignKey key;
    const std::string data = "package";
    const Digest digest = hash(bytes_of(data));
    const std::string key_text = key.public_text();
    const std::string sig = key.sign(data, COMMENT);

    // Line n of a text, and the text with line n replaced (the rest kept).
    const auto line = [](const std::string& text, std::size_t n) { return lines(text).at(n); };
    const auto with_line = [](const std::string& text, std::size_t n, const std::string& replacement) {
        std::vector<std::string> ls = lines(text);
        ls.at(n) = replacement;
        return joined(ls);
    };
    // The second base64 digit carries the high bits of the algorithm's second byte:
    // "RW" is "Ed", "RU" is "ED", "RX" makes either "Et".
    std::string key_line = line(key_text, 1);
    ASSERT_EQ(key_line.substr(0, 2), "RW");
    // Each digit carries six bits. "W" is 22, 010110: its first two bits finish "E" and its last
    // four, 0110, begin "d" (0x64). "X" is 23, 010111, so the second byte begins with 0111 and
    // becomes 0x74, "t". The rest of the line stays the same.
    key_line[1] = 'X';
    std::string sig_line = line(sig, 1);
    ASSERT_EQ(sig_line.substr(0, 2), "RU");
    sig_line[1] = 'X';
    std::vector<std::string> first_three = lines(sig);
    first_three.resize(3);

    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        VerifyError::Kind kind;
    };
    // Two rows turn on length. A key line holds 2 bytes of algorithm, 8 of id and 32 of key, 42 in
    // all and 56 digits; its first 52 digits give 39 bytes and "AAA=" adds 2, so 41. A global
    // signature is 64 bytes in 88 digits, and 84 of them give 63. Trouble in the key text must
    // give `Kind::Key` and trouble in the signature text `Kind::Malformed`. Text after the key
    // line is refused, though a signature may be followed by more.
    const std::vector<Case> cases = {
        {"empty key", "", sig, VerifyError::Kind::Key},
        {"key without its key line", line(key_text, 0) + "\n", sig, VerifyError::Kind::Key},
        {"key line not base64", with_line(key_text, 1, "not base64!"), sig, VerifyError::Kind::Key},
        {"key line of 41 bytes", with_line(key_text, 1, line(key_text, 1).substr(0, 52) + "AAA="), sig,
         VerifyError::Kind::Key},
        {"key algorithm not Ed", with_line(key_text, 1, key_line), sig, VerifyError::Kind::Key},
        {"key with more text", key_text + "more\n", sig, VerifyError::Kind::Key},
        {"empty signature", key_text, "", VerifyError::Kind::Malformed},
        {"three lines", key_text, joined(first_three), VerifyError::Kind::Malformed},
        {"no untrusted comment", key_text, with_line(sig, 0, "comment: x"), VerifyError::Kind::Malformed},
        {"signature line not base64", key_text, with_line(sig, 1, "@@@@"), VerifyError::Kind::Malformed},
        {"no trusted comment", key_text, with_line(sig, 2, "trusted: " + std::string(COMMENT)),
         VerifyError::Kind::Malformed},
        {"global signature cut short", key_text, with_line(sig, 3, line(sig, 3).substr(0, 84)),
         VerifyError::Kind::Malformed},
        {"unknown algorithm", key_text, with_line(sig, 1, sig_line), VerifyError::Kind::Malformed},
    };
    for (const Case& c : cases) {
        const std::optional<VerifyError> why = refusal(verify(c.key, c.signature, digest, COMMENT));
        ASSERT_TRUE(why.has_value()) << c.name;
        EXPECT_EQ(why->kind(), c.kind) << c.name << ": " << why->message();
    }
}

TEST(UpdatesMinisignVerify, AcceptsCarriageReturnsAndTextAfterTheFourthLine) {
    const MinisignKey key;
    const std::string data = "package";
    std::string crlf;
    for (const char c : key.sign(data, COMMENT)) {
        // The "\r" must not count as part of the trusted comment, or the comparison with `COMMENT`
        // would fail just as it does for a trailing space.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(verify(key.public_text(), crlf, hash(bytes_of(data)), COMMENT).has_value());
    std::string no_final_newline = key.sign(data, COMMENT);
    no_final_newline.pop_back();
    EXPECT_TRUE(verify(key.public_text(), no_final_newline, hash(bytes_of(data)), COMMENT).has_value());
    EXPECT_TRUE(verify(key.public_text(), key.sign(data, COMMENT) + "extra\n", hash(bytes_of(data)), COMMENT).has_value());
}

}  // namespace
}  // namespace quorvel_app::updates::minisign
