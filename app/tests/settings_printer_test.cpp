// The printer form of the machines window over a real catalogue in a temporary profile
// folder: the form's rules (pixel pitch, hints, the shipped offer), the output picker's
// labels, offers, selection and picks, the autosave and what it makes the slicing state
// and the network service do, the shipped put-back, and the form's rows, clamps, picker
// menu and idle frames in headless frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app_state.hpp"
#include "core_base/testing.hpp"
#include "counting_store.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/panels/settings/machine_page.hpp"
#include "quorvel_app/panels/settings/printer.hpp"
#include "quorvel_app/profiles.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"

namespace quorvel_app::panels::settings::printer {
namespace {

using core_pipeline::format::SlicedFormat;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::Connection;
using printer_profiles::printer::NetworkMachine;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::store::DirStore;
using printer_profiles::store::Kind;
using printer_profiles::store::ProfileStore;
using printer_profiles::store::StoredFile;
using quorvel_app::settings::Node;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using ui::access::Role;
namespace keys = quorvel_app::testing::keys;
using Kinds = OutputFormat::Kind;

// Besides being a catalogue id, this is the stem of the user copy's file name. The tests below
// also count on the shipped build height being 220 mm, so that a copy saved with 200 differs from
// it.
constexpr std::string_view SHIPPED = "elegoo-saturn-4-ultra";

using quorvel_app::testing::CountingStore;

// Reads the bytes as they are on disk, with no newline translation. A file that cannot be opened
// gives an empty string, so a search for expected text in it fails the test instead of throwing.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The round numbers matter to the tests: 192 mm over 3840 pixels and 120 mm over 2400 pixels are
// both 0.05 mm, the "50.0 x 50.0 um" of the form's hint. The height of 200 mm is the value that
// failed saves must leave in place. Fields not set here keep the defaults of a blank profile, and
// the frame tests check some of those, such as `mirror_x`.
PrinterProfile own_machine() {
    PrinterProfile p;
    p.name = "Bench";
    p.manufacturer = "Lab";
    p.display = {.width_px = 3840, .height_px = 2400, .width_mm = 192.0F, .height_mm = 120.0F, .grey_floor = 0};
    p.build_volume = {.x = 192.0F, .y = 120.0F, .z = 200.0F};
    p.output = OutputFormat{Kinds::Ctb4};
    return p;
}

// The compiled-in catalogue with a counting user folder laid over it, in an application
// state with services whose `apply_printer` is counted and then done for real. The
// user's machines: "mine" (Lab Bench) and "other" (Lab Other).
struct Page {
    // The order counts: the store is laid over the catalogue before the two machines are saved, so
    // they land in the temporary folder as user files. The catalogue is moved into the application
    // state after that. The `apply_printer` service captures `this`, so a page has to stay at the
    // address where it was built.
    Page() {
        auto bundled = Catalogue::bundled();
        EXPECT_TRUE(bundled.has_value());
        Catalogue catalogue = bundled ? std::move(*bundled) : Catalogue{};
        auto counting = std::make_shared<CountingStore>(temp.path(), Kind::Printer);
        // A plain observer of the store. Ownership goes with the shared pointer handed to the
        // catalogue, and this pointer is there so that tests can read and reset the count.
        store = counting.get();
        EXPECT_TRUE(catalogue.overlay_store(counting).has_value());
        EXPECT_TRUE(catalogue.save_printer("mine", own_machine()).has_value());
        PrinterProfile other = own_machine();
        other.name = "Other";
        EXPECT_TRUE(catalogue.save_printer("other", other).has_value());
        // The two saves above were counted too. Starting again from zero lets a test read `writes`
        // as the number of saves it caused itself.
        store->writes = 0;
        app.machine.slicing.catalogue = std::move(catalogue);
        services.apply_printer = [this](state::Parts& parts, const app::Services& with, PrinterProfile printer,
                                        std::optional<std::string> id) {
            // The profile is copied into the record before the next line moves it away. A missing
            // id is recorded as an empty string.
            applied.emplace_back(id.value_or(""), printer);
            profiles::apply_printer(parts, with, std::move(printer), std::move(id));
        };
        // Binds the network state directly and leaves the list of machines unused, so a test can
        // watch `network.bound` change.
        services.network_bind = [](network::Network& net, const std::optional<std::string>& id,
                                   const std::vector<NetworkMachine>&,
                                   const PrinterProfile& printer) { net.bind_to(id, printer); };
    }

    // Built afresh for each call, with a pointer to this page's services, so the window must not
    // outlive the page.
    [[nodiscard]] panels::Window window() {
        panels::Window w = app.window();
        w.services = &services;
        return w;
    }
    // For "mine" this is printers/mine.toml under the temporary folder, the place where the tests
    // expect the store to put a printer.
    [[nodiscard]] std::filesystem::path file(std::string_view id) const {
        return temp.path() / "printers" / (std::string(id) + ".toml");
    }
    [[nodiscard]] quorvel_app::settings::Settings& s() { return app.machine.settings; }
    [[nodiscard]] Catalogue& catalogue() { return app.machine.slicing.catalogue; }
    // Dereferences the draft without a check, so a `pick` has to come first.
    [[nodiscard]] quorvel_app::settings::Draft<PrinterProfile>& draft() { return *s().printer_draft; }
    void pick(std::string_view id) { s().pick(catalogue(), Node{Node::Printer{std::string(id)}}); }
    // Makes the machine the one the plate prints on, as the program does.
    void print_on(std::string_view id) {
        // Calls the real function instead of the counting service, and empties the record
        // afterwards. What a test later finds in `applied` therefore comes from the autosave or
        // the put-back under test. The id must be in the catalogue, since the lookup is
        // dereferenced unchecked.
        auto parts = app.parts();
        profiles::apply_printer(parts, services, catalogue().printer(id)->get().value, std::string(id));
        applied.clear();
    }
    void autosave() {
        auto w = window();
        printer::autosave(w);
    }
    // The printers folder replaced by a plain file, so every save fails; and back.
    void break_folder() {
        // The saved files go with the folder, but the catalogue in memory keeps its entries. A
        // plain file under the folder's name then stands where a directory is needed, which makes
        // a save fail without relying on file permissions.
        std::filesystem::remove_all(temp.path() / "printers");
        std::ofstream(temp.path() / "printers") << "in the way";
    }
    // Removes the blocking file but does not make the folder again, so the next successful save
    // has to create it.
    void mend_folder() { std::filesystem::remove(temp.path() / "printers"); }

    // Declared first so that it is built before the store that needs its path, and destroyed last,
    // after the application state whose catalogue works on the folder.
    core_base::testing::TempDir temp;
    CountingStore* store = nullptr;
    AppState app;
    app::Services services;
    std::vector<std::pair<std::string, PrinterProfile>> applied;
};

// ---- The form's rules.

TEST(SettingsPrinterForm, PitchIsTheLitSizeOverThePixelsInMicrometres) {
    // The pitch is millimetres over pixels times 1000, worked out for each axis alone. 218.88 /
    // 11520 gives 19.0 and 122.88 / 5120 gives 24.0, so a pixel need not be square. The last row
    // takes extreme sizes: 0.01 mm over one pixel is 10.0, and 1000 mm over three pixels is
    // 333333.3, rounded to one decimal.
    struct Case {
        Display display;
        const char* text;
    };
    for (const Case& c : {
             Case{{3840, 2400, 192.0F, 120.0F, 0}, "50.0 x 50.0 um a pixel"},
             Case{{4096, 2560, 143.36F, 89.6F, 0}, "35.0 x 35.0 um a pixel"},
             Case{{11520, 5120, 218.88F, 122.88F, 0}, "19.0 x 24.0 um a pixel"},
             Case{{1, 3, 0.01F, 1000.0F, 0}, "10.0 x 333333.3 um a pixel"},
         }) {
        EXPECT_EQ(pitch(c.display), c.text);
    }
}

TEST(SettingsPrinterForm, HintsFollowTheirValues) {
    const std::string_view every = "every grey is written; a pixel too dim to cure leaves liquid resin";
    const std::string_view dimmer = "a dimmer pixel is written black, so an edge loses a fraction of a pixel";
    // Zero is the one floor with its own text. 1 and 254 are the two ends of the remaining range,
    // 254 being the highest value the form accepts.
    EXPECT_EQ(grey_floor_hint(0), every);
    EXPECT_EQ(grey_floor_hint(1), dimmer);
    EXPECT_EQ(grey_floor_hint(254), dimmer);
    EXPECT_EQ(per_layer_hint(true), "exposure and motion are read from each layer; .goo calls this advance mode");
    EXPECT_EQ(per_layer_hint(false),
              "every layer prints at the header's numbers, and the machine ramps the bottom block itself");
}

TEST(SettingsPrinterForm, TheShippedOfferIsOnlyForAUserCopyThatDiffers) {
    Page page;
    const PrinterProfile shipped = *Catalogue::shipped_printer(SHIPPED);
    // The compiled-in entry itself, a user copy equal to it, a machine the build does not
    // ship: no offer.
    page.pick(SHIPPED);
    EXPECT_FALSE(shipped_offer(page.draft()).has_value());
    // The entry now comes from the user's folder but holds the shipped values. That no offer
    // follows shows that a user copy alone is not enough: its values have to differ. The machine
    // is picked again after the save so that the draft is opened from the new entry.
    ASSERT_TRUE(page.catalogue().save_printer(std::string(SHIPPED), shipped).has_value());
    page.pick(SHIPPED);
    EXPECT_FALSE(shipped_offer(page.draft()).has_value());
    page.pick("mine");
    EXPECT_FALSE(shipped_offer(page.draft()).has_value());

    // A differing copy: the offer is the shipped profile, judged against the saved copy.
    PrinterProfile changed = shipped;
    changed.build_volume.z = 200.0F;
    ASSERT_TRUE(page.catalogue().save_printer(std::string(SHIPPED), changed).has_value());
    page.pick(SHIPPED);
    ASSERT_TRUE(shipped_offer(page.draft()).has_value());
    EXPECT_EQ(*shipped_offer(page.draft()), shipped);
    page.draft().working = shipped;  // edited back but not saved yet: still offered
    EXPECT_TRUE(shipped_offer(page.draft()).has_value());
}

// `follow` takes the id and the profile the slicing state holds, then the id and the profile just
// saved. Fields that change the slices give Apply, and the others give Rebind, which still
// refreshes the stored profile and the network binding. A panel of 3841 pixels against 3840 is
// Apply, while a new name is Rebind. An unchanged profile is Rebind too, not Nothing.
TEST(SettingsPrinterForm, FollowTellsRebindFromMakingCurrentAgain) {
    const PrinterProfile base = own_machine();
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*edit)(PrinterProfile&);
        Follow expected;
    };
    const Case cases[] = {
        {"unchanged", [](PrinterProfile&) {}, Follow::Rebind},
        {"name", [](PrinterProfile& p) { p.name = "Renamed"; }, Follow::Rebind},
        {"manufacturer", [](PrinterProfile& p) { p.manufacturer = "Shop"; }, Follow::Rebind},
        {"mirror", [](PrinterProfile& p) { p.mirror_y = !p.mirror_y; }, Follow::Rebind},
        {"firmware", [](PrinterProfile& p) { p.firmware.variable_layer_height = true; }, Follow::Rebind},
        {"connection", [](PrinterProfile& p) { p.connection = Connection::Sdcp; }, Follow::Rebind},
        {"machines", [](PrinterProfile& p) { p.machines.push_back({"Left", "192.168.1.5", std::nullopt}); },
         Follow::Rebind},
        {"panel", [](PrinterProfile& p) { p.display.width_px = 3841; }, Follow::Apply},
        {"lit", [](PrinterProfile& p) { p.display.height_mm = 121.0F; }, Follow::Apply},
        {"grey floor", [](PrinterProfile& p) { p.display.grey_floor = 1; }, Follow::Apply},
        {"volume", [](PrinterProfile& p) { p.build_volume.z = 201.0F; }, Follow::Apply},
        {"output", [](PrinterProfile& p) { p.output = OutputFormat{Kinds::Ctb5}; }, Follow::Apply},
        {"anycubic revision",
         [](PrinterProfile& p) { p.output = OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V517); },
         Follow::Apply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterProfile saved = base;
        c.edit(saved);
        // `base` stands for what the slicing state still holds and `saved` for the newer copy, so
        // the answer depends on the difference between the two.
        EXPECT_EQ(follow(std::string("mine"), base, "mine", saved), c.expected);
        // Another machine in use, or none: nothing; no slicing profile: made current.
        EXPECT_EQ(follow(std::string("other"), base, "mine", saved), Follow::Nothing);
        // The id is weighed before the profiles: with no machine in use even a changed panel asks
        // for nothing. With the right id but no profile to compare with, as in the next line, even
        // an unchanged one is made current.
        EXPECT_EQ(follow(std::nullopt, base, "mine", saved), Follow::Nothing);
        EXPECT_EQ(follow(std::string("mine"), std::nullopt, "mine", saved), Follow::Apply);
    }
    // Two Anycubic outputs of the same extension and revision slice alike.
    PrinterProfile a = base;
    // The two profiles differ in name alone, and the output is compared by its values, including
    // the Anycubic extension and revision.
    a.output = OutputFormat::anycubic(AnycubicExtension::Pwma, PhotonRevision::V516);
    PrinterProfile b = a;
    b.name = "B";
    EXPECT_TRUE(slices_alike(a, b));
}

// ---- The picker's rules.

TEST(SettingsPrinterPicker, LabelsOffersAndSelection) {
    // The label and the selection are separate questions. The face can name any output, but an
    // entry is selected only if it would write exactly the current value. An output of .pwmx with
    // revision V517 reads ".pwmx" on the face, yet the offered .pwmx writes V516, so nothing is
    // selected.
    struct Case {
        const char* name;
        OutputFormat output;
        const char* label;
        std::optional<std::string_view> selected;  // the entry shown selected
    };
    const Case cases[] = {
        {"ctb4", OutputFormat{Kinds::Ctb4}, ".ctb v4", ".ctb v4"},
        {"ctb5", OutputFormat{Kinds::Ctb5}, ".ctb v5", ".ctb v5"},
        {"photon", OutputFormat{Kinds::Photon}, ".photon", ".photon"},
        {"sl1s", OutputFormat{Kinds::Sl1s}, ".sl1s", ".sl1s"},
        {"pwmx v516", OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516), ".pwmx", ".pwmx"},
        {"pwmx v517", OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V517), ".pwmx", std::nullopt},
        {"pwma", OutputFormat::anycubic(AnycubicExtension::Pwma, PhotonRevision::V516), ".pwma", std::nullopt},
        {"cxdlp3 without a code", OutputFormat{Kinds::Cxdlp3}, ".cxdlp v3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterProfile p = own_machine();
        p.output = c.output;
        EXPECT_EQ(output_label(p.output), c.label);
        const std::vector<SlicedFormat> kinds = offered(p);
        // The full list has 13 entries. Without a model code the two .cxdlp versions drop out,
        // which leaves 11.
        ASSERT_EQ(kinds.size(), 11U);  // "Lab Bench" holds no Creality model code
        // Collected in a list instead of stopping at the first match, so two entries selected at
        // once would fail the comparison as well.
        std::vector<std::string_view> selected;
        for (const SlicedFormat k : kinds) {
            EXPECT_NE(k.kind(), core_pipeline::format::Kind::Cxdlp);
            if (is_current(k, p.output)) selected.push_back(k.label());
        }
        if (c.selected) {
            EXPECT_EQ(selected, std::vector<std::string_view>{*c.selected});
        } else {
            EXPECT_TRUE(selected.empty());
        }
    }
}

// The code is looked for in `machine_name` when that is set, and in the profile's name otherwise.
// So "Halot One CL-60" alone gives 13 entries, but with the machine name "Halot" it gives 11,
// although the profile name still holds a code. "Bench" with the machine name "CT133 Pro" gives
// 13.
TEST(SettingsPrinterPicker, CxdlpIsOfferedOnlyWithAModelCode) {
    struct Case {
        const char* name;
        std::optional<std::string> machine_name;
        std::size_t count;
    };
    for (const Case& c : {Case{"Halot One CL-60", std::nullopt, 13}, Case{"Bench", std::nullopt, 11},
                          Case{"Halot One CL-60", std::string("Halot"), 11},
                          Case{"Bench", std::string("CT133 Pro"), 13}}) {
        SCOPED_TRACE(c.name);
        PrinterProfile p = own_machine();
        p.name = c.name;
        p.machine_name = c.machine_name;
        const std::vector<SlicedFormat> kinds = offered(p);
        ASSERT_EQ(kinds.size(), c.count);
        std::vector<std::string_view> labels;
        for (const SlicedFormat k : kinds) labels.emplace_back(k.label());
        // The order is part of the contract, as the menu shows the entries in this sequence. The
        // shorter list is checked in order by the picker's frame test.
        if (c.count == 13) {
            EXPECT_EQ(labels, (std::vector<std::string_view>{".goo", ".ctb v4", ".ctb v5", ".cbddlp", ".photon", ".pwmx",
                                                             ".sl1", ".sl1s", ".zip", ".cxdlp v3", ".cxdlp v4",
                                                             ".svgx", ".cws"}));
        }
    }
}

// `choose` returns whether it changed the value, so a caller can tell a real pick from a click on
// the entry already in use. For Anycubic the kind, the extension and the revision all count: going
// from .pwma to .pwmx keeps the kind but is still a change.
TEST(SettingsPrinterPicker, APickWritesItsValueAndTheCurrentOneNothing) {
    OutputFormat output = OutputFormat::anycubic(AnycubicExtension::Pwma, PhotonRevision::V516);
    EXPECT_TRUE(choose(output, SlicedFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516)));
    EXPECT_EQ(output.kind, Kinds::Anycubic);
    EXPECT_EQ(output.extension, AnycubicExtension::Pwmx);
    EXPECT_EQ(output.revision, PhotonRevision::V516);
    // v517 of the same extension is another value.
    output = OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V517);
    EXPECT_TRUE(choose(output, SlicedFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516)));
    EXPECT_EQ(output.revision, PhotonRevision::V516);

    for (const OutputFormat current : {OutputFormat{Kinds::Ctb4}, OutputFormat{Kinds::Goo}, OutputFormat{Kinds::Cws},
                                       OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516)}) {
        OutputFormat o = current;
        // Turning an output into a sliced format and picking that must come back to the same
        // value. If it did not, clicking the current entry would dirty the draft and cause a save.
        EXPECT_FALSE(choose(o, SlicedFormat::of_output(current)));
        EXPECT_EQ(o, current);
    }
    OutputFormat o{Kinds::Ctb4};
    EXPECT_TRUE(choose(o, SlicedFormat::ctb(5)));
    EXPECT_EQ(o.kind, Kinds::Ctb5);
}

// ---- The autosave.

TEST(SettingsPrinterAutosave, WritesOnlyAChangedDraftAndTheSavedCopyFollows) {
    // The cases run from least to most: no draft at all, a draft without edits, then one edit
    // followed by two autosaves. The second of those writes nothing because the first made `saved`
    // equal to `working`, and that comparison is what decides a save.
    Page page;
    page.autosave();  // no draft
    page.pick("mine");
    page.autosave();
    EXPECT_EQ(page.store->writes, 0);

    page.draft().working.build_volume.z = 210.0F;
    page.autosave();
    page.autosave();
    EXPECT_EQ(page.store->writes, 1);
    EXPECT_EQ(page.draft().saved, page.draft().working);
    EXPECT_EQ(page.catalogue().printer("mine")->get().value.build_volume.z, 210.0F);
    // Reads the file itself, since the catalogue's entry alone would not prove that the new height
    // reached the disk.
    EXPECT_NE(read_file(page.file("mine")).find("z = 210"), std::string::npos);
    EXPECT_TRUE(page.app.machine.status.idle());
}

TEST(SettingsPrinterAutosave, TheSlicingPrinterRebindsOrIsMadeCurrentAgain) {
    // Runs the rules of `follow` through a whole autosave. Both outcomes must leave the slicing
    // state with the saved profile and the network bound to the machine. They differ in whether
    // `apply_printer` runs, which also sets the plate's volume.
    struct Case {
        const char* name;
        void (*edit)(PrinterProfile&);
        bool apply;
    };
    const Case cases[] = {
        {"name", [](PrinterProfile& p) { p.name = "Renamed"; }, false},
        {"mirror", [](PrinterProfile& p) { p.mirror_x = !p.mirror_x; }, false},
        {"firmware", [](PrinterProfile& p) { p.firmware.per_layer_settings = false; }, false},
        {"network machines", [](PrinterProfile& p) { p.machines.push_back({"Left", "192.168.1.5", std::nullopt}); },
         false},
        {"panel", [](PrinterProfile& p) { p.display.width_px = 7680; }, true},
        {"lit area", [](PrinterProfile& p) { p.display.width_mm = 190.0F; }, true},
        {"grey floor", [](PrinterProfile& p) { p.display.grey_floor = 12; }, true},
        {"volume", [](PrinterProfile& p) { p.build_volume.z = 180.0F; }, true},
        {"output", [](PrinterProfile& p) { p.output = OutputFormat{Kinds::Goo}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.print_on("mine");
        // `print_on` has already bound the network, so the binding is cleared here. Otherwise the
        // check below would pass even if the autosave never bound it again.
        page.app.machine.network.bound.reset();
        page.app.doc.plate.volume_mm = {1.0F, 2.0F, 3.0F};  // to see whether the plate is set again
        // Taken after `print_on`, which may move the revision itself, so that the comparison
        // covers the autosave alone.
        const std::uint64_t revision = page.app.machine.slicing.revision;
        page.pick("mine");
        c.edit(page.draft().working);
        page.autosave();
        EXPECT_EQ(page.store->writes, 1);
        const PrinterProfile& saved = page.draft().saved;
        ASSERT_TRUE(page.app.machine.slicing.printer.has_value());
        // Holds for a rebind too: a renamed machine has to reach the slicing state's own copy of
        // the profile, even though nothing is applied.
        EXPECT_EQ(*page.app.machine.slicing.printer, saved);
        EXPECT_EQ(page.app.machine.network.bound, std::optional<std::string>("mine"));
        EXPECT_EQ(page.app.machine.network.machines, saved.machines);
        if (c.apply) {
            ASSERT_EQ(page.applied.size(), 1U);
            EXPECT_EQ(page.applied[0].first, "mine");
            EXPECT_EQ(page.applied[0].second, saved);
            EXPECT_EQ(page.app.doc.plate.volume_mm,
                      (std::array<float, 3>{saved.build_volume.x, saved.build_volume.y, saved.build_volume.z}));
        } else {
            // A rebind must not touch the plate. The odd volume of 1 x 2 x 3 survives, and the
            // slicing revision stays where it was.
            EXPECT_TRUE(page.applied.empty());
            EXPECT_EQ(page.app.doc.plate.volume_mm, (std::array<float, 3>{1.0F, 2.0F, 3.0F}));
            EXPECT_EQ(page.app.machine.slicing.revision, revision);
        }
    }
}

TEST(SettingsPrinterAutosave, AnotherMachineIsSavedAndOnlyItsNamesLearnt) {
    Page page;
    page.print_on("mine");
    // A copy, not a reference, so that it still holds the old profile when compared after the
    // autosave.
    const auto printer = page.app.machine.slicing.printer;
    page.app.machine.network.bound.reset();
    page.pick("other");
    page.draft().working.machines.push_back({"Left", " 192.168.1.5 ", std::string("board-1")});
    // A panel change would be applied if this machine were the one in use. Here it shows that the
    // id decides, and the slicing state is left as it was.
    page.draft().working.display.width_px = 100;
    page.autosave();
    EXPECT_EQ(page.store->writes, 1);
    EXPECT_TRUE(page.applied.empty());
    EXPECT_EQ(page.app.machine.slicing.printer, printer);
    EXPECT_FALSE(page.app.machine.network.bound.has_value());
    const auto& names = page.app.machine.network.names;
    EXPECT_EQ(names.at("192.168.1.5"), "Left");
    EXPECT_EQ(names.at("sdcp:board-1"), "Left");
}

// A failed save must leave `saved` at the old value. The draft then still differs from it, and
// that is what makes the next autosave try again without any retry flag. If `saved` moved to 190
// on a failure, the edit would be lost without a word.
TEST(SettingsPrinterAutosave, AFailedSaveIsReportedEachTimeUntilItSucceeds) {
    Page page;
    page.print_on("mine");
    page.pick("mine");
    page.draft().working.build_volume.z = 190.0F;
    page.break_folder();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Starts each attempt with an empty status, so the message found below belongs to this
        // attempt and not to the one before.
        page.app.machine.status = status::Status{};
        page.autosave();
        EXPECT_TRUE(page.app.machine.status.text().starts_with("cannot save the printer: "))
            << page.app.machine.status.text();
        EXPECT_EQ(page.draft().saved.build_volume.z, 200.0F);
        EXPECT_EQ(page.catalogue().printer("mine")->get().value.build_volume.z, 200.0F);
        EXPECT_TRUE(page.applied.empty());
    }
    page.mend_folder();
    page.app.machine.status = status::Status{};
    page.autosave();
    EXPECT_TRUE(page.app.machine.status.idle());
    EXPECT_EQ(page.draft().saved.build_volume.z, 190.0F);
    // The store counts attempts, not successes: three failed saves and the one that went through
    // make four. The profile is applied once, after the success.
    EXPECT_EQ(page.store->writes, 4);
    EXPECT_EQ(page.applied.size(), 1U);
}

// The autosave compares the draft with its own saved copy, not with the catalogue. A machine
// removed behind an open form is therefore not brought back by the form merely being open. The
// first real edit saves it under its old id, and it returns as a user entry with a file.
TEST(SettingsPrinterAutosave, ADraftWhoseMachineLeftTheCatalogueIsWrittenBackOnItsFirstChange) {
    Page page;
    page.pick("mine");
    ASSERT_TRUE(page.catalogue().forget_user_copy(Kind::Printer, "mine").has_value());
    ASSERT_FALSE(std::filesystem::exists(page.file("mine")));
    page.autosave();
    EXPECT_EQ(page.store->writes, 0);
    EXPECT_FALSE(page.catalogue().printers.contains("mine"));

    page.draft().working.name = "Bench again";
    page.autosave();
    EXPECT_EQ(page.store->writes, 1);
    ASSERT_TRUE(page.catalogue().printers.contains("mine"));
    EXPECT_TRUE(page.catalogue().printers.at("mine").is_user());
    EXPECT_EQ(page.catalogue().printers.at("mine").value.name, "Bench again");
    EXPECT_TRUE(std::filesystem::exists(page.file("mine")));
}

// ---- Putting the shipped profile back.

struct ShippedCopy : Page {
    // The page's own constructor has run by now, so the catalogue and the store are ready. Saving
    // under the shipped id lays a user copy with a height of 200 over the compiled-in entry, and
    // the count is reset so that this save does not show in the tests.
    ShippedCopy() {
        shipped = *Catalogue::shipped_printer(SHIPPED);
        PrinterProfile copy = shipped;
        copy.build_volume.z = 200.0F;
        EXPECT_TRUE(catalogue().save_printer(std::string(SHIPPED), copy).has_value());
        store->writes = 0;
    }
    PrinterProfile shipped;
};

// Putting back saves the shipped values as the user's copy and does not delete that copy. This is
// why one write is expected and the entry is still a user entry. The offer goes away because the
// saved copy now equals the shipped one.
TEST(SettingsPrinterShipped, PuttingItBackReopensTheDraftAndMakesItCurrent) {
    ShippedCopy page;
    page.print_on(SHIPPED);
    page.pick(SHIPPED);
    // Set so that the put-back has something to clear: it reopens the draft through the printer,
    // and the flag must be off afterwards.
    page.s().editing_resin = true;
    auto w = page.window();
    ASSERT_TRUE(put_back(w, page.shipped));
    EXPECT_EQ(page.store->writes, 1);
    EXPECT_TRUE(page.app.machine.status.idle());
    EXPECT_EQ(page.catalogue().printer(SHIPPED)->get().value, page.shipped);
    EXPECT_TRUE(page.catalogue().printer(SHIPPED)->get().is_user());
    EXPECT_NE(read_file(page.file(SHIPPED)).find("z = 220"), std::string::npos);
    EXPECT_EQ(page.draft().working, page.shipped);
    EXPECT_EQ(page.draft().saved, page.shipped);
    EXPECT_FALSE(shipped_offer(page.draft()).has_value());
    EXPECT_FALSE(page.s().editing_resin);
    ASSERT_EQ(page.applied.size(), 1U);
    EXPECT_EQ(page.applied[0].second, page.shipped);
    EXPECT_EQ(page.app.doc.plate.volume_mm[2], 220.0F);
}

// The slicing state follows a put-back under the same condition as an autosave: the machine put
// back must be the one in use. Here the plate prints on "mine", so the shipped machine is saved
// and nothing is applied.
TEST(SettingsPrinterShipped, PuttingItBackForAnotherMachineLeavesTheSlicingStateAlone) {
    ShippedCopy page;
    page.print_on("mine");
    page.pick(SHIPPED);
    auto w = page.window();
    ASSERT_TRUE(put_back(w, page.shipped));
    EXPECT_TRUE(page.applied.empty());
    EXPECT_EQ(page.app.machine.slicing.printer_id, std::optional<std::string>("mine"));
}

TEST(SettingsPrinterShipped, AFailedPutBackChangesNothing) {
    ShippedCopy page;
    page.print_on(SHIPPED);
    page.pick(SHIPPED);
    // An edit not yet saved, there to show that a failed put-back does not throw away the user's
    // work. The copy in `before` is taken after it, so `working` and `saved` differ in it.
    page.draft().working.name = "Edited";
    const auto before = page.draft();
    page.break_folder();
    auto w = page.window();
    EXPECT_FALSE(put_back(w, page.shipped));
    EXPECT_TRUE(page.app.machine.status.text().starts_with("cannot put the shipped profile back: "))
        << page.app.machine.status.text();
    EXPECT_EQ(page.catalogue().printer(SHIPPED)->get().value.build_volume.z, 200.0F);
    EXPECT_EQ(page.draft().working, before.working);
    EXPECT_EQ(page.draft().saved, before.saved);
    EXPECT_TRUE(shipped_offer(page.draft()).has_value());
    EXPECT_TRUE(page.applied.empty());
    // The slicing state was given the 200 mm copy by `print_on` and must keep it, since the
    // shipped profile with 220 never got saved.
    EXPECT_EQ(page.app.machine.slicing.printer->build_volume.z, 200.0F);
}

// ---- Frames.

// The Machine tab of the machines window over the harness's window area.
struct Tab {
    explicit Tab(std::string_view id, const std::function<void(Page&)>& setup = {})
        : h(Headless::Options{.width = 900, .height = 1500}) {
        // `setup` runs before the pick because the draft is opened from the catalogue as it stands
        // at that moment. A copy saved later would not be in the form.
        if (setup) setup(page);
        page.pick(id);
        h.frame([this] { draw(); });
        h.frame();
    }
    // A new window is built each time it draws, while the page, its draft and `slot` live on in
    // the fixture. That is how edits and open state carry over from one frame to the next.
    void draw() {
        auto w = page.window();
        machines::machine(w, ImRect(ImVec2(12, 12), ImVec2(h.options().width - 12, h.options().height - 12)), slot);
    }
    // Starts typing into the value field `name` (a double click), replaces its text with
    // `typed` and ends with Enter.
    void type_into(const char* name, std::string_view typed) {
        // Lets more time pass than ImGui's default double-click time of 0.30 s. An earlier click
        // on the same spot then cannot pair with the first click here and upset the double click
        // that opens the field for typing.
        h.advance(0.4);
        ASSERT_TRUE(h.click(Role::ValueField, name));
        ASSERT_TRUE(h.click(Role::ValueField, name));
        h.frame();
        // Typing into a field without focus would be lost and show up later as a wrong value. A
        // failed assertion leaves just this helper, and the calling test goes on to its own
        // checks.
        ASSERT_TRUE(h.find(Role::ValueField, name)->focused);
        h.type(typed);
        h.frames(2);
        h.key(keys::ENTER);
        h.frames(3);
    }
    Page page;
    Headless h;
    machines::Slot slot;
};

TEST(SettingsPrinterFrames, TheCardsShowTheirRowsAndHints) {
    Tab tab("mine");
    const Headless& h = tab.h;
    for (const char* title : {"Machine", "Display", "Build volume", "Output", "Firmware"}) {
        EXPECT_NE(h.find(Role::Label, title), nullptr) << title;
    }
    // The positions are collected in the order the cards should have from top to bottom, so a
    // sorted list proves the layout without fixing any coordinates.
    std::vector<float> tops;
    for (const char* title : {"Machine", "Display", "Build volume", "Output", "Firmware"}) {
        tops.push_back(h.find(Role::Label, title)->y);
    }
    EXPECT_TRUE(std::ranges::is_sorted(tops));
    for (const char* text : {"Name", "Manufacturer"}) EXPECT_NE(h.find(Role::TextField, text), nullptr) << text;
    for (const char* value : {"Panel width", "Panel height", "Lit width", "Lit height", "Grey floor", "Volume X",
                              "Volume Y", "Volume Z"}) {
        EXPECT_NE(h.find(Role::ValueField, value), nullptr) << value;
    }
    for (const char* box : {"Mirror across X", "Mirror across Y", "Per-layer settings", "Variable layer height"}) {
        EXPECT_NE(h.find(Role::CheckBox, box), nullptr) << box;
    }
    EXPECT_TRUE(h.find(Role::CheckBox, "Mirror across X")->selected);  // the blank machine's mirror_x
    EXPECT_FALSE(h.find(Role::CheckBox, "Mirror across Y")->selected);
    EXPECT_NE(h.find(Role::ComboBox, ".ctb v4"), nullptr);
    for (const std::string_view hint : {std::string_view("50.0 x 50.0 um a pixel"), grey_floor_hint(0), MIRROR_HINT,
                                        OUTPUT_HINT, per_layer_hint(true), VARIABLE_HINT}) {
        EXPECT_NE(h.find(Role::Label, hint), nullptr) << hint;
    }
    // No shipped copy: no note, no button.
    EXPECT_EQ(h.find(Role::Label, SHIPPED_NOTE), nullptr);
    EXPECT_EQ(h.find(Role::Button, USE_SHIPPED), nullptr);
}

// The first two hints are checked right after the click, with no further frame asked for, so the
// text must be made from the value as the checkbox leaves it. A hint worked out before the
// checkbox would lag behind. The old hint must also be gone, not merely joined by the new one.
TEST(SettingsPrinterFrames, HintsChangeInTheFrameOfTheChange) {
    Tab tab("mine");
    ASSERT_TRUE(tab.h.click(Role::CheckBox, "Per-layer settings"));
    EXPECT_FALSE(tab.page.draft().working.firmware.per_layer_settings);
    EXPECT_NE(tab.h.find(Role::Label, per_layer_hint(false)), nullptr);
    EXPECT_EQ(tab.h.find(Role::Label, per_layer_hint(true)), nullptr);

    tab.type_into("Grey floor", "3");
    EXPECT_EQ(tab.page.draft().working.display.grey_floor, 3);
    EXPECT_NE(tab.h.find(Role::Label, grey_floor_hint(3)), nullptr);
    EXPECT_EQ(tab.h.find(Role::Label, grey_floor_hint(0)), nullptr);
    // Saved as it settled.
    EXPECT_EQ(tab.page.catalogue().printer("mine")->get().value.display.grey_floor, 3);
    EXPECT_FALSE(tab.page.catalogue().printer("mine")->get().value.firmware.per_layer_settings);
}

TEST(SettingsPrinterFrames, TypedNumbersAreKeptInTheirRanges) {
    struct Case {
        const char* field;
        const char* typed;
    };
    for (const Case& c : {Case{"Panel width", "0"}, Case{"Grey floor", "300"}, Case{"Lit width", "0"},
                          Case{"Volume Z", "5000"}}) {
        SCOPED_TRACE(c.field);
        // A fresh form for each field, so that the write count below starts at zero and no earlier
        // clamp can interfere.
        Tab tab("mine");
        tab.type_into(c.field, c.typed);
        const PrinterProfile& p = tab.page.draft().working;
        const std::string field = c.field;
        // The limits reached are 1 pixel for a typed 0, 254 for 300, 0.01 mm for a width of 0, and
        // 1000 mm for 5000. The lower limits keep the pitch from being divided by zero pixels or
        // coming out as zero.
        if (field == "Panel width") {
            EXPECT_EQ(p.display.width_px, 1U);
        } else if (field == "Grey floor") {
            EXPECT_EQ(p.display.grey_floor, 254);
        } else if (field == "Lit width") {
            EXPECT_FLOAT_EQ(p.display.width_mm, 0.01F);
        } else {
            EXPECT_EQ(p.build_volume.z, 1000.0F);
        }
        // One write means that the clamped number alone was saved. Saving the raw number first and
        // correcting it afterwards would count two.
        EXPECT_EQ(tab.page.store->writes, 1);
    }
}

TEST(SettingsPrinterFrames, ThePickerListsTheOfferedKindsAndAPickWritesOne) {
    Tab tab("mine");
    Headless& h = tab.h;
    // The combo box is found by its face text, which is the label of the current output. After a
    // pick it has to be looked up under the new label.
    ASSERT_TRUE(h.click(Role::ComboBox, ".ctb v4"));
    h.frame();
    std::vector<std::string> entries;
    for (const auto& n : h.tree().nodes()) {
        if (n.role == Role::SelectableLabel) entries.push_back(n.label);
    }
    // "Lab Bench" holds no model code, so this is the list of 11 without the two .cxdlp versions,
    // in the order in which they are drawn.
    EXPECT_EQ(entries, (std::vector<std::string>{".goo", ".ctb v4", ".ctb v5", ".cbddlp", ".photon", ".pwmx", ".sl1",
                                                 ".sl1s", ".zip", ".svgx", ".cws"}));
    EXPECT_TRUE(h.find(Role::SelectableLabel, ".ctb v4")->selected);
    EXPECT_FALSE(h.find(Role::SelectableLabel, ".ctb v5")->selected);
    // The list opens under the face, as wide as it.
    const auto* face = h.find(Role::ComboBox, ".ctb v4");
    EXPECT_GE(h.find(Role::SelectableLabel, ".goo")->y, face->y + 31);
    h.frame();
    EXPECT_GT(h.find(Role::SelectableLabel, ".goo")->width, h.find(Role::ComboBox, ".ctb v4")->width - 40);

    // Picking the current entry writes nothing and closes the list.
    ASSERT_TRUE(h.click(Role::SelectableLabel, ".ctb v4"));
    h.frames(2);
    EXPECT_EQ(h.find(Role::SelectableLabel, ".goo"), nullptr);
    // `choose` reported no change, so the draft still equals its saved copy and the autosave in
    // the same frames had nothing to write.
    EXPECT_EQ(tab.page.store->writes, 0);

    // Another entry: written, saved, and the face reads it.
    ASSERT_TRUE(h.click(Role::ComboBox, ".ctb v4"));
    h.frame();
    ASSERT_TRUE(h.click(Role::SelectableLabel, ".pwmx"));
    h.frames(2);
    const OutputFormat& o = tab.page.draft().working.output;
    EXPECT_EQ(o, OutputFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516));
    EXPECT_NE(h.find(Role::ComboBox, ".pwmx"), nullptr);
    EXPECT_EQ(h.find(Role::SelectableLabel, ".goo"), nullptr);
    EXPECT_EQ(tab.page.store->writes, 1);

    // A second click on the face closes the list instead of opening it again.
    ASSERT_TRUE(h.click(Role::ComboBox, ".pwmx"));
    h.frame();
    ASSERT_NE(h.find(Role::SelectableLabel, ".goo"), nullptr);
    ASSERT_TRUE(h.click(Role::ComboBox, ".pwmx"));
    // Looking two frames after the click gives a list that closes and opens again at once the time
    // to show itself.
    h.frames(2);
    EXPECT_EQ(h.find(Role::SelectableLabel, ".goo"), nullptr);
}

TEST(SettingsPrinterFrames, TheShippedOfferIsShownAndPutsTheShippedNumbersBack) {
    const PrinterProfile shipped = *Catalogue::shipped_printer(SHIPPED);
    // Runs before the machine is picked, so the form opens on the differing copy and has an offer
    // to show from the start. The count is cleared because this save belongs to the preparation.
    Tab tab(SHIPPED, [&](Page& page) {
        PrinterProfile changed = shipped;
        changed.build_volume.z = 200.0F;
        ASSERT_TRUE(page.catalogue().save_printer(std::string(SHIPPED), changed).has_value());
        page.store->writes = 0;
    });
    EXPECT_NE(tab.h.find(Role::Label, SHIPPED_NOTE), nullptr);
    const auto* button = tab.h.find(Role::Button, USE_SHIPPED);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled);
    // The button stands below its note and above the Display card, which places the offer near the
    // top of the form.
    EXPECT_GT(button->y, tab.h.find(Role::Label, SHIPPED_NOTE)->y);
    EXPECT_LT(button->y, tab.h.find(Role::Label, "Display")->y);

    // The edit is put straight into the draft, where an autosave would write it as a save of its
    // own. The single write below shows that the put-back replaced the draft before that could
    // happen.
    tab.page.draft().working.name = "Edited, not saved";
    ASSERT_TRUE(tab.h.click(Role::Button, USE_SHIPPED));
    tab.h.frames(2);
    EXPECT_EQ(tab.page.store->writes, 1);  // the put-back alone
    EXPECT_EQ(tab.page.draft().working, shipped);
    EXPECT_EQ(tab.page.catalogue().printer(SHIPPED)->get().value, shipped);
    EXPECT_EQ(tab.h.find(Role::Label, SHIPPED_NOTE), nullptr);
    EXPECT_EQ(tab.h.find(Role::Button, USE_SHIPPED), nullptr);

    // An edit saved away from the shipped numbers brings the note back.
    tab.type_into("Volume Z", "210");
    EXPECT_NE(tab.h.find(Role::Button, USE_SHIPPED), nullptr);
}

// Guards against a form that changes a value just by showing it, for example by rounding or
// clamping it in a field: the draft would then differ and be saved. For the shipped id it would
// also leave a user copy that nobody asked for.
TEST(SettingsPrinterFrames, AnOpenFormLeftAloneWritesNothing) {
    for (const std::string_view id : {std::string_view("mine"), SHIPPED, std::string_view("other")}) {
        SCOPED_TRACE(id);
        Tab tab(id);
        tab.h.frames(100);
        EXPECT_EQ(tab.page.store->writes, 0);
        EXPECT_TRUE(tab.page.app.machine.status.idle());
        EXPECT_FALSE(tab.slot.has_value());
    }
}

// The autosave waits while the pointer is held, so a drag does not write a file in every frame.
// The value runs from 150 to 159 with no write, and the release saves the last one once.
TEST(SettingsPrinterFrames, ChangesWhileThePointerIsHeldAreSavedOnceOnRelease) {
    Tab tab("mine");
    // The reference stays good through the test because nothing picks a machine or puts a profile
    // back, which would reopen the draft.
    auto& draft = tab.page.draft();
    // Held on an empty spot of the page while the value moves, as a drag does.
    tab.h.move(tab.h.options().width - 30, 20);
    tab.h.press();
    for (int i = 0; i < 10; ++i) {
        draft.working.build_volume.z = 150.0F + static_cast<float>(i);
        tab.h.frame();
    }
    EXPECT_EQ(tab.page.store->writes, 0);
    tab.h.release();
    tab.h.frames(5);
    EXPECT_EQ(tab.page.store->writes, 1);
    EXPECT_EQ(tab.page.catalogue().printer("mine")->get().value.build_volume.z, 159.0F);
}

// Typing is not held back as a drag is: a changed name is saved without waiting for Enter or for
// the field to lose focus. Backspace takes the last letter of "Bench", so the caret must stand at
// the end after the click, and "h2" then makes "Bench2".
TEST(SettingsPrinterFrames, TypingANameWritesInEachFrameItChanged) {
    Tab tab("mine");
    ASSERT_TRUE(tab.h.click(Role::TextField, "Name"));
    tab.h.frame();
    tab.h.key(keys::BACKSPACE);
    tab.h.frames(2);
    EXPECT_EQ(tab.page.draft().working.name, "Benc");
    EXPECT_EQ(tab.page.store->writes, 1);
    tab.h.type("h2");
    tab.h.frames(3);
    EXPECT_EQ(tab.page.draft().working.name, "Bench2");
    EXPECT_EQ(tab.page.catalogue().printer("mine")->get().value.name, "Bench2");
    // A lower bound, because the two typed letters may arrive in one frame or in two. That gives
    // one or two writes on top of the one for the backspace.
    EXPECT_GE(tab.page.store->writes, 2);
}

}  // namespace
}  // namespace quorvel_app::panels::settings::printer
