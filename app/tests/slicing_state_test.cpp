// The slicing state on the real compiled-in catalogue: profile choice, layer height
// and bands, refusals, output names, and plates sliced one after another by real jobs
// into a private folder, read back with the project's own readers.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_base/error.hpp"
#include "core_base/testing.hpp"
#include "core_pipeline/read.hpp"
#include "core_volume/drain.hpp"
#include "model_files.hpp"
#include "quorvel_app/slicing.hpp"

namespace {

namespace fs = std::filesystem;
using core_format::exposure::ExposureRange;
using core_pipeline::format::Kind;
using core_pipeline::format::SlicedFormat;
using printer_profiles::material::MaterialProfile;
using quorvel_app::scene::Scene;
using quorvel_app::scene::SceneObject;
using quorvel_app::slicing::Slicing;
using quorvel_app::status::Status;

// A small panel writing CTB: slicing a few millimetres of model stays quick.
constexpr const char* PRINTER = "elegoo-mars";
// The id is also the profile's file name without its extension. It already carries a tail, so
// loading leaves it as it is, whereas the bare "grey" of a later test is given a new id.
constexpr const char* RESIN = "grey-00c0ffee";
// The parallelism handed to every start: a pool of one worker.
constexpr std::optional<unsigned> PARALLELISM = 2U;

// The user's resin as a profile file: measured at 0.05 mm, tuned to 0.1 mm for the
// printer, sold at 30 € per kilogram.
const std::string RESIN_TEXT =
    "name = \"Grey\"\n"
    "layer_height_mm = 0.05\n"
    "exposure_s = 2.5\n"
    "bottom_exposure_s = 20\n"
    "bottom_layers = 2\n"
    "light_off_delay_s = 0.5\n"
    "lift_distance_mm = 6\n"
    "lift_speed_mm_min = 65\n"
    "retract_speed_mm_min = 150\n"
    "density_g_cm3 = 1.1\n"
    "[details]\n"
    "price = 30\n"
    "[printers.elegoo-mars]\n"
    "layer_height_mm = 0.1\n";

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before anything reads it. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a visible-by-default object from two opposite corners in millimetres, given in panel
// coordinates.
SceneObject box(quorvel_app::scene::ObjectId id, std::uint32_t plate, core_geometry::math::Vec3 low,
                core_geometry::math::Vec3 high) {
    SceneObject o;
    o.id = id;
    o.name = "box";
    o.plate = plate;
    // Held through a shared pointer to const, so a copied object shares the triangles with its
    // source.
    o.mesh = std::make_shared<const core_geometry::mesh::Mesh>(quorvel_app::testing::box_mesh(low, high));
    return o;
}

// A scene with the named plates, each holding one 2 mm box on the panel.
Scene plates_of(const std::vector<std::string>& names) {
    Scene scene;
    scene.plates = names;
    // Ids count from 1 and plates from 0, so the third name gets object 3 on plate 2. The boxes
    // may share one position because each plate is sliced by itself.
    for (std::uint32_t i = 0; i < names.size(); ++i) scene.objects.push_back(box(i + 1, i, {30, 50, 0}, {32, 52, 2}));
    return scene;
}

// The ", "-separated parts of `text` after `prefix`; none when it does not start so.
std::vector<std::string> after(const std::string& text, const std::string& prefix) {
    // The empty list makes the caller's check of the size fail, and that check prints the text it
    // was given.
    if (!text.starts_with(prefix)) return {};
    std::vector<std::string> parts;
    std::size_t at = prefix.size();
    // Each round takes the text up to the next separator and steps over its two characters. From
    // "8.0 ml, 8.8 g" the loop takes "8.0 ml" and leaves the search at "8.8 g".
    for (std::size_t comma; (comma = text.find(", ", at)) != std::string::npos; at = comma + 2) {
        parts.push_back(text.substr(at, comma - at));
    }
    // The last part has no separator after it, so the loop cannot take it. A text equal to the
    // prefix gives one empty part, not none.
    parts.push_back(text.substr(at));
    return parts;
}

// Whether `part` is a number with `decimals` digits after its point, then `unit`.
bool reads(const std::string& part, std::size_t decimals, const std::string& unit) {
    if (!part.ends_with(unit)) return false;
    const std::string number = part.substr(0, part.size() - unit.size());
    const auto point = number.find('.');
    // For "12.3 ml" with unit " ml" the number is "12.3", the point is at 2, and 4 - 2 - 1 leaves
    // one decimal. The test for npos has to come first, as the subtraction means nothing without a
    // point; a number starting with its point is refused.
    if (point == std::string::npos || point == 0 || number.size() - point - 1 != decimals) return false;
    return number.find_first_not_of("0123456789.") == std::string::npos;
}

// Refusals are compared by their whole chain, outer context first, as in "drilling the drains: "
// followed by the cause.
std::string chain_of(const core_base::error::Error& e) { return core_base::error::chain(e); }

class SlicingState : public ::testing::Test {
protected:
    SlicingState() : s(Slicing::empty()) {}

    // The user's folder with the resin file, laid over the catalogue; the printer and
    // the resin chosen as the title bar does.
    void choose_profiles() {
        write_file(temp / "profiles" / "resins" / (std::string(RESIN) + ".toml"), RESIN_TEXT);
        ASSERT_TRUE(s.load_user_profiles(status, temp.path() / "profiles").empty());
        // An empty list of renames does not prove success, since a failed load returns one too.
        // The idle status is what tells them apart.
        ASSERT_TRUE(status.idle()) << status.text();
        // Choosing the printer is enough: no resin is set here, and the next line checks that the
        // user's tuned one was taken up.
        s.set_printer(s.catalogue.printers.at(PRINTER).value, std::string(PRINTER));
        ASSERT_EQ(s.resin_id, RESIN);  // adopted: the user's resin tuned for this printer
    }

    // Polls once a frame (bounded) until slicing is no longer busy; every status text
    // posted on the way, in order.
    std::vector<std::string> run_out(const Scene& scene) {
        std::vector<std::string> seen;
        // A steady clock, so a change of the system time can neither cut the wait short nor
        // stretch it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            // Copied before the poll because texts are found by comparing the status before and
            // after. Two equal statuses in a row would therefore count as one.
            const Status before = status;
            const bool busy = s.poll(scene, status, PARALLELISM);
            if (!(status == before)) seen.emplace_back(status.text());
            // Taken every frame, as the frame loop does.
            if (s.written) taken.push_back(*std::exchange(s.written, std::nullopt));
            // Tested after the status and the finished file were recorded, because the poll that
            // reports the end can also be the one that posts the last text.
            if (!busy) return seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Fails the test without stopping it, so the caller still gets the texts seen so far.
        ADD_FAILURE() << "slicing did not finish in time";
        return seen;
    }

    // The file's layer count, every layer decoded; none when it does not open.
    static std::optional<std::uint32_t> read_back(const fs::path& path) {
        auto opened = core_pipeline::read::open_file(path);
        if (!opened) {
            ADD_FAILURE() << chain_of(opened.error());
            return std::nullopt;
        }
        const std::uint32_t count = opened->file().layer_count();
        // Opening the file and reading its count do not show that the layers can be read, so each
        // is decoded, and one failure discards the count.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (auto layer = opened->layer(i); !layer) {
                ADD_FAILURE() << "layer " << i << ": " << chain_of(layer.error());
                return std::nullopt;
            }
        }
        return count;
    }

    // Walks subfolders too and lists folders beside files, by bare name. An unexpected folder thus
    // shows up, while equal names in different folders fall together.
    std::set<std::string> names_in(const fs::path& dir) const {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

    // Members are destroyed in reverse order, so the slicing state below, with any job it still
    // holds, goes before the folder its files are in.
    core_base::testing::TempDir temp;
    Status status;
    Slicing s;
    // The finished files the polls left, in order.
    std::vector<quorvel_app::slicing::Finished> taken;
};

TEST_F(SlicingState, StartsEmptyWithTheCompiledInCatalogue) {
    EXPECT_EQ(s.catalogue.printers.size(), 100U);
    EXPECT_FALSE(s.job || s.printer || s.printer_id || s.baseline || s.written || s.adaptive);
    // Two resins are kept: chosen_resin as it was picked, and resin as it applies after the
    // printer's tuning and the layer height.
    EXPECT_EQ(s.resin, MaterialProfile{});
    EXPECT_EQ(s.chosen_resin, MaterialProfile{});
    EXPECT_EQ(s.resin_id, "");
    EXPECT_TRUE(s.exposure.empty() && s.queue.empty());
    EXPECT_EQ(s.format, SlicedFormat::goo());
    EXPECT_EQ(s.revision, 0U);
    EXPECT_EQ(s.hanging_passes, 0U);
    EXPECT_FALSE(s.resin_chosen || s.remove_islands || s.send_after);
    EXPECT_TRUE(s.anti_alias);
    EXPECT_EQ(s.samples, 1);
    EXPECT_EQ(s.grey_levels, 0);
    EXPECT_EQ(s.blur_px, 0);
    EXPECT_EQ(s.layer_height_mm, 0.05F);
    // With neither a job nor a queue there is nothing to wait for, so the poll says not busy at
    // once.
    EXPECT_FALSE(s.poll(Scene{}, status, PARALLELISM));
}

// ---- Profiles.

TEST_F(SlicingState, ChoosingProfilesRecomputesTheResinAndForgetsTheBaseline) {
    choose_profiles();
    EXPECT_EQ(s.format, SlicedFormat::ctb(4));
    EXPECT_TRUE(s.resin_chosen);
    EXPECT_EQ(s.chosen_resin.name, "Grey");
    EXPECT_EQ(s.chosen_resin.layer_height_mm, 0.05F);
    // The effective resin is the printer's tuning.
    EXPECT_EQ(s.resin.layer_height_mm, 0.1F);
    EXPECT_EQ(s.layer_height_mm, 0.1F);
    // The tuning is already worked into the effective resin, so its table of printers is dropped
    // and cannot be applied a second time.
    EXPECT_TRUE(s.resin.printers.empty());
    // Kept to show which calls count: set_material and clear_printer each add one below, while the
    // set_layer_height calls between them add nothing.
    const std::uint64_t revision = s.revision;

    // Moves away from the tuned 0.1 mm so that a baseline exists for set_material to forget.
    s.set_layer_height(0.2F);
    ASSERT_TRUE(s.baseline);
    s.set_material(MaterialProfile{});
    EXPECT_EQ(s.revision, revision + 1);
    EXPECT_FALSE(s.baseline);
    EXPECT_EQ(s.resin_id, RESIN);  // the id stays as it was
    // The default material's own height, as it has no tuning for this printer; the 0.2 set before
    // does not survive the change.
    EXPECT_EQ(s.layer_height_mm, 0.05F);

    s.set_layer_height(0.2F);
    s.clear_printer();
    EXPECT_EQ(s.revision, revision + 2);
    EXPECT_FALSE(s.baseline || s.printer || s.printer_id);
    EXPECT_EQ(s.format, SlicedFormat::goo());
    // Without a printer there is no tuning to lay over, and the height change made just before is
    // gone too, so both resins agree again.
    EXPECT_EQ(s.resin, s.chosen_resin);
}

TEST_F(SlicingState, ReloadingTheResinFollowsTheCatalogue) {
    choose_profiles();
    // Edits the catalogue's entry directly. The chosen resin is a value apart from it, so
    // reload_resin has to look the id up again to bring the new exposure in.
    s.catalogue.resins.at(RESIN).value.exposure_s = 3.0F;
    s.reload_resin();
    EXPECT_EQ(s.chosen_resin.exposure_s, 3.0F);
    EXPECT_EQ(s.resin_id, RESIN);

    s.catalogue.resins.erase(RESIN);
    // The id no longer leads anywhere, so the choice falls back to the unchosen default instead of
    // keeping the values of a removed resin.
    s.reload_resin();
    EXPECT_EQ(s.resin_id, "");
    EXPECT_FALSE(s.resin_chosen);
    EXPECT_EQ(s.chosen_resin, MaterialProfile{});
}

TEST_F(SlicingState, AdoptsTheFirstUserResinTunedForThePrinter) {
    using printer_profiles::catalogue::Entry;
    using printer_profiles::catalogue::Shipped;
    using printer_profiles::catalogue::User;
    const auto resin = [](const std::string& name, bool tuned) {
        MaterialProfile m;
        m.name = name;
        // Indexing the map creates the printer's entry, and having that entry is what makes the
        // resin tuned.
        if (tuned) m.printers[PRINTER].layer_height_mm = 0.07F;
        return m;
    };
    // Ids in byte order: the compiled-in one would come first, the untuned one next.
    s.catalogue.resins.insert_or_assign("a-shipped", Entry<MaterialProfile>{"a-shipped", resin("A", true), Shipped{}});
    // A user's resin without tuning, sorted before the tuned ones, so taking simply the first user
    // resin would be caught.
    s.catalogue.resins.insert_or_assign("b-plain", Entry<MaterialProfile>{"b-plain", resin("B", false), User{"b"}});
    s.catalogue.resins.insert_or_assign("c-tuned", Entry<MaterialProfile>{"c-tuned", resin("C", true), User{"c"}});
    s.catalogue.resins.insert_or_assign("d-tuned", Entry<MaterialProfile>{"d-tuned", resin("D", true), User{"d"}});

    s.set_printer(s.catalogue.printers.at("elegoo-mars-2").value, std::string("elegoo-mars-2"));
    EXPECT_EQ(s.resin_id, "");  // nobody is tuned for this one
    EXPECT_FALSE(s.resin_chosen);

    s.set_printer(s.catalogue.printers.at(PRINTER).value, std::string(PRINTER));
    // "a-shipped" is passed over although it is tuned, "b-plain" because it is not, and "d-tuned"
    // because it comes later.
    EXPECT_EQ(s.resin_id, "c-tuned");
    EXPECT_EQ(s.chosen_resin.name, "C");
    EXPECT_TRUE(s.resin_chosen);
    EXPECT_EQ(s.layer_height_mm, 0.07F);

    // A catalogue resin already tuned for the printer stays chosen.
    s.resin_id = "d-tuned";
    // set_material leaves the id alone, so id and material are set as a pair to stand for a choice
    // from the catalogue.
    s.set_material(resin("D", true));
    // A fresh adoption would pick "c-tuned" again, so staying at "d-tuned" shows that the present
    // choice is considered first.
    s.set_printer(s.catalogue.printers.at(PRINTER).value, std::string(PRINTER));
    EXPECT_EQ(s.resin_id, "d-tuned");
    EXPECT_EQ(s.chosen_resin.name, "D");

    // Without a printer id nothing is adopted.
    s.resin_id.clear();
    s.set_material(resin("E", false));
    // The same profile as before but without its id. Tuning is looked up by id, so "c-tuned" is
    // not taken although it would fit.
    s.set_printer(s.catalogue.printers.at(PRINTER).value, std::nullopt);
    EXPECT_EQ(s.chosen_resin.name, "E");
}

TEST_F(SlicingState, ACxdlpPrinterWithoutAModelCodeWritesGoo) {
    const auto halot = s.catalogue.printers.at("creality-halot-one-cl-60").value;
    s.set_printer(halot, std::string("creality-halot-one-cl-60"));
    EXPECT_EQ(s.format, SlicedFormat::cxdlp(3));
    EXPECT_EQ(quorvel_app::slicing::choices_for(s.printer).size(), 13U);

    auto own = halot;
    own.name = "Resin box";
    // Taking away the machine name is the change that matters: without it the printer's own format
    // cannot be chosen, and GOO takes its place.
    own.machine_name.reset();
    s.set_printer(own, std::nullopt);
    EXPECT_EQ(s.format, SlicedFormat::goo());
    const auto choices = quorvel_app::slicing::choices_for(s.printer);
    // Eleven of the thirteen choices remain, and the loop below checks that no CXDLP is among
    // them. With no printer at all the full list is offered.
    ASSERT_EQ(choices.size(), 11U);
    for (const auto& c : choices) EXPECT_NE(c.kind(), Kind::Cxdlp);
    EXPECT_EQ(quorvel_app::slicing::choices_for(std::nullopt).size(), 13U);
}

TEST_F(SlicingState, LoadsTheUsersProfilesOrSaysWhyNot) {
    const fs::path dir = temp.path() / "profiles";
    // No folder is not an error: nothing is loaded and nothing is renamed.
    EXPECT_TRUE(s.load_user_profiles(status, std::nullopt).empty());

    // A bare user resin gets an id of its own; the renames come back.
    write_file(dir / "resins" / "grey.toml", RESIN_TEXT);
    const auto renames = s.load_user_profiles(status, dir);
    ASSERT_EQ(renames.size(), 1U);
    EXPECT_EQ(renames[0].old_id, "grey");
    // The new id is not fixed in advance, so the test checks its form and that the catalogue knows
    // the resin by it.
    EXPECT_TRUE(printer_profiles::own_ids::has_tail(renames[0].new_id));
    EXPECT_TRUE(s.catalogue.resins.contains(renames[0].new_id));
    EXPECT_TRUE(status.idle());

    // An array that is never closed, so the file cannot be parsed as TOML.
    write_file(dir / "printers" / "broken.toml", "name = [\n");
    EXPECT_TRUE(s.load_user_profiles(status, dir).empty());
    const auto* failed = status.get<Status::Failed>();
    ASSERT_NE(failed, nullptr);
    // The start alone is compared, because the parser's own words follow the colon.
    EXPECT_TRUE(failed->text.starts_with("cannot read your profiles in " + dir.string() + ": ")) << failed->text;
}

// ---- Layer height and bands.

TEST_F(SlicingState, LayerHeightChangesReturnExactlyToTheBaseline) {
    const std::vector<ExposureRange> bands{{0.0F, 1.0F, 2.0F}, {1.0F, 5.0F, 3.3F}};
    s.exposure = bands;
    ASSERT_EQ(s.resin.layer_height_mm, 0.05F);
    // With no penetration depth in the resin the scale falls back to 0.1 mm, the divisor in the
    // factor below.
    ASSERT_FALSE(s.resin.penetration_depth_mm);

    s.set_layer_height(0.1F);
    // Exposure grows by e^((new - old) / D), here e^0.5 or about 1.649: the band of 2.0 s becomes
    // 3.30 s and the resin's 2.5 s becomes 4.12 s. It is computed in float as the checks below
    // compare exactly.
    const float factor = std::exp((0.1F - 0.05F) / 0.1F);
    EXPECT_NEAR(factor, std::exp(0.5), 1e-6);
    ASSERT_EQ(s.exposure.size(), 2U);
    EXPECT_EQ(s.exposure[0].exposure_s, 2.0F * factor);
    EXPECT_EQ(s.exposure[1].exposure_s, 3.3F * factor);
    // The times are scaled; the heights at which a band begins and ends stay.
    EXPECT_EQ(s.exposure[1].from_mm, 1.0F);
    EXPECT_EQ(s.resin.exposure_s, 2.5F * factor);
    EXPECT_EQ(s.layer_height_mm, 0.1F);
    ASSERT_TRUE(s.baseline);
    // Holds the bands, the layer height and the exposure from before the first change, which later
    // changes start from.
    EXPECT_EQ(*s.baseline, (quorvel_app::slicing::Baseline{bands, 0.05F, 2.5F}));

    // A detour and back: the very values of the start, not a rescaling of them.
    s.set_layer_height(0.07F);
    s.set_layer_height(0.03F);
    s.set_layer_height(0.05F);
    EXPECT_EQ(s.exposure, bands);
    EXPECT_EQ(s.resin.exposure_s, 2.5F);
    EXPECT_EQ(s.resin.layer_height_mm, 0.05F);
    // Back at its own height the baseline has done its work and is dropped, so the next change
    // records a new one.
    EXPECT_FALSE(s.baseline);

    // The penetration depth sets the scale: D = 0.2 gives e^0.25.
    s.resin.penetration_depth_mm = 0.2F;
    s.set_layer_height(0.1F);
    // The bands start from 2.0 s again, as the return to 0.05 mm restored them, and reach about
    // 2.57 s.
    EXPECT_EQ(s.exposure[0].exposure_s, 2.0F * std::exp((0.1F - 0.05F) / 0.2F));
}

TEST_F(SlicingState, TinyStepsKeepTheBandsButRecordTheBaseline) {
    const std::vector<ExposureRange> bands{{0.0F, 2.0F, 4.0F}};
    s.exposure = bands;
    // Floats near 0.05 lie about 4e-9 apart, so this is a different value. It counts as no change
    // because heights are compared with a tolerance, not exactly.
    s.set_layer_height(0.05F + 1e-8F);  // no change at all
    EXPECT_FALSE(s.baseline);

    // A step of 0.00005 mm would scale by e^0.0005, or 1.0005. That is too little to touch the
    // times, yet the new height is kept, and so is the baseline it started from.
    s.set_layer_height(0.05005F);
    EXPECT_EQ(s.exposure, bands);
    EXPECT_EQ(s.resin.exposure_s, 2.5F);
    EXPECT_EQ(s.layer_height_mm, 0.05005F);
    ASSERT_TRUE(s.baseline);
    EXPECT_EQ(s.baseline->layer_height_mm, 0.05F);
}

TEST_F(SlicingState, BandsAsMeasuredAreAtTheResinsOwnHeight) {
    choose_profiles();  // measured at 0.05, tuned to 0.1 for the printer
    const std::vector<ExposureRange> bands{{0.0F, 3.0F, 2.0F}};
    s.exposure = bands;
    EXPECT_EQ(s.bands_as_measured(), bands);  // at the tuned height already

    // Going from the tuned 0.1 down to 0.05 scales by e^-0.5, about 0.607, so the band in use
    // drops from 2.0 s to 1.21 s. bands_as_measured turns it back to the height the tuning was
    // made at.
    s.set_layer_height(0.05F);
    const auto measured = s.bands_as_measured();
    ASSERT_EQ(measured.size(), 1U);
    EXPECT_NEAR(measured[0].exposure_s, 2.0, 1e-5);
    EXPECT_NEAR(s.exposure[0].exposure_s, 2.0 * std::exp(-0.5), 1e-5);

    // Without a printer id the chosen resin's own height counts.
    s.clear_printer();
    // The bands are set anew after the printer is cleared, so 2.0 s now belongs to the resin's own
    // 0.05 mm. At 0.1 mm the band in use is about 3.30 s, and as measured it is 2.0 s again.
    s.exposure = bands;
    s.set_layer_height(0.1F);
    EXPECT_NEAR(s.bands_as_measured()[0].exposure_s, 2.0, 1e-5);
}

// ---- Names.

TEST(SlicingNames, Beside) {
    struct Case {
        fs::path path;
        std::string suffix;
        fs::path want;
    };
    // The suffix goes in front of the last extension, so "model.tar.goo" keeps "model.tar" whole.
    // A dot with nothing after it is dropped, and a byte that is not UTF-8 turns into the
    // replacement character.
    const Case cases[] = {
        {"/out/model.ctb", "a", "/out/model-a.ctb"},
        {"/out/model", "a", "/out/model-a"},
        {"model.tar.goo", "plate-2", "model.tar-plate-2.goo"},
        {"/out/model.", "a", "/out/model-a"},
        {"/out/\xff.goo", "a", "/out/\xef\xbf\xbd-a.goo"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvel_app::slicing::beside(c.path, c.suffix), c.want) << c.path;
}

TEST(SlicingNames, PlateSuffixIsOnePathComponent) {
    struct Case {
        std::string name;
        std::string want;
    };
    // ASCII letters become lower case, while spaces, both slashes and control characters each
    // become one hyphen. The two-byte control character U+0085 gives one hyphen too, and the é
    // passes unchanged. The explicit length of 5 keeps the null byte in the string, and the split
    // literal keeps "e" out of the hex escape.
    const Case cases[] = {
        {"Plate 1", "plate-1"},
        {"Top A", "top-a"},
        {"a/b", "a-b"},
        {"..\\up", "..-up"},
        {std::string("x\0y\t\x7f", 5), "x-y--"},
        {"c1\xc2\x85" "end", "c1-end"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(quorvel_app::slicing::plate_suffix(c.name), c.want) << c.name;
}

TEST(SlicingNames, WrittenText) {
    struct Case {
        float price;
        printer_profiles::material::PriceUnit per;
        std::uint64_t clipped;
        std::string want;
    };
    using printer_profiles::material::PriceUnit;
    // 12345 mm³ is 12.345 ml; at 1.1 g/cm³ 13.5795 g.
    const std::string head = "Wrote /out/a.goo: 800 layers, 12.3 ml, 13.6 g";
    // A price of zero leaves the cost out. A price per kilogram goes by weight and one per litre
    // by volume, and the cost comes before the note on clipped layers.
    const Case cases[] = {
        {0.0F, PriceUnit::Kilogram, 0, head},
        {30.0F, PriceUnit::Kilogram, 0, head + ", 0.41 €"},  // 30 × 13.5795 / 1000
        {80.0F, PriceUnit::Litre, 0, head + ", 0.99 €"},     // 80 × 12345 / 1e6
        {0.0F, PriceUnit::Kilogram, 7, head + ", 7 layers cut off at the edge of the panel"},
        {30.0F, PriceUnit::Kilogram, 1, head + ", 0.41 €, 1 layers cut off at the edge of the panel"},
    };
    for (const auto& c : cases) {
        MaterialProfile resin;
        resin.density_g_cm3 = 1.1F;
        resin.details.price = c.price;
        resin.details.price_per = c.per;
        const quorvel_app::job::Written written{
            .path = "/out/a.goo", .layers = 800, .clipped = c.clipped, .volume_mm3 = 12345.0F};
        EXPECT_EQ(quorvel_app::slicing::written_text(written, resin), c.want);
    }
}

// ---- Starting.

TEST_F(SlicingState, RefusesInOrderAndChangesNothing) {
    Scene scene = plates_of({"Plate 1"});
    // Hidden at first, so that the refusal for an empty plate can be reached before the one for
    // the format.
    scene.objects[0].visible = false;
    const fs::path good = temp / "part.ctb";
    // Checks on each call that no job was left behind. An unexpected start returns a text of its
    // own, so the comparison fails readably and no missing error is read.
    const auto refusal = [&](const fs::path& path) {
        auto started = s.start(scene, 0, path, PARALLELISM);
        EXPECT_FALSE(s.job);
        return started ? std::string("(started)") : chain_of(started.error());
    };

    // Printer, resin, visible model and format are all wrong at this point. Each step below mends
    // one of them, so the text shows which check comes next.
    EXPECT_EQ(refusal(temp / "part.xyz"), "no printer profile is loaded");
    s.set_printer(s.catalogue.printers.at(PRINTER).value, std::string(PRINTER));
    EXPECT_EQ(refusal(temp / "part.xyz"), "no resin is chosen, and an exposure is measured rather than shipped");
    // Even a default material counts as a choice, since setting it is what marks the resin as
    // chosen.
    s.set_material(MaterialProfile{});
    EXPECT_EQ(refusal(temp / "part.xyz"), "nothing visible on the plate to slice");
    // There is no plate 7; it is refused like a plate with nothing visible on it.
    EXPECT_EQ(s.start(scene, 7, good, PARALLELISM).error().message(), "nothing visible on the plate to slice");
    scene.objects[0].visible = true;
    EXPECT_EQ(refusal("/tmp/part.xyz"), "/tmp/part.xyz names no sliced-file format");

    // A drain that could not be drilled: the model would print without it.
    auto& hollow = scene.objects[0].hollow;
    hollow.drains.push_back(core_volume::drain::DrainHole{.at = {31, 51, 2}, .axis = {0, 0, -1}});  // no width
    hollow.recut();
    ASSERT_FALSE(hollow.bodies);
    // Drills the same hole directly to learn the reason, so the refusal can be compared with it in
    // full without repeating its wording here.
    const auto drilled = core_volume::drain::drill(hollow.pierced, hollow.channels);
    ASSERT_FALSE(drilled);
    EXPECT_EQ(refusal("/tmp/part.xyz"), "/tmp/part.xyz names no sliced-file format");  // still after the format
    EXPECT_EQ(refusal(good), "drilling the drains: " + drilled.error().message());
    EXPECT_FALSE(fs::exists(good));
}

TEST_F(SlicingState, EveryPlateInIndexOrderAndPolledTexts) {
    choose_profiles();
    // The second plate's model reaches 1 mm past the panel's left edge.
    Scene scene = plates_of({"Plate 1", "Plate 2"});
    // The box runs from x = -1 to x = 1 over its full height, so each of its layers loses a part
    // at the edge x = 0.
    scene.objects[1] = box(2, 1, {-1, 50, 0}, {1, 52, 2});
    s.send_after = true;

    // The result counts all plates taken on, while the queue holds just those still waiting: the
    // first plate is already running as the job.
    EXPECT_EQ(s.start_all(scene, temp / "model.ctb", status, PARALLELISM), 2U);
    ASSERT_TRUE(s.job);
    EXPECT_EQ(s.queue, (std::vector<quorvel_app::slicing::Queued>{{1, temp / "model-plate-2.ctb"}}));
    const auto seen = run_out(scene);
    ASSERT_EQ(seen.size(), 2U);

    const auto first = read_back(temp / "model-plate-1.ctb");
    const auto second = read_back(temp / "model-plate-2.ctb");
    ASSERT_TRUE(first && second);
    // 2 mm in 0.1 mm layers, at 30 € per kilogram; none cut on the first plate, every
    // layer on the second.
    EXPECT_EQ(*first, 20U);
    // The prefix ends after the layer count, so what is left to split is the volume, the weight
    // and the cost, plus the clipping note where there is one.
    const auto first_parts = after(seen[0], "Wrote " + (temp / "model-plate-1.ctb").string() + ": " +
                                                std::to_string(*first) + " layers, ");
    ASSERT_EQ(first_parts.size(), 3U) << seen[0];
    EXPECT_TRUE(reads(first_parts[0], 1, " ml") && reads(first_parts[1], 1, " g") && reads(first_parts[2], 2, " €"))
        << seen[0];
    const auto second_parts = after(seen[1], "Wrote " + (temp / "model-plate-2.ctb").string() + ": " +
                                                 std::to_string(*second) + " layers, ");
    ASSERT_EQ(second_parts.size(), 4U) << seen[1];
    EXPECT_EQ(second_parts[3], std::to_string(*second) + " layers cut off at the edge of the panel");

    // The send flag went with the first file only.
    EXPECT_EQ(taken, (std::vector<quorvel_app::slicing::Finished>{{temp / "model-plate-1.ctb", true},
                                                                   {temp / "model-plate-2.ctb", false}}));
    EXPECT_FALSE(s.send_after);
    EXPECT_FALSE(s.job);
    EXPECT_TRUE(s.queue.empty());
}

TEST_F(SlicingState, OutputNamesNeverRepeatAndStayInTheFolder) {
    choose_profiles();
    // "top-a" is taken when the second plate comes, so it takes its number; "plate 2"
    // then finds that taken too and takes its own number.
    Scene scene = plates_of({"Top A", "top-a", "Hidden", "plate 2", "a/b"});
    scene.objects[2].visible = false;  // skipped
    const fs::path out = temp / "out";
    // Made beforehand because a job does not create a missing output folder.
    fs::create_directories(out);

    // Five plates less the hidden one.
    EXPECT_EQ(s.start_all(scene, out / "model.ctb", status, PARALLELISM), 4U);
    // The queue is held back to front, with the next plate at its end. A number is the plate's
    // index plus one: "top-a" at index 1 becomes plate-2, and "plate 2" at index 3 finds that name
    // taken and becomes plate-4.
    EXPECT_EQ(s.queue, (std::vector<quorvel_app::slicing::Queued>{{4, out / "model-a-b.ctb"},
                                                                   {3, out / "model-plate-4.ctb"},
                                                                   {1, out / "model-plate-2.ctb"}}));
    const auto seen = run_out(scene);
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_TRUE(seen[0].starts_with("Wrote " + (out / "model-top-a.ctb").string() + ": ")) << seen[0];
    // One file per plate, no subfolder, nothing left beside them.
    EXPECT_EQ(names_in(out), (std::set<std::string>{"model-top-a.ctb", "model-plate-2.ctb", "model-plate-4.ctb",
                                                    "model-a-b.ctb"}));
    for (const auto& name : names_in(out)) EXPECT_TRUE(read_back(out / name)) << name;
}

TEST_F(SlicingState, ANumberStillTakenIsCountedOn) {
    choose_profiles();
    // The third plate's name gives plate-3, which is taken, and so is its number, again plate-3.
    // Counting on meets plate-3-2, which the second plate holds, and ends at plate-3-3.
    const Scene scene = plates_of({"Plate 3", "plate-3-2", "plate 3"});
    EXPECT_EQ(s.start_all(scene, temp / "model.goo", status, PARALLELISM), 3U);
    EXPECT_EQ(s.queue, (std::vector<quorvel_app::slicing::Queued>{{2, temp / "model-plate-3-3.goo"},
                                                                   {1, temp / "model-plate-3-2.goo"}}));
    ASSERT_TRUE(s.job);
    // Only the names matter here, so the job is stopped instead of slicing three plates.
    s.job->cancel();
    EXPECT_EQ(run_out(scene), std::vector<std::string>{"Slicing cancelled"});
}

// ---- The queue ends on any failure.

TEST_F(SlicingState, ARefusalDropsTheQueue) {
    choose_profiles();
    const Scene scene = plates_of({"Plate 1", "Plate 2", "Plate 3"});
    // The count is of the plates to slice and stays 3 although the first one is refused.
    EXPECT_EQ(s.start_all(scene, temp / "part.xyz", status, PARALLELISM), 3U);
    const std::string output = (temp / "part-plate-1.xyz").string();
    // The output appears twice: once in the text around the refusal and once in the refusal's own
    // reason.
    EXPECT_EQ(status, Status(Status::Failed{"cannot slice into " + output + ": " + output +
                                            " names no sliced-file format"}));
    EXPECT_TRUE(s.queue.empty());
    EXPECT_FALSE(s.job);
    EXPECT_FALSE(s.poll(scene, status, PARALLELISM));
}

TEST_F(SlicingState, AFailedJobDropsTheQueue) {
    choose_profiles();
    const Scene scene = plates_of({"Plate 1", "Plate 2", "Plate 3"});
    // The missing folder is not noticed at the start. The job finds it when it writes, so the
    // failure arrives through a poll and not from start_all.
    EXPECT_EQ(s.start_all(scene, temp / "missing" / "model.ctb", status, PARALLELISM), 3U);
    const auto seen = run_out(scene);
    // One text for three plates: the two behind the failed one are not tried.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_TRUE(seen[0].starts_with("cannot write " + (temp / "missing" / "model-plate-1.ctb").string() + ": "))
        << seen[0];
    EXPECT_NE(status.get<Status::Failed>(), nullptr);
    EXPECT_TRUE(s.queue.empty());
    EXPECT_TRUE(taken.empty());
    EXPECT_FALSE(fs::exists(temp / "missing"));
}

TEST_F(SlicingState, ACancelDropsTheQueue) {
    choose_profiles();
    const Scene scene = plates_of({"Plate 1", "Plate 2", "Plate 3"});
    EXPECT_EQ(s.start_all(scene, temp / "model.ctb", status, PARALLELISM), 3U);
    ASSERT_TRUE(s.job);
    s.job->cancel();
    EXPECT_EQ(run_out(scene), std::vector<std::string>{"Slicing cancelled"});
    // A cancel is a plain message and not a failure, as the user asked for it.
    EXPECT_EQ(status, Status(Status::Message{"Slicing cancelled"}));
    EXPECT_TRUE(s.queue.empty());
    EXPECT_TRUE(taken.empty());
    // What remains is the profile that choose_profiles wrote and its two folders, with no output
    // and no partial file.
    EXPECT_EQ(names_in(temp.path()), (std::set<std::string>{"profiles", "resins", std::string(RESIN) + ".toml"}));
}

TEST_F(SlicingState, AReplacedJobPostsNothing) {
    choose_profiles();
    const Scene scene = plates_of({"Plate 1", "Plate 2"});
    ASSERT_TRUE(s.start(scene, 0, temp / "first.ctb", PARALLELISM));
    // Started directly and not through the queue, so this job takes the place of the first while
    // that one may still be at work.
    ASSERT_TRUE(s.start(scene, 1, temp / "second.ctb", PARALLELISM));
    const auto seen = run_out(scene);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_TRUE(seen[0].starts_with("Wrote " + (temp / "second.ctb").string() + ": ")) << seen[0];
    EXPECT_TRUE(read_back(temp / "second.ctb"));
    // The first job stays silent even after the second has been reported.
    EXPECT_FALSE(s.poll(scene, status, PARALLELISM));
}

}  // namespace
