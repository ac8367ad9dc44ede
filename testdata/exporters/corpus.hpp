#pragma once
// The exporter corpus of the import tests: make_corpus.py (beside this header) runs
// the exporters that scripts/install-deps installs and lists every file it wrote in
// a manifest with the shells and the volume (numpy over the file's own triangles) it
// must load to. A missing exporter makes the script fail, and with it every test that
// asks for the corpus.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace exporter_corpus {

struct Entry {
    std::string file;      // relative to the corpus folder
    std::string exporter;  // "openscad", "admesh", ..., "variants"
    std::string model;     // "hole", "torus", "sphere", "two_parts", ...
    std::uint64_t shells = 0;
    double volume_mm3 = 0.0;
};

// The exporters whose files the corpus must hold, and the test-made variants.
inline const std::set<std::string> EXPORTERS = {"openscad", "admesh", "assimp", "gmsh",
                                                "meshio",   "numpy-stl", "variants"};

struct Corpus {
    std::filesystem::path folder;
    std::vector<Entry> entries;
    std::string failure;  // empty when the corpus was made
};

// The Python that Debian's python3-meshio and python3-stl install into: the system's
// own, whatever other python3 comes first on the search path.
inline std::string python() {
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Runs the corpus script into `folder` (created by the script) and reads its manifest.
inline Corpus make(const std::filesystem::path& folder, const std::filesystem::path& testdata) {
    Corpus out{folder, {}, {}};
    const std::filesystem::path script = testdata / "exporters" / "make_corpus.py";
    const std::filesystem::path log = folder.string() + ".log";
    const std::string command =
        python() + " '" + script.string() + "' '" + folder.string() + "' > '" + log.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    if (status != 0) {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        out.failure = "the exporter corpus could not be made (status " + std::to_string(status) + "):\n" + text.str();
        return out;
    }
    std::ifstream in(folder / "manifest.tsv");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Entry e;
        std::string shells;
        std::string volume;
        std::getline(fields, e.file, '\t');
        std::getline(fields, e.exporter, '\t');
        std::getline(fields, e.model, '\t');
        std::getline(fields, shells, '\t');
        std::getline(fields, volume, '\t');
        e.shells = std::stoull(shells);
        e.volume_mm3 = std::stod(volume);
        out.entries.push_back(e);
    }
    if (out.entries.empty()) out.failure = "the corpus manifest lists no file";
    return out;
}

// The exporters that wrote files into the corpus.
inline std::set<std::string> exporters_of(const Corpus& corpus) {
    std::set<std::string> out;
    for (const Entry& e : corpus.entries) out.insert(e.exporter);
    return out;
}

}  // namespace exporter_corpus
