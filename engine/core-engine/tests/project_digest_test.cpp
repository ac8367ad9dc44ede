#include "core_engine/project_digest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/python_hash.hpp"

namespace {

using core_engine::project::digest_text;

TEST(ProjectDigest, KnownTexts) {
    struct Case {
        std::string_view text;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"abc", 0x4AA3E4B34416E6C9ULL},
        {R"({"version":5})", 0x61B5ED0721B29E15ULL},
        // A refused manifest: only the 8-byte length 0 is hashed.
        {"", 0xBD60ACB658C79E45ULL},
    };
    for (const Case& c : cases) EXPECT_EQ(digest_text(c.text), c.digest) << c.text;
}

// Python 3's hash of a bytes object under PYTHONHASHSEED=0 is SipHash-1-3 with the
// zero key, as a signed 64-bit number; fed the length prefix and the text it gives
// the digest (python shows -1 as -2, which these texts do not meet).
TEST(ProjectDigest, MatchesPythonOverLengthThenText) {
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    const std::vector<std::string> texts = {
        "",
        "abc",
        "1234567",
        R"({"version":5})",
        R"({"version":5,"printer":"p","resin":null,"plates":["Plate 1","Zweite Platte \u00fc"],"active_plate":0})",
        "caf\xc3\xa9 \"quoted\" name",
        binary,
    };
    const auto python = core_base::testing::python_hashes(texts, true);
    ASSERT_EQ(python.error, "");
    if (!python.skip.empty()) GTEST_SKIP() << python.skip;

    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto ours = static_cast<std::int64_t>(digest_text(texts[i]));
        ASSERT_NE(ours, -1) << "python shows -1 as -2; choose another text";
        EXPECT_EQ(ours, python.values[i]) << "text " << i << " of " << texts[i].size() << " bytes";
    }
}

}  // namespace
