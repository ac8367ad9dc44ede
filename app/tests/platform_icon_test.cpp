// The embedded window icon and its decoding.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "core_format/png.hpp"
#include "core_thumbnail/image.hpp"
#include "quorvel_app/platform/icon.hpp"

namespace quorvel_app::platform::icon {
namespace {

// Decodes PNG bytes into RGBA pixels and checks the outcome for the picture built into the
// program, for a freshly encoded RGB picture and for broken input. decode gives either pixels or a
// chain of errors, so each test settles which one it got before reading further. Pixels are four
// bytes each, with the alpha value last.
TEST(WindowIcon, EmbeddedPictureIsA256SquareInTheAccentColour) {
    const auto bytes = embedded();
    ASSERT_GT(bytes.size(), 8U);
    EXPECT_EQ(bytes[1], 'P');
    auto pixels = decode(bytes);
    ASSERT_TRUE(pixels) << core_base::error::chain(*pixels.error());
    EXPECT_EQ(pixels->width, 256U);
    EXPECT_EQ(pixels->height, 256U);
    ASSERT_EQ(pixels->rgba.size(), 256U * 256U * 4U);
    // A transparent background around an opaque accent-orange mark.
    EXPECT_EQ(pixels->rgba[3], 0) << "top-left corner";
    std::size_t opaque = 0;
    for (std::size_t i = 0; i < pixels->rgba.size(); i += 4) {
        // Pixels that are partly or fully transparent are passed over; only opaque ones must have
        // the exact accent colour.
        if (pixels->rgba[i + 3] != 255) continue;
        ++opaque;
        EXPECT_EQ(pixels->rgba[i], 242);
        EXPECT_EQ(pixels->rgba[i + 1], 118);
        EXPECT_EQ(pixels->rgba[i + 2], 58);
    }
    // Keeps the loop from passing with nothing to check: 65536 / 10 is 6553, so at least 6554
    // opaque pixels are needed.
    EXPECT_GT(opaque, 256U * 256U / 10U);
}

TEST(WindowIcon, RgbPictureGainsAnOpaqueAlpha) {
    core_thumbnail::image::Thumbnail picture;
    picture.width = 2;
    picture.height = 1;
    picture.pixels = {{255, 0, 0}, {1, 2, 3}};
    const auto png = core_format::png::encode_colour(picture);
    ASSERT_TRUE(png);
    const auto pixels = decode(*png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 1, 2, 3, 255}));
}

TEST(WindowIcon, DamagedPictureIsTheWindowIconOverTheDecoderError) {
    const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', 0, 0, 0};
    const auto embedded_bytes = embedded();
    // A PNG's signature and header chunk take 33 bytes, so this input starts as a valid picture
    // and then breaks off.
    const std::vector<std::uint8_t> cut(embedded_bytes.begin(), embedded_bytes.begin() + 60);
    for (const auto& bytes : {garbage, cut, std::vector<std::uint8_t>{}}) {
        const auto pixels = decode(bytes);
        ASSERT_FALSE(pixels);
        const auto messages = core_base::error::chain_messages(*pixels.error());
        ASSERT_EQ(messages.size(), 2U);
        EXPECT_EQ(messages[0], "the window icon");
        EXPECT_FALSE(messages[1].empty());
        EXPECT_NE(core_base::error::find<DecodeError>(*pixels.error()), nullptr);
    }
}

}  // namespace
}  // namespace quorvel_app::platform::icon
