/*
 * Pins the wording of slicing errors, since callers and logs see this text. A table pairs errors
 * made by the factory functions with the sentence from message() and the structured form from
 * debug(). A second test reads a variant's fields back through get.
 */
#include "core_slicer/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using core_slicer::error::SliceError;

TEST(SliceError, MessagesAndDebugForms) {
    struct Case {
        SliceError error;
        std::string message;
        std::string debug;
    };
    // The two forms print floats differently: 0.0F is "0" in the message but "0.0" in the debug
    // text. Neither switches to exponents, so the smallest denormal float is spelled out with all
    // its zeros, next to the largest 64-bit layer count.
    const std::vector<Case> cases{
        {SliceError::non_positive_layer_height(0.0F), "layer height must be greater than zero, got 0",
         "NonPositiveLayerHeight(0.0)"},
        {SliceError::non_positive_layer_height(-0.05F), "layer height must be greater than zero, got -0.05",
         "NonPositiveLayerHeight(-0.05)"},
        {SliceError::non_positive_cusp(0.0F), "the cusp target must be greater than zero, got 0",
         "NonPositiveCusp(0.0)"},
        {SliceError::upside_down_range(0.2F, 0.1F), "the layer range runs from 0.2 mm down to 0.1 mm",
         "UpsideDownRange { min_mm: 0.2, max_mm: 0.1 }"},
        {SliceError::empty_mesh(), "mesh has no triangles", "EmptyMesh"},
        {SliceError::under_the_plate(-1.5F), "the model stands wholly under the plate, its top at -1.5 mm",
         "UnderThePlate { top_mm: -1.5 }"},
        {SliceError::too_many_layers(0.000000001F, 100000000000ULL),
         "a layer height of 0.000000001 mm gives 100000000000 layers, more than 1000000",
         "TooManyLayers { layer_height_mm: 0.000000001, layers: 100000000000 }"},
        {SliceError::too_many_layers(std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<std::uint64_t>::max()),
         "a layer height of "
         "0.000000000000000000000000000000000000000000001 mm gives 18446744073709551615 layers, more than 1000000",
         "TooManyLayers { layer_height_mm: 0.000000000000000000000000000000000000000000001, layers: "
         "18446744073709551615 }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        // These errors wrap no deeper cause, so source() is null.
        EXPECT_EQ(c.error.source(), nullptr);
    }
}

TEST(SliceError, TellsItsVariant) {
    const SliceError e = SliceError::upside_down_range(0.3F, 0.1F);
    // get returns a pointer, null when another variant is held. The fatal assertion must come
    // first because the next line dereferences that pointer.
    ASSERT_NE(e.get<SliceError::UpsideDownRange>(), nullptr);
    EXPECT_EQ(e.get<SliceError::UpsideDownRange>()->min_mm, 0.3F);
    EXPECT_EQ(e.get<SliceError::EmptyMesh>(), nullptr);
}

}  // namespace
