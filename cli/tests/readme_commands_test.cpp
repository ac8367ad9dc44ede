// Every command line the README shows, run as written on the bundled sample: the
// set-up command, and each `quorvel ...` the text names. The placeholder files they
// name (part.stl, resin.toml, models/, file.goo, plate.toml, job.quorvel) are made
// here from the sample. A command the README adds later and this test does not know
// fails it, so the README and what works cannot drift apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_base/testing.hpp"
#include "core_engine/project_archive.hpp"
#include "core_geometry/weld.hpp"
#include "core_mesh_io/stl.hpp"
#include "printer_profiles/catalogue.hpp"
#include "files.hpp"
#include "model_files.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quorvel_cli::testing;
using quorvel_cli::harness::Outcome;
using test_files::read_file;

const std::string PROGRAM = QUORVEL_PROGRAM;
const fs::path SOURCE = QUORVEL_SOURCE_DIR;

std::vector<std::string> words_of(const std::string& command) {
    std::vector<std::string> out;
    std::istringstream in(command);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The command lines of the README: the indented `scripts/quorvel ...` lines (the
// program's wrapper, which builds first) as `quorvel ...`, and every code span that
// starts with `quorvel `, in the order they appear.
std::vector<std::string> readme_commands() {
    const std::string readme = read_file(SOURCE / "README.md");
    std::vector<std::string> out;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        const std::string prompt = "    scripts/quorvel ";
        if (line.starts_with(prompt)) out.push_back("quorvel " + line.substr(prompt.size()));
    }
    // Code spans, between pairs of backticks; one may run over a line break, so its
    // words are joined by single blanks.
    for (std::size_t open = readme.find('`'); open != std::string::npos;) {
        const std::size_t close = readme.find('`', open + 1);
        if (close == std::string::npos) break;
        const std::vector<std::string> words = words_of(readme.substr(open + 1, close - open - 1));
        if (!words.empty() && words.front() == "quorvel" && words.size() > 1) {
            std::string joined;
            for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + w;
            out.push_back(joined);
        }
        open = readme.find('`', close + 1);
    }
    return out;
}

// The report the README shows for the set-up command: the indented block after the
// line that introduces it, without its four blanks of indent.
std::string readme_report() {
    const std::string readme = read_file(SOURCE / "README.md");
    const std::size_t intro = readme.find("reports on the model, its layers and its masks:\n\n");
    if (intro == std::string::npos) return {};
    std::istringstream lines(readme.substr(readme.find("\n\n", intro) + 2));
    std::string out;
    for (std::string line; std::getline(lines, line) && line.starts_with("    ");) out += line.substr(4) + "\n";
    return out;
}

// The commands this test cannot run on a machine of its own, and why.
const std::map<std::string, std::string> NOT_RUN_HERE = {
    {"quorvel slice", "names the sub-command; its command lines follow it"},
    {"quorvel printer discover", "broadcasts on the machine's network"},
    {"quorvel printer status ADDRESS", "asks a real printer"},
    {"quorvel printer send file.ctb ADDRESS --start", "sends to a real printer"},
};

class ReadmeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "profiles");
        fs::create_directory_symlink(SOURCE / "samples", dir_ / "samples");
        const fs::path tube = SOURCE / "samples" / "calibration-tube.stl";
        const fs::path resin = SOURCE / "samples" / "resin-standard-grey.toml";
        fs::copy_file(tube, dir_ / "part.stl");
        fs::copy_file(resin, dir_ / "resin.toml");
        fs::create_directories(dir_ / "models");
        fs::copy_file(tube, dir_ / "models" / "calibration-tube.stl");
    }

    // The catalogue id of the sample resin, imported into the test's profile folder
    // the first time it is asked for.
    std::string resin_id() {
        if (resin_id_.empty()) {
            const Outcome imported = quorvel({"quorvel", "profiles", "import", "resin.toml", "--kind", "resin"});
            EXPECT_EQ(imported.status, 0) << imported.err;
            const std::string id = imported.out.substr(imported.out.rfind(' ') + 1);
            resin_id_ = id.substr(0, id.size() - 1);
        }
        return resin_id_;
    }

    // A project as the desktop saves it: the sample, welded as an import welds it,
    // standing in the middle of a Saturn 4's plate, with the sample resin.
    void save_project(const fs::path& path) {
        auto loaded = core_mesh_io::stl::StlLoader{}.load(SOURCE / "samples" / "calibration-tube.stl");
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        core_geometry::mesh::Mesh mesh = core_geometry::weld::weld(loaded->mesh, 0.00001F).mesh;
        ASSERT_FALSE(mesh.positions.empty());
        core_geometry::math::Vec3 lo = mesh.positions.front();
        core_geometry::math::Vec3 hi = lo;
        for (const core_geometry::math::Vec3& p : mesh.positions) {
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        core_engine::project::Project project;
        project.manifest.printer = "elegoo-saturn-4";
        project.manifest.resin = resin_id();
        project.manifest.plates = {"plate"};
        core_engine::project::ObjectState tube;
        tube.name = "calibration-tube";
        const auto saturn = printer_profiles::catalogue::Catalogue::shipped_printer("elegoo-saturn-4");
        ASSERT_TRUE(saturn.has_value());
        tube.transform.translation = {saturn->display.width_mm / 2 - (lo.x + hi.x) / 2,
                                      saturn->display.height_mm / 2 - (lo.y + hi.y) / 2, -lo.z};
        project.manifest.objects.push_back(tube);
        core_engine::project::ModelMeshes meshes;
        meshes.source = std::make_shared<const core_geometry::mesh::Mesh>(std::move(mesh));
        project.meshes.push_back(std::move(meshes));
        auto saved = core_engine::project::save(path, project);
        ASSERT_TRUE(saved.has_value()) << saved.error().message();
    }

    // The words of a command line, "quorvel" first: the program stands for it.
    Outcome quorvel(const std::vector<std::string>& words) const {
        const std::vector<std::string> args(words.begin() + 1, words.end());
        return quorvel_cli::harness::run_in(PROGRAM, args, dir_.path(), dir_ / "profiles");
    }

    core_base::testing::TempDir dir_;
    std::string resin_id_;
};

TEST_F(ReadmeCommands, EveryCommandRunsAsWritten) {
    const std::vector<std::string> commands = readme_commands();
    ASSERT_FALSE(commands.empty());
    ASSERT_TRUE(commands.front().starts_with("quorvel slice samples/calibration-tube.stl ")) << commands.front();

    std::set<std::string> ran;
    for (const std::string& command : commands) {
        if (NOT_RUN_HERE.contains(command) || ran.contains(command)) continue;
        SCOPED_TRACE(command);
        const std::vector<std::string> words = words_of(command);
        // What a command names that the sample does not give by itself.
        if (command.find("file.goo") != std::string::npos && !fs::exists(dir_ / "file.goo")) {
            ASSERT_TRUE(fs::exists(dir_ / "calibration-tube.goo")) << "the set-up command runs first";
            fs::copy_file(dir_ / "calibration-tube.goo", dir_ / "file.goo");
        }
        if (command.find("plate.toml") != std::string::npos) {
            // A plate of the sample on a small catalogue printer, with the sample resin
            // imported into the catalogue under an id of its own.
            files::write_text(dir_ / "plate.toml", "printer = \"anycubic-photon-zero\"\nresin = \"" + resin_id() +
                                                       "\"\n\n[[model]]\npath = \"part.stl\"\nposition = [27, 49]\n");
        }
        if (command.find("job.quorvel") != std::string::npos) {
            save_project(dir_ / "job.quorvel");
            if (HasFatalFailure()) return;
        }
        const Outcome o = quorvel(words);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        if (command == commands.front()) {
            EXPECT_EQ(o.out, readme_report()) << "the README's report of the set-up command";
        }
        EXPECT_EQ(o.err.find("error:"), std::string::npos) << o.err;
        // A command that names its output leaves it there.
        const auto output = std::find(words.begin(), words.end(), "-o");
        if (output != words.end() && output + 1 != words.end()) {
            EXPECT_TRUE(fs::exists(dir_ / *(output + 1))) << *(output + 1);
        }
        // What it reports on the sample is sound: the model fits where it stands, a
        // batch counts it clean, and a slice cuts it into layers with outlines.
        std::istringstream report(o.out);
        for (std::string line; std::getline(report, line);) {
            if (line.starts_with("  fits ")) {
                EXPECT_NE(line.find(": yes"), std::string::npos) << line;
            }
            EXPECT_FALSE(line.starts_with("  unclean ") || line.starts_with("  failed ")) << line;
            EXPECT_FALSE(line.starts_with("  empty layers ") || line.starts_with("  slice defect ")) << line;
        }
        ran.insert(command);
    }
    // The README's commands are the ones this test knows: each ran, or is excused.
    for (const auto& [command, why] : NOT_RUN_HERE) {
        EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end())
            << command << " is no longer in the README";
    }
    EXPECT_GE(ran.size(), 8U);
}

}  // namespace
