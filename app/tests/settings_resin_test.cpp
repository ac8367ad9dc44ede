// The resin form of the machines window over a real catalogue in a temporary profile
// folder: the exposure rescale on a layer-height change with its carry note and way
// back, the transition hint, the autosave's split into shared base values and this
// machine's tuning, failing and idle saves, and headless frames of the form (typing a
// layer height, the carry row's back square, the wait modes, the price pickers).

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "app_state.hpp"
#include "core_base/testing.hpp"
#include "counting_store.hpp"
#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/material.hpp"
#include "printer_profiles/printer.hpp"
#include "printer_profiles/store.hpp"
#include "quorvel_app/panels/settings/resin.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"
#include "scoped_env.hpp"

namespace quorvel_app::panels::settings::resin {
namespace {

using printer_profiles::catalogue::Catalogue;
using printer_profiles::material::PrinterTuning;
using printer_profiles::material::WaitMode;
using printer_profiles::printer::PrinterProfile;
using printer_profiles::store::DirStore;
using printer_profiles::store::Kind;
using printer_profiles::store::ProfileStore;
using printer_profiles::store::StoredFile;
using quorvel_app::settings::Node;
using quorvel_app::testing::AppState;
using quorvel_app::testing::Headless;
using quorvel_app::testing::ScopedEnv;
using ui::access::Role;
using ui::widgets::field::CarriedOutcome;
namespace keys = quorvel_app::testing::keys;

using quorvel_app::testing::CountingStore;

// The same ids key the saved printers, the resin's tunings and the picked node. All three have to
// agree, or the form would open without the 3 s tuning the tests expect.
constexpr std::string_view MACHINE = "acme-alpha";
constexpr std::string_view OTHER = "acme-beta";
constexpr std::string_view RESIN = "grey";

// The resin both machines list: base exposure 2.5 s at 0.05 mm, this machine tuned to
// 3 s, the other to 4 s.
MaterialProfile shared_resin() {
    // Layer height, exposure, waits and compensation keep the defaults of MaterialProfile. Several
    // tests below count on 0.05 mm and 2.5 s there, so a changed default shifts their expected
    // numbers.
    MaterialProfile m;
    m.name = "Grey";
    m.details.kind = "Standard";
    m.details.color = {12, 200, 77};
    m.printers[std::string(MACHINE)].exposure_s = 3.0F;
    m.printers[std::string(OTHER)].exposure_s = 4.0F;
    return m;
}

// The compiled-in catalogue with a temporary user folder over it (counted), two user
// machines and the shared resin, and the resin open for the first machine.
struct Form {
    // The initialiser of env reads temp.path(), which works because temp is declared, and so
    // constructed, before env.
    explicit Form(const MaterialProfile& resin = shared_resin()) : env("QUORVEL_PROFILE_DIR", temp.path().string()) {
        auto bundled = Catalogue::bundled();
        EXPECT_TRUE(bundled.has_value());
        // If the bundled catalogue fails to load, the expectation above records it and the fixture
        // goes on with an empty catalogue, as dereferencing an expected that holds an error is
        // undefined.
        Catalogue catalogue = bundled ? std::move(*bundled) : Catalogue{};
        auto counting = std::make_shared<CountingStore>(temp.path(), Kind::Resin);
        // A non-owning pointer: the local shared_ptr ends with the constructor, so later reads of
        // store->writes rely on the catalogue holding on to the store it was given.
        store = counting.get();
        EXPECT_TRUE(catalogue.overlay_store(counting).has_value());
        for (const auto& [id, name] : {std::pair{MACHINE, "Alpha"}, std::pair{OTHER, "Beta"}}) {
            PrinterProfile p;
            p.manufacturer = "Acme";
            p.name = name;
            EXPECT_TRUE(catalogue.save_printer(id, p).has_value());
        }
        EXPECT_TRUE(catalogue.save_resin(RESIN, resin).has_value());
        // Reset after the last setup save, so that a test counts from zero only the saves made by
        // the form or its autosave.
        store->writes = 0;
        app.machine.slicing.catalogue = std::move(catalogue);
        // The draft is opened from the catalogue in its final place, so the pick comes after the
        // move above. The accessors draft() and working() dereference resin_draft and need this
        // step to have filled it.
        s().pick(app.machine.slicing.catalogue, Node{Node::Resin{std::string(MACHINE), std::string(RESIN)}});
        s().editing_resin = true;
        EXPECT_TRUE(s().resin_draft.has_value());
    }

    [[nodiscard]] quorvel_app::settings::Settings& s() { return app.machine.settings; }
    [[nodiscard]] quorvel_app::settings::ResinDraft& draft() { return *s().resin_draft; }
    [[nodiscard]] MaterialProfile& working() { return draft().working; }
    // The profile as held in memory, base values and all tunings together. Comparing it with
    // on_disk() shows whether a save reached both places or neither.
    [[nodiscard]] const MaterialProfile& in_catalogue() const {
        return app.machine.slicing.catalogue.resins.at(std::string(RESIN)).value;
    }
    // The resin as a fresh catalogue reads it back from the folder.
    [[nodiscard]] MaterialProfile on_disk() const {
        // Starts without the bundled profiles and overlays just the temporary folder, so the
        // result comes from the written files. It is returned by value because the catalogue it
        // was read from ends with the call.
        Catalogue fresh;
        EXPECT_TRUE(fresh.overlay(temp.path()).has_value());
        return fresh.resins.at(std::string(RESIN)).value;
    }
    // The resins folder replaced by a plain file, so every save fails; and back.
    void break_folder() {
        // A directory cannot be made, nor a file written beneath it, where a plain file has that
        // name. The resin files saved before are deleted too, so the disk holds no resin until a
        // later save succeeds.
        std::filesystem::remove_all(temp.path() / "resins");
        std::ofstream(temp.path() / "resins") << "in the way";
    }
    // Removes the obstacle without making the directory again; the next save has to create it.
    void mend_folder() { std::filesystem::remove(temp.path() / "resins"); }

    // Members are constructed in this order and destroyed in reverse, so the folder object
    // outlives both the environment setting and the application state that works on it.
    core_base::testing::TempDir temp;
    ScopedEnv env;
    CountingStore* store = nullptr;
    AppState app;
};

// ---- The rescale and its carry note.

MaterialProfile at(float height, float exposure, std::optional<float> depth = std::nullopt) {
    // Fields not named here keep their defaults, so comparing a whole profile with a fresh at()
    // also shows that a call changed nothing else.
    MaterialProfile m;
    m.layer_height_mm = height;
    m.exposure_s = exposure;
    m.penetration_depth_mm = depth;
    return m;
}

TEST(SettingsResinRescale, ALayerHeightChangeRescalesAndNotesTheValuesBefore) {
    MaterialProfile w = at(0.05F, 2.5F);
    std::optional<Carried> note;
    ASSERT_TRUE(set_layer_height(w, note, 0.03F));
    EXPECT_EQ(w.layer_height_mm, 0.03F);
    // The exposure is multiplied by exp(height change / depth), with 0.1 mm as the depth when the
    // resin has none: (0.03 - 0.05) / 0.1 = -0.2, and 2.5 x 0.8187 = 2.0468 s.
    EXPECT_NEAR(w.exposure_s, 2.5 * std::exp(-0.2), 1e-6);
    EXPECT_EQ(fmt::format("{:.4f}", w.exposure_s), "2.0468");
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(*note, (Carried{0.05F, 2.5F}));
    EXPECT_EQ(carry_note(*note, w.layer_height_mm), "Carried from 2.50 s at 0.050 mm to 0.030 mm.");
    EXPECT_EQ(back_text(note->exposure_s), "Back to 2.50 s");

    // A second change keeps the first note and rescales from where the first left off.
    ASSERT_TRUE(set_layer_height(w, note, 0.04F));
    // The note stays at the first starting point while the rescale works from the current values:
    // 2.0468 x exp(0.1) = 2.2621 s, the same as 2.5 x exp(-0.1). The wider tolerance leaves room
    // for two roundings to float.
    EXPECT_EQ(note, (Carried{0.05F, 2.5F}));
    EXPECT_NEAR(w.exposure_s, 2.5 * std::exp(-0.1), 1e-5);
    EXPECT_EQ(carry_note(*note, w.layer_height_mm), "Carried from 2.50 s at 0.050 mm to 0.040 mm.");

    // Back at the noted height: the noted exposure exactly, and no note.
    ASSERT_TRUE(set_layer_height(w, note, 0.05F));
    EXPECT_EQ(w.layer_height_mm, 0.05F);
    // Compared exactly, since the value is taken from the note. Rescaling 2.2621 s back up could
    // end a rounding step away from 2.5.
    EXPECT_EQ(w.exposure_s, 2.5F);
    EXPECT_FALSE(note.has_value());
}

TEST(SettingsResinRescale, ThePenetrationDepthSetsTheRate) {
    struct Case {
        const char* name;
        std::optional<float> depth;
        double expected;  // 2.5 s at 0.05 mm taken to 0.07 mm
    };
    // A depth of zero or below counts as no depth, so 0.02 / 0.1 gives 3.0535 s in the first three
    // cases and 0.02 / 0.2 gives 2.7629 s in the last. Used as it stands, zero would divide by
    // zero and -0.3 would shorten the exposure of a thicker layer.
    for (const Case& c : {Case{"none", std::nullopt, 2.5 * std::exp(0.2)}, Case{"zero", 0.0F, 2.5 * std::exp(0.2)},
                          Case{"negative", -0.3F, 2.5 * std::exp(0.2)}, Case{"0.2 mm", 0.2F, 2.5 * std::exp(0.1)}}) {
        SCOPED_TRACE(c.name);
        MaterialProfile w = at(0.05F, 2.5F, c.depth);
        std::optional<Carried> note;
        ASSERT_TRUE(set_layer_height(w, note, 0.07F));
        EXPECT_NEAR(w.exposure_s, c.expected, 1e-5);
    }
}

TEST(SettingsResinRescale, AChangeBelowTheEpsilonIsDropped) {
    // Near 0.05 neighbouring floats lie about 4e-9 apart, so 6e-8 is a different value that still
    // has to be dropped. NaN must be dropped as well, or it would spread to the height and the
    // exposure.
    for (const float height : {0.05F, 0.05F + 6e-8F, 0.05F - 6e-8F, std::nanf("")}) {
        SCOPED_TRACE(height);
        MaterialProfile w = at(0.05F, 2.5F);
        // A note already present, unrelated to the current values, shows that a dropped change
        // neither replaces nor clears it.
        std::optional<Carried> note = Carried{0.08F, 4.0F};
        EXPECT_FALSE(set_layer_height(w, note, height));
        EXPECT_EQ(w, at(0.05F, 2.5F));
        EXPECT_EQ(note, (Carried{0.08F, 4.0F}));
    }
}

TEST(SettingsResinRescale, TheExposureRowEndsOrKeepsTheNote) {
    struct Case {
        CarriedOutcome outcome;
        float exposure;
        bool kept;
    };
    // Untouched keeps value and note. Edited keeps the value, which the row has already written,
    // and ends the note. Back takes 2.5 s from the note and then ends it.
    for (const Case& c : {Case{CarriedOutcome::Untouched, 2.0468F, true}, Case{CarriedOutcome::Edited, 2.0468F, false},
                          Case{CarriedOutcome::Back, 2.5F, false}}) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        MaterialProfile w = at(0.03F, 2.0468F);
        std::optional<Carried> note = Carried{0.05F, 2.5F};
        apply_exposure(w, note, c.outcome);
        EXPECT_EQ(w.exposure_s, c.exposure);
        EXPECT_EQ(w.layer_height_mm, 0.03F);  // the way back restores the exposure only
        EXPECT_EQ(note.has_value(), c.kept);
    }
}

TEST(SettingsResinHints, TransitionStepAndCardTitle) {
    MaterialProfile m;
    m.bottom_exposure_s = 30.0F;
    m.exposure_s = 2.0F;
    m.transition_layers = 0;
    EXPECT_EQ(transition_hint(m), std::nullopt);
    m.transition_layers = 3;
    // Three transition layers make four equal steps between the bottom and the normal exposure:
    // (30 - 2) / (3 + 1) = 7 s, so the layers run 30, 23, 16, 9, 2. With no transition layers
    // there is no hint.
    EXPECT_EQ(transition_hint(m), "Linear: each layer 7.00 s shorter than the one under it.");
    EXPECT_EQ(exposure_title("Alpha"), "Exposure on the Alpha");
    EXPECT_EQ(unit_face(PriceUnit::Litre), "l");
    EXPECT_EQ(unit_face(PriceUnit::Kilogram), "kg");
}

// ---- The split into base values and this machine's tuning.

TEST(SettingsResinSplit, DetailsAreSharedTheRestIsThisMachinesTuning) {
    PrinterTuning other;
    other.exposure_s = 4.0F;
    struct Case {
        const char* name;
        std::function<void(MaterialProfile&)> edit;
        std::function<void(MaterialProfile&)> base;    // the expected base values after
        std::function<void(PrinterTuning&)> tuning;    // this machine's expected tuning
    };
    // A generic lambda, so that one object fits both the base and the tuning callback.
    const auto none = [](auto&) {};
    // Type, colour, price and density change the base that both machines share; the other edits
    // land in this machine's tuning. A single tuned value is kept only while it differs from the
    // base, so an exposure of 2.5 s clears the field instead of storing 2.5.
    const std::vector<Case> cases{
        {"type", [](MaterialProfile& w) { w.details.kind = "Tough"; },
         [](MaterialProfile& b) { b.details.kind = "Tough"; }, none},
        {"colour", [](MaterialProfile& w) { w.details.color = {1, 2, 3}; },
         [](MaterialProfile& b) { b.details.color = {1, 2, 3}; }, none},
        {"price", [](MaterialProfile& w) { w.details.price = 39.9F; w.details.currency = "$"; },
         [](MaterialProfile& b) { b.details.price = 39.9F; b.details.currency = "$"; }, none},
        {"density", [](MaterialProfile& w) { w.density_g_cm3 = 1.25F; },
         [](MaterialProfile& b) { b.density_g_cm3 = 1.25F; }, none},
        {"exposure", [](MaterialProfile& w) { w.exposure_s = 3.5F; }, none,
         [](PrinterTuning& t) { t.exposure_s = 3.5F; }},
        {"exposure back at the base", [](MaterialProfile& w) { w.exposure_s = 2.5F; }, none,
         [](PrinterTuning& t) { t.exposure_s.reset(); }},
        {"layer and motion", [](MaterialProfile& w) { w.layer_height_mm = 0.03F; w.retract_speed_mm_min = 90.0F; },
         none, [](PrinterTuning& t) { t.layer_height_mm = 0.03F; t.retract_speed_mm_min = 90.0F; }},
        {"one wait", [](MaterialProfile& w) { w.waits.after_lift_s = 1.5F; }, none,
         [](PrinterTuning& t) {
             // Waits are tuned as one block: changing one field stores the whole block, with the
             // untouched fields at the base's values, which are the defaults here.
             t.waits = printer_profiles::material::Waits{};
             t.waits->after_lift_s = 1.5F;
         }},
        {"one compensation field", [](MaterialProfile& w) { w.compensation.tolerance_on = !w.compensation.tolerance_on; },
         none,
         [](PrinterTuning& t) {
             t.compensation = printer_profiles::compensation::Compensation{};
             // Flips whatever the default is, as the edit does, so the expectation holds for
             // either default.
             t.compensation->tolerance_on = !t.compensation->tolerance_on;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form f;
        c.edit(f.working());
        const MaterialProfile stored = to_store(f.draft());

        // The expected result is built apart from the code under test: the original resin, the
        // base change, then this machine's tuning starting from its 3 s. The store form also
        // records this machine as the last one used.
        MaterialProfile base = shared_resin();
        c.base(base);
        PrinterTuning mine;
        mine.exposure_s = 3.0F;
        c.tuning(mine);
        base.printers[std::string(MACHINE)] = mine;
        base.last_printer = std::string(MACHINE);
        EXPECT_EQ(stored, base);
        EXPECT_EQ(stored.printers.at(std::string(OTHER)), other);
    }
}

TEST(SettingsResinSplit, BlocksBackAtTheBaseLeaveTheTuning) {
    MaterialProfile resin = shared_resin();
    auto& mine = resin.printers[std::string(MACHINE)];
    mine.waits = printer_profiles::material::Waits{.mode = WaitMode::Rest, .before_lift_s = 2.0F};
    mine.compensation = printer_profiles::compensation::Compensation{};
    mine.compensation->shrink_x_pct = 101.0F;
    Form f(resin);
    // The draft works on merged values: this machine's tuning laid over the base. That is why the
    // block set above shows up in the working copy.
    EXPECT_EQ(f.working().waits.before_lift_s, 2.0F);
    // A block leaves the tuning when all of it equals the base again. The waits are replaced
    // whole; for the compensation one field is enough, as it was the only one that differed.
    f.working().waits = resin.waits;
    f.working().compensation.shrink_x_pct = resin.compensation.shrink_x_pct;
    const MaterialProfile stored = to_store(f.draft());
    EXPECT_FALSE(stored.printers.at(std::string(MACHINE)).waits.has_value());
    EXPECT_FALSE(stored.printers.at(std::string(MACHINE)).compensation.has_value());
}

// ---- The autosave.

TEST(SettingsResinAutosave, WritesOnceAfterTheReleaseAndTheSlicingResinFollows) {
    Form f;
    auto& slicing = f.app.machine.slicing;
    // The plate has to be on this very machine and resin for the autosave to hand it the new
    // values checked at the end.
    slicing.printer_id = std::string(MACHINE);
    slicing.resin_id = std::string(RESIN);

    autosave(f.app.machine);
    EXPECT_EQ(f.store->writes, 0);  // opened and untouched

    f.working().exposure_s = 3.25F;
    f.working().details.kind = "Tough";
    autosave(f.app.machine, true);
    EXPECT_EQ(f.store->writes, 0);  // a pointer button is held
    // The first call writes and brings the saved copy level with the working one; the second then
    // finds no difference, so the count stays at one.
    autosave(f.app.machine, false);
    autosave(f.app.machine, false);
    EXPECT_EQ(f.store->writes, 1);
    EXPECT_TRUE(f.app.machine.status.idle());

    // The draft keeps two references: the working values as last saved, which tell whether a write
    // is due, and the full stored profile with its base and tunings.
    EXPECT_EQ(f.draft().saved, f.working());
    EXPECT_EQ(f.draft().stored, f.in_catalogue());
    const MaterialProfile disk = f.on_disk();
    EXPECT_EQ(disk, f.in_catalogue());
    EXPECT_EQ(disk.details.kind, "Tough");
    // The edit to 3.25 s went into the tuning, so the base exposure keeps its 2.5 s, while the
    // type, a shared detail, reaches the other machine's starting point.
    EXPECT_EQ(disk.exposure_s, 2.5F);
    EXPECT_EQ(disk.printers.at(std::string(MACHINE)).exposure_s, 3.25F);
    EXPECT_EQ(disk.printers.at(std::string(OTHER)).exposure_s, 4.0F);
    EXPECT_EQ(disk.starting_point(OTHER).details.kind, "Tough");
    EXPECT_EQ(disk.last_printer, std::optional<std::string>(MACHINE));
    // The plate prints with this resin on this machine: it took the new values.
    EXPECT_EQ(slicing.resin.exposure_s, 3.25F);
    EXPECT_EQ(slicing.resin.details.kind, "Tough");
}

TEST(SettingsResinAutosave, AFailedSaveIsReportedAndTriedAgainUntilItSucceeds) {
    Form f;
    f.working().exposure_s = 3.25F;
    f.break_folder();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // Cleared before each attempt, so a message afterwards proves that this attempt failed and
        // reported it.
        f.app.machine.status = status::Status{};
        autosave(f.app.machine);
        EXPECT_TRUE(f.app.machine.status.text().starts_with("cannot save the resin: ")) << f.app.machine.status.text();
        // A failed save leaves the saved copy at 3 s. The draft therefore still differs from it,
        // and that difference is what makes the next call try again.
        EXPECT_EQ(f.draft().saved.exposure_s, 3.0F);
        EXPECT_EQ(f.in_catalogue().printers.at(std::string(MACHINE)).exposure_s, 3.0F);
    }
    f.mend_folder();
    f.app.machine.status = status::Status{};
    autosave(f.app.machine);
    EXPECT_TRUE(f.app.machine.status.idle());
    EXPECT_EQ(f.draft().saved.exposure_s, 3.25F);
    EXPECT_EQ(f.on_disk().printers.at(std::string(MACHINE)).exposure_s, 3.25F);
    // Three failed attempts and one that succeeded: the store counts calls, whether or not they
    // reach the disk.
    EXPECT_EQ(f.store->writes, 4);
}

// ---- Frames.

Headless::Options tall() { return Headless::Options{.width = 900, .height = 1800}; }

// The form and its autosave, as the Resins tab draws them; a committed name lands in
// `rename`.
void draw_form(AppState& app, std::optional<std::string>& rename) {
    auto& s = app.machine.settings;
    // Copied, because form() is given the whole machine state, including the draft that owns the
    // name.
    const std::string name = s.resin_draft ? s.resin_draft->working.name : std::string();
    form(app.machine, name, rename);
    // While a committed name is waiting in `rename`, the draft is not saved. Nothing here clears
    // it, so autosaving stays off until the caller has dealt with the name.
    if (!rename) autosave(app.machine, ImGui::IsAnyMouseDown());
}

// Double-clicks the value field named `name` so that it is typed into.
void start_typing(Headless& h, const char* name) {
    // Longer than Dear ImGui's default double-click time of 0.30 s, so the first click below does
    // not pair with an earlier one. A failed ASSERT in this helper ends just the helper, and the
    // calling test runs on.
    h.advance(0.4);
    ASSERT_TRUE(h.click(Role::ValueField, name));
    ASSERT_TRUE(h.click(Role::ValueField, name));
    h.frame();
    const auto* node = h.find(Role::ValueField, name);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->focused);
}

TEST(SettingsResinFrames, TheCardsAndTheirRowsShow) {
    Form f;
    std::optional<std::string> rename;
    Headless h(tall());
    // The harness repeats this function for later h.frame() and h.frames() calls. It captures f
    // and rename by reference, so both are declared before h and outlive it.
    h.frame([&] { draw_form(f.app, rename); });
    for (const char* title : {"Resin", "Exposure on the Alpha", "Waits", "Motion", "Compensation"}) {
        EXPECT_NE(h.find(Role::Label, title), nullptr) << title;
    }
    for (const char* row : {"Density", "Price", "Layer height", "Exposure", "Bottom exposure", "Bottom layers",
                            "Transition layers", "Light power", "Bottom power", "Light off", "Lift", "Lift speed",
                            "Retract", "Retract speed", "Bottom lift", "Bottom lift speed", "Bottom retract speed"}) {
        EXPECT_NE(h.find(Role::ValueField, row), nullptr) << row;
    }
    EXPECT_NE(h.find(Role::TextField, "Type"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Colour"), nullptr);
    EXPECT_NE(h.find(Role::ComboBox, "€"), nullptr);
    EXPECT_NE(h.find(Role::ComboBox, "kg"), nullptr);
    EXPECT_NE(h.find(Role::Label, WAITS_HINT), nullptr);
    // The rest-time rows belong to the other wait mode; a new profile starts with the light-off
    // delay.
    EXPECT_EQ(h.find(Role::ValueField, "Before lift"), nullptr);
    // No rescale yet: a plain exposure row without a way back.
    for (const auto& n : h.tree().nodes()) EXPECT_FALSE(n.label.starts_with("Back to")) << n.label;
}

TEST(SettingsResinFrames, OpenAndIdleForAHundredFramesWritesNothing) {
    Form f;
    std::optional<std::string> rename;
    Headless h(tall());
    h.frame([&] { draw_form(f.app, rename); });
    h.frames(100);
    EXPECT_EQ(f.store->writes, 0);
    // A widget that wrote back a rounded or converted value would make the two differ, and the
    // autosave would then write without any input.
    EXPECT_EQ(f.working(), f.draft().saved);
    EXPECT_EQ(f.working().details.color, (std::array<std::uint8_t, 3>{12, 200, 77}));
    EXPECT_FALSE(rename.has_value());
}

TEST(SettingsResinFrames, TypingALayerHeightRescalesAndTheBackSquareUndoesIt) {
    MaterialProfile resin = shared_resin();
    // Starts the tuning at the base's 2.5 s, so that the rescale gives 2.0468 s and going back
    // ends exactly at the base, where the tuned exposure disappears.
    resin.printers.at(std::string(MACHINE)).exposure_s = 2.5F;
    Form f(resin);
    std::optional<std::string> rename;
    Headless h(tall());
    h.frame([&] { draw_form(f.app, rename); });
    start_typing(h, "Layer height");
    // The value is selected when typing starts, so one Backspace empties the field.
    h.key(keys::BACKSPACE);
    h.frames(2);
    h.type("0.03");
    h.frames(2);
    h.key(keys::ENTER);
    h.frames(3);
    EXPECT_EQ(f.working().layer_height_mm, 0.03F);
    EXPECT_EQ(fmt::format("{:.4f}", f.working().exposure_s), "2.0468");
    EXPECT_NE(h.find(Role::Label, "Carried from 2.50 s at 0.050 mm to 0.030 mm."), nullptr);
    ASSERT_NE(h.find(Role::Button, "Back to 2.50 s"), nullptr);
    // Saved once typing ended: the tuning holds the rescaled exposure.
    EXPECT_EQ(f.store->writes, 1);
    // Exact equality: the rescaled float has to survive being written to the file and read back.
    EXPECT_EQ(f.on_disk().printers.at(std::string(MACHINE)).exposure_s, f.working().exposure_s);

    ASSERT_TRUE(h.click(Role::Button, "Back to 2.50 s"));
    h.frames(2);
    EXPECT_EQ(f.working().exposure_s, 2.5F);
    EXPECT_EQ(f.working().layer_height_mm, 0.03F);
    EXPECT_FALSE(f.draft().carried.has_value());
    EXPECT_EQ(h.find(Role::Button, "Back to 2.50 s"), nullptr);
    EXPECT_EQ(h.find(Role::Label, "Carried from 2.50 s at 0.050 mm to 0.030 mm."), nullptr);
    EXPECT_EQ(f.store->writes, 2);
    const PrinterTuning tuned = f.on_disk().printers.at(std::string(MACHINE));
    EXPECT_FALSE(tuned.exposure_s.has_value());  // back at the base
    // The height still differs from the base's 0.05 mm and stays tuned, as the way back touches
    // the exposure alone.
    EXPECT_EQ(tuned.layer_height_mm, 0.03F);
}

TEST(SettingsResinFrames, TheWaitModesShowTheirRowsAndKeepTheOthers) {
    Form f;
    // One value from each wait mode, both set away from zero, so that a switch that cleared the
    // hidden rows would show. The mode decides which rows are drawn, and the values stay.
    f.working().light_off_delay_s = 1.25F;
    f.working().waits.after_retract_s = 0.75F;
    std::optional<std::string> rename;
    Headless h(tall());
    h.frame([&] { draw_form(f.app, rename); });
    ASSERT_TRUE(h.click(Role::RadioButton, "Rest times"));
    h.frame();
    EXPECT_EQ(f.working().waits.mode, WaitMode::Rest);
    for (const char* row : {"Before lift", "After lift", "After retract"}) {
        EXPECT_NE(h.find(Role::ValueField, row), nullptr) << row;
    }
    EXPECT_EQ(h.find(Role::ValueField, "Light off"), nullptr);
    ASSERT_TRUE(h.click(Role::RadioButton, "Light-off delay"));
    h.frame();
    EXPECT_EQ(f.working().waits.mode, WaitMode::LightOff);
    EXPECT_NE(h.find(Role::ValueField, "Light off"), nullptr);
    EXPECT_EQ(h.find(Role::ValueField, "After retract"), nullptr);
    EXPECT_EQ(f.working().light_off_delay_s, 1.25F);
    EXPECT_EQ(f.working().waits.after_retract_s, 0.75F);
}

TEST(SettingsResinFrames, ThePricePickersOfferSixCurrenciesAndKeepAnUnknownOne) {
    Form f;
    f.working().details.currency = "CHF";
    // The changed currency counts as already saved, so a write seen below could only come from the
    // picker altering a currency outside its list.
    f.draft().saved = f.working();
    std::optional<std::string> rename;
    Headless h(tall());
    h.frame([&] { draw_form(f.app, rename); });
    h.frames(2);
    ASSERT_NE(h.find(Role::ComboBox, "CHF"), nullptr);
    EXPECT_EQ(f.store->writes, 0);

    ASSERT_TRUE(h.click(Role::ComboBox, "CHF"));
    h.frame();
    std::vector<std::string> offered;
    for (const auto& n : h.tree().nodes()) {
        if (n.role == Role::SelectableLabel) offered.push_back(n.label);
    }
    // CHF stands on the closed picker but is not among the entries, so an unlisted currency is
    // kept until another is chosen.
    EXPECT_EQ(offered, (std::vector<std::string>{"€", "$", "£", "₽", "¥", "₴"}));
    ASSERT_TRUE(h.click(Role::SelectableLabel, "$"));
    h.frames(2);
    EXPECT_EQ(f.working().details.currency, "$");
    EXPECT_NE(h.find(Role::ComboBox, "$"), nullptr);

    ASSERT_TRUE(h.click(Role::ComboBox, "kg"));
    h.frame();
    ASSERT_TRUE(h.click(Role::SelectableLabel, "l"));
    h.frames(2);
    EXPECT_EQ(f.working().details.price_per, PriceUnit::Litre);
    EXPECT_NE(h.find(Role::ComboBox, "l"), nullptr);
    EXPECT_EQ(f.on_disk().details.currency, "$");
    EXPECT_EQ(f.on_disk().details.price_per, PriceUnit::Litre);
}

}  // namespace
}  // namespace quorvel_app::panels::settings::resin
