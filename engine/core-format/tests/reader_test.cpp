/*
 * Exercises the reader contract with a tiny made-up format instead of a real one. TinyReader::open
 * parses the header, builds the layer index and hands both the index and the input to TinyOpened,
 * which reads a layer's pixels only when asked. The tests run whole byte sequences through that
 * path and check the values and the exact error messages.
 */
#include "core_format/reader.hpp"

#include <gtest/gtest.h>

#include "streams.hpp"

namespace {

using core_format::error::FormatError;
using core_format::reader::SlicedFile;

// A family whose file is a 4-byte magic, a u32 layer count and one grey byte per
// layer; it shows the reader contract end to end.
class TinyOpened final : public core_format::reader::OpenFile {
public:
    TinyOpened(SlicedFile file, core_format::de::Reads reads) : file_(std::move(file)), reads_(std::move(reads)) {}
    [[nodiscard]] const SlicedFile& file() const override { return file_; }
    // Seeks to the layer's own offset before reading, so no call depends on where an earlier one
    // left the stream. The single grey byte becomes one run of 4 pixels, filling the 2 × 2 layer.
    std::expected<core_raster::runs::LayerRuns, FormatError> layer(std::uint32_t index) override {
        // Must come before the lookup below, since indexing a vector with [] does no bounds check
        // of its own.
        if (auto ok = core_format::reader::check_layer_index(index, file_.layer_count()); !ok) {
            return std::unexpected(ok.error());
        }
        if (auto ok = reads_.seek_to(file_.layers[index].offset); !ok) return std::unexpected(ok.error());
        auto grey = reads_.u8();
        if (!grey) return std::unexpected(grey.error());
        return core_raster::runs::LayerRuns{{{4, *grey}}, 2, 2};
    }

private:
    SlicedFile file_;
    // Shared by all layer calls; each one moves its position, which is why layer() is not const.
    core_format::de::Reads reads_;
};

struct TinyReader {
    using Opened = TinyOpened;
    static constexpr std::uint32_t MAGIC = 0x12FD0019;
    // Takes ownership of the input, which ends up inside the returned TinyOpened. The magic is
    // compared before the count is read, so a foreign file is reported as such and not as a bad
    // count.
    std::expected<TinyOpened, FormatError> open(std::unique_ptr<core_format::de::ReadSeek> in) const {
        core_format::de::Reads r(std::move(in));
        auto magic = r.u32_le();
        if (!magic) return std::unexpected(magic.error());
        if (*magic != MAGIC) return std::unexpected(FormatError::NotThisFormat{"tiny", *magic});
        auto count = r.u32_le();
        if (!count) return std::unexpected(count.error());
        auto at = r.position();
        if (!at) return std::unexpected(at.error());
        // The count is checked against the bytes behind it before the index is built.
        auto len = r.length();
        if (!len) return std::unexpected(len.error());
        // Both header reads have succeeded by now, so the length is at least the position and the
        // subtraction cannot wrap. A count of 0 passes and gives a file without layers.
        if (*count > *len - *at) return std::unexpected(FormatError::ImpossibleCount{"layers", *count, *len - *at});
        SlicedFile file{.format = "tiny", .width_px = 2, .height_px = 2, .grey_steps = 256};
        for (std::uint32_t i = 0; i < *count; ++i) {
            // One byte per layer, directly after the header: with the position at 8, layer 2 lies
            // at offset 10.
            file.layers.push_back({.offset = *at + i, .z_mm = 0.05F * static_cast<float>(i + 1), .exposure_s = 2.0F, .length = 1});
        }
        return TinyOpened(std::move(file), std::move(r));
    }
};

static_assert(core_format::reader::SlicedFileReader<TinyReader>);

TEST(ReadContract, OpenThenLayersInAnyOrder) {
    std::vector<std::uint8_t> bytes = {0x19, 0x00, 0xFD, 0x12, 3, 0, 0, 0, 10, 20, 30};
    auto opened = TinyReader{}.open(core_format::testing::owned_input(bytes));
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    core_format::reader::OpenFile& file = *opened;
    EXPECT_EQ(file.file().layer_count(), 3U);
    // Layer 2 before layer 0 makes the second call seek backwards.
    EXPECT_EQ(file.layer(2).value().runs.front().grey, 30);
    EXPECT_EQ(file.layer(0).value().runs.front().grey, 10);
    auto missing = file.layer(3);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "layer 3 was asked for in a file of 3 layers");
}

TEST(ReadContract, WrongMagicAndImpossibleCounts) {
    auto wrong = TinyReader{}.open(core_format::testing::owned_input({7, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "this is not a tiny: the magic reads 0x00000007");

    // Nine bytes in total, eight of them header, so one byte is left against a claimed count of
    // 0xFFFFFFFF.
    auto lying = TinyReader{}.open(core_format::testing::owned_input({0x19, 0x00, 0xFD, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 1}));
    ASSERT_FALSE(lying.has_value());
    EXPECT_EQ(lying.error().message(), "a header field claims 4294967295 layers, more than the 1 bytes behind it");
}

}  // namespace
