// Build-time generator of the compiled-in printer profiles.
//
//   printer_texts <printers.tsv> <output folder>
//
// Reads the machine figures (id, name, manufacturer, panel pixels, panel millimetres,
// build height) from the table, adds what every text of a row states besides them
// (output format, mirroring, connection, firmware flags, comments) from the rules
// below, and writes one printer profile file per row to <output folder>/printers/,
// plus <output folder>/printer_texts.cpp, which holds the same texts as the table
// `PRINTER_TEXTS` of the catalogue.
//
// The generator refuses a table that breaks the rules the texts rely on: 100 rows in
// the order of their file names, ids made from maker and name, numbers that read.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kRows = 100;

struct Row {
    std::string id;
    std::string name;
    std::string manufacturer;
    std::string width_px;
    std::string height_px;
    std::string width_mm;
    std::string height_mm;
    std::string z_mm;
    std::string source;  // where the figures come from, as the table's last column says
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "printer_texts: " << message << '\n';
    std::exit(1);
}

bool contains(std::initializer_list<std::string_view> ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The Anycubic rows write their output as a table: extension and layout revision.
const std::map<std::string_view, std::pair<std::string_view, std::string_view>> kAnycubic = {
    {"anycubic-photon-d2", {"dl2p", "v517"}},         {"anycubic-photon-m3-max", {"pm3m", "v516"}},
    {"anycubic-photon-m3-plus", {"pwmb", "v517"}},    {"anycubic-photon-m3-premium", {"pm3r", "v517"}},
    {"anycubic-photon-m3", {"pm3", "v516"}},          {"anycubic-photon-mono-2", {"pm3n", "v517"}},
    {"anycubic-photon-mono-4k", {"pwma", "v516"}},    {"anycubic-photon-mono-m5", {"pm5", "v517"}},
    {"anycubic-photon-mono-se", {"pwms", "v516"}},    {"anycubic-photon-mono-sq", {"pmsq", "v516"}},
    {"anycubic-photon-mono-x-6k", {"pwmb", "v516"}},  {"anycubic-photon-mono-x-6ks", {"px6s", "v517"}},
    {"anycubic-photon-mono-x", {"pwmx", "v516"}},     {"anycubic-photon-mono-x2", {"pmx2", "v517"}},
    {"anycubic-photon-mono", {"pwmo", "v516"}},       {"anycubic-photon-ultra", {"dlp", "v516"}},
    {"anycubic-photon-x", {"pwx", "v1"}},             {"anycubic-photon-zero", {"pw0", "v1"}},
};

// The plain output word of every other row.
std::string plain_output(const Row& r) {
    const std::string& id = r.id;
    if (id == "anycubic-photon") return "photon";
    if (contains({"creality-halot-mage-cl-103l", "creality-halot-mage-pro-cl-103"}, id)) return "cxdlp4";
    if (contains({"creality-ct-005-pro", "creality-ct-133-pro", "creality-halot-lite-cl-89l",
                  "creality-halot-max-cl-133", "creality-halot-one-cl-60", "creality-halot-one-plus-cl-79",
                  "creality-halot-one-pro-cl-70", "creality-halot-ray-cl925", "creality-halot-sky-cl-89",
                  "creality-halot-sky-plus-cl-92"},
                 id)) {
        return "cxdlp3";
    }
    if (contains({"elegoo-jupiter-2", "elegoo-mars-4-dlp", "elegoo-mars-4-max", "elegoo-mars-4-ultra", "elegoo-mars-4",
                  "elegoo-mars-5", "elegoo-saturn-3-ultra", "elegoo-saturn-3", "elegoo-saturn-4-ultra",
                  "elegoo-saturn-4", "phrozen-sonic-mini-8k-s"},
                 id)) {
        return "goo";
    }
    if (starts_with(id, "flashforge-") || id == "voxelab-proxima-6-svgx") return "svgx";
    if (contains({"kelant-s400", "phrozen-shuffle-4k", "phrozen-shuffle-lite", "phrozen-shuffle-xl-lite",
                  "phrozen-shuffle-xl", "phrozen-shuffle", "phrozen-sonic", "phrozen-transform",
                  "wanhao-cgr-mini-mono", "wanhao-cgr-mono", "wanhao-d8"},
                 id)) {
        return "zip";
    }
    if (starts_with(id, "nova3d-")) return "cws";
    if (id == "prusa-sl1") return "sl1";
    if (id == "prusa-sl1s-speed") return "sl1s";
    // Every remaining row (Creality LD, the older Elegoo, EPAX, Peopoly, Phrozen Sonic,
    // QIDI and UniFormation machines) takes CTB version 4.
    return "ctb4";
}

// The machines whose own profile asked for CTB below version 4.
bool ctb_note(const Row& r) {
    const std::string& id = r.id;
    return contains({"creality-ld-002h", "creality-ld-002r", "creality-ld-006", "elegoo-mars-c", "elegoo-mars",
                     "elegoo-saturn", "phrozen-shuffle-16", "phrozen-sonic-4k", "phrozen-sonic-mighty-4k",
                     "phrozen-sonic-mini-4k"},
                    id) ||
           starts_with(id, "epax-") || starts_with(id, "peopoly-") || starts_with(id, "qidi-");
}

// The rows written from published figures with fewer keys and a shorter warning.
bool short_row(const Row& r) {
    return contains({"elegoo-mars-3-pro", "elegoo-mars-4-ultra", "elegoo-saturn-4-ultra", "phrozen-sonic-mini-8k",
                     "uniformation-gktwo"},
                    r.id);
}

std::optional<std::string> connection(const Row& r) {
    const std::string& id = r.id;
    if (contains({"elegoo-mars-3-pro", "phrozen-sonic-mini-8k", "uniformation-gktwo"}, id)) return std::nullopt;
    if (contains({"elegoo-mars-4-ultra", "elegoo-mars-5", "elegoo-saturn-3-ultra", "elegoo-saturn-4-ultra"}, id)) {
        return "sdcp";
    }
    if (starts_with(id, "prusa-")) return "prusa-link";
    return "none";
}

// mirror_x, mirror_y.
std::pair<bool, bool> mirrors(const Row& r, const std::string& output) {
    if (starts_with(r.id, "flashforge-") || starts_with(r.id, "nova3d-")) return {false, true};
    if (output == "cxdlp3" || contains({"phrozen-shuffle-4k", "phrozen-shuffle-lite", "phrozen-shuffle-xl",
                                        "phrozen-shuffle", "phrozen-transform"},
                                       r.id)) {
        return {false, false};
    }
    return {true, false};
}

// Lower-case letters and digits kept, every other run of characters one dash, no
// dash at either end: the form every id has.
std::string slug(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += c;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) fail("a name needs escaping");
        out += c;
    }
    return out + "\"";
}

void check_integer(const std::string& v, const Row& r) {
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail(r.id + ": " + v + " is not a pixel count");
    }
}

// Millimetres are written with a decimal point: "165.0", "68.04".
std::string millimetres(const std::string& v, const Row& r) {
    std::size_t dots = 0;
    for (char c : v) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            fail(r.id + ": " + v + " is not a length");
        }
    }
    if (v.empty() || dots > 1 || v.front() == '.' || v.back() == '.') fail(r.id + ": " + v + " is not a length");
    return dots == 0 ? v + ".0" : v;
}

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
        if (c == '\t') {
            cells.push_back(cell);
            cell.clear();
        } else if (c != '\r') {
            cell += c;
        }
    }
    cells.push_back(cell);
    return cells;
}

std::vector<Row> read_table(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) fail("cannot open " + path.string());
    std::string line;
    if (!std::getline(in, line)) fail("the table is empty");
    const std::vector<std::string> header = split(line);
    const std::vector<std::string> expected = {"id",       "name",      "manufacturer", "width_px", "height_px",
                                               "width_mm", "height_mm", "z_mm",         "source"};
    if (header.size() < expected.size() || !std::equal(expected.begin(), expected.end(), header.begin())) {
        fail("the table's first columns are not " + std::string("id, name, manufacturer, width_px, height_px, "
                                                                 "width_mm, height_mm, z_mm, source"));
    }
    std::vector<Row> rows;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::vector<std::string> c = split(line);
        if (c.size() < expected.size()) fail("short row: " + line);
        if (c[8].empty()) fail(c[0] + ": the row does not say where its figures come from");
        rows.push_back(Row{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8]});
    }
    return rows;
}

void check_table(const std::vector<Row>& rows) {
    if (rows.size() != kRows) fail("the table holds " + std::to_string(rows.size()) + " rows, not 100");
    std::set<std::string> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (!ids.insert(r.id).second) fail("id given twice: " + r.id);
        if (slug(r.manufacturer + " " + r.name) != r.id) fail(r.id + " is not made from its maker and name");
        // Rows follow the byte order of their file names, "<id>.toml".
        if (i > 0 && !(rows[i - 1].id + ".toml" < r.id + ".toml")) fail(r.id + " is out of order");
        check_integer(r.width_px, r);
        check_integer(r.height_px, r);
    }
    for (const auto& [id, output] : kAnycubic) {
        if (ids.count(std::string(id)) == 0) fail("no row for " + std::string(id));
    }
}

constexpr std::string_view kWarning =
    "# The numbers below are transcribed from the maker's published machine\n"
    "# specification, not measured. Compare them with your machine before you trust\n"
    "# a print, especially the illuminated area and the mirroring flags.\n";

// Only the rows the printer table states in full come from the maker's published
// figures. The others were recalled, or looked up in a source that the table's note
// names (a maker's repository, a review, a user report): the text says which without
// judging that source, and `source` carries the note, which `profiles show` prints.
constexpr std::string_view kStated = "stated in full by the printer table";
constexpr std::string_view kRecalled = "as recalled";

constexpr std::string_view kRecalledWarning =
    "# The numbers below were recalled, not checked against the maker's published\n"
    "# figures: check them against the printer's own screen or manual before you\n"
    "# trust a print, especially the illuminated area and the mirroring flags.\n";

constexpr std::string_view kLookedUpWarning =
    "# The numbers below were looked up in the source that `source` names, not\n"
    "# measured on the machine: check them against the printer's\n"
    "# own screen or manual before you trust a print, especially the illuminated\n"
    "# area and the mirroring flags.\n";

constexpr std::string_view kShortWarning =
    "# These numbers come from published specifications, not from measurement.\n";

std::string_view warning(const Row& r, bool brief) {
    if (starts_with(r.source, kStated)) return brief ? kShortWarning : kWarning;
    return starts_with(r.source, kRecalled) ? kRecalledWarning : kLookedUpWarning;
}

constexpr std::string_view kCtbNote =
    "#\n"
    "# The maker's own profile for this machine asked for a CTB file below version 4,\n"
    "# and version 4 is what is written: the machine needs firmware from 2021 or\n"
    "# later. An older board refuses the file rather than misprinting it.\n";

std::string profile_text(const Row& r) {
    const bool brief = short_row(r);
    const auto anycubic = kAnycubic.find(r.id);
    const std::string output = anycubic == kAnycubic.end() ? plain_output(r) : "anycubic";
    const auto [mirror_x, mirror_y] = mirrors(r, output);
    const std::optional<std::string> link = connection(r);
    const std::string width_mm = millimetres(r.width_mm, r);
    const std::string height_mm = millimetres(r.height_mm, r);
    const bool saturn_4_ultra = r.id == "elegoo-saturn-4-ultra";
    // The short rows have no [firmware] table, except the Saturn 4 Ultra, which must
    // say that it ignores per-layer settings.
    const bool firmware = !brief || saturn_4_ultra;
    const bool per_layer = !ctb_note(r) && !saturn_4_ultra;

    std::ostringstream t;
    t << "# " << r.manufacturer << ' ' << r.name << ".\n#\n";
    t << warning(r, brief);
    if (ctb_note(r)) t << kCtbNote;
    t << '\n';

    t << "name = " << quoted(r.name) << '\n';
    t << "manufacturer = " << quoted(r.manufacturer) << '\n';
    if (saturn_4_ultra) {
        t << "# Checked against a file that Elegoo's own slicer wrote for this machine.\n";
        t << "machine_name = \"ELEGOO Saturn 4 Ultra\"\n";
    }
    t << "source = " << quoted(r.source) << '\n';
    t << "mirror_x = " << (mirror_x ? "true" : "false") << '\n';
    t << "mirror_y = " << (mirror_y ? "true" : "false") << '\n';
    if (anycubic == kAnycubic.end()) t << "output = " << quoted(output) << '\n';
    if (link) {
        if (r.id == "elegoo-mars-4-ultra" || saturn_4_ultra) {
            t << "# This generation answers an SDCP discovery broadcast.\n";
        }
        t << "connection = " << quoted(*link) << '\n';
    }

    t << "\n[display]\n";
    t << "width_px = " << r.width_px << '\n';
    t << "height_px = " << r.height_px << '\n';
    t << "width_mm = " << width_mm << '\n';
    t << "height_mm = " << height_mm << '\n';
    if (!brief) t << "grey_floor = 0\n";

    t << "\n[build_volume]\n";
    t << "x = " << width_mm << '\n';
    t << "y = " << height_mm << '\n';
    t << "z = " << millimetres(r.z_mm, r) << '\n';

    if (anycubic != kAnycubic.end()) {
        t << "\n[output.anycubic]\n";
        t << "extension = " << quoted(anycubic->second.first) << '\n';
        t << "revision = " << quoted(anycubic->second.second) << '\n';
    }

    if (firmware) {
        t << "\n[firmware]\n";
        if (saturn_4_ultra) {
            t << "# The machine has a tilting vat: obeying the per-layer lift and retract\n";
            t << "# stalls the plate.\n";
        }
        t << "per_layer_settings = " << (per_layer ? "true" : "false") << '\n';
        if (!brief) t << "variable_layer_height = false\n";
    }
    return t.str();
}

// Writes only when the content differs, so that an unchanged text keeps its time.
void write_file(const std::filesystem::path& path, const std::string& content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == content) return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) fail("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: printer_texts <printers.tsv> <output folder>");
    const std::filesystem::path table = argv[1];
    const std::filesystem::path out = argv[2];

    const std::vector<Row> rows = read_table(table);
    check_table(rows);

    std::error_code ec;
    std::filesystem::create_directories(out / "printers", ec);
    if (ec) fail("cannot create " + (out / "printers").string());

    std::ostringstream source;
    source << "// Generated at build time from data/printers.tsv by generate/printer_texts.cpp.\n"
              "// Do not edit: change the table or the generator.\n\n"
              "#include \"printer_profiles/catalogue.hpp\"\n\n"
              "namespace printer_profiles::catalogue {\n\n"
              "const std::array<CompiledText, "
           << kRows << "> PRINTER_TEXTS = {{\n";
    for (const Row& r : rows) {
        const std::string text = profile_text(r);
        if (text.find(")toml\"") != std::string::npos) fail(r.id + ": the text cannot be embedded");
        write_file(out / "printers" / (r.id + ".toml"), text);
        source << "    {\"" << r.id << "\",\n     R\"toml(" << text << ")toml\"},\n";
    }
    source << "}};\n\n}  // namespace printer_profiles::catalogue\n";
    write_file(out / "printer_texts.cpp", source.str());
    return 0;
}
