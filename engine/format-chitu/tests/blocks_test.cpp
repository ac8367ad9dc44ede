/*
 * Checks the values derived from a job and the bytes of each block writer. The tests start from
 * small_job, change what they need, and compare the output in a VecWriter with bytes spelled out
 * field by field through Builder. The expected numbers are mostly literals, so a moved, swapped or
 * resized field shows up as a difference.
 */
#include "format_chitu/blocks.hpp"

#include <gtest/gtest.h>

#include "core_format/ser.hpp"
#include "fixtures.hpp"
#include "format_chitu/layer.hpp"

namespace {

using chitu_test::Builder;
using chitu_test::Bytes;
using chitu_test::small_job;
using core_base::stream::VecWriter;
using core_format::ser::Fields;
using namespace format_chitu::blocks;

// An absent machine name falls back to the printer's name, while an empty one counts as present.
// The code under test must therefore test for presence and not for emptiness.
TEST(Derived, MachineNameFallsBackToTheName) {
    auto job = small_job();
    EXPECT_EQ(machine_name(job), "CL-89");
    job.printer.machine_name.reset();
    EXPECT_EQ(machine_name(job), "Bench Printer");
    job.printer.machine_name = "";
    EXPECT_EQ(machine_name(job), "") << "a present but empty machine name is kept";
}

// One job is read before and after the switch. The light-off value drops from 0.5 to 0 just as the
// three rests go from 0 to their own times, so a wait is never stated in both places.
TEST(Derived, RestModeMovesTheWaitsOutOfTheLightOffFields) {
    auto job = small_job();
    EXPECT_FALSE(rest_mode(job));
    EXPECT_EQ(light_off_value(job), 0.5F);
    Rests r = rest_values(job);
    EXPECT_EQ(r.before_lift_s, 0.0F);
    EXPECT_EQ(r.after_lift_s, 0.0F);
    EXPECT_EQ(r.after_retract_s, 0.0F);

    chitu_test::set_rest_mode(job);
    EXPECT_TRUE(rest_mode(job));
    EXPECT_EQ(light_off_value(job), 0.0F);
    r = rest_values(job);
    EXPECT_EQ(r.before_lift_s, 1.5F);
    EXPECT_EQ(r.after_lift_s, 2.25F);
    EXPECT_EQ(r.after_retract_s, 3.75F);
}

TEST(Derived, MirrorBottomLayersAndHeights) {
    auto job = small_job();
    // The field is a flag and not a sum: mirroring both axes still gives 1.
    for (const auto& [x, y, v] : {std::tuple{false, false, 0U}, {true, false, 1U}, {false, true, 1U}, {true, true, 1U}}) {
        job.printer.mirror_x = x;
        job.printer.mirror_y = y;
        EXPECT_EQ(mirror_value(job), v);
    }

    // With no bottom layers even layer 0 moves with the normal values. With one, layer 0 takes the
    // bottom set and layer 1 the normal set, which pins the boundary at index < bottom_layers.
    job.material.bottom_layers = 0;
    EXPECT_FALSE(is_bottom_layer(job, 0));
    EXPECT_EQ(motion_of_layer(job, 0).lift_distance_mm, 5.0F);
    job.material.bottom_layers = 1;
    EXPECT_TRUE(is_bottom_layer(job, 0));
    const Motion bottom = motion_of_layer(job, 0);
    EXPECT_EQ(bottom.lift_distance_mm, 7.0F);
    EXPECT_EQ(bottom.lift_speed_mm_min, 55.0F);
    EXPECT_EQ(bottom.retract_speed_mm_min, 140.0F);
    EXPECT_EQ(bottom.light_pwm, 250);
    const Motion normal = motion_of_layer(job, 1);
    EXPECT_EQ(normal.lift_distance_mm, 5.0F);
    EXPECT_EQ(normal.lift_speed_mm_min, 60.0F);
    EXPECT_EQ(normal.retract_speed_mm_min, 170.0F);
    EXPECT_EQ(normal.light_pwm, 200);

    // The list starts with the base, so the top of layer i is entry i + 1. Tops are rounded to
    // thousandths: 0.0496 becomes 0.05 and 0.0992 becomes 0.099.
    job.heights_mm = {0.0F, 0.0496F, 0.0992F};
    EXPECT_EQ(rounded_z(job, 0), 0.05F);
    EXPECT_EQ(rounded_z(job, 1), 0.099F);
    EXPECT_EQ(rounded_z(job, 2), 0.0F) << "no top in the list";
    // For the largest index, i + 1 wraps to 0 in 32 bits; the lookup must still give 0.
    EXPECT_EQ(rounded_z(job, 0xFFFF'FFFFU), 0.0F);
    EXPECT_EQ(total_height(job), 0.099F);
    // A base alone means no layers, and the height is 0.
    job.heights_mm = {0.0F};
    EXPECT_EQ(total_height(job), 0.0F);
}

TEST(Blocks, HeaderFieldByField) {
    auto job = small_job();
    job.material.transition_layers = 0;
    VecWriter out;
    Fields fields(out);
    // The offsets all differ, so two swapped pointers cannot cancel out. They are passed in
    // directly, without writing the blocks they point to.
    const KindValues kind{.magic = 0x12FD0106, .version = 5, .anti_aliasing = 1, .slicer_info_size = 76};
    const Offsets offsets{
        .large_preview = 112, .small_preview = 264, .print_parameters = 324, .slicer_info = 384, .layer_table = 2000};
    ASSERT_TRUE(write_header(fields, job, kind, offsets).has_value());

    Builder g;
    g.u32(0x12FD0106).u32(5).f32(1.6F).f32(0.8F).f32(120.0F).zeros(8);
    g.f32(0.1F).f32(0.05F).f32(2.5F).f32(30.0F).f32(0.5F).u32(1).u32(8).u32(4);
    g.u32(112).u32(2000).u32(2).u32(264).u32(job.print_time_s()).u32(1).u32(324).u32(60).u32(1);
    g.u16(200).u16(250).u32(0).u32(384).u32(76);
    // Checks the expectation itself first: if the fields listed above did not add up to 112 bytes,
    // the comparison would mislead.
    ASSERT_EQ(g.b.size(), 112U);
    EXPECT_EQ(out.bytes(), g.b);
    EXPECT_EQ(fields.count(), 112U);
}

TEST(Blocks, PrintParametersCarryVolumeAndWeight) {
    auto job = small_job();
    for (const float volume : {0.0F, 1234.5F}) {
        job.volume_mm3 = volume;
        VecWriter out;
        Fields fields(out);
        ASSERT_TRUE(write_print_parameters(fields, job).has_value());
        // Volume is stored in millilitres and weight follows from the density: 1234.5 mm³ gives
        // 1.2345 ml, times 1.25 for the weight.
        const float ml = volume / 1000.0F;
        Builder g;
        g.f32(7.0F).f32(55.0F).f32(5.0F).f32(60.0F).f32(170.0F).f32(ml).f32(ml * 1.25F).f32(0.0F);
        g.f32(0.5F).f32(0.5F).u32(1).zeros(16);
        EXPECT_EQ(out.bytes(), g.b) << volume;
    }
    chitu_test::set_rest_mode(job);
    VecWriter out;
    Fields fields(out);
    ASSERT_TRUE(write_print_parameters(fields, job).has_value());
    // Bytes 32 and 36 hold the two light-off fields, behind eight floats. They are 0.5 in the
    // normal mode above and must be 0 in rest mode.
    EXPECT_EQ(chitu_test::lef32(out.bytes(), 32), 0.0F);
    EXPECT_EQ(chitu_test::lef32(out.bytes(), 36), 0.0F);
}

TEST(Blocks, ResinParameters) {
    auto job = small_job();
    VecWriter out;
    ASSERT_TRUE(out.seek(1000, core_base::stream::Whence::Start).has_value());
    Fields fields(out);
    ASSERT_TRUE(write_resin_parameters(fields, job, 1000).has_value());
    // M = 13 ("Grey Standard"), L = 5 ("CL-89").
    Builder g;
    // The block starts at 1000 to show that its pointers count from the start of the file. The
    // fixed part is 40 bytes, so the resin name is at 1040, the 8 letters of "UV Resin" put the
    // material name at 1048, and its 13 letters put the machine name at 1061.
    g.zeros(1000);
    g.zeros(8).u32(1000 + 48 + 13).u32(8).u32(1040).u32(13).u32(1048).u32(5).f32(1.25F).u32(0);
    g.text("UV Resin").text("Grey Standard").text("CL-89");
    EXPECT_EQ(out.bytes(), g.b);

    job.printer.machine_name.reset();
    VecWriter named;
    Fields f2(named);
    ASSERT_TRUE(write_resin_parameters(f2, job, 0).has_value());
    // Byte 28 holds the machine name's length. It must follow the fallback name, "Bench Printer"
    // with 13 letters, and not stay at 5.
    EXPECT_EQ(chitu_test::le32(named.bytes(), 28), 13U);
    EXPECT_EQ(std::string(named.bytes().end() - 13, named.bytes().end()), "Bench Printer");
}

TEST(Blocks, LayerDefinition) {
    VecWriter out;
    Fields fields(out);
    const format_chitu::layer::LayerDef def{.z_mm = 0.05F, .exposure_s = 30.0F, .light_off_s = 0.5F,
                                            .data_offset = 4000, .data_size = 17};
    ASSERT_TRUE(def.write(fields, 84).has_value());
    Builder g;
    // A definition takes 36 bytes. The 84 is the size passed to write, not a field of LayerDef,
    // which lets one type serve formats with different values there.
    g.f32(0.05F).f32(30.0F).f32(0.5F).u32(4000).u32(17).u32(0).u32(84).zeros(8);
    EXPECT_EQ(out.bytes(), g.b);
}

TEST(Blocks, PreviewPixelsFitThePictureOnBlack) {
    auto job = small_job();
    const auto black = preview_pixels(job, 4, 3);
    EXPECT_EQ(black, core_thumbnail::image::Thumbnail::filled(4, 3, {0, 0, 0}));

    // A 2 × 1 picture fitted to 4 × 4: 4 × 2 at top margin 1.
    job.preview = core_thumbnail::image::Thumbnail{{{255, 0, 0}, {0, 0, 255}}, 2, 1};
    // Scaled by two, the red pixel covers columns 0 and 1 and the blue one columns 2 and 3, both
    // in rows 1 and 2. Rows 0 and 3 stay black.
    const auto fitted = preview_pixels(job, 4, 4);
    EXPECT_EQ(fitted.at(0, 0), (core_thumbnail::image::Rgb{0, 0, 0}));
    EXPECT_EQ(fitted.at(1, 1), (core_thumbnail::image::Rgb{255, 0, 0}));
    EXPECT_EQ(fitted.at(2, 2), (core_thumbnail::image::Rgb{0, 0, 255}));
    EXPECT_EQ(fitted.at(3, 3), (core_thumbnail::image::Rgb{0, 0, 0}));
}

TEST(Blocks, SharedBodyStartsAt112) {
    auto job = small_job();
    VecWriter out;
    Fields fields(out);
    auto offsets = write_shared_body(fields, job);
    ASSERT_TRUE(offsets.has_value());
    // Black previews: 120000 and 25000 pixels in runs of up to 4095.
    EXPECT_EQ(offsets->large_preview, 112U);
    // 120000 / 4095 needs 30 runs and 25000 / 4095 needs 7. At 4 bytes a run behind a 32-byte
    // preview header, the small preview lands at 264 and the print parameters at 324.
    EXPECT_EQ(offsets->small_preview, 112U + 32 + 30 * 4);
    EXPECT_EQ(offsets->print_parameters, offsets->small_preview + 32 + 7 * 4);
    EXPECT_EQ(out.bytes().size(), offsets->print_parameters + 60U);
    // These two stay 0 because the shared body ends before them; CtbWriter::begin fills them in
    // afterwards.
    EXPECT_EQ(offsets->slicer_info, 0U);
    EXPECT_EQ(offsets->layer_table, 0U);
}

}  // namespace
