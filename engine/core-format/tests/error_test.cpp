/*
 * Pins down what a `FormatError` shows to the outside: its message, its debug form, the source it
 * wraps, and the conversion that refuses offsets too large for 32 bits. One table holds an error
 * for each variant in declaration order, so a row's index doubles as the expected variant index.
 * The remaining tests cover the formatting of numbers and quotes, and how a system error stays
 * reachable beneath `Io`.
 */
#include "core_format/error.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace {

using core_format::error::FormatError;

struct MessageCase {
    FormatError error;
    std::string message;
};

TEST(FormatErrorMessages, EveryVariantHasItsFixedText) {
    // Row order matters: `Io` must sit at 0, `EmptyJob` at 1 and so on, matching the order of
    // alternatives in `FormatError::Variant`. A new variant needs its row at the same position.
    const std::vector<MessageCase> cases = {
        {FormatError::Io{core_base::error::IoError(std::make_error_code(std::errc::io_error))}, "cannot write output"},
        {FormatError::EmptyJob{}, "job has no layers"},
        {FormatError::PanelMismatch{4096, 2560, 1920, 1080}, "the printer panel is 4096x2560 but the masks are 1920x1080"},
        {FormatError::ResolutionMismatch{7, 10, 20, 30, 40}, "layer 7 is 10x20 but the printer panel is 30x40"},
        {FormatError::LayerCountMismatch{3, 4}, "the header promised 3 layers but 4 were written"},
        {FormatError::MalformedRun{12}, "run-length data is corrupt at byte 12"},
        {FormatError::PerLayerUnsupported{"Mars 3"},
         "Mars 3 does not read the per-layer tables, so exposure cannot vary by height"},
        {FormatError::NonPositiveExposure{1.5F, 0.0F}, "an exposure band from 1.5 mm asks for 0 s"},
        {FormatError::VariableHeightUnsupported{"Mars 3"},
         "Mars 3 steps the plate by the header's layer height, so a stack of layers of different thicknesses "
         "cannot be printed"},
        {FormatError::UnsupportedVersion{"ctb", 9}, "ctb version 9 is not supported"},
        {FormatError::FixedForWholeStack{"cbddlp", "layer height"},
         "a .cbddlp states one layer height for the whole stack, so it cannot vary by height"},
        {FormatError::AddressPastEnd{101, 100}, "a block at 101 is past the end of a 100-byte file"},
        {FormatError::ImpossibleCount{"bytes", 4096, 100},
         "a header field claims 4096 bytes, more than the 100 bytes behind it"},
        {FormatError::PanelTooLarge{20000, 20000}, "the header states a 20000x20000 panel, which no printer has"},
        {FormatError::NotThisFormat{"ctb", 0x12FD0019}, "this is not a ctb: the magic reads 0x12fd0019"},
        {FormatError::UnknownContainer{}, "no reader recognises this file"},
        {FormatError::Missing{"its layer table"}, "the file is missing its layer table"},
        {FormatError::NoSuchLayer{5, 5}, "layer 5 was asked for in a file of 5 layers"},
        {FormatError::Encoding{"a layer image", "out of memory"}, "a layer image could not be encoded: out of memory"},
    };
    // A variant added without a row stops the test here. Together with the index check below,
    // equal sizes prove that each alternative appears exactly once.
    ASSERT_EQ(cases.size(), std::variant_size_v<FormatError::Variant>);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].error.variant().index(), i) << "variants in their order";
        EXPECT_EQ(cases[i].error.message(), cases[i].message);
        // Row 0 is `Io`, the one variant that wraps another error. The others must report no
        // source.
        if (i != 0) {
            EXPECT_EQ(cases[i].error.source(), nullptr) << cases[i].message;
        }
    }
}

TEST(FormatErrorMessages, MagicIsTenCharactersOfLowerCaseHex) {
    // The value is padded with zeros to eight digits, which with the 0x prefix makes ten
    // characters, so 7 becomes 0x00000007.
    EXPECT_EQ(FormatError(FormatError::NotThisFormat{"goo", 7}).message(), "this is not a goo: the magic reads 0x00000007");
    EXPECT_EQ(FormatError(FormatError::NotThisFormat{"goo", 0xFFFFFFFF}).message(),
              "this is not a goo: the magic reads 0xffffffff");
}

TEST(FormatErrorMessages, NumbersInMessagesAreShortest) {
    // 0.05F is not exactly 0.05; widened to double and printed in full it would begin
    // 0.0500000007. The message has to use the shortest digits that identify the float.
    EXPECT_EQ(FormatError(FormatError::NonPositiveExposure{0.05F, -2.5F}).message(),
              "an exposure band from 0.05 mm asks for -2.5 s");
}

TEST(FormatErrorChain, IoCarriesTheSystemErrorAsItsSource) {
    // Built straight from an `IoError`, without naming `FormatError::Io`, so this also covers the
    // implicit wrapping.
    const FormatError e(core_base::error::IoError(std::make_error_code(std::errc::no_space_on_device)));
    ASSERT_NE(e.source(), nullptr);
    // The chain joins the outer message and its source with a colon, while `message()` alone gives
    // only the first part.
    EXPECT_EQ(core_base::error::chain(e), "cannot write output: No space left on device (os error 28)");
    // The lookup goes by type through the sources, so a caller can recover the original error code
    // and tell a full disk from other failures.
    const auto* io = core_base::error::find<core_base::error::IoError>(e);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->code(), std::errc::no_space_on_device);
}

TEST(FormatErrorDebug, NamesTheVariantAndItsFields) {
    EXPECT_EQ(FormatError(FormatError::EmptyJob{}).debug(), "EmptyJob");
    EXPECT_EQ(FormatError(FormatError::AddressPastEnd{12, 10}).debug(), "AddressPastEnd { offset: 12, end: 10 }");
    // The debug form keeps a decimal point on whole floats, 0.0, where the message prints plain 0.
    EXPECT_EQ(FormatError(FormatError::NonPositiveExposure{1.5F, 0.0F}).debug(),
              "NonPositiveExposure { from_mm: 1.5, exposure_s: 0.0 }");
    // Quotes inside a string field are escaped, so the field's end stays unambiguous.
    EXPECT_EQ(FormatError(FormatError::Encoding{"a preview", "bad \"x\""}).debug(),
              "Encoding { what: \"a preview\", reason: \"bad \\\"x\\\"\" }");
    // `Io` prints its wrapped error in parentheses, unlike the variants with named fields, which
    // use braces.
    EXPECT_EQ(FormatError(core_base::error::IoError::unexpected_eof()).debug(),
              "Io(UnexpectedEof { message: \"unexpected end of data\" })");
}

TEST(ThirtyTwoBitOffsets, TheSharedErrorAndTheBoundary) {
    const FormatError e = core_format::error::past_32bit_offsets();
    ASSERT_NE(e.get<FormatError::Encoding>(), nullptr);
    EXPECT_EQ(e.message(), "the file could not be encoded: it would pass the 4 GiB that its 32-bit offsets can address");
    // 0xFFFFFFFF is the last offset that fits in 32 bits. The next one, 2^32, would become 0 if
    // simply truncated, so it must be an error.
    EXPECT_EQ(core_format::error::to_u32_offset(0xFFFFFFFFULL).value(), 0xFFFFFFFFU);
    auto past = core_format::error::to_u32_offset(0x1'0000'0000ULL);
    ASSERT_FALSE(past.has_value());
    // Compared with the shared error's text, so the conversion and `past_32bit_offsets` cannot
    // drift apart.
    EXPECT_EQ(past.error().message(), e.message());
}

}  // namespace
