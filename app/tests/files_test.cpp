// Handed files (paths and bytes in memory), their reading, the open-file dialog's
// filter sets as zenity receives them, and the choice of opener by a file's name.

#include "quorvel_app/files.hpp"
#include "quorvel_app/app/open.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core_base/testing.hpp"
#include "quorvel_app/app/services.hpp"
#include "quorvel_app/state/state.hpp"
#include "quorvel_app/status.hpp"
#include "file_bytes.hpp"
#include "stand_ins.hpp"

namespace {

namespace fs = std::filesystem;
using quorvel_app::files::Handed;
using quorvel_app::files::SharedBytes;
using quorvel_app::files::Sibling;
using quorvel_app::status::Status;
namespace wanted = quorvel_app::files::wanted;
using Bytes = std::vector<std::uint8_t>;

SharedBytes shared(std::string_view text) { return std::make_shared<const Bytes>(text.begin(), text.end()); }

// Bytes become chars one for one with no check of the encoding, so broken UTF-8 can be compared as
// well.
std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }

// The folder must exist already; a stream that fails to open writes nothing and reports nothing.
void write_file(const fs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
}

using quorvel_app::testing::read_file;
using quorvel_app::testing::split_nul;

// The extension is what follows the last dot of the last component, so a.tar.gz gives gz. A single
// leading dot starts no extension, while "..quorvel" has one after its second dot. A trailing "/"
// or "/." is skipped, which makes b.stl the last component of "a/b.stl/.". The root, "." and
// anything ending in ".." have no last component.
TEST(HandedNames, LastComponentAndExtensionFollowThePlatformsPathRules) {
    struct Case {
        std::string name;
        std::optional<std::string> last;
        // No value means there is no dot that counts; an empty string means the name ends in a
        // dot, as "a." does.
        std::optional<std::string> extension;
    };
    const std::vector<Case> cases = {
        {"part.stl", "part.stl", "stl"},
        {"/home/ada/plate.QUORVEL", "plate.QUORVEL", "QUORVEL"},
        {"a.tar.gz", "a.tar.gz", "gz"},
        {"quorvel", "quorvel", std::nullopt},
        {".quorvel", ".quorvel", std::nullopt},
        {"..quorvel", "..quorvel", "quorvel"},
        {"a.", "a.", ""},
        {"dir.d/readme", "readme", std::nullopt},
        {"a/b/", "b", std::nullopt},
        {"a/b.stl/.", "b.stl", "stl"},
        {"a/..", std::nullopt, std::nullopt},
        {"..", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quorvel_app::files::last_component(c.name), c.last);
        EXPECT_EQ(quorvel_app::files::extension(c.name), c.extension);
    }
}

// The asked path and the sibling names are both cut to their last component before they are
// compared, so "textures/skin.png" finds "maps/skin.png". A path without a last component matches
// nothing, not even the sibling that is itself called "..".
TEST(HandedBeside, FindsSiblingsByLastComponentByteForByte) {
    const auto siblings = std::make_shared<const std::vector<Sibling>>(std::vector<Sibling>{
        {"Skin.png", shared("upper")},
        {"maps/skin.png", shared("lower")},
        {"other/skin.png", shared("second")},
        {"model.mtl", shared("newmtl a")},
        {"..", shared("never")},
    });
    const Handed handed(Handed::Bytes{"model.obj", shared("v 0 0 0"), siblings});
    struct Case {
        std::string asked;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {"textures/skin.png", "lower"},  // folders in front ignored; Skin.png does not match; first match wins
        {"skin.png", "lower"},
        {"Skin.png", "upper"},
        {"SKIN.PNG", std::nullopt},
        {"model.mtl", "newmtl a"},
        {"./model.mtl", "newmtl a"},
        {"missing.png", std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
        {"/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto found = handed.beside(c.asked);
        // Fatal, so the expected value below is read just when both sides have one.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(as_text(*found), *c.found);
        }
    }

    // A test print has no siblings; a path never answers (its neighbours are on disk).
    const Handed test_print(Handed::Bytes{"Fit gauge.stl", shared("solid"), nullptr});
    core_base::testing::TempDir dir;
    // The file really exists next to the path, so an empty answer shows that beside() does not
    // look at the disk.
    write_file(dir / "skin.png", "on disk");
    const Handed on_disk = Handed::path(dir / "model.obj");
    // The files' own names are asked for as well: a handed file is not its own sibling.
    for (const char* asked : {"skin.png", "Fit gauge.stl", "model.obj"}) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(test_print.beside(asked), std::nullopt);
        EXPECT_EQ(on_disk.beside(asked), std::nullopt);
    }
}

TEST(HandedReading, PathsAreReadBufferedAndSeekable) {
    core_base::testing::TempDir dir;
    std::string content;
    // The loop stops on size, not on a line count. With at least 20000 bytes, at least 11000
    // follow the seek position used below. The two-byte é puts text outside ASCII through the
    // UTF-8 check.
    for (int i = 0; content.size() < 20000; ++i) content += "line " + std::to_string(i) + " \xc3\xa9\n";
    write_file(dir / "notes.toml", content);
    const Handed handed = Handed::path(dir / "notes.toml");

    auto reader = handed.reader();
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_EQ((*reader)->length().value(), content.size());
    // The seek reports the new position, and reading on from there must give exactly the tail of
    // the content.
    ASSERT_EQ((*reader)->seek(9000, core_base::stream::Whence::Start).value(), 9000U);
    EXPECT_EQ(as_text((*reader)->read_to_end().value()), content.substr(9000));

    const auto text = handed.text();
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(*text, content);
}

// Covers a missing file, a path with a zero byte, broken UTF-8 and a folder. The first two are
// checked by error code, and broken text must give the same message from disk and from memory.
TEST(HandedReading, FailuresAreTheSystemsErrorsAndNothingPartial) {
    core_base::testing::TempDir dir;

    const Handed gone = Handed::path(dir / "gone.stl");
    const auto missing = gone.reader();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code(), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    // Reading as text fails the same way instead of giving an empty string.
    EXPECT_FALSE(gone.text().has_value());

    // A zero byte in a path is refused; the shorter path in front of it exists and must
    // not be opened instead.
    write_file(dir / "a", "not this one");
    // The length is passed because a literal taken as a C string would end at its zero byte and
    // add nothing to the path. A system call given the joined path would stop at that byte and
    // open "a".
    const Handed with_zero = Handed::path(fs::path((dir / "a").native() + std::string("\0b", 2)));
    const auto zero = with_zero.reader();
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().code(), std::make_error_code(std::errc::invalid_argument));

    // Valid text followed by a broken sequence gives an error, not the valid part.
    const std::string invalid = "name = \"ok\"\n\xff\xfe";
    write_file(dir / "broken.toml", invalid);
    const auto from_disk = Handed::path(dir / "broken.toml").text();
    ASSERT_FALSE(from_disk.has_value());
    EXPECT_EQ(from_disk.error().message(), "stream did not contain valid UTF-8");
    // The same bytes without a file behind them: the check belongs to the text and not to reading
    // from disk.
    const auto from_memory = Handed(Handed::Bytes{"broken.toml", shared(invalid), nullptr}).text();
    ASSERT_FALSE(from_memory.has_value());
    EXPECT_EQ(from_memory.error().message(), "stream did not contain valid UTF-8");

    // A folder is no file.
    EXPECT_FALSE(Handed::path(dir.path()).reader().has_value());
}

// Follows the reference count through the life of a reader: 1 for the local pointer, 2 with the
// handed file, 3 with its stream, 2 once the handed file is gone and 1 after the stream is reset.
// A copy of the bytes anywhere on the way would leave a count too low.
TEST(HandedReading, BytesAreSharedNotCopied) {
    const SharedBytes bytes = shared("solid gauge\nendsolid gauge\n");
    // Declared outside the block so that it outlives the handed file made inside.
    std::unique_ptr<core_base::stream::ReadSeek> reader;
    {
        const Handed handed(Handed::Bytes{"Fit gauge.stl", bytes, nullptr});
        EXPECT_EQ(bytes.use_count(), 2);
        auto opened = handed.reader();
        ASSERT_TRUE(opened.has_value());
        // Moving the pointer out keeps it at one stream, so the count below is not raised by a
        // second.
        reader = std::move(*opened);
        EXPECT_EQ(bytes.use_count(), 3);  // the stream holds one more reference
        // Reading the text leaves the open stream where it was; the last read below still starts
        // at the first byte.
        EXPECT_EQ(handed.text().value(), "solid gauge\nendsolid gauge\n");
        EXPECT_EQ(handed.name(), fs::path("Fit gauge.stl"));
    }
    // The stream outlives the handed file and reads the same bytes from its start.
    EXPECT_EQ(bytes.use_count(), 2);
    EXPECT_EQ(as_text(reader->read_to_end().value()), "solid gauge\nendsolid gauge\n");
    reader.reset();
    EXPECT_EQ(bytes.use_count(), 1);
}

using quorvel_app::testing::StandIns;

// A zenity that records its arguments, prints `output` and ends with `status`.
void zenity(const StandIns& stand_ins, const std::string& output, int status) {
    // The output goes through a file and cat, so it needs no quoting for the shell.
    write_file(stand_ins.file("answer"), output);
    // The script ends with the wanted status, which is how zenity tells a choice from a cancel or
    // a failure.
    stand_ins.program("zenity", "cat '" + stand_ins.file("answer").native() + "'\nexit " + std::to_string(status) + "\n");
}

// Each extension is expected in lower and in upper case, side by side. A set with several filters
// starts with the combined one, so "model or project" lists its union first, then meshes, then
// projects. The catalogue kinds share one filter, whichever kind is asked for.
TEST(FilesPick, TheEightFilterSetsAsZenityReceivesThem) {
    const std::string mesh = "--file-filter=Mesh | *.stl *.STL *.obj *.OBJ *.3mf *.3MF";
    const std::string project = "--file-filter=Quorvel project | *.quorvel *.QUORVEL";
    const std::string profile = "--file-filter=Profile | *.toml *.TOML";
    using printer_profiles::store::Kind;
    struct Case {
        const char* name;
        quorvel_app::files::Wanted wanted;
        // Compared in this order, since the order of the arguments is the order of the filters in
        // the dialog.
        std::vector<std::string> filters;
    };
    const std::vector<Case> cases = {
        {"mesh", wanted::Mesh{}, {mesh}},
        {"model or project",
         wanted::ModelOrProject{},
         {"--file-filter=Model or project | *.stl *.STL *.obj *.OBJ *.3mf *.3MF *.quorvel *.QUORVEL", mesh, project}},
        {"project", wanted::Project{}, {project}},
        {"sliced",
         wanted::Sliced{},
         {"--file-filter=Sliced file | *.goo *.GOO *.ctb *.CTB *.cbddlp *.CBDDLP *.photon *.PHOTON *.pwmx *.PWMX "
          "*.pwmo *.PWMO *.pwms *.PWMS *.sl1 *.SL1 *.sl1s *.SL1S *.zip *.ZIP *.cxdlp *.CXDLP *.svgx *.SVGX *.cws "
          "*.CWS"}},
        {"printer profile", wanted::PrinterProfile{}, {"--file-filter=Printer profile | *.toml *.TOML"}},
        {"resin profile", wanted::ResinProfile{}, {"--file-filter=Resin profile | *.toml *.TOML"}},
        {"picture",
         wanted::Picture{},
         {"--file-filter=Picture | *.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.bmp *.BMP *.tga *.TGA"}},
        {"printer catalogue profile", wanted::Profile{Kind::Printer}, {profile}},
        {"resin catalogue profile", wanted::Profile{Kind::Resin}, {profile}},
        {"support profile", wanted::Profile{Kind::Support}, {profile}},
        {"hollow profile", wanted::Profile{Kind::Hollow}, {profile}},
        {"drain profile", wanted::Profile{Kind::Drain}, {profile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the recorded arguments belong to this one dialog.
        StandIns stand_ins;
        // The answer ends in a newline, as zenity prints it. The newline must be cut from the
        // path, while the space inside the file name must stay.
        zenity(stand_ins, "/home/ada/prints/a file.stl\n", 0);
        quorvel_app::platform::dialogs::ZenityDialogs dialogs;
        Status status;
        const auto handed = quorvel_app::files::pick(dialogs, status, c.wanted);
        ASSERT_TRUE(handed.has_value());
        ASSERT_NE(handed->get<Handed::Path>(), nullptr);
        EXPECT_EQ(handed->get<Handed::Path>()->path, fs::path("/home/ada/prints/a file.stl"));
        // A successful pick leaves the status line alone; reporting is left to whoever opens the
        // file.
        EXPECT_TRUE(status.idle());
        // One single-file dialog with the zenity's own title and starting folder.
        std::vector<std::string> expected = {"--file-selection"};
        expected.insert(expected.end(), c.filters.begin(), c.filters.end());
        EXPECT_EQ(stand_ins.arguments(), expected);
    }
}

// Status 1 with no output is a cancel: no file, and the status line keeps its text. A zenity that
// is missing or ends with another status also gives no file, but replaces the status with the
// reason.
TEST(FilesPick, CancelGivesNoneAndFailuresReachTheStatusLine) {
    // Not idle to begin with, so a cancel that cleared the line would be noticed.
    const Status before = Status::Message{"Opened part.stl"};
    {
        SCOPED_TRACE("cancel");
        StandIns stand_ins;
        zenity(stand_ins, "", 1);
        quorvel_app::platform::dialogs::ZenityDialogs dialogs;
        Status status = before;
        EXPECT_FALSE(quorvel_app::files::pick(dialogs, status, wanted::Mesh{}).has_value());
        EXPECT_EQ(status, before);
    }
    {
        SCOPED_TRACE("zenity missing");
        StandIns no_zenity(false);
        quorvel_app::platform::dialogs::ZenityDialogs dialogs;
        Status status = before;
        EXPECT_FALSE(quorvel_app::files::pick(dialogs, status, wanted::Project{}).has_value());
        // Compares the whole status, so the text must also come in the failed form and not as a
        // plain message.
        EXPECT_EQ(status, Status(Status::Failed{
                              "cannot show the file dialog: zenity is not installed; install the zenity package"}));
    }
    {
        SCOPED_TRACE("zenity failing");
        StandIns stand_ins;
        // A status other than 0 and 1, and one that the message below has to repeat.
        zenity(stand_ins, "", 5);
        quorvel_app::platform::dialogs::ZenityDialogs dialogs;
        Status status = before;
        EXPECT_FALSE(quorvel_app::files::pick(dialogs, status, wanted::Picture{}).has_value());
        EXPECT_EQ(status.text(), "cannot show the file dialog: zenity ended with status 5");
    }
}

// The state an opener works on, and services whose three openers record each call.
struct Opening {
    // The state lives here and parts() hands it out, so note() can compare addresses with these
    // very members.
    bool layers = false;
    quorvel_app::workspace::Tool tool{};
    quorvel_app::state::Doc doc;
    quorvel_app::state::View view;
    quorvel_app::state::Tools tools;
    quorvel_app::state::Machine machine;

    // Keeps the handed file itself, so a test can look at its form, name and bytes after the call.
    struct Call {
        quorvel_app::app::Opener opener;
        Handed handed;
    };
    std::vector<Call> calls;
    quorvel_app::app::Services services;
    quorvel_app::app::Environment environment;

    // The three callbacks differ in the opener they note; the project opener also takes the
    // environment. They capture this, so the object must stay where it is while its services are
    // in use.
    Opening() {
        using quorvel_app::app::Opener;
        using Parts = quorvel_app::state::Parts;
        services.project_open = [this](Parts& parts, const quorvel_app::app::Environment&, Handed h) {
            note(parts, Opener::Project, std::move(h));
        };
        services.sliced_open = [this](Parts& parts, Handed h) { note(parts, Opener::Sliced, std::move(h)); };
        services.import_open = [this](Parts& parts, Handed h) { note(parts, Opener::Model, std::move(h)); };
    }
    // A copy would carry callbacks that still point to the first object and would note their calls
    // there. Declaring this also keeps the compiler from adding a move.
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;

    // The result refers to this object's members and must not outlive it.
    quorvel_app::state::Parts parts() { return {layers, tool, doc, view, tools, machine}; }

private:
    void note(quorvel_app::state::Parts& parts, quorvel_app::app::Opener opener, Handed handed) {
        // The opener works on this state, not on a copy.
        EXPECT_EQ(&parts.doc, &doc);
        EXPECT_EQ(&parts.machine, &machine);
        EXPECT_EQ(&parts.layers, &layers);
        calls.push_back({opener, std::move(handed)});
    }
};

// The comparison ignores case, so plate.Quorvel is a project and PRINT.CTB a sliced file. Whatever
// has no known extension goes to the model opener, including names without one and an extension
// that is not valid UTF-8.
TEST(OpenByWhatItIs, TheNameChoosesExactlyOneOpener) {
    using quorvel_app::app::Opener;
    struct Case {
        std::string name;
        Opener opener;
    };
    const std::vector<Case> cases = {
        {"/home/ada/plate.QUORVEL", Opener::Project},
        {"plate.Quorvel", Opener::Project},
        {"plate.quorvel", Opener::Project},
        {"/home/ada/quorvel", Opener::Model},  // no dot: no extension
        {"/home/ada/.quorvel", Opener::Model},  // a leading dot starts no extension
        {"quorvel.d/part", Opener::Model},
        {"/home/ada/print.ctb", Opener::Sliced},
        {"/home/ada/PRINT.CTB", Opener::Sliced},
        {"print.sl1s", Opener::Sliced},
        {"/home/ada/part.stl", Opener::Model},
        {"part", Opener::Model},
        {std::string("part.\xff"), Opener::Model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quorvel_app::app::opener_for(c.name), c.opener);

        // By path (the file need not exist: only the name is looked at) and by bytes.
        for (const Handed& handed : {Handed::path(c.name), Handed(Handed::Bytes{c.name, shared("x"), nullptr})}) {
            // A new recorder for each call, so exactly one noted call also means that no second
            // opener was tried.
            Opening opening;
            quorvel_app::app::open_by_what_it_is(opening.services, opening.environment, opening.parts(), handed);
            ASSERT_EQ(opening.calls.size(), 1U);
            EXPECT_EQ(opening.calls[0].opener, c.opener);
            EXPECT_EQ(opening.calls[0].handed.name(), fs::path(c.name));
            // The index tells which alternative is held: a path must arrive as a path and bytes as
            // bytes.
            EXPECT_EQ(opening.calls[0].handed.form().index(), handed.form().index());
        }
    }
}

TEST(OpenByWhatItIs, ATestPrintInMemoryIsImportedWithItsSharedBytes) {
    const SharedBytes bytes = shared("solid gauge\nendsolid gauge\n");
    Opening opening;
    quorvel_app::app::open_by_what_it_is(opening.services, opening.environment, opening.parts(),
                                         Handed(Handed::Bytes{"Fit gauge.stl", bytes, nullptr}));
    ASSERT_EQ(opening.calls.size(), 1U);
    EXPECT_EQ(opening.calls[0].opener, quorvel_app::app::Opener::Model);
    // Points into the recorded call, so it is valid while that list is left unchanged.
    const auto* given = opening.calls[0].handed.get<Handed::Bytes>();
    ASSERT_NE(given, nullptr);
    // Comparing shared pointers compares addresses, so equal content in another buffer would fail
    // here.
    EXPECT_EQ(given->bytes, bytes);  // the same bytes, not a copy
}

}  // namespace
