// The preferences file: its text, what reading accepts and discards, where it lies,
// how it is replaced, the printer logins kept in the secret store, and the frame's
// compare-and-save and the start-up's copy into the live state.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/testing.hpp"
#include "quorvel_app/platform/secrets.hpp"
#include "quorvel_app/prefs.hpp"
#include "quorvel_app/prefs_live.hpp"
#include "quorvel_app/state/state.hpp"
#include "app_state.hpp"

namespace quorvel_app::prefs {
namespace {

namespace fs = std::filesystem;
using net_prusalink::link::ApiKey;
using net_prusalink::link::Digest;
using net_prusalink::link::Link;
using platform::secrets::MemorySecrets;

// Checks how preferences travel between memory, a JSON file and the secret store. Saving writes
// the text with its logins blanked and sends changed logins to the store; loading fills blank
// logins from the store and reports whether a save is due at once and which logins the store did
// not take. A host whose change the store missed is kept in a list of unsettled logins until a
// later save or load settles it. The last tests run the same path from the live state, where a
// frame compares the current record with the last one and writes only on a difference.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Gives the file's raw bytes, or an empty string when it cannot be opened, so a missing file and
// an empty one look alike to the caller.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any existing file and makes missing parent folders. The unnamed stream closes at the
// end of its statement, so the text is written out before the function returns.
void spill(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted, because a directory iterator promises no order. Only the folder's direct entries are
// listed, with subfolders among them.
std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Fills in every field, because a board that lacks one makes reading discard the whole file. The
// address is a valid literal, so its parse result is used without a check.
net_sdcp::printer::Printer board() {
    return {.name = "Saturn",
            .model = "Saturn 4 Ultra",
            .brand = "ELEGOO",
            .address = *net_sdcp::printer::Address::parse("192.168.1.30"),
            .mainboard_id = "abc123",
            .brand_id = "0000",
            .firmware = "V1.2.3",
            .protocol = "V3.0.0",
            .transport = net_sdcp::printer::Transport::WebSocket};
}

// A profile folder in a temporary folder; the file lies beside it.
struct PrefsFile : ::testing::Test {
    // Has to come before the two paths, which are built from it: members are initialised in the
    // order of their declaration.
    core_base::testing::TempDir tmp;
    // Optional, because load and save also accept that there is no profile folder. Tests may point
    // it elsewhere, but `file` does not follow.
    std::optional<fs::path> profiles = tmp.path() / "cfg" / "profiles";
    fs::path file = tmp.path() / "cfg" / "preferences.json";
    // Tests set `answers` to false to play a store that does not respond, and read `entries` and
    // `calls` to see what reached it.
    MemorySecrets store;

    // Writes the text over the file and loads it. The store is not reset, so entries from earlier
    // steps of the same test still count.
    Loaded load_text(const std::string& text) {
        spill(file, text);
        return load(profiles, &store);
    }
};

// ---- Location.

TEST(PrefsLocation, TheFileReplacesTheProfileFoldersLastComponent) {
    struct Case {
        std::optional<fs::path> profiles;
        std::optional<fs::path> file;
    };
    // A trailing slash must not count as an empty last component. The plain parent of
    // "/tmp/a/profiles/" is "/tmp/a/profiles", which would put the file inside the profile folder
    // instead of beside it.
    const Case cases[] = {
        {fs::path("/data/p/profiles"), fs::path("/data/p/preferences.json")},
        {fs::path("/tmp/a/profiles/"), fs::path("/tmp/a/preferences.json")},
        {fs::path("/tmp/a/profiles//"), fs::path("/tmp/a/preferences.json")},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_of(c.profiles), c.file) << (c.profiles ? c.profiles->string() : "none");
    }
}

TEST_F(PrefsFile, WithoutAProfileFolderNothingIsReadOrWritten) {
    // The file lies where the fixture's folder would lead, so a load that fell back to some other
    // known place would be noticed.
    spill(file, R"({"printer": "p"})");
    EXPECT_FALSE(load(std::nullopt, &store).prefs.printer.has_value());
    Preferences p;
    p.machines.push_back(Link::api_key("10.0.0.5", "k"));
    // The last argument is the record of the previous save. Against an empty one the login counts
    // as new, yet without a folder it is not even offered to the store.
    p.save(std::nullopt, &store, Preferences{});
    EXPECT_EQ(store.calls, 0U);
}

// ---- Reading.

TEST_F(PrefsFile, WithoutAFileTheDefaultsApply) {
    const auto loaded = load(profiles, &store);
    const auto& p = loaded.prefs;
    EXPECT_TRUE(p.eq(Preferences{}));
    EXPECT_TRUE(p.general.start_page);
    EXPECT_FALSE(p.general.invert_zoom);
    EXPECT_TRUE(p.updates.check);
    EXPECT_FALSE(p.printer || p.resin || p.tools || p.mask_split);
    EXPECT_TRUE(p.recent.empty());
    // A missing file is no reason to write one; the load itself does not create it either.
    EXPECT_FALSE(loaded.save_now);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrefsFile, WhatReadingAccepts) {
    struct Case {
        const char* name;
        std::string text;
        // Changes only the members that the text sets, so the comparison also proves that the
        // others kept their defaults.
        std::function<void(Preferences&)> expected;  // applied to the defaults
    };
    // An unknown key may hold any JSON value, at the top level or inside a group. A whole number
    // such as 300 is accepted for a float member, and an explicit null means the same as leaving
    // the key out where the member may be absent.
    const Case cases[] = {
        {"only general", R"({"general": {"invert_zoom": true}})", [](Preferences& p) { p.general.invert_zoom = true; }},
        {"unknown keys skipped",
         R"({"colour": [1, {"x": null}], "printer": "p1", "general": {"theme": "dark", "start_page": false}})",
         [](Preferences& p) {
             p.printer = "p1";
             p.general.start_page = false;
         }},
        {"white space after the object", "{\"resin\": \"grey\"}  \n\t\r\n", [](Preferences& p) { p.resin = "grey"; }},
        {"null where allowed",
         R"({"printer": null, "tools": null, "mask_split": null, "updates": {"checked_at_s": null},
             "general": {"sliced_dir": null}})",
         [](Preferences&) {}},
        {"every member",
         R"({"printer": "p", "resin": "r", "addresses": ["10.0.0.7", "fe80::1"], "chosen": {"p": "sdcp:abc"},
             "recent": [{"path": "/m/a.stl", "opened_at_s": 17}], "mask_split": 0.25, "inspector_w": 300,
             "plate_w": 200.5, "updates": {"check": false, "checked_at_s": 99, "skipped": "0.5.0"},
             "general": {"start_page": false, "invert_zoom": true, "sliced_dir": "/out"}})",
         [](Preferences& p) {
             p.printer = "p";
             p.resin = "r";
             p.addresses = {"10.0.0.7", "fe80::1"};
             p.chosen = {{"p", "sdcp:abc"}};
             p.recent = {{.path = "/m/a.stl", .opened_at_s = 17}};
             p.mask_split = 0.25F;
             p.inspector_w = 300.0F;
             p.plate_w = 200.5F;
             p.updates = {.check = false, .checked_at_s = 99, .skipped = "0.5.0"};
             p.general = {.start_page = false, .invert_zoom = true, .sliced_dir = fs::path("/out")};
         }},
    };
    for (const auto& c : cases) {
        Preferences expected;
        c.expected(expected);
        const auto loaded = load_text(c.text);
        EXPECT_TRUE(loaded.prefs.eq(expected)) << c.name << "\n" << to_json(loaded.prefs);
    }
}

TEST_F(PrefsFile, AFaultAnywhereDiscardsTheWholeFile) {
    // Each text also carries a valid printer id, which must not survive.
    const std::pair<const char*, std::string> cases[] = {
        {"recent entry without opened_at_s", R"({"printer": "p", "recent": [{"path": "/a.stl"}]})"},
        {"recent entry without path", R"({"printer": "p", "recent": [{"opened_at_s": 1}]})"},
        {"host name as address", R"({"printer": "p", "addresses": ["printer.local"]})"},
        {"number as printer", R"({"resin": "r", "printer": 5})"},
        {"printer twice", R"({"printer": "p", "printer": "q"})"},
        {"key twice in general", R"({"printer": "p", "general": {"start_page": true, "start_page": true}})"},
        {"text after the object", R"({"printer": "p"} x)"},
        {"second object", R"({"printer": "p"}{})"},
        {"null list", R"({"printer": "p", "addresses": null})"},
        {"null general", R"({"printer": "p", "general": null})"},
        {"string as list", R"({"printer": "p", "boards": "none"})"},
        {"wrong type in updates", R"({"printer": "p", "updates": {"check": "yes"}})"},
        {"key twice in updates", R"({"printer": "p", "updates": {"checked_at_s": 1, "checked_at_s": 2}})"},
        {"board without a field", R"({"printer": "p", "boards": [{"name": "x"}]})"},
        {"login of unknown kind", R"({"printer": "p", "machines": [{"host": "h", "auth": {"Token": ""},
                                       "storage": "local"}]})"},
        {"negative time", R"({"printer": "p", "recent": [{"path": "/a", "opened_at_s": -1}]})"},
        {"not an object", R"(["p"])"},
        {"cut short", R"({"printer": "p", )"},
        {"not UTF-8", "{\"printer\": \"p\xFF\"}"},
    };
    for (const auto& [name, text] : cases) {
        // load falls back to the defaults without an error the caller would have to handle, while
        // from_json reports the same text as unreadable.
        const auto loaded = load_text(text);
        EXPECT_TRUE(loaded.prefs.eq(Preferences{})) << name;
        EXPECT_FALSE(from_json(text).has_value()) << name;
    }
}

// ---- Writing.

Preferences sample() {
    // Some members are set and others left absent, so that the text below shows both values and
    // nulls.
    Preferences p;
    p.printer = "elegoo-mars-4";
    p.addresses = {"192.168.1.20", "fe80::1"};
    // Given out of order on purpose. The map sorts by bytes: "A" is 0x41, "b" is 0x62 and "é"
    // starts with 0xC3, so they are written in that order.
    p.chosen = {{"b", "sdcp:abc123"}, {"\xC3\xA9", "prusa:x"}, {"A", "prusa:y"}};
    p.boards = {board()};
    p.machines = {Link::api_key("10.0.0.5", "k1")};
    p.updates.checked_at_s = 1700000000;
    p.recent = {{.path = "/home/u/part.stl", .opened_at_s = 1700000001}};
    p.mask_split = 0.3F;
    p.inspector_w = 328.0F;
    return p;
}

TEST(PrefsText, PrettyEveryMemberInOrderNullForAbsentNoNewlineAtTheEnd) {
    // Pins the text byte for byte. Floats are written in their shortest form but keep a decimal
    // point, as 0.3 and 328.0 do. The login "k1" is readable here because to_json writes the
    // record as it is; blanking logins is the work of save.
    const std::string expected = R"({
  "printer": "elegoo-mars-4",
  "resin": null,
  "addresses": [
    "192.168.1.20",
    "fe80::1"
  ],
  "chosen": {
    "A": "prusa:y",
    "b": "sdcp:abc123",
    "é": "prusa:x"
  },
  "boards": [
    {
      "name": "Saturn",
      "model": "Saturn 4 Ultra",
      "brand": "ELEGOO",
      "address": "192.168.1.30",
      "mainboard_id": "abc123",
      "brand_id": "0000",
      "firmware": "V1.2.3",
      "protocol": "V3.0.0",
      "transport": "web-socket"
    }
  ],
  "machines": [
    {
      "host": "10.0.0.5",
      "auth": {
        "ApiKey": "k1"
      },
      "storage": "local"
    }
  ],
  "updates": {
    "check": true,
    "checked_at_s": 1700000000,
    "skipped": null
  },
  "tools": null,
  "recent": [
    {
      "path": "/home/u/part.stl",
      "opened_at_s": 1700000001
    }
  ],
  "mask_split": 0.3,
  "inspector_w": 328.0,
  "plate_w": null,
  "general": {
    "start_page": true,
    "invert_zoom": false,
    "sliced_dir": null
  }
})";
    EXPECT_EQ(to_json(sample()), expected);
}

TEST(PrefsText, WriteThenReadGivesTheRecordBack) {
    Preferences p = sample();
    p.resin = "grey";
    p.machines.push_back(Link::digest("printer.local:8080", "bob", "pw"));
    // Default settings are enough: what matters is that the optional holds something, so that an
    // object and not null is written.
    p.tools = tool_settings::ToolSettings{};
    p.plate_w = 0.1F;  // shortest form that reads back to the same float
    // The largest unsigned 64-bit value. Read by way of a double it would lose its last digits, so
    // this proves that times are read as integers.
    p.updates = {.check = false, .checked_at_s = 18446744073709551615ULL, .skipped = "1.2.3"};
    p.general = {.start_page = false, .invert_zoom = true, .sliced_dir = fs::path("/out/sliced")};

    const auto back = from_json(to_json(p));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    // Stricter than eq: a float that came back with one different bit, or a zero with the other
    // sign, would fail here.
    EXPECT_TRUE(back->same_bits(p));
    EXPECT_EQ(to_json(*back), to_json(p));

    // The 13 keys in the table's order.
    const auto doc = core_base::json::parse(to_json(p));
    ASSERT_TRUE(doc.has_value());
    std::vector<std::string> keys;
    for (const auto& e : doc->table) keys.push_back(e.key);
    // The list of unsettled logins would be a further key, but it is written only while it has a
    // host in it.
    EXPECT_EQ(keys, (std::vector<std::string>{"printer", "resin", "addresses", "chosen", "boards", "machines",
                                              "updates", "tools", "recent", "mask_split", "inspector_w", "plate_w",
                                              "general"}));
}

TEST_F(PrefsFile, APathThatIsNotUtf8IsSavedWithAReplacementCharacter) {
    Preferences p;
    p.recent = {{.path = fs::path("/m/bad\xFF.stl"), .opened_at_s = 3}};
    p.general.sliced_dir = fs::path("/out\xFE");
    // Passing the record as its own predecessor means that no login has changed.
    p.save(profiles, &store, p);
    const auto back = load(profiles, &store).prefs;
    ASSERT_EQ(back.recent.size(), 1U);
    // The byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8. Written raw, it would make the
    // next load discard the whole file. The path read back therefore no longer names the original
    // file.
    EXPECT_EQ(back.recent[0].path, fs::path("/m/bad\xEF\xBF\xBD.stl"));
    EXPECT_EQ(back.general.sliced_dir, fs::path("/out\xEF\xBF\xBD"));
}

TEST_F(PrefsFile, SavingMakesTheFoldersAndLeavesOnlyTheFile) {
    profiles = tmp.path() / "deep" / "er" / "profiles";
    sample().save(profiles, &store, sample());
    // The missing parents are made, but not the profile folder itself, and no temporary file stays
    // beside the result.
    EXPECT_EQ(entries_of(tmp.path() / "deep" / "er"), std::vector<std::string>{"preferences.json"});
    EXPECT_TRUE(load(profiles, &store).prefs.printer == "elegoo-mars-4");
}

TEST_F(PrefsFile, AFailedReplaceLeavesTheOldOneAndNoTemporaryFile) {
    // The rename cannot replace a folder that holds something.
    fs::create_directories(file / "kept");
    // The new text is written under another name first, so the failure comes only at the rename.
    // save has to take its temporary file away again and return without throwing.
    sample().save(profiles, &store, sample());
    EXPECT_TRUE(fs::is_directory(file / "kept"));
    EXPECT_EQ(entries_of(file.parent_path()), std::vector<std::string>{"preferences.json"});

    // A parent that is a file: the folder cannot be made, nothing is written.
    profiles = tmp.path() / "plain" / "sub" / "profiles";
    // Puts a plain file where save would need a folder.
    spill(tmp.path() / "plain" / "sub", "x");
    sample().save(profiles, &store, sample());
    EXPECT_EQ(slurp(tmp.path() / "plain" / "sub"), "x");
}

// A write that fails half-way (here: the file-size limit, as a full disk would) leaves
// the old file as it was, not a truncated one.
TEST_F(PrefsFile, AWriteFailingHalfWayLeavesTheOldFileWhole) {
    Preferences old;
    old.printer = "kept";
    old.save(profiles, &store, old);
    const std::string before = slurp(file);
    // Without this check an empty string before and after would let the final comparison pass
    // although no file was ever written.
    ASSERT_FALSE(before.empty());

    Preferences big = old;
    // Two hundred addresses make the text far longer than the limit of 512 bytes set below, so the
    // write begins and then fails.
    for (int i = 0; i < 200; ++i) big.addresses.push_back("10.0.0." + std::to_string(i % 250));
    // Writing past the file-size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write returns an error instead, and that is the path under test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Lowers only the soft limit. A process without privileges cannot raise its hard limit again,
    // so lowering that one would make the way back impossible.
    const rlimit small{.rlim_cur = 512, .rlim_max = limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    big.save(profiles, &store, old);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The signal handling and the limit belong to the whole process, so both have to be put back
    // before other tests write files.
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(entries_of(file.parent_path()), std::vector<std::string>{"preferences.json"});
}

TEST_F(PrefsFile, ASaveReplacesTheWholeOldFile) {
    // The old file has 10002 bytes, more than the new text. Writing over it without cutting it off
    // would leave old bytes at the end.
    spill(file, std::string(10000, ' ') + "{}");
    Preferences p;
    p.save(profiles, &store, p);
    EXPECT_EQ(slurp(file), to_json(p));
}

// ---- Logins.

TEST_F(PrefsFile, ALoginInTheFileMovesToTheStoreAndTheFileShowsItEmpty) {
    auto loaded = load_text(R"({"machines": [{"host": "10.0.0.5", "auth": {"ApiKey": "k1"}, "storage": "local"},
        {"host": "10.0.0.6", "auth": {"Digest": {"user": "bob", "password": "pw"}}, "storage": "usb"}]})");
    // A login stood readable in the file, so a save is due at once to take it off the disk.
    EXPECT_TRUE(loaded.save_now);
    EXPECT_TRUE(loaded.memory_only.empty());
    // The store is keyed by host, and each value is the login alone as compact JSON, with its kind
    // as the key.
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{
                                 {"10.0.0.5", R"({"ApiKey":"k1"})"},
                                 {"10.0.0.6", R"({"Digest":{"user":"bob","password":"pw"}})"}}));
    // The live record keeps the values.
    EXPECT_EQ(loaded.prefs.machines[0].auth, net_prusalink::link::Auth(ApiKey{"k1"}));

    // Starts the count anew, so that the check below sees only what the save itself asks of the
    // store.
    store.calls = 0;
    loaded.prefs.save(profiles, &store, loaded.prefs);
    EXPECT_EQ(store.calls, 0U);  // nothing changed since the store got them
    const auto text = slurp(file);
    // The blanked login keeps its kind, ApiKey or Digest. Reading needs that to know which kind of
    // entry it may accept from the store.
    EXPECT_NE(text.find(R"("ApiKey": "")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("user": "",)"), std::string::npos) << text;
    EXPECT_EQ(text.find("k1"), std::string::npos);
    EXPECT_EQ(text.find("bob"), std::string::npos);
    EXPECT_EQ(text.find("pw"), std::string::npos);

    // Read again, the empty logins are filled from the store.
    const auto again = load(profiles, &store);
    // Empty logins filled from the store leave the file as it should be, so no save is asked for.
    EXPECT_FALSE(again.save_now);
    ASSERT_EQ(again.prefs.machines.size(), 2U);
    EXPECT_TRUE(again.prefs.machines[0] == Link::api_key("10.0.0.5", "k1"));
    Link digest = Link::digest("10.0.0.6", "bob", "pw");
    // The storage is kept in the file, not in the store's entry, so it has to survive the blanking
    // of the login.
    digest.storage = "usb";
    EXPECT_TRUE(again.prefs.machines[1] == digest);
}

TEST_F(PrefsFile, WhatTheStoreGivesAnEmptyLogin) {
    struct Case {
        const char* name;
        std::optional<std::string> kept;  // the store's entry for the host
        net_prusalink::link::Auth expected;
    };
    // An entry fills the login only if it can be read and is of the kind that the file names.
    // Otherwise the login stays empty and keeps its kind, and the rest of the file is still
    // accepted.
    const Case cases[] = {
        {"nothing kept", std::nullopt, Digest{}},
        {"a login of the same kind", R"({"Digest":{"user":"u","password":"p"}})", Digest{"u", "p"}},
        {"a login of another kind", R"({"ApiKey":"k"})", Digest{}},
        {"no login at all", "not json", Digest{}},
    };
    for (const auto& c : cases) {
        // The loop's cases share one store, so the entry of the case before has to go first.
        store.entries.clear();
        if (c.kept) store.entries["h"] = *c.kept;
        const auto loaded = load_text(
            R"({"machines": [{"host": "h", "auth": {"Digest": {"user": "", "password": ""}}, "storage": "local"}]})");
        ASSERT_EQ(loaded.prefs.machines.size(), 1U);
        EXPECT_EQ(loaded.prefs.machines[0].auth, c.expected) << c.name;
        EXPECT_FALSE(loaded.save_now) << c.name;
    }
}

TEST_F(PrefsFile, WithoutAStoreALoginIsKeptInMemoryOnly) {
    const std::string text =
        R"({"machines": [{"host": "10.0.0.5", "auth": {"ApiKey": "k1"}, "storage": "local"}]})";
    for (const bool null_store : {false, true}) {
        store.answers = false;
        // Writes the login into the file anew in each round, because the save at the end of the
        // round before has blanked it.
        auto loaded = load_text(text);
        // Loading does not change the file, so this second load finds the same readable login, now
        // with no store at all.
        if (null_store) loaded = load(profiles, nullptr);
        EXPECT_TRUE(loaded.save_now);
        // Names the hosts whose login would be lost when the program ends, so that the user can be
        // told.
        EXPECT_EQ(loaded.memory_only, std::vector<std::string>{"10.0.0.5"});
        EXPECT_EQ(loaded.prefs.machines[0].auth, net_prusalink::link::Auth(ApiKey{"k1"}));

        // Saved at once: the value leaves the disk.
        loaded.prefs.save(profiles, null_store ? nullptr : &store, loaded.prefs);
        // The login is blanked even though no store has taken it: from here on it exists in memory
        // only.
        EXPECT_NE(slurp(file).find(R"("ApiKey": "")"), std::string::npos);
        EXPECT_TRUE(store.entries.empty());
    }
    EXPECT_EQ(memory_only_text("10.0.0.5"),
              "Your system's secret store did not answer, so the printer login for 10.0.0.5 is kept only until "
              "Quorvel closes");
}

TEST_F(PrefsFile, OnlyChangedLoginsGoToTheStoreAndGoneOnesAreRemoved) {
    Preferences before;
    before.machines = {Link::api_key("a", "1"), Link::api_key("b", "2"), Link::api_key("c", "3")};
    // Against an empty record all three logins are new, so all of them go to the store.
    before.save(profiles, &store, Preferences{});
    EXPECT_EQ(store.entries.size(), 3U);

    Preferences now = before;
    now.machines = {Link::api_key("a", "1"), Link::api_key("c", "33"), Link::api_key("d", "")};
    store.calls = 0;
    now.save(profiles, &store, before);
    // "c" stored again, "d" has nothing to keep, "b" left the record.
    EXPECT_EQ(store.entries,
              (std::map<std::string, std::string>{{"a", R"({"ApiKey":"1"})"}, {"c", R"({"ApiKey":"33"})"}}));
    // Holds the save to the logins that differ. Sending the unchanged "a" again would leave the
    // entries above as they are and show up only in this count.
    EXPECT_EQ(store.calls, 3U);
}

// A store that did not answer is asked again at the next save: a login it did not
// take, and an entry it did not delete; the file names the unsettled hosts meanwhile.
TEST_F(PrefsFile, ALoginOrARemovalTheStoreDidNotTakeIsTriedAgainAtTheNextSave) {
    store.answers = false;
    Preferences typed;
    typed.machines = {Link::api_key("a", "1")};
    typed.save(profiles, &store, Preferences{});
    // save updates the record it is called on, so the list must be read from that record after the
    // call.
    EXPECT_EQ(typed.unsettled_logins, std::vector<std::string>{"a"});
    EXPECT_NE(slurp(file).find(R"("unsettled_logins": [)"), std::string::npos) << slurp(file);
    EXPECT_EQ(from_json(slurp(file))->unsettled_logins, std::vector<std::string>{"a"});

    // The next change, with the login itself unchanged: the store takes it now.
    store.answers = true;
    // The copy takes the list of unsettled logins along. That is how the next save knows to offer
    // a login that has not changed in itself.
    Preferences changed = typed;
    changed.addresses = {"10.0.0.7"};
    changed.save(profiles, &store, typed);
    EXPECT_TRUE(changed.unsettled_logins.empty());
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{{"a", R"({"ApiKey":"1"})"}}));
    EXPECT_EQ(slurp(file).find("unsettled_logins"), std::string::npos);

    // Taken off while the store is away: its entry is owed a removal...
    store.answers = false;
    Preferences gone = changed;
    gone.machines.clear();
    gone.save(profiles, &store, changed);
    EXPECT_EQ(gone.unsettled_logins, std::vector<std::string>{"a"});
    // The old entry is still in the store, although the connection has left the record.
    EXPECT_EQ(store.entries.size(), 1U);
    // ...paid at the next save, whatever changed.
    store.answers = true;
    // Neither this record nor its predecessor has a connection, so comparing logins would find
    // nothing to do. The removal depends on the unsettled list alone.
    Preferences later = gone;
    later.addresses.clear();
    later.save(profiles, &store, gone);
    EXPECT_TRUE(later.unsettled_logins.empty());
    EXPECT_TRUE(store.entries.empty());

    // No store at all is a store that never answers.
    Preferences without = later;
    without.machines = {Link::api_key("b", "2")};
    without.save(profiles, nullptr, later);
    EXPECT_EQ(without.unsettled_logins, std::vector<std::string>{"b"});
}

// The store still holds the login of a connection taken off while it was away; a new
// connection at the same host, typed while it was away too, must not get that login
// at the next start. The stale entry goes once the store answers.
TEST_F(PrefsFile, AStaleLoginIsNeverHandedToAnotherConnectionAtTheSameHost) {
    Preferences first;
    first.machines = {Link::digest("10.0.0.5", "bob", "old")};
    first.save(profiles, &store, Preferences{});
    ASSERT_EQ(store.entries.count("10.0.0.5"), 1U);

    store.answers = false;
    Preferences second = first;
    second.machines = {Link::digest("10.0.0.5", "alice", "new")};
    // The store takes neither the removal of the old login nor the new one, so its entry for this
    // host stays as it was. The file shows an empty login and names the host as unsettled.
    second.save(profiles, &store, first);
    EXPECT_EQ(second.unsettled_logins, std::vector<std::string>{"10.0.0.5"});

    store.answers = true;
    const auto restarted = load(profiles, &store);
    ASSERT_EQ(restarted.prefs.machines.size(), 1U);
    // Filling the empty login from the store would hand over the old connection's user and
    // password. For an unsettled host the entry is deleted instead of used. The new login was
    // never stored, so it is gone after the restart and has to be typed again.
    EXPECT_EQ(restarted.prefs.machines[0].auth, net_prusalink::link::Auth(Digest{}));
    EXPECT_TRUE(restarted.prefs.unsettled_logins.empty());
    // The debt is settled, so a save is due to take the host out of the file's list.
    EXPECT_TRUE(restarted.save_now);
    EXPECT_TRUE(store.entries.empty());

    // While the store is still away at the start, the host stays unsettled and empty.
    spill(file, R"({"machines": [{"host": "h", "auth": {"ApiKey": ""}, "storage": "local"}],
        "unsettled_logins": ["h", "gone"]})");
    // "h" still has a connection and "gone" has none; the entries of both are stale because the
    // file lists both hosts as unsettled.
    store.entries = {{"h", R"({"ApiKey":"stale"})"}, {"gone", R"({"ApiKey":"old"})"}};
    store.answers = false;
    const auto away = load(profiles, &store);
    EXPECT_EQ(away.prefs.machines[0].auth, net_prusalink::link::Auth(ApiKey{}));
    // The file gave "h" first; the list comes back sorted.
    EXPECT_EQ(away.prefs.unsettled_logins, (std::vector<std::string>{"gone", "h"}));
    // Nothing was settled, so the file already says what it should and needs no save.
    EXPECT_FALSE(away.save_now);
    // Back: both stale entries go, the connection stays empty.
    store.answers = true;
    // Nothing was saved in between, so this load finds the same list in the file and can now act
    // on it.
    const auto back = load(profiles, &store);
    EXPECT_EQ(back.prefs.machines[0].auth, net_prusalink::link::Auth(ApiKey{}));
    EXPECT_TRUE(back.prefs.unsettled_logins.empty());
    EXPECT_TRUE(store.entries.empty());
}

// ---- Comparing.

TEST(PrefsCompare, FloatsByValueAndByBits) {
    struct Case {
        const char* name;
        std::optional<float> a, b;
        // `eq` follows the float comparison, `same_bits` the stored bit patterns.
        bool eq, same_bits;
    };
    // NaN is unequal to itself, so under eq a record that holds one would look changed at every
    // comparison, while by bits it is stable. In return 0.0 and -0.0, which are equal as values,
    // count as different by bits.
    const Case cases[] = {
        {"equal", 0.5F, 0.5F, true, true},
        {"different", 0.5F, 0.6F, false, false},
        {"absent and present", std::nullopt, 0.5F, false, false},
        {"NaN and NaN", NaN, NaN, false, true},
        {"zero and minus zero", 0.0F, -0.0F, true, false},
    };
    for (const auto& c : cases) {
        Preferences a;
        Preferences b;
        a.inspector_w = c.a;
        b.inspector_w = c.b;
        EXPECT_EQ(a.eq(b), c.eq) << c.name;
        EXPECT_EQ(a.same_bits(b), c.same_bits) << c.name;
    }
    Preferences a;
    a.tools = tool_settings::ToolSettings{};
    // Present with default values is not the same as absent.
    EXPECT_FALSE(a.eq(Preferences{}));
    EXPECT_TRUE(a.finite());
    a.plate_w = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(a.finite());
}

TEST(PrefsRenames, PrinterAndResinIdsAndTheChosenBindingFollow) {
    using printer_profiles::own_ids::Kind;
    using printer_profiles::own_ids::Renamed;
    Preferences p;
    p.printer.emplace("old");
    p.resin.emplace("r-old");
    p.chosen = {{"old", "sdcp:1"}, {"new", "sdcp:2"}, {"other", "sdcp:3"}};
    // An empty list of renames changes nothing and asks for no save.
    EXPECT_FALSE(carry_renames(p, {}));
    // The binding moves along with its printer and replaces what the new id had: "new" goes from
    // "sdcp:2" to "sdcp:1" and "old" disappears. The last rename is of another kind, so the
    // printer key "other" stays although the id is the same.
    EXPECT_TRUE(carry_renames(p, {{.kind = Kind::Printer, .old_id = "old", .new_id = "new"},
                                  {.kind = Kind::Resin, .old_id = "r-old", .new_id = "r-new"},
                                  {.kind = Kind::Support, .old_id = "other", .new_id = "x"}}));
    EXPECT_EQ(p.printer, "new");
    EXPECT_EQ(p.resin, "r-new");
    EXPECT_EQ(p.chosen, (std::map<std::string, std::string>{{"new", "sdcp:1"}, {"other", "sdcp:3"}}));
    // A change that touches nothing still asks for a save.
    EXPECT_TRUE(carry_renames(p, {{.kind = Kind::Printer, .old_id = "gone", .new_id = "x"}}));
    EXPECT_EQ(p.printer, "new");
}

// ---- The live state.

struct PrefsLive : PrefsFile, quorvel_app::testing::AppState {
    // Reaches the same objects as the `machine` and `view` that the tests set, so a change to
    // those shows in the next record built from it.
    state::Parts parts = AppState::parts();
    tool_settings::ToolSettings settings;
    // The record that the last frame settled on. It starts with the defaults, which lack the tool
    // settings and panel sizes of a live record, so the first frame finds a difference.
    Preferences saved;

    // Does one frame's compare-and-save, with `saved` carried from one call to the next.
    void frame() { save_if_changed(parts, saved, settings, profiles, &store); }
};

TEST_F(PrefsLive, TheFrameRecordCarriesTheLiveState) {
    machine.slicing.printer_id = "p";
    machine.network.addresses = {"10.0.0.9"};
    // The firmware belongs to the live entry only; the record keeps just the link.
    machine.network.prusas.push_back({.link = Link::api_key("h", "k"), .firmware = "x"});
    machine.network.chosen = {{"p", "prusa:h"}};
    machine.recent.files = {{.path = "/a.stl", .opened_at_s = 5}};
    machine.general.invert_zoom = true;
    machine.updates.prefs.skipped = "0.9.0";
    view.split_fraction = 0.4F;
    const auto p = of_live(parts, settings);
    EXPECT_EQ(p.printer, "p");
    // The live id is a string that may be empty, and empty becomes absent in the record, so the
    // file says null and not "".
    EXPECT_FALSE(p.resin.has_value());  // no resin id
    EXPECT_EQ(p.addresses, machine.network.addresses);
    ASSERT_EQ(p.machines.size(), 1U);
    EXPECT_TRUE(p.machines[0] == Link::api_key("h", "k"));
    EXPECT_EQ(p.chosen, machine.network.chosen);
    EXPECT_EQ(p.recent, machine.recent.files);
    EXPECT_TRUE(p.general.invert_zoom);
    EXPECT_EQ(p.updates.skipped, "0.9.0");
    EXPECT_TRUE(p.tools.has_value());
    // The record's `mask_split` is the view's `split_fraction` under another name.
    EXPECT_EQ(p.mask_split, 0.4F);
    // Neither width was set above, so these are the values that a fresh view starts with. They are
    // recorded even though nobody changed them.
    EXPECT_EQ(p.inspector_w, 328.0F);
    EXPECT_EQ(p.plate_w, 272.0F);
    machine.slicing.resin_id = "grey";
    EXPECT_EQ(of_live(parts, settings).resin, "grey");
}

TEST_F(PrefsLive, TheFileIsWrittenOnlyWhenTheRecordChanged) {
    // The first frame writes every key, with the tool settings and the sizes.
    frame();
    const auto first = from_json(slurp(file));
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->tools.has_value());
    EXPECT_EQ(first->plate_w, 272.0F);
    // The saved record follows the live one after the write; without that every frame would write
    // the file again.
    EXPECT_TRUE(saved.same_bits(of_live(parts, settings)));

    // Unchanged: nothing is written (the removed file does not come back).
    fs::remove(file);
    frame();
    EXPECT_FALSE(fs::exists(file));

    view.inspector_width = 300.0F;
    frame();
    EXPECT_EQ(from_json(slurp(file))->inspector_w, 300.0F);

    // A size that is not a number: the last good file stays, and nothing is saved
    // until the numbers are finite again.
    const auto good = slurp(file);
    // JSON has no way to write NaN, so a record that holds one cannot go into the file.
    view.split_fraction = NaN;
    frame();
    // Runs twice to show that the skipped frame was not mistaken for a save.
    frame();
    EXPECT_EQ(slurp(file), good);
    // Still the value of the last write, not NaN, so the saved record and the file agree.
    EXPECT_EQ(saved.mask_split, 0.5F);
    view.split_fraction = 0.6F;
    frame();
    EXPECT_EQ(from_json(slurp(file))->mask_split, 0.6F);
}

TEST_F(PrefsLive, AFailedWriteIsNotRetriedUntilTheRecordChanges) {
    // A folder with something in it stands where the file should go, which makes the replacing
    // rename fail.
    fs::create_directories(file / "kept");
    frame();
    fs::remove_all(file);
    // The way is free now, but still nothing is written: the failed frame counted the record as
    // saved. Otherwise a place that cannot be written would be tried again at every frame.
    frame();
    EXPECT_FALSE(fs::exists(file));
    view.plate_width = 200.0F;
    frame();
    EXPECT_TRUE(fs::is_regular_file(file));
}

// A login typed while no store answers: the network service learns it is unsettled
// (the form says so), the next change and the close try again.
TEST_F(PrefsLive, AnUnsettledLoginIsTriedAgainAtTheNextChangeAndAtClose) {
    store.answers = false;
    machine.network.prusas.push_back({.link = Link::api_key("h", "k"), .firmware = std::nullopt});
    frame();
    // The frame passes the list on to the network service as well as keeping it in the saved
    // record.
    EXPECT_EQ(machine.network.unsettled_logins, std::vector<std::string>{"h"});
    EXPECT_EQ(saved.unsettled_logins, std::vector<std::string>{"h"});
    // An unsettled login does not count as a change by itself, so a store that is away is not
    // asked at every frame.
    frame();  // nothing changed: not asked again
    EXPECT_TRUE(store.entries.empty());

    // Still away at the next change; back at close.
    view.plate_width = 200.0F;
    frame();
    EXPECT_EQ(machine.network.unsettled_logins, std::vector<std::string>{"h"});
    store.answers = true;
    const auto calls = store.calls;
    // The record has not changed since the last frame, so a frame would do nothing here. The close
    // saves nevertheless, because a host is still unsettled.
    settle_at_close(parts, saved, settings, profiles, &store);
    EXPECT_GT(store.calls, calls);
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{{"h", R"({"ApiKey":"k"})"}}));
    EXPECT_TRUE(machine.network.unsettled_logins.empty());
    EXPECT_EQ(slurp(file).find("unsettled_logins"), std::string::npos);

    // With nothing unsettled the close asks nothing.
    const auto settled_calls = store.calls;
    // The list is empty after the save above, so closing again does not reach the store.
    settle_at_close(parts, saved, settings, profiles, &store);
    EXPECT_EQ(store.calls, settled_calls);

    // Or back at the next change.
    store.answers = false;
    machine.network.prusas[0].link = Link::api_key("h", "k2");
    frame();
    EXPECT_EQ(machine.network.unsettled_logins, std::vector<std::string>{"h"});
    store.answers = true;
    // Only makes the record differ, to bring about a save. The login itself is the same as in the
    // frame before.
    view.plate_width = 210.0F;
    frame();
    EXPECT_TRUE(machine.network.unsettled_logins.empty());
    EXPECT_EQ(store.entries.at("h"), R"({"ApiKey":"k2"})");
}

TEST_F(PrefsLive, TheLoadedRecordGoesIntoTheLiveState) {
    Preferences p;
    p.mask_split = 0.05F;
    p.inspector_w = 1000.0F;
    p.plate_w = NaN;
    p.general.start_page = false;
    p.addresses = {"10.0.0.1"};
    p.machines = {Link::api_key("h", "k")};
    p.updates.check = false;
    // More entries than a few on purpose, to show that going live does not shorten the list.
    for (int i = 0; i < 12; ++i) p.recent.push_back({.path = "/f" + std::to_string(i), .opened_at_s = 1});
    into_live(parts, p);
    // Sizes from the file are pulled into the allowed range and not rejected: 0.05 is raised to
    // the lower limit and 1000 is cut to the upper one.
    EXPECT_EQ(view.split_fraction, state::SPLIT_MIN);
    EXPECT_EQ(view.inspector_width, state::INSPECTOR_MAX);
    EXPECT_EQ(view.plate_width, 272.0F);  // not finite: the built-in value stays
    // With the start page turned off, the view opens on the stage.
    EXPECT_TRUE(view.stage_shown);
    EXPECT_EQ(machine.recent.files.size(), 12U);  // kept whole as read
    EXPECT_EQ(machine.network.addresses, p.addresses);
    ASSERT_EQ(machine.network.prusas.size(), 1U);
    EXPECT_TRUE(machine.network.prusas[0].link == p.machines[0]);
    EXPECT_FALSE(machine.updates.prefs.check);
    EXPECT_FALSE(machine.general.start_page);

    // Absent and NaN both give nothing, which tells the caller to keep the value it has. Other
    // numbers are held to the range: 0.9 becomes 0.85 and -1.0 becomes 0.15.
    const std::pair<std::optional<float>, std::optional<float>> clamps[] = {
        {std::nullopt, std::nullopt}, {NaN, std::nullopt}, {0.5F, 0.5F}, {0.9F, 0.85F}, {-1.0F, 0.15F}};
    for (const auto& [in, out] : clamps) EXPECT_EQ(clamped(in, 0.15F, 0.85F), out);
}

}  // namespace
}  // namespace quorvel_app::prefs
