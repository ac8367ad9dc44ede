/*
 * Pins the exact texts of the raster errors, both the readable message and the debug form. Each
 * case builds an error through its named constructor and compares the strings, so a change of
 * wording or number format fails here.
 */
#include "core_raster/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using core_raster::error::RasterError;

TEST(RasterError, MessagesAndDebugFormsNameWidthThenHeight) {
    struct Case {
        RasterError error;
        std::string message;
        std::string debug;
    };
    // The two forms print floats differently: a pitch of zero is "0" in the message but "0.0" in
    // the debug form.
    const std::vector<Case> cases{
        {RasterError::zero_resolution(0, 1080), "mask resolution must be non-zero, got 0x1080",
         "ZeroResolution { width: 0, height: 1080 }"},
        {RasterError::zero_resolution(1920, 0), "mask resolution must be non-zero, got 1920x0",
         "ZeroResolution { width: 1920, height: 0 }"},
        {RasterError::panel_too_large(65536, 70000), "a panel of 65536x70000 has more pixels than a layer can index",
         "PanelTooLarge { width: 65536, height: 70000 }"},
        {RasterError::non_positive_pixel_pitch(0.0F), "pixel pitch must be greater than zero, got 0 mm",
         "NonPositivePixelPitch(0.0)"},
        {RasterError::non_positive_pixel_pitch(-0.05F), "pixel pitch must be greater than zero, got -0.05 mm",
         "NonPositivePixelPitch(-0.05)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.debug(), c.debug);
        // These errors stand alone, with no underlying cause to report.
        EXPECT_EQ(c.error.source(), nullptr);
    }
}

TEST(RasterError, HonoursAnExplicitPrecisionForThePitch) {
    const RasterError e = RasterError::non_positive_pixel_pitch(-0.05F);
    EXPECT_EQ(e.message(3), "pixel pitch must be greater than zero, got -0.050 mm");
    // Rounding -0.05 to no decimals leaves zero but keeps the sign, hence "-0". The precision has
    // no effect on whole-number sizes, as the next check shows.
    EXPECT_EQ(e.message(0), "pixel pitch must be greater than zero, got -0 mm");
    EXPECT_EQ(RasterError::zero_resolution(0, 5).message(2), "mask resolution must be non-zero, got 0x5");
}

}  // namespace
