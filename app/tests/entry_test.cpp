#include "quorvel_app/entry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quorvel_app::entry::path_argument;

TEST(Entry, TheFirstArgumentIsThePathByteForByte) {
    struct Case {
        std::vector<const char*> argv;
        std::optional<std::string> path;  // native bytes
    };
    const std::vector<Case> cases = {
        {{"quorvel-gui"}, std::nullopt},
        {{"quorvel-gui", "/models/a.stl", "/models/b.stl"}, "/models/a.stl"},  // the rest ignored
        {{"quorvel-gui", "-x"}, "-x"},                                        // no options
        {{"quorvel-gui", "--help", "-v"}, "--help"},
        {{"quorvel-gui", "mod\xff\xfe.stl"}, "mod\xff\xfe.stl"},  // not UTF-8, kept as it is
        {{"quorvel-gui", ""}, ""},
    };
    for (const Case& c : cases) {
        const auto got = path_argument(c.argv);
        ASSERT_EQ(got.has_value(), c.path.has_value()) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
        if (got) {
            EXPECT_EQ(got->native(), *c.path);
        }
    }
}

TEST(Entry, MainsOwnArgumentsWork) {
    const char* argv[] = {"quorvel-gui", "-x", "second", nullptr};
    EXPECT_EQ(path_argument(3, argv)->native(), "-x");
    EXPECT_EQ(path_argument(1, argv), std::nullopt);
    EXPECT_EQ(path_argument(0, argv), std::nullopt);
}

}  // namespace
