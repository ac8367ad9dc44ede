// Start-up of the application state: the empty state, renames carried into the
// preferences, the preferences copied into the live parts, the restored printer and
// resin, the baseline digest, the command-line file, the leftover executable and the
// private temporary folder. The later subsystems are fakes in the services table.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "quorvel_app/app.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/frame.hpp"
#include "quorvel_app/platform/secrets.hpp"

namespace quorvel_app::app {
namespace {

namespace fs = std::filesystem;
using printer_profiles::own_ids::Renamed;
using printer_profiles::store::Kind;

// These two serve only as inputs of the width cases. NaN compares unequal even to itself, so it
// could not stand as an expected value there.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// The preferences file of the profile folder, kept in memory: what is loaded, how
// often it was saved and with what.
struct FakeStore {
    // While this is empty, a load gives default preferences, as if no file had been saved yet.
    std::optional<prefs::Preferences> stored;
    int saves = 0;
    // The folder given to the last load, so that a test can check that the environment's profile
    // folder was passed on.
    std::optional<fs::path> loaded_from;

    // The installed functions hold a pointer to this store, so it must outlive their use and stay
    // at the same address. Assigning a fresh FakeStore over it is fine, because the address does
    // not change.
    void into(Services& s) {
        s.prefs_load = [this](const std::optional<fs::path>& dir, quorvel_app::platform::secrets::SecretStore*) {
            loaded_from = dir;
            // The load never asks for a save, so a save counted after it was decided by start-up
            // itself, for instance because of a rename.
            return prefs::Loaded{.prefs = stored.value_or(prefs::Preferences{}), .save_now = false, .memory_only = {}};
        };
        s.prefs_save = [this](const prefs::Preferences& p, const std::optional<fs::path>&,
                              quorvel_app::platform::secrets::SecretStore*, const prefs::Preferences&) {
            ++saves;
            // Keeping the written value lets a test compare it with the live preferences, and the
            // next load returns it.
            stored = p;
        };
    }
};

// A printer profile filed in the catalogue as the user's overlay would.
void file_printer(slicing::Slicing& s, const std::string& id, const std::string& name) {
    printer_profiles::printer::PrinterProfile p;
    p.name = name;
    // Filing an id twice keeps the last profile. In the rename cases "mine" can be filed first as
    // "Saved" and ends up as "Mine".
    s.catalogue.printers.insert_or_assign(
        id, printer_profiles::catalogue::Entry<printer_profiles::printer::PrinterProfile>{
                .id = id, .value = p, .source = printer_profiles::catalogue::User{.path = fs::path("p") / id}});
}

// Saved preferences made by `fill` from the empty ones.
template <class F>
prefs::Preferences saved(F fill) {
    prefs::Preferences p;
    fill(p);
    return p;
}

// A test arranges `store`, `services` and `environment` first and calls start() afterwards,
// because creating the application already runs the whole start-up.
class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        environment.profile_dir = temp.path() / "profiles";
        environment.temp_root = temp.path();
        store.into(services);
        // The restored printer is only recorded here and not applied, so the checks depend on
        // which id and name start-up chose and not on what applying a printer does.
        services.apply_printer = [this](state::Parts&, const Services&, printer_profiles::printer::PrinterProfile p,
                                        std::optional<std::string> id) {
            applied.emplace_back(id.value_or(""), p.name);
        };
    }
    // The application ends while the store, the services and the temporary folder it was started
    // with still exist; its private folder lies inside that temporary folder.
    ~StartupTest() override { app_.reset(); }

    SlicerApp& start(std::optional<fs::path> path = std::nullopt) {
        // The previous application is destroyed before the next is created, so two never run over
        // the same folder. A reference returned by an earlier start() is invalid from here on.
        app_.reset();
        // No toolkit: the fonts are the kit's own tests'.
        frame::CreationContext creation{.toolkit = nullptr, .has_gl = false, .scale = 1};
        app_ = SlicerApp::create(creation, std::move(path), services, environment);
        return *app_;
    }
    void stop() { app_.reset(); }

    core_base::testing::TempDir temp;
    Environment environment;
    Services services;
    FakeStore store;
    std::vector<std::pair<std::string, std::string>> applied;  // (id, name) given to apply_printer

private:
    // Declared last, so that it would also be destroyed first among the members.
    std::unique_ptr<SlicerApp> app_;
};

TEST_F(StartupTest, NothingSavedGivesTheEmptyStateWithTheBaselineAndNoSave) {
    int digests = 0;
    // A constant that stands out shows that the saved digest is the value this service returned,
    // and the counter shows that it is taken exactly once.
    services.captured_digest = [&](state::Parts&) {
        ++digests;
        return std::uint64_t{0x5eed};
    };
    SlicerApp& app = start();

    EXPECT_EQ(store.loaded_from, environment.profile_dir);
    EXPECT_EQ(store.saves, 0);
    EXPECT_EQ(app.prefs, prefs::Preferences{});
    EXPECT_EQ(digests, 1);
    EXPECT_EQ(app.doc.saved_digest, std::optional<std::uint64_t>(0x5eed));
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(app.machine.status.idle());

    // The empty forms the window starts from.
    EXPECT_EQ(app.doc.scene.plates.size(), 1U);
    EXPECT_TRUE(app.doc.scene.objects.empty());
    EXPECT_TRUE(app.doc.scene.selection.empty());
    EXPECT_FALSE(app.doc.project_path);
    EXPECT_EQ(app.doc.plate.volume_mm, (std::array<float, 3>{150.0F, 80.0F, 165.0F}));
    // These three sizes are also what the clamping test expects when a saved size is absent or not
    // finite, so a changed default has to be changed in both places.
    EXPECT_EQ(app.view.plate_width, 272.0F);
    EXPECT_EQ(app.view.inspector_width, 328.0F);
    EXPECT_EQ(app.view.split_fraction, 0.5F);
    EXPECT_TRUE(app.view.inspector_open);
    EXPECT_TRUE(app.view.plate_grid);
    EXPECT_FALSE(app.view.stage_shown);
    EXPECT_FALSE(app.view.mask_only);
    EXPECT_EQ(app.view.camera.distance, 304.18079F);
    // The camera looks at the middle of the plate: half of its 150 mm width is 75, and half of its
    // 80 mm depth is 40.
    EXPECT_EQ(app.view.camera.target.x, 75.0F);
    EXPECT_EQ(app.view.camera.target.y, 40.0F);
    EXPECT_FALSE(app.machine.slicing.printer);
    // An exact count, so adding a printer to the starting catalogue or removing one means changing
    // this number too.
    EXPECT_EQ(app.machine.slicing.catalogue.printers.size(), 100U);
    EXPECT_TRUE(app.machine.updates.prefs.check);
    EXPECT_TRUE(app.machine.general.start_page);
    EXPECT_FALSE(app.machine.report.open);
    EXPECT_TRUE(app.machine.report.with_profiles && app.machine.report.with_tools && app.machine.report.with_plate);
    EXPECT_EQ(app.tool, workspace::Tool::Select);
    EXPECT_FALSE(app.layers);
    EXPECT_TRUE(app.pending.empty());
}

TEST_F(StartupTest, TheDefaultBaselineIsTheEmptyProjectsDigest) {
    SlicerApp& app = start();
    // No digest function is installed here, which ties the one the services bring by default to
    // the digest of an empty project.
    EXPECT_EQ(app.doc.saved_digest, std::optional<std::uint64_t>(Services::empty_project_digest()));
}

// Renames of the user's profiles carried into the saved preferences.
TEST_F(StartupTest, RenamesMoveTheSavedIdsAndTheChosenMachinesAndSaveOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> printer;      // saved printer id
        std::map<std::string, std::string> chosen;
        std::vector<Renamed> renames;
        std::optional<std::string> want_printer;
        std::map<std::string, std::string> want_chosen;
        // The save follows from there being any rename at all, not from a change in the
        // preferences: the cases with only support, hollow or resin renames expect one save
        // although the ids stay as they were.
        int want_saves;
    };
    // In the first case the map holds an entry under the old id and a stale one under the new id.
    // The moved entry replaces the stale one, so {mine: board A, mine-0badcafe: stale} becomes
    // {mine-0badcafe: board A}. In the fifth case "Mine" differs from "mine" by one letter's case
    // and is left alone.
    const std::vector<Case> cases = {
        {"saved printer and map key", "mine", {{"mine", "board A"}, {"mine-0badcafe", "stale"}},
         {{Kind::Printer, "mine", "mine-0badcafe"}}, "mine-0badcafe", {{"mine-0badcafe", "board A"}}, 1},
        {"map key only", "other", {{"mine", "board A"}}, {{Kind::Printer, "mine", "mine-0badcafe"}}, "other",
         {{"mine-0badcafe", "board A"}}, 1},
        {"other kinds only", "mine", {{"mine", "board A"}},
         {{Kind::Support, "mine", "mine-0badcafe"}, {Kind::Hollow, "h", "h-12345678"}}, "mine",
         {{"mine", "board A"}}, 1},
        {"a resin rename leaves the printer", "mine", {{"mine", "board A"}}, {{Kind::Resin, "mine", "mine-1"}},
         "mine", {{"mine", "board A"}}, 1},
        {"ids compared byte for byte", "Mine", {{"Mine", "x"}}, {{Kind::Printer, "mine", "mine-1"}}, "Mine",
         {{"Mine", "x"}}, 1},
        {"no renames", "mine", {{"mine", "board A"}}, {}, "mine", {{"mine", "board A"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a save count of zero. The functions installed by the constructor
        // still work, since they point at this same object.
        store = FakeStore{};
        store.stored = saved([&](prefs::Preferences& p) {
            p.printer = c.printer;
            p.chosen = c.chosen;
        });
        applied.clear();
        // Takes the place of reading the user's folder: it files the profiles in the catalogue and
        // reports the renames, which start-up then has to carry into the preferences.
        services.load_user_profiles = [&](slicing::Slicing& s, status::Status&, const std::optional<fs::path>&) {
            for (const auto& r : c.renames) {
                // The printer must be in the catalogue under its new id, since an id that is not
                // found there is skipped and nothing would be applied.
                if (r.kind == Kind::Printer) file_printer(s, r.new_id, "Renamed " + r.new_id);
            }
            // The old ids are filed as well, so restoring under the old id would also find a
            // printer. Only the id given to apply_printer tells the two outcomes apart.
            if (c.printer) file_printer(s, *c.printer, "Saved");
            file_printer(s, "other", "Other");
            file_printer(s, "mine", "Mine");
            return c.renames;
        };
        SlicerApp& app = start();
        EXPECT_EQ(store.saves, c.want_saves);
        EXPECT_EQ(app.prefs.printer, c.want_printer);
        EXPECT_EQ(app.prefs.chosen, c.want_chosen);
        EXPECT_EQ(app.machine.network.chosen, c.want_chosen);
        // Without a save the store still holds what the test put there, so the comparison would
        // say nothing about what was written.
        if (c.want_saves > 0) {
            EXPECT_EQ(store.stored, app.prefs);
        }
        ASSERT_EQ(applied.size(), 1U);
        EXPECT_EQ(applied[0].first, *c.want_printer);
        // The application ends before the next round replaces the store's contents and the profile
        // loader.
        stop();
    }
}

TEST_F(StartupTest, ARenamedResinIsRestoredUnderItsNewId) {
    store.stored = saved([](prefs::Preferences& p) { p.resin = "grey"; });
    services.load_user_profiles = [](slicing::Slicing& s, status::Status&, const std::optional<fs::path>&) {
        printer_profiles::material::MaterialProfile grey;
        grey.name = "Grey";
        using Entry = printer_profiles::catalogue::Entry<printer_profiles::material::MaterialProfile>;
        // Only the new id is filed, so the resin can be found only if the rename is applied before
        // the resin is looked up.
        s.catalogue.resins.insert_or_assign(
            "grey-00c0ffee",
            Entry{.id = "grey-00c0ffee", .value = grey, .source = printer_profiles::catalogue::Shipped{}});
        return std::vector<Renamed>{{Kind::Resin, "grey", "grey-00c0ffee"}};
    };
    std::vector<std::string> materials;
    services.set_material = [&](slicing::Slicing&, printer_profiles::material::MaterialProfile m) {
        materials.push_back(m.name);
    };
    SlicerApp& app = start();
    EXPECT_EQ(app.prefs.resin, std::optional<std::string>("grey-00c0ffee"));
    // The material function above only records a name, so the id seen here was set by start-up
    // outside that call.
    EXPECT_EQ(app.machine.slicing.resin_id, "grey-00c0ffee");
    EXPECT_EQ(materials, std::vector<std::string>{"Grey"});
}

TEST_F(StartupTest, MissingPrinterOrResinIdsAreSkippedSilently) {
    // Neither id is in the catalogue. A missing one must leave the status idle and cause no save,
    // so the saved choice is not overwritten at start.
    store.stored = saved([](prefs::Preferences& p) {
        p.printer = "gone";
        p.resin = "gone too";
    });
    int materials = 0;
    services.set_material = [&](slicing::Slicing&, printer_profiles::material::MaterialProfile) { ++materials; };
    SlicerApp& app = start();
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(materials, 0);
    EXPECT_EQ(app.machine.slicing.resin_id, "");
    EXPECT_TRUE(app.machine.status.idle());
    EXPECT_EQ(store.saves, 0);
}

TEST_F(StartupTest, ACompiledInPrinterIsRestoredAsACopy) {
    // Taking the first entry of the table keeps the test independent of any particular printer's
    // id.
    const std::string id = std::string(printer_profiles::catalogue::PRINTER_TEXTS[0].id);
    store.stored = saved([&](prefs::Preferences& p) { p.printer = id; });
    SlicerApp& app = start();
    ASSERT_EQ(applied.size(), 1U);
    EXPECT_EQ(applied[0].first, id);
    // The entry must still be in the catalogue with its name after the restore. Had the profile
    // been moved out instead of copied, the two names would no longer be expected to match.
    EXPECT_EQ(applied[0].second, app.machine.slicing.catalogue.printers.at(id).value.name);
}

TEST_F(StartupTest, SavedWidthsAreClampedOnlyWhenFinite) {
    struct Case {
        std::optional<float> split, inspector, plate;
        float want_split, want_inspector, want_plate;
    };
    // The split is held to 0.15 to 0.85, the inspector to 260 to 440 and the plate panel to 170 to
    // 420. A split of 0.9 therefore gives 0.85, and a plate width of 100 gives 170. Infinity is
    // not pulled to the nearest bound: like NaN and an absent value, it leaves the default in
    // place.
    const std::vector<Case> cases = {
        {0.9F, 500.0F, 100.0F, 0.85F, 440.0F, 170.0F},
        {0.1F, 100.0F, 500.0F, 0.15F, 260.0F, 420.0F},
        {0.3F, 300.0F, 200.0F, 0.3F, 300.0F, 200.0F},
        {NaN, NaN, NaN, 0.5F, 328.0F, 272.0F},
        {INF, -INF, INF, 0.5F, 328.0F, 272.0F},
        {std::nullopt, std::nullopt, std::nullopt, 0.5F, 328.0F, 272.0F},
    };
    for (const auto& c : cases) {
        store.stored = saved([&](prefs::Preferences& p) {
            p.mask_split = c.split;
            p.inspector_w = c.inspector;
            p.plate_w = c.plate;
        });
        SlicerApp& app = start();
        EXPECT_EQ(app.view.split_fraction, c.want_split);
        EXPECT_EQ(app.view.inspector_width, c.want_inspector);
        EXPECT_EQ(app.view.plate_width, c.want_plate);
        stop();
    }
}

TEST_F(StartupTest, SavedValuesReachTheLiveParts) {
    net_sdcp::printer::Printer board;
    board.name = "Saturn";
    net_prusalink::link::Link link;
    link.host = "10.0.0.9";
    // Each field gets a value that differs from its empty form, so a field that start-up forgot to
    // copy would show up in the comparisons below.
    store.stored = saved([&](prefs::Preferences& p) {
        p.addresses = {"10.0.0.7", "10.0.0.8"};
        p.chosen = {{"p", "k"}};
        p.boards = {board};
        p.machines = {link};
        p.updates = {.check = false, .checked_at_s = 1234, .skipped = "1.2.3"};
        p.recent = {{.path = "/a.stl", .opened_at_s = 5}};
        p.general = {.start_page = false, .invert_zoom = true, .sliced_dir = "/out"};
    });
    SlicerApp& app = start();
    // This is false when the preferences are empty, as the first test checks.
    EXPECT_TRUE(app.view.stage_shown);
    EXPECT_EQ(app.machine.general, store.stored->general);
    EXPECT_EQ(app.machine.updates.prefs, store.stored->updates);
    EXPECT_EQ(app.machine.recent.files, store.stored->recent);
    EXPECT_EQ(app.machine.network.addresses, store.stored->addresses);
    EXPECT_EQ(app.machine.network.boards, store.stored->boards);
    // Each saved link becomes the `link` of a live entry, whose firmware is still unset right
    // after start-up.
    ASSERT_EQ(app.machine.network.prusas.size(), 1U);
    EXPECT_EQ(app.machine.network.prusas[0].link, link);
    EXPECT_FALSE(app.machine.network.prusas[0].firmware);
    EXPECT_EQ(app.machine.network.chosen, store.stored->chosen);
    // Copying into the live parts leaves the loaded preferences themselves unchanged.
    EXPECT_EQ(app.prefs, *store.stored);
}

TEST_F(StartupTest, AFailureOfTheUserProfilesStaysOnTheStatusLine) {
    store.stored = saved([](prefs::Preferences& p) { p.printer = "mine"; });
    // The loader reports its failure through the status and returns no renames, so the rest of
    // start-up must run on without overwriting that status.
    services.load_user_profiles = [](slicing::Slicing&, status::Status& status, const std::optional<fs::path>& dir) {
        status = status::Status::Failed{"cannot read your profiles in " + dir->string() + ": bad.toml: no name"};
        return std::vector<Renamed>{};
    };
    SlicerApp& app = start();
    ASSERT_NE(app.machine.status.get<status::Status::Failed>(), nullptr);
    EXPECT_EQ(app.machine.status.text(),
              "cannot read your profiles in " + (temp.path() / "profiles").string() + ": bad.toml: no name");
    EXPECT_EQ(store.saves, 0);
    // The printer could not be found because no profile was filed, yet its id stays in the
    // preferences. A folder that cannot be read for a while does not cost the user the choice.
    EXPECT_EQ(app.prefs.printer, std::optional<std::string>("mine"));
}

// Printer logins still in clear text in the file leave it at the first start: into
// the secret store when one answers, else kept in memory for the session with a word
// on the status line.
TEST_F(StartupTest, LoginsInClearTextLeaveTheFileAtStart) {
    // The real load and save take the place of the in-memory store, because this test looks at the
    // text on disk.
    const Services real = Services::real();
    services.prefs_load = real.prefs_load;
    services.prefs_save = real.prefs_save;
    // The preferences file lies beside the `profiles` folder, in its parent, and not inside it.
    const fs::path file = temp.path() / "preferences.json";
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the store answers" : "no store answers");
        auto secrets = std::make_shared<quorvel_app::platform::secrets::MemorySecrets>();
        secrets->answers = answers;
        environment.secrets = secrets;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // start(). Opening it also truncates what the round before left behind.
        std::ofstream(file, std::ios::binary)
            << R"({"machines": [{"host": "10.0.0.5", "auth": {"ApiKey": "k1"}, "storage": "local"},)"
            << R"({"host": "10.0.0.6", "auth": {"ApiKey": "k2"}, "storage": "local"}]})";

        SlicerApp& app = start();
        // The file is read while the application is still running, so the logins must have left it
        // during start-up and not at exit.
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The key is blanked and its field stays in place, so the kind of login can still be read
        // from the file.
        EXPECT_NE(text.find(R"("ApiKey": "")"), std::string::npos) << text;
        EXPECT_EQ(text.find("k1"), std::string::npos) << text;
        EXPECT_EQ(text.find("k2"), std::string::npos) << text;
        // The session keeps the logins either way.
        ASSERT_EQ(app.machine.network.prusas.size(), 2U);
        EXPECT_EQ(app.machine.network.prusas[0].link.auth,
                  net_prusalink::link::Auth(net_prusalink::link::ApiKey{"k1"}));
        if (answers) {
            // One secret is filed for each of the two machines.
            EXPECT_EQ(secrets->entries.size(), 2U);
            EXPECT_TRUE(app.machine.status.idle());
        } else {
            EXPECT_TRUE(secrets->entries.empty());
            // The message names every machine whose login lasts only for the session, joined by a
            // comma and a space.
            EXPECT_EQ(app.machine.status.text(), prefs::memory_only_text("10.0.0.5, 10.0.0.6"));
        }
        stop();
    }
}

TEST_F(StartupTest, TheCommandLineFileOpensOnceAfterTheBaseline) {
    std::vector<std::string> calls;
    services.captured_digest = [&](state::Parts&) {
        calls.emplace_back("digest");
        return std::uint64_t{7};
    };
    services.import_open = [&](state::Parts& parts, files::Handed h) {
        // The suffix records whether the baseline digest was already set when the import ran. If
        // the file opened first, the baseline would be taken from a plate that already holds the
        // part.
        calls.push_back("import " + h.name().string() + (parts.doc.saved_digest ? " after" : " before"));
    };
    // All three openers are recorded, so a file sent to the wrong one shows up in `calls`.
    services.project_open = [&](state::Parts&, const Environment&, files::Handed) { calls.emplace_back("project"); };
    services.sliced_open = [&](state::Parts&, files::Handed) { calls.emplace_back("sliced"); };
    SlicerApp& app = start(fs::path("/models/part.stl"));
    EXPECT_EQ(calls, (std::vector<std::string>{"digest", "import /models/part.stl after"}));
    ASSERT_TRUE(app.path());
    EXPECT_EQ(*app.path(), fs::path("/models/part.stl"));

    calls.clear();
    // The capital letters check that the project extension is recognised without regard to case.
    start(fs::path("plate.QUORVEL"));
    EXPECT_EQ(calls, (std::vector<std::string>{"digest", "project"}));

    calls.clear();
    start();
    EXPECT_EQ(calls, std::vector<std::string>{"digest"});
}

TEST_F(StartupTest, TheLeftoverExecutableIsRemovedAndItsAbsenceIgnored) {
    const fs::path exe = temp.path() / "bin" / "quorvel-gui";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "program";
    // The name is the one that leftover_of() gives for the executable's path.
    std::ofstream(temp.path() / "bin" / "quorvel-gui.old") << "old program";
    environment.executable = exe;
    start();
    EXPECT_FALSE(fs::exists(temp.path() / "bin" / "quorvel-gui.old"));
    EXPECT_TRUE(fs::exists(exe));
    // Nothing to remove, or no executable known: start-up goes on.
    start();
    environment.executable.reset();
    // A set digest shows that start-up got as far as taking the baseline.
    EXPECT_TRUE(start().doc.saved_digest);
}

// Only an extension of the last path component is replaced: "quorvel-gui.bin" loses ".bin", while
// the dot in the folder "q.d" is left alone and "run" simply gains ".old".
TEST(Leftover, TheExtensionBecomesOld) {
    EXPECT_EQ(leftover_of("/opt/q/quorvel-gui"), fs::path("/opt/q/quorvel-gui.old"));
    EXPECT_EQ(leftover_of("/opt/q/quorvel-gui.bin"), fs::path("/opt/q/quorvel-gui.old"));
    EXPECT_EQ(leftover_of("/opt/q.d/run"), fs::path("/opt/q.d/run.old"));
}

TEST_F(StartupTest, ThePrivateFolderIsMadeOwnerOnlyAndRemovedWithItsContents) {
    SlicerApp& app = start();
    // This is a copy, so the path can still be used after stop() has destroyed the application.
    const auto folder = app.private_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent_path(), temp.path());
    struct stat st {};
    ASSERT_EQ(::stat(folder->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and keeps the permissions, which must be read, write and
    // search for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    std::ofstream(*folder / "slice.ctb") << "x";
    // A file and a nested folder make sure that the removal is recursive, since a plain remove
    // fails on a folder that is not empty.
    fs::create_directories(*folder / "inner");
    stop();
    EXPECT_FALSE(fs::exists(*folder));

    // With a temporary root that does not exist, start-up still succeeds and simply has no private
    // folder.
    environment.temp_root = temp.path() / "missing";
    EXPECT_FALSE(start().private_folder());
}

// The frame hooks over the started state: dropped paths reach the opener once, in the
// next frame's loop; the redo of a discarded layout runs no step of the loop but draws
// the close guard's question again.
TEST_F(StartupTest, DroppedPathsOpenOnceAndARedoRunsNoStep) {
    std::vector<std::string> opened;
    services.import_open = [&](state::Parts&, files::Handed h) { opened.push_back(h.name().string()); };
    int polls = 0;
    // The poll runs once in each pass of the loop, so its count tells how many passes were made.
    services.repairs_poll = [&](state::Parts&) {
        ++polls;
        return false;
    };
    int guard_steps = 0;
    int questions = 0;
    services.guard_close = [&](state::Parts&, const Environment&, const ErrandFacts&) {
        ++guard_steps;
        return GuardAnswer{};
    };
    services.guard_question = [&](state::Parts&) { ++questions; };
    SlicerApp& app = start();
    std::vector<platform::events::Event> events = {
        platform::events::Dropped{.paths = {"/m/a.stl", "/m/b.obj"}}};
    frame::Frame first;
    // The hook only takes in the dropped paths here; they wait for the next full pass of app.ui().
    app.raw_input_hook(events, first.facts);

    frame::Frame redo;
    redo.begin_redo();
    // The close request gives the guard a reason to act, so a step count of zero shows that the
    // redo itself held it back.
    redo.facts.close_requested = true;
    app.ui(redo);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(redo.commands().empty());
    // The close guard's question is drawn again, though its step does not run.
    EXPECT_EQ(guard_steps, 0);
    EXPECT_EQ(questions, 1);

    // The first full pass opens the waiting paths in the order they were dropped.
    app.ui(first);
    EXPECT_EQ(opened, (std::vector<std::string>{"/m/a.stl", "/m/b.obj"}));
    EXPECT_EQ(polls, 1);
    frame::Frame next;
    app.ui(next);
    // The poll count rises while the number of opened files stays at two, so the loop ran again
    // and the paths had been used up.
    EXPECT_EQ(opened.size(), 2U);
    EXPECT_EQ(polls, 2);
}

TEST(Environment, TheProfileFolderFollowsTheEnvironment) {
    const char* before = std::getenv("QUORVEL_PROFILE_DIR");
    // The value is copied before setenv(), which may invalidate the pointer returned by getenv().
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("QUORVEL_PROFILE_DIR", "/somewhere/profiles", 1);
    const Environment env = Environment::system();
    // The variable belongs to the whole process, so it is put back before the checks; a failing
    // ASSERT returns at once and would skip a later restore.
    if (saved) {
        ::setenv("QUORVEL_PROFILE_DIR", saved->c_str(), 1);
    } else {
        ::unsetenv("QUORVEL_PROFILE_DIR");
    }
    EXPECT_EQ(env.profile_dir, std::optional<fs::path>("/somewhere/profiles"));
    ASSERT_TRUE(env.executable);
    EXPECT_TRUE(fs::exists(*env.executable));
    EXPECT_GE(env.parallelism, 1U);
}

}  // namespace
}  // namespace quorvel_app::app
