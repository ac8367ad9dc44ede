// The machine library: the query, the search match and its order, the brand counts
// and their case rules, the row texts, and the library in headless frames (the brand
// grid, a tile press showing the brand's models from the next frame, "All brands",
// a typed search, "Custom printer" in every mode).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/printer.hpp"
#include "quorvel_app/panels/settings/library.hpp"
#include "quorvel_app/settings.hpp"
#include "quorvel_app/ui/access.hpp"

namespace quorvel_app::panels::settings::machines::library {
namespace {

using printer_profiles::catalogue::User;
using printer_profiles::printer::PrinterProfile;
using quorvel_app::settings::Library;
using quorvel_app::testing::Headless;
using ui::access::Role;
namespace keys = quorvel_app::testing::keys;

// Uses EXPECT because ASSERT cannot stand in a function that returns a value. If loading fails,
// the failure is recorded and the test goes on with an empty catalogue.
Catalogue shipped() {
    auto bundled = Catalogue::bundled();
    EXPECT_TRUE(bundled.has_value());
    return bundled ? std::move(*bundled) : Catalogue{};
}

// Files a user printer straight into the catalogue (nothing is written: the library
// only reads).
void add_user(Catalogue& catalogue, const std::string& id, const std::string& manufacturer, const std::string& name) {
    PrinterProfile profile;
    profile.manufacturer = manufacturer;
    profile.name = name;
    // An id already in the catalogue is replaced, not doubled: a user printer filed under a
    // compiled-in id takes that entry's place and the number of entries stays the same.
    catalogue.printers.insert_or_assign(
        id, PrinterEntry{id, std::move(profile), User{std::filesystem::path("/profiles/printers") / (id + ".toml")}});
}

// Keeps the order of the entries, so comparing the ids also checks the sorting.
std::vector<std::string> ids(const std::vector<const PrinterEntry*>& entries) {
    std::vector<std::string> out;
    for (const PrinterEntry* e : entries) out.push_back(e->id);
    return out;
}

// Leaves out the compiled-in printers, so a search case can name its exact result even when
// shipped machines match as well.
std::vector<std::string> user_ids(const std::vector<const PrinterEntry*>& entries) {
    std::vector<std::string> out;
    for (const PrinterEntry* e : entries) {
        if (e->is_user()) out.push_back(e->id);
    }
    return out;
}

// ---- Rules.

TEST(LibraryRules, QueryIsTrimmedAndLowerCased) {
    struct Case {
        const char* search;
        const char* query;
    };
    // Only the ends are trimmed: the two spaces inside "lab  bench" stay. The accented case shows
    // that lower-casing goes beyond ASCII.
    const Case cases[] = {
        {"", ""},
        {" \t ", ""},
        {"  Saturn 4 ULTRA  ", "saturn 4 ultra"},
        {"saturn 4 ultra", "saturn 4 ultra"},
        {"ÉCLAIR", "éclair"},
        {" lab  bench ", "lab  bench"},
    };
    for (const Case& c : cases) EXPECT_EQ(query_of(c.search), c.query) << c.search;

    const Catalogue catalogue = shipped();
    const std::vector<std::string> plain = ids(matching(catalogue, query_of("saturn 4 ultra")));
    EXPECT_EQ(ids(matching(catalogue, query_of("  Saturn 4 ULTRA  "))), plain);
    // Without this check the comparison above would also pass if both searches found nothing.
    EXPECT_NE(std::find(plain.begin(), plain.end(), "elegoo-saturn-4-ultra"), plain.end());
}

TEST(LibraryRules, SearchRunsOverManufacturerSpaceAndName) {
    Catalogue catalogue = shipped();
    // Two user printers with known texts: the first has a name of two words, the second an
    // accented brand.
    add_user(catalogue, "bench", "Lab", "Bench 8K");
    add_user(catalogue, "eclair", "Éclair", "One");
    struct Case {
        const char* search;
        std::vector<std::string> users;
    };
    const std::vector<Case> cases = {
        {"lab be", {"bench"}},       // the end of the brand, the space, the start of the name
        {"lab bench", {"bench"}},
        {"LAB BENCH 8k", {"bench"}},
        {"lab  bench", {}},          // two spaces never match one
        {"labbench", {}},
        {"éc", {"eclair"}},
        {"É", {"eclair"}},           // full lower case on both sides
        {"8k", {"bench"}},
    };
    for (const Case& c : cases) {
        // Each search goes through query_of first, as matching is given the trimmed, lower-cased
        // query here and not the raw text.
        EXPECT_EQ(user_ids(matching(catalogue, query_of(c.search))), c.users) << c.search;
    }
    EXPECT_TRUE(matching(catalogue, query_of("no such machine")).empty());
    // The 100 compiled-in machines and the two user printers added above.
    EXPECT_EQ(matching(catalogue, "").size(), 102U) << "an empty query keeps everything";
}

TEST(LibraryRules, ResultsKeepTheMachineListOrder) {
    Catalogue catalogue = shipped();
    // Added out of order on purpose, with ids that do not follow the order of adding, so the
    // expected list can come only from the sorting.
    add_user(catalogue, "u-zeta", "acme", "Zeta");
    add_user(catalogue, "u-c", "Acme", "alpha");
    add_user(catalogue, "u-a", "ACME", "Alpha");
    add_user(catalogue, "u-b", "Bolt", "One");
    // A user copy of a compiled-in id stands with the user's entries.
    add_user(catalogue, "elegoo-saturn-4-ultra", "Elegoo", "Saturn 4 Ultra");

    const auto all = matching(catalogue, "");
    // Five printers were added to 100, but one took over a compiled-in id, so the total grows by
    // four.
    ASSERT_EQ(all.size(), 104U);
    // The user's first; same brand and name in any case: id order.
    const std::vector<std::string> users{"u-a", "u-c", "u-zeta", "u-b", "elegoo-saturn-4-ultra"};
    const std::vector<std::string> listed = ids(all);
    // By lower-cased brand the order is acme, bolt, elegoo. Within acme, alpha comes before zeta,
    // and u-a and u-c tie on both brand and name, so their ids decide.
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 5), users);
    for (std::size_t i = 5; i < all.size(); ++i) EXPECT_FALSE(all[i]->is_user()) << all[i]->id;
    // Compiled-in ones by lower-cased brand: "Elegoo" before "EPAX", although "EP" < "El" in bytes.
    const auto first_of = [&](const std::string& brand) {
        // Gives the position of the brand's first compiled-in entry. User entries are skipped
        // because they stand ahead of the rest and would hide the order being tested. A brand that
        // is not there gives the size of the list.
        return std::find_if(all.begin(), all.end(), [&](const PrinterEntry* e) {
                   return !e->is_user() && e->value.manufacturer == brand;
               }) - all.begin();
    };
    EXPECT_LT(first_of("Elegoo"), first_of("EPAX"));
    EXPECT_LT(first_of("EPAX"), first_of("FlashForge"));

    const auto acme = matching(catalogue, query_of("acme"));
    EXPECT_EQ(ids(acme), (std::vector<std::string>{"u-a", "u-c", "u-zeta"}));
}

TEST(LibraryRules, BrandCountsAddUpAndKeepCaseDifferentBrandsApart) {
    const Catalogue compiled = shipped();
    const auto counts = brand_counts(compiled);
    std::size_t total = 0;
    // Every compiled-in machine must be counted under exactly one brand, so the counts add up to
    // the size of the catalogue.
    for (const BrandCount& c : counts) total += c.count;
    EXPECT_EQ(total, 100U);
    ASSERT_EQ(counts.size(), 14U);
    EXPECT_EQ(counts[0], (BrandCount{"Anycubic", 19}));
    // Brands come out in the order of the machine list, so Elegoo stands before EPAX here too.
    EXPECT_EQ(counts[2].manufacturer, "Elegoo");
    EXPECT_EQ(counts[3].manufacturer, "EPAX");
    EXPECT_EQ(counts.back(), (BrandCount{"Wanhao", 3}));

    Catalogue catalogue = compiled;
    // In list order these are Alpha (ACME), Beta (acme) and Gamma (ACME). The third has to join
    // the first brand's count across the entry between them, so counting only runs of equal
    // neighbours would give ACME twice.
    add_user(catalogue, "x3", "ACME", "Gamma");
    add_user(catalogue, "x2", "acme", "Beta");
    add_user(catalogue, "x1", "ACME", "Alpha");
    add_user(catalogue, "mine", "Elegoo", "Home Made");
    const auto mixed = brand_counts(catalogue);
    ASSERT_GE(mixed.size(), 3U);
    // Met in list order: ACME (Alpha), acme (Beta); neighbours, ahead of "Anycubic".
    EXPECT_EQ(mixed[0], (BrandCount{"ACME", 2}));
    EXPECT_EQ(mixed[1], (BrandCount{"acme", 1}));
    EXPECT_EQ(mixed[2].manufacturer, "Anycubic");
    const auto elegoo = std::find_if(mixed.begin(), mixed.end(), [](const BrandCount& c) {
        return c.manufacturer == "Elegoo";
    });
    ASSERT_NE(elegoo, mixed.end());
    // The 16 compiled-in Elegoo machines and the one added above.
    EXPECT_EQ(elegoo->count, 17U) << "a user machine counts with the compiled-in ones";

    EXPECT_EQ(count_text(1), "1 machine");
    EXPECT_EQ(count_text(2), "2 machines");
    EXPECT_EQ(count_text(19), "19 machines");
}

TEST(LibraryRules, BrandsMatchExactlyAndRowsShowTheirText) {
    Catalogue catalogue = shipped();
    add_user(catalogue, "x2", "acme", "Beta");
    add_user(catalogue, "x1", "ACME", "Alpha");
    // Choosing a brand compares its exact spelling, unlike the search, which ignores case. This
    // agrees with the counts, where ACME and acme are separate brands.
    EXPECT_EQ(ids(of_brand(catalogue, "acme")), (std::vector<std::string>{"x2"}));
    EXPECT_EQ(ids(of_brand(catalogue, "ACME")), (std::vector<std::string>{"x1"}));
    EXPECT_TRUE(of_brand(catalogue, "Acme").empty()) << "a brand no printer carries lists nothing";
    EXPECT_EQ(of_brand(catalogue, "Elegoo").size(), 16U);

    const PrinterEntry& saturn = catalogue.printers.at("elegoo-saturn-4-ultra");
    // The flag decides whether the brand goes before the name: it is needed in a list of mixed
    // brands and left out inside a single one.
    EXPECT_EQ(row_text(saturn, true), "Elegoo Saturn 4 Ultra");
    EXPECT_EQ(row_text(saturn, false), "Saturn 4 Ultra");
}

// ---- Frames.

class LibraryFrames : public ::testing::Test {
protected:
    LibraryFrames() : catalogue(shipped()) {
        // Captures this, so each frame reads the fixture's current state and catalogue; tests can
        // change the state between frames. A frame that answers a pick adds it to picks, which
        // keeps growing until a test clears it.
        draw = [this] {
            if (auto p = shop(state, catalogue)) picks.push_back(std::move(*p));
        };
    }
    [[nodiscard]] std::size_t tiles() const {
        std::size_t n = 0;
        // Adds one for each brand of the catalogue that has a button in the last frame. The full
        // grid gives 14, and a list of models gives 0.
        for (const BrandCount& c : brand_counts(catalogue)) n += h.find(Role::Button, c.manufacturer) != nullptr;
        return n;
    }

    Headless h{Headless::Options{.width = 900, .height = 900}};
    Catalogue catalogue;
    Library state;
    std::vector<Picked> picks;
    Headless::Draw draw;
};

TEST_F(LibraryFrames, BrandGridTilePressAndAllBrands) {
    h.frame(draw);
    EXPECT_EQ(tiles(), 14U);
    EXPECT_NE(h.find(Role::Label, "Add a machine"), nullptr);
    EXPECT_NE(h.find(Role::Label, "19 machines"), nullptr);
    EXPECT_NE(h.find(Role::Label, "1 machine"), nullptr);
    EXPECT_NE(h.find(Role::Button, "Custom printer"), nullptr);
    EXPECT_EQ(h.find(Role::Button, "All brands"), nullptr) << "only once a brand is chosen";
    ASSERT_NE(h.find(Role::TextField, "Search every machine"), nullptr);

    // Rows of three equal columns, 52 high, 8 between rows.
    const auto* anycubic = h.find(Role::Button, "Anycubic");
    const auto* creality = h.find(Role::Button, "Creality");
    const auto* elegoo = h.find(Role::Button, "Elegoo");
    const auto* epax = h.find(Role::Button, "EPAX");
    ASSERT_TRUE(anycubic && creality && elegoo && epax);
    // With three columns, Anycubic, Creality and Elegoo fill the first row, and EPAX, the fourth
    // brand, starts the second one under Anycubic.
    EXPECT_FLOAT_EQ(anycubic->height, TILE_HEIGHT);
    EXPECT_FLOAT_EQ(anycubic->y, elegoo->y);
    EXPECT_FLOAT_EQ(anycubic->width, creality->width);
    EXPECT_LT(anycubic->x, creality->x);
    EXPECT_LT(creality->x, elegoo->x);
    EXPECT_FLOAT_EQ(epax->x, anycubic->x);
    EXPECT_FLOAT_EQ(epax->y, anycubic->y + TILE_HEIGHT + ROW_GAP);

    // The press: the brand is chosen, its models show from the next frame.
    ASSERT_TRUE(h.click(Role::Button, "Elegoo"));
    EXPECT_EQ(state.brand, std::optional<std::string>("Elegoo"));
    // The click has already set the brand, yet the models are not there: the frame that took the
    // press had drawn the grid. A further frame is needed before the rows can be looked for.
    EXPECT_EQ(h.find(Role::SelectableLabel, "Saturn 4 Ultra"), nullptr);
    h.frame();
    EXPECT_NE(h.find(Role::SelectableLabel, "Saturn 4 Ultra"), nullptr) << "the name alone inside a brand";
    EXPECT_EQ(h.find(Role::SelectableLabel, "Elegoo Saturn 4 Ultra"), nullptr);
    EXPECT_EQ(tiles(), 0U);
    EXPECT_NE(h.find(Role::Label, "Elegoo"), nullptr) << "the brand is the title";
    EXPECT_TRUE(picks.empty()) << "a tile picks nothing";

    // A model row answers its id (the pointer rests on it first, as a hand would).
    ASSERT_TRUE(h.hover(Role::SelectableLabel, "Saturn 4 Ultra"));
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Saturn 4 Ultra"));
    // The tile press before this left picks empty, so the single entry comes from the row.
    ASSERT_EQ(picks.size(), 1U);
    EXPECT_EQ(picks[0], Picked(Listed{"elegoo-saturn-4-ultra"}));

    // "All brands" leads back to the grid.
    ASSERT_TRUE(h.click(Role::Button, "All brands"));
    // Going back clears the chosen brand, and the grid is again looked for only after another
    // frame.
    EXPECT_FALSE(state.brand.has_value());
    h.frame();
    EXPECT_EQ(tiles(), 14U);
    EXPECT_EQ(h.find(Role::Button, "All brands"), nullptr);
}

TEST_F(LibraryFrames, KeyboardChoosesABrand) {
    h.frame(draw);
    // Tabs until the tile has the focus, at most 12 times, so the test does not depend on how many
    // controls come before it and cannot loop forever. The tile is looked up again on each turn,
    // as the focus changes between frames.
    for (int i = 0; i < 12 && !(h.find(Role::Button, "Anycubic") && h.find(Role::Button, "Anycubic")->focused); ++i) {
        h.key(keys::TAB);
        h.frames(2);
    }
    ASSERT_TRUE(h.find(Role::Button, "Anycubic")->focused);
    h.key(keys::ENTER);
    h.frames(2);
    EXPECT_EQ(state.brand, std::optional<std::string>("Anycubic"));
}

TEST_F(LibraryFrames, TypedSearchListsDisplayNamesWhateverTheBrand) {
    state.brand = "Anycubic";  // a chosen brand survives a search
    h.frame(draw);
    // The click gives the field the focus, which the typed text needs.
    ASSERT_TRUE(h.click(Role::TextField, "Search every machine"));
    h.type("  SATURN 4 ultra");
    h.frames(2);
    // The state keeps the text as typed, with its leading spaces and capitals. Trimming and
    // lower-casing apply only to the query made from it.
    EXPECT_EQ(state.search, "  SATURN 4 ultra");
    EXPECT_NE(h.find(Role::SelectableLabel, "Elegoo Saturn 4 Ultra"), nullptr) << "the display name in a search";
    EXPECT_EQ(tiles(), 0U);
    EXPECT_NE(h.find(Role::Button, "All brands"), nullptr);

    ASSERT_TRUE(h.hover(Role::SelectableLabel, "Elegoo Saturn 4 Ultra"));
    ASSERT_TRUE(h.click(Role::SelectableLabel, "Elegoo Saturn 4 Ultra"));
    ASSERT_EQ(picks.size(), 1U);
    EXPECT_EQ(picks[0], Picked(Listed{"elegoo-saturn-4-ultra"}));
    // Picking from the search leaves the chosen brand as it was, even though the machine belongs
    // to another one.
    EXPECT_EQ(state.brand, std::optional<std::string>("Anycubic"));

    // Nothing matches: the hint and no rows.
    state.search = "no such machine";
    h.frame();
    EXPECT_NE(h.find(Role::Label, std::string(NO_MATCH)), nullptr);
    EXPECT_EQ(h.find(Role::SelectableLabel, "Elegoo Saturn 4 Ultra"), nullptr);

    // Cleared: back to the chosen brand's models.
    state.search = " ";
    h.frame();
    EXPECT_NE(h.find(Role::SelectableLabel, "Photon Mono X"), nullptr);
}

TEST_F(LibraryFrames, CustomPrinterAnswersInEveryMode) {
    struct Mode {
        const char* search;
        std::optional<std::string> brand;
    };
    // The four combinations of search and brand: the grid, a brand's models, a search alone, and a
    // search over a chosen brand.
    const Mode modes[] = {{"", std::nullopt}, {"", "Elegoo"}, {"saturn", std::nullopt}, {"saturn", "Elegoo"}};
    for (const Mode& m : modes) {
        state = Library{m.search, m.brand};
        // All modes share one fixture, so the picks are cleared for each; otherwise the size check
        // would fail from the second mode on.
        picks.clear();
        h.frame(draw);
        ASSERT_TRUE(h.click(Role::Button, "Custom printer")) << m.search;
        ASSERT_EQ(picks.size(), 1U) << m.search;
        EXPECT_EQ(picks[0], Picked(Custom{})) << m.search;
        // Compared with the mode's own brand, so it covers both an empty choice that stays empty
        // and a chosen brand that stays chosen.
        EXPECT_EQ(state.brand, m.brand) << "the pick leaves the brand alone";
    }
}

}  // namespace
}  // namespace quorvel_app::panels::settings::machines::library
