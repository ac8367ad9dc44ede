/*
 * Checks how pipeline errors become text and how their causes are reached. An error holds one
 * variant, which may wrap a lower-level slicer, raster, format or I/O error. The chain joins the
 * messages from the outermost inwards with colons, while the debug form nests variant names and
 * fields. Expected strings are compared exactly, so a change of wording or number format in a
 * wrapped error can fail here too.
 */
#include "core_pipeline/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace {

using core_base::error::IoError;
using core_format::error::FormatError;
using core_pipeline::error::PipelineError;

// ENOENT has the value 2, which gives the chains below their "(os error 2)" ending.
IoError enoent() { return IoError(std::make_error_code(std::errc::no_such_file_or_directory)); }

// Each variant's own message, and the chain down to its cause.
TEST(PipelineError, ShowsEachVariantsMessageOverItsCause) {
    struct Case {
        PipelineError error;
        std::string chain;
    };
    // The slicer and raster rows build their tail from the cause's own message(), so they pin only
    // the pipeline's prefix. Millimetre sizes print with two decimals: 143.355F is stored as about
    // 143.354996 and shows as 143.35, and 2.004F shows as 2.00.
    const Case cases[] = {
        {PipelineError::Read{"/tmp/a.ctb", enoent()}, "cannot read /tmp/a.ctb: No such file or directory (os error 2)"},
        {PipelineError::Open{"b.goo", FormatError::UnknownContainer{}},
         "cannot open b.goo: no reader recognises this file"},
        {PipelineError::Create{"/x/out.goo", enoent()},
         "cannot create /x/out.goo: No such file or directory (os error 2)"},
        {PipelineError::Decode{7, FormatError::MalformedRun{12}},
         "cannot decode layer 7: run-length data is corrupt at byte 12"},
        {PipelineError::Write{FormatError::EmptyJob{}}, "cannot encode the sliced file: job has no layers"},
        {PipelineError::Slice{core_slicer::error::SliceError::EmptyMesh{}},
         "cannot slice the model: " + core_slicer::error::SliceError(core_slicer::error::SliceError::EmptyMesh{})
                                          .message()},
        {PipelineError::Raster{3, core_raster::error::RasterError::ZeroResolution{0, 5}},
         "cannot rasterise layer 3: " +
             core_raster::error::RasterError(core_raster::error::RasterError::ZeroResolution{0, 5}).message()},
        {PipelineError::Io{enoent()}, "cannot save the finished file: No such file or directory (os error 2)"},
        {PipelineError::PanelMismatch{{10, 20}, {30, 40}},
         "the file's masks are 10 x 20 px and the printer's panel is 30 x 40 px; a mask is not resampled"},
        {PipelineError::PanelSizeMismatch{{143.355F, 89.6F}, {1.0F, 2.004F}},
         "the file's masks were drawn for a 143.35 x 89.60 mm panel and the printer's is 1.00 x 2.00 mm; the print "
         "would come out at the wrong scale"},
        {PipelineError::VaryingHeights{}, "the file's layers are not all one height, which a conversion cannot carry yet"},
    };
    for (const auto& c : cases) EXPECT_EQ(core_base::error::chain(c.error), c.chain);
}

TEST(PipelineError, DebugFormNamesTheVariantAndItsFields) {
    EXPECT_EQ(PipelineError(PipelineError::VaryingHeights{}).debug(), "VaryingHeights");
    EXPECT_EQ(PipelineError(PipelineError::Decode{3, FormatError::MalformedRun{12}}).debug(),
              "Decode { layer: 3, source: MalformedRun { offset: 12 } }");
    EXPECT_EQ(PipelineError(PipelineError::PanelMismatch{{1, 2}, {3, 4}}).debug(),
              "PanelMismatch { file_px: PanelPx { width: 1, height: 2 }, printer_px: PanelPx { width: 3, height: 4 } }");
    // The quote inside the path must come out escaped, or the end of the field could not be told
    // from its content.
    EXPECT_EQ(PipelineError(PipelineError::Open{"a\"b", FormatError::UnknownContainer{}}).debug(),
              "Open { path: \"a\\\"b\", source: UnknownContainer }");
}

TEST(PipelineError, FindsItsCausesByType) {
    // The causes are nested two deep, a format error and inside it the I/O error, so finding the
    // latter takes a walk past the first cause.
    const PipelineError e = PipelineError::Write{FormatError::Io{enoent()}};
    EXPECT_NE(core_base::error::find<FormatError>(e), nullptr);
    EXPECT_NE(core_base::error::find<IoError>(e), nullptr);
    EXPECT_EQ(PipelineError(PipelineError::VaryingHeights{}).source(), nullptr);
}

}  // namespace
