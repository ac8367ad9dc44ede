/*
 * Checks how an EngineError presents itself and what it wraps: its message, its source, the joined
 * chain of messages and the debug text. Variants such as Panel and Orient put a sentence of their
 * own in front and expose the wrapped error as their source. Pipeline instead shows the wrapped
 * error's message as its own and hands on that error's source, so it adds no link to the chain.
 * The engine's sentences are spelled out in full, while the text of wrapped errors is mostly asked
 * of those errors.
 */
#include "core_engine/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core_base::error::chain;
using core_base::error::chain_messages;
using core_engine::error::EngineError;
using core_pipeline::error::PipelineError;
using core_plate::error::PlateError;
using core_raster::error::RasterError;
using core_slicer::error::SliceError;

TEST(EngineError, EachVariantShowsItsOwnMessageAndHandsOnWhatItWraps) {
    struct Case {
        EngineError error;
        std::string message;
        // Points at one of the locals declared before the table, so those must outlive it; null
        // marks a variant that wraps nothing.
        const core_base::error::Error* wrapped;
    };
    const RasterError raster = RasterError::zero_resolution(0, 1080);
    const SliceError slice = SliceError::empty_mesh();
    const PlateError plate = PlateError::NothingToOrient{};
    const std::vector<Case> cases{
        {EngineError::EmptyPlate{}, "nothing on the plate to slice", nullptr},
        {EngineError::Panel{raster}, "the panel cannot produce a usable mask", &raster},
        {EngineError::Plan{slice}, "cannot work out the layers", &slice},
        {EngineError::Supports{slice}, "cannot slice the model to work out where it needs supports", &slice},
        {EngineError::Orient{plate}, "cannot find an orientation for the model", &plate},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        if (c.wrapped == nullptr) {
            EXPECT_EQ(c.error.source(), nullptr) << c.message;
            EXPECT_EQ(chain(c.error), c.message);
        } else {
            ASSERT_NE(c.error.source(), nullptr) << c.message;
            // Compared by debug text and not by address, because the test does not depend on
            // whether the variant holds its own copy.
            EXPECT_EQ(c.error.source()->debug(), c.wrapped->debug());
            EXPECT_EQ(chain(c.error), c.message + ": " + c.wrapped->message());
        }
    }
}

TEST(EngineError, PipelineShowsAndChainsExactlyAsThePipelineError) {
    // A slice error inside a pipeline error, so there is a cause below the pipeline error for
    // source() and find() to reach.
    const PipelineError wrapping = PipelineError::Slice{SliceError::non_positive_layer_height(0.0F)};
    const EngineError e = EngineError::Pipeline{wrapping};
    EXPECT_EQ(e.message(), wrapping.message());
    EXPECT_EQ(chain_messages(e), chain_messages(wrapping));
    ASSERT_NE(e.source(), nullptr);
    EXPECT_NE(core_base::error::find<SliceError>(e), nullptr);

    // Without a cause of its own, the pipeline error leaves the engine error with a null source.
    // Returning the pipeline error itself there would repeat its message in the chain.
    const PipelineError bare = PipelineError::VaryingHeights{};
    const EngineError b = EngineError::Pipeline{bare};
    EXPECT_EQ(b.message(), bare.message());
    EXPECT_EQ(b.source(), nullptr);
}

TEST(EngineError, OrientCarriesThePlateErrorsWholeChain) {
    // The plate error's own cause stays reachable under the engine's message.
    const EngineError e = EngineError::Orient{PlateError::Slice{SliceError::empty_mesh()}};
    // Outermost first, one entry for each level: engine, plate, slice.
    const std::vector<std::string> expected{"cannot find an orientation for the model",
                                            "cannot cut the model to measure its cross-section",
                                            SliceError::empty_mesh().message()};
    EXPECT_EQ(chain_messages(e), expected);
    EXPECT_NE(core_base::error::find<PlateError>(e), nullptr);
    EXPECT_NE(core_base::error::find<SliceError>(e), nullptr);

    EXPECT_EQ(chain(EngineError(EngineError::Orient{PlateError::NothingToOrient{}})),
              "cannot find an orientation for the model: the mesh has no face with any area, so it has no orientation");
}

TEST(EngineError, DebugNamesTheVariantAndWhatItHolds) {
    const EngineError orient = EngineError::Orient{PlateError::NothingToOrient{}};
    EXPECT_EQ(orient.debug(), "Orient(NothingToOrient)");
    EXPECT_EQ(EngineError(EngineError::EmptyPlate{}).debug(), "EmptyPlate");
    // The inner part comes from the slice error's own debug(), so this checks the wrapping and not
    // the slicer's wording.
    EXPECT_EQ(EngineError(EngineError::Plan{SliceError::empty_mesh()}).debug(),
              "Plan(" + SliceError::empty_mesh().debug() + ")");
    const RasterError raster = RasterError::panel_too_large(70000, 70000);
    EXPECT_EQ(EngineError(EngineError::Panel{raster}).debug(), "Panel(" + raster.debug() + ")");
    EXPECT_EQ(EngineError(EngineError::Pipeline{PipelineError::VaryingHeights{}}).debug(),
              "Pipeline(" + PipelineError(PipelineError::VaryingHeights{}).debug() + ")");
}

}  // namespace
