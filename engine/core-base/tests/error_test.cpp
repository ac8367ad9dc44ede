/*
 * Checks how nested errors are rendered, searched and printed for debugging. `Leaf` is the
 * innermost error, and `Context` wraps it, or another `Context`, with an outer message; `chain`
 * and `find` then walk from the outside in. The last test covers the texts and kinds of `IoError`.
 */
#include "core_base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace core_base::error;

class Leaf final : public Error {
public:
    std::string message() const override { return "cannot parse printers/x.toml"; }
    std::string debug() const override { return DebugStruct("Parse").field("path", "\"x\"").finish(); }
};

TEST(ErrorChain, RendersOuterToInner) {
    // The `Leaf{}` temporary is gone after this line, yet `chain` reads its message below, so the
    // test also relies on `Context` keeping its source alive.
    const Context inner("cannot read the profile catalogue", Leaf{});
    const Context outer("cannot slice", inner);
    EXPECT_EQ(chain(outer), "cannot slice: cannot read the profile catalogue: cannot parse printers/x.toml");
    EXPECT_EQ(chain_messages(outer).size(), 3U);
    EXPECT_EQ(chain(outer, " / "), "cannot slice / cannot read the profile catalogue / cannot parse printers/x.toml");
}

TEST(ErrorChain, FindsMarkerByTypeAtAnyDepth) {
    // The marker sits two levels down, so looking at the direct source alone would miss it.
    const Context wrapped("cannot write out.goo", Context("stopped", Cancelled{}));
    EXPECT_NE(find<Cancelled>(wrapped), nullptr);
    EXPECT_EQ(find<Cancelled>(Context("cancelled", Leaf{})), nullptr);  // text alone is no marker
    EXPECT_NE(find<Leaf>(Context("x", Leaf{})), nullptr);
}

TEST(ErrorDebug, StructAndTupleForms) {
    // Without fields there are no braces at all.
    EXPECT_EQ(DebugStruct("VaryingHeights").finish(), "VaryingHeights");
    // Field values go in verbatim, so the caller supplies the quotes around a string.
    EXPECT_EQ(DebugStruct("Malformed").field("path", "\"a.stl\"").field("format", "\"STL\"").finish(),
              "Malformed { path: \"a.stl\", format: \"STL\" }");
    EXPECT_EQ(debug_tuple("UnsupportedExtension", "\"ply\""), "UnsupportedExtension(\"ply\")");
    const Context c("outer", Leaf{});
    // `Context` quotes its own message but nests the source's debug text as it is.
    EXPECT_EQ(c.debug(), "Context { message: \"outer\", source: Parse { path: \"x\" } }");
}

TEST(IoErrorText, OsAndEndOfData) {
    const IoError e(std::error_code(ENOENT, std::generic_category()));
    EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    EXPECT_EQ(e.kind(), IoError::Kind::Os);
    EXPECT_EQ(IoError::unexpected_eof().message(), "unexpected end of data");
    EXPECT_EQ(IoError::unexpected_eof().kind(), IoError::Kind::UnexpectedEof);
}

}  // namespace
