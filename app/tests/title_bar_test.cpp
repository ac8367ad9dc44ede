// The title bar's rules that need no toolkit: compact mode, the pills' hover fills, the
// update pill's choice from the updater's stage and the skipped version, and the
// offered pill's road to the settings window's Updates page.

#include "quorvel_app/panels/title_bar.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvel_app/job/channel.hpp"
#include "quorvel_app/panels/layout.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/updates/updates.hpp"

namespace {

namespace panels = quorvel_app::panels;
namespace title_bar = quorvel_app::panels::title_bar;
namespace updates = quorvel_app::updates;
namespace settings = quorvel_app::settings;
using quorvel_app::ui::theme::Colour;
using title_bar::UpdatePill;
using updates::Stage;

// Builds release 0.minor.0, so offer(5) is version 0.5.0 and its pill reads "Quorvel 0.5.0". Notes
// and download stay empty because the pill's choice and wording are expected to rest on the
// version alone.
updates::feed::Offer offer(std::uint64_t minor) {
    return updates::feed::Offer{.version = {.major = 0, .minor = minor, .patch = 0}, .notes = {}, .download = {}};
}

// The limit itself counts as wide: 719.9 is compact and 720 is not.
TEST(TitleBarCompact, BelowSevenHundredTwentyTheFindBoxIsASquareAndThePillsLoseTheirText) {
    struct Case {
        float width;
        bool compact;
        float find_width;  // with "Find" 30 and the chord 40 wide
    };
    // A wide box is its two text widths plus 54 of fixed room, 30 + 40 + 54 = 124, and it stays
    // 124 at 1264, so a wider window does not stretch it. A compact box is 32 whatever the texts
    // measure.
    for (const Case& c : {Case{719.9F, true, 32}, Case{720, false, 30 + 40 + 54}, Case{1264, false, 124}}) {
        SCOPED_TRACE(c.width);
        const bool compact = panels::layout::narrow(c.width);
        EXPECT_EQ(compact, c.compact);
        EXPECT_FLOAT_EQ(title_bar::find_box_width(30, 40, compact), c.find_width);
        // A compact pill is its glyph's room alone, whatever its text.
        if (compact) {
            EXPECT_FLOAT_EQ(title_bar::pill_width("Restart to update", compact), 34);
        }
    }
}

// The expected fills are the tints with each channel, alpha included, multiplied by 1.6 and
// rounded to the nearest whole number: 33 gives 52.8 and so 53, 9 gives 14.4 and so 14, and alpha
// 36 gives 57.6 and so 58. A changed tint needs its hover numbers worked out again.
TEST(TitleBarPills, HoverFillsComeFromTheirTints) {
    EXPECT_EQ(title_bar::ALPHA_TINT, (Colour{33, 25, 9, 36}));
    EXPECT_EQ(title_bar::UPDATE_TINT, (Colour{34, 17, 8, 36}));
    EXPECT_EQ(title_bar::pill_hover_fill(title_bar::ALPHA_TINT), (Colour{53, 40, 14, 58}));
    EXPECT_EQ(title_bar::pill_hover_fill(title_bar::UPDATE_TINT), (Colour{54, 27, 13, 58}));
}

TEST(TitleBarUpdatePill, ShowsOnlyAnOfferOrAnInstallThatWasNotSkipped) {
    struct Case {
        const char* name;
        Stage stage;
        // The skipped version as plain text, which hides an offer only when it names that same
        // version: "0.5.0" hides 0.5.0 but not 0.6.0.
        std::optional<std::string> skipped;
        // Empty means that the bar shows no pill at all.
        std::optional<UpdatePill> shown;
    };
    const UpdatePill offered{.kind = UpdatePill::Kind::Offer,
                             .text = "Quorvel 0.5.0",
                             .hover = "A new release is out: see what changed"};
    const UpdatePill restart{.kind = UpdatePill::Kind::Restart,
                             .text = "Restart to update",
                             .hover = "Close the window and start the new build"};
    // The checking stage has to hold a receiver, so one is taken from a fresh channel. No answer
    // is ever sent through it, since the stage alone decides that there is no pill.
    Case cases[] = {
        {"idle", Stage::Idle{}, std::nullopt, std::nullopt},
        {"checking", Stage::Checking{.rx = quorvel_app::job::channel<updates::CheckAnswer>().second}, std::nullopt,
         std::nullopt},
        {"newest", Stage::Newest{}, std::nullopt, std::nullopt},
        {"found 0.5.0", Stage::Found{offer(5)}, std::nullopt, offered},
        {"found 0.5.0, another skipped", Stage::Found{offer(5)}, "0.4.0", offered},
        {"found 0.5.0, skipped", Stage::Found{offer(5)}, "0.5.0", std::nullopt},
        {"found 0.6.0 after skipping 0.5.0", Stage::Found{offer(6)}, "0.5.0",
         UpdatePill{.kind = UpdatePill::Kind::Offer, .text = "Quorvel 0.6.0", .hover = offered.hover}},
        {"installed", Stage::Installed{offer(5)}, std::nullopt, restart},
        // A failed install still holds its offer, but the bar offers nothing then.
        {"failed install", Stage::Failed{.message = "cannot install", .offer = offer(5)}, std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole optionals are compared, so a row fails on a wrong kind, text or hover text as well
        // as on a pill that should not be there.
        EXPECT_EQ(title_bar::update_pill(c.stage, c.skipped), c.shown);
    }
}

TEST(TitleBarUpdatePill, TheOfferShowsTheSettingsWindowOnItsUpdatesPage) {
    // Starts from a state that differs from the wanted one, on the General page with a preset
    // selected, so that each change made by the pill can be seen.
    const auto prepared = [](bool open) {
        auto machine = std::make_unique<quorvel_app::state::Machine>();
        settings::Settings& s = machine->settings;
        s.settings_open = open;
        s.settings_page = settings::SettingsPage::General;
        s.support_form_open = true;
        s.support_form_open = true;
        s.selected_preset = "two";
        // The draft is here to show that the jump to another page keeps unsaved work.
        s.support_draft = settings::Draft<settings::SupportProfile>::make("light", settings::SupportProfile{});
        return machine;
    };
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "closed");
        const auto machine = prepared(open);
        title_bar::show_updates(*machine);
        const settings::Settings& s = machine->settings;
        // An open window stays open: the pill switches it, it never toggles it shut.
        EXPECT_TRUE(s.settings_open);
        EXPECT_EQ(s.settings_page, settings::SettingsPage::Updates);
        EXPECT_FALSE(s.support_form_open);
        EXPECT_FALSE(s.support_form_open);
        EXPECT_EQ(s.selected_preset, std::nullopt);
        // Stops the test before the next line would read an empty optional.
        ASSERT_TRUE(s.support_draft.has_value());
        EXPECT_EQ(s.support_draft->id, "light");
    }
}

}  // namespace
