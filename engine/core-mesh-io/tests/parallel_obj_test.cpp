// The block-parallel OBJ reader against the one-pass reader it replaced, copied below
// as it was (reference_obj): the same Loaded bit for bit, the same material files asked
// for in the same order and the same errors, whatever the arena and wherever the text
// blocks are cut.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>

#include "core_base/stream.hpp"
#include "core_mesh_io/loader.hpp"
#include "core_mesh_io/obj.hpp"


// ---- The one-pass reader as it was before the block reading ----

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core_base/log.hpp"
#include "core_base/text.hpp"

namespace reference_obj {

using namespace core_mesh_io;

class ObjLoader {
public:
    std::expected<loaded::Loaded, error::MeshIoError> read(const std::filesystem::path& path, loader::ReadSeek& reader,
                                                        const loader::Neighbour& neighbour) const;
};

namespace {

using core_base::stream::BufferedReader;
using core_base::stream::MemoryReader;
using core_base::stream::ReadSeek;
using core_geometry::mesh::Mesh;
using core_geometry::mesh::Vec3;
using core_geometry::uv::Mapping;
using core_geometry::uv::Uv;
using core_geometry::uv::UvMap;
namespace text = core_base::text;

constexpr std::string_view FORMAT = "OBJ";

// The parser's error texts, the reason of a `Malformed` OBJ. Of the full set that the
// format's readers use, these are the ones this parser can meet.
namespace fail {
constexpr std::string_view READ = "read error";                   // stream failure, invalid UTF-8
constexpr std::string_view POSITION = "position parse error";     // "v" with bad or too few numbers
constexpr std::string_view SCALING = "scaling (w) by zero";       // "v x y z 0"
constexpr std::string_view COLOR = "color parse error (too many or too few components)";
constexpr std::string_view NORMAL = "normal parse error";         // "vn" without exactly 3 numbers
constexpr std::string_view TEXCOORD = "texcoord parse error";     // "vt" without 1 to 3 numbers
constexpr std::string_view FACE = "face parse error";             // a corner that is not v, v/t, v//n, v/t/n
constexpr std::string_view MATERIAL = "material parse error";     // "mtllib" or "usemtl" without a name
constexpr std::string_view OBJECT_NAME = "invalid object name";   // "o" without a name
constexpr std::string_view POLYGON = "invalid polygon";           // a face of fewer than 3 corners
constexpr std::string_view VERTEX_BOUNDS = "face vertex index out of bounds";
constexpr std::string_view TEXCOORD_BOUNDS = "face texcoord index out of bounds";
constexpr std::string_view NORMAL_BOUNDS = "face normal index out of bounds";
}  // namespace fail

using Failure = std::string_view;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Splits off the first blank-separated token; `rest` keeps everything after it.
std::string_view next_token(std::string_view& rest) {
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !blank(rest[end])) ++end;
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    return token;
}

// Logical lines of a text: split at line feeds, a carriage return before the line
// feed dropped, a line ending in a backslash joined with the next one, a byte-order
// mark at the start skipped. Every logical line must be valid UTF-8.
class Lines {
public:
    explicit Lines(ReadSeek& source) : source_(source) {}

    // False at the end of the text.
    std::expected<bool, Failure> next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            auto got = physical(line);
            if (!got) return std::unexpected(got.error());
            if (!*got) break;
            any = true;
            if (line.empty() || line.back() != '\\') break;
            line.back() = ' ';
        }
        if (!any) return false;
        if (first_) {
            first_ = false;
            if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        }
        if (!text::is_utf8(line)) return std::unexpected(fail::READ);
        return true;
    }

private:
    // Appends one physical line without its line end; false when none is left.
    std::expected<bool, Failure> physical(std::string& line) {
        bool any = false;
        for (;;) {
            if (pos_ == end_) {
                if (at_end_) return any;
                auto n = source_.read(chunk_);
                if (!n) return std::unexpected(fail::READ);
                pos_ = 0;
                end_ = *n;
                if (end_ == 0) {
                    at_end_ = true;
                    return any;
                }
            }
            any = true;
            const auto* begin = chunk_.data() + pos_;
            const auto* stop = chunk_.data() + end_;
            const auto* feed = std::find(begin, stop, std::uint8_t{'\n'});
            line.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(feed - begin));
            pos_ = static_cast<std::size_t>(feed - chunk_.data());
            if (feed != stop) {
                ++pos_;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
    }

    ReadSeek& source_;
    std::array<std::uint8_t, 4096> chunk_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool first_ = true;
};

// A float over the whole token, as std::from_chars reads it, with an optional leading
// "+". Values beyond the float range round to zero or infinity.
std::optional<float> parse_float(std::string_view s) {
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('+') || s.starts_with('-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    const char* end = s.data() + s.size();
    float value = 0.0F;
    const auto [p, ec] = std::from_chars(s.data(), end, value);
    if (p != end) return std::nullopt;
    if (ec == std::errc()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    double wide = 0.0;
    const auto [pw, ecw] = std::from_chars(s.data(), end, wide);
    if (pw != end || ecw != std::errc()) return std::nullopt;
    return static_cast<float>(wide);
}

// The numbers of a statement up to a "#" comment; nothing when one does not parse.
std::optional<std::vector<float>> numbers(std::string_view rest) {
    rest = rest.substr(0, rest.find('#'));
    std::vector<float> out;
    for (std::string_view t = next_token(rest); !t.empty(); t = next_token(rest)) {
        const auto v = parse_float(t);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// An index of a face corner, turned 0-based: positive ones count from the first
// element of the file, negative ones back from the last element defined so far. What
// names no element at all (0, before the first element, beyond 64 bits) becomes -1;
// positive indices are checked against the final counts once the file is read.
constexpr std::int64_t NO_ELEMENT = -1;

std::optional<std::int64_t> parse_index(std::string_view s, std::size_t defined) {
    if (s.empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data(), end, value);
    if (p != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return NO_ELEMENT;
    if (ec != std::errc()) return std::nullopt;
    if (value > 0) return value - 1;
    if (value == 0) return NO_ELEMENT;
    const auto back = static_cast<std::uint64_t>(-(value + 1)) + 1;  // |value| without overflow
    if (back > defined) return NO_ELEMENT;
    return static_cast<std::int64_t>(defined - back);
}

struct Corner {
    std::int64_t position = NO_ELEMENT;
    std::optional<std::int64_t> texcoord;
    std::optional<std::int64_t> normal;
};

// A part as read: its material's name and three corners per triangle.
struct RawGroup {
    std::optional<std::string> material;
    std::vector<Corner> corners;
};

// A part as the loader merges it, its indices into its own lists.
struct Group {
    std::vector<Vec3> positions;
    std::vector<std::uint32_t> position_indices;
    std::vector<Uv> texcoords;
    std::vector<std::uint32_t> texcoord_indices;
    std::optional<std::size_t> material;
};

struct Material {
    std::string name;
    // The text after "map_Kd", trimmed.
    std::optional<std::string> diffuse_map;
};

// An MTL file's materials; nothing when the file does not parse as one: invalid
// UTF-8, "newmtl" or "map_Kd" without a name, "map_Kd" before any "newmtl". The
// other statements do not matter here and are skipped.
std::optional<std::vector<Material>> parse_mtl(std::span<const std::uint8_t> bytes) {
    MemoryReader source(bytes);
    Lines lines(source);
    std::vector<Material> out;
    std::string line;
    for (;;) {
        auto more = lines.next(line);
        if (!more) return std::nullopt;
        if (!*more) return out;
        std::string_view rest = line;
        const std::string_view keyword = next_token(rest);
        if (keyword.empty() || keyword.starts_with('#')) continue;
        if (keyword == "newmtl") {
            const std::string_view name = trim(rest);
            if (name.empty()) return std::nullopt;
            out.push_back({std::string(name), std::nullopt});
        } else if (keyword == "map_Kd") {
            const std::string_view name = trim(rest);
            if (name.empty() || out.empty()) return std::nullopt;
            out.back().diffuse_map = std::string(name);
        }
    }
}

// Asked for the materials of each "mtllib" name as the file names them.
using Library = std::function<void(std::string_view name)>;

struct Parsed {
    std::vector<RawGroup> parts;
    std::size_t position_count = 0;
    std::size_t normal_count = 0;
    std::vector<Vec3> positions;
    std::vector<Uv> texcoords;
};

class Parser {
public:
    Parser(ReadSeek& source, const Library& library) : lines_(source), library_(library) {}

    std::expected<Parsed, Failure> run() {
        std::string line;
        for (;;) {
            auto more = lines_.next(line);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto r = statement(line); !r) return std::unexpected(r.error());
        }
        // The part still open at the end counts even without faces.
        out_.parts.push_back(std::move(open_));
        return std::move(out_);
    }

private:
    std::expected<void, Failure> statement(std::string_view line) {
        std::string_view rest = line;
        const std::string_view keyword = next_token(rest);
        if (keyword.empty() || keyword.starts_with('#')) return {};
        if (keyword == "v") return position(rest);
        if (keyword == "vt") return texcoord(rest);
        if (keyword == "vn") return normal(rest);
        if (keyword == "f") return face(rest);
        if (keyword == "o") {
            if (trim(rest).empty()) return std::unexpected(fail::OBJECT_NAME);
            close_part();
            return {};
        }
        if (keyword == "g") {
            close_part();
            return {};
        }
        if (keyword == "usemtl") {
            const std::string_view name = trim(rest);
            if (name.empty()) return std::unexpected(fail::MATERIAL);
            if (open_.material != name) {
                close_part();
                open_.material = std::string(name);
            }
            return {};
        }
        if (keyword == "mtllib") {
            const std::string_view name = trim(rest);
            if (name.empty()) return std::unexpected(fail::MATERIAL);
            library_(name);
            return {};
        }
        // Points, lines, smoothing groups, free-form geometry and anything unknown
        // contribute nothing.
        return {};
    }

    // Keeps the part when it has faces and opens the next one with the same material.
    void close_part() {
        std::optional<std::string> material = open_.material;
        if (!open_.corners.empty()) out_.parts.push_back(std::move(open_));
        open_ = RawGroup{std::move(material), {}};
    }

    // x y z, x y z w (divided by w), or x y z r g b (the colour is not kept).
    std::expected<void, Failure> position(std::string_view rest) {
        rest = rest.substr(0, rest.find('#'));
        std::array<std::string_view, 6> tokens{};
        std::size_t count = 0;
        for (std::string_view t = next_token(rest); !t.empty(); t = next_token(rest), ++count) {
            if (count < tokens.size()) tokens[count] = t;
        }
        if (count < 3) return std::unexpected(fail::POSITION);
        std::array<float, 6> values{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto v = parse_float(tokens[i]);
            if (!v) return std::unexpected(fail::POSITION);
            values[i] = *v;
        }
        if (count == 4) {
            const auto w = parse_float(tokens[3]);
            if (!w) return std::unexpected(fail::POSITION);
            if (*w == 0.0F) return std::unexpected(fail::SCALING);
            out_.positions.push_back({values[0] / *w, values[1] / *w, values[2] / *w});
            return {};
        }
        if (count != 3 && count != 6) return std::unexpected(fail::COLOR);
        for (std::size_t i = 3; i < count; ++i) {
            if (!parse_float(tokens[i])) return std::unexpected(fail::COLOR);
        }
        out_.positions.push_back({values[0], values[1], values[2]});
        return {};
    }

    // u, u v or u v w; v defaults to 0, w is dropped.
    std::expected<void, Failure> texcoord(std::string_view rest) {
        const auto values = numbers(rest);
        if (!values || values->empty() || values->size() > 3) return std::unexpected(fail::TEXCOORD);
        out_.texcoords.push_back({(*values)[0], values->size() > 1 ? (*values)[1] : 0.0F});
        return {};
    }

    std::expected<void, Failure> normal(std::string_view rest) {
        const auto values = numbers(rest);
        if (!values || values->size() != 3) return std::unexpected(fail::NORMAL);
        ++out_.normal_count;
        return {};
    }

    // Corners v, v/t, v//n or v/t/n; a polygon becomes a fan around its first corner.
    std::expected<void, Failure> face(std::string_view rest) {
        rest = rest.substr(0, rest.find('#'));
        corners_.clear();
        for (std::string_view t = next_token(rest); !t.empty(); t = next_token(rest)) {
            std::array<std::string_view, 3> fields{};
            std::size_t n = 0;
            for (std::size_t start = 0;;) {
                if (n == fields.size()) return std::unexpected(fail::FACE);
                const std::size_t slash = t.find('/', start);
                fields[n++] = t.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
                if (slash == std::string_view::npos) break;
                start = slash + 1;
            }
            Corner c;
            const auto v = parse_index(fields[0], out_.positions.size());
            if (!v) return std::unexpected(fail::FACE);
            c.position = *v;
            if (n >= 2 && !(n == 3 && fields[1].empty())) {
                const auto vt = parse_index(fields[1], out_.texcoords.size());
                if (!vt) return std::unexpected(fail::FACE);
                c.texcoord = *vt;
            }
            if (n == 3) {
                const auto vn = parse_index(fields[2], out_.normal_count);
                if (!vn) return std::unexpected(fail::FACE);
                c.normal = *vn;
            }
            corners_.push_back(c);
        }
        if (corners_.size() < 3) return std::unexpected(fail::POLYGON);
        for (std::size_t i = 1; i + 1 < corners_.size(); ++i) {
            open_.corners.push_back(corners_[0]);
            open_.corners.push_back(corners_[i]);
            open_.corners.push_back(corners_[i + 1]);
        }
        return {};
    }

    Lines lines_;
    const Library& library_;
    Parsed out_;
    RawGroup open_;
    std::vector<Corner> corners_;
};

// Checks every corner against the final element counts and gives each part its own
// position and UV lists in order of first use.
std::expected<std::vector<Group>, Failure> build_parts(const Parsed& parsed,
                                                      const std::vector<Material>& materials) {
    const auto in = [](std::int64_t i, std::size_t count) {
        return i >= 0 && static_cast<std::uint64_t>(i) < count;
    };
    // Per element: the last part that used it and its index there, so that a part's
    // lists are built in one pass over its own corners.
    constexpr auto NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::size_t, std::uint32_t>> position_seen(parsed.positions.size(), {NONE, 0});
    std::vector<std::pair<std::size_t, std::uint32_t>> texcoord_seen(parsed.texcoords.size(), {NONE, 0});

    std::vector<Group> parts;
    parts.reserve(parsed.parts.size());
    for (std::size_t p = 0; p < parsed.parts.size(); ++p) {
        const RawGroup& raw = parsed.parts[p];
        Group part;
        for (const Corner& c : raw.corners) {
            if (!in(c.position, parsed.positions.size())) return std::unexpected(fail::VERTEX_BOUNDS);
            if (c.texcoord && !in(*c.texcoord, parsed.texcoords.size())) return std::unexpected(fail::TEXCOORD_BOUNDS);
            if (c.normal && !in(*c.normal, parsed.normal_count)) return std::unexpected(fail::NORMAL_BOUNDS);

            auto& pos = position_seen[static_cast<std::size_t>(c.position)];
            if (pos.first != p) {
                pos = {p, static_cast<std::uint32_t>(part.positions.size())};
                part.positions.push_back(parsed.positions[static_cast<std::size_t>(c.position)]);
            }
            part.position_indices.push_back(pos.second);
            if (c.texcoord) {
                auto& tex = texcoord_seen[static_cast<std::size_t>(*c.texcoord)];
                if (tex.first != p) {
                    tex = {p, static_cast<std::uint32_t>(part.texcoords.size())};
                    part.texcoords.push_back(parsed.texcoords[static_cast<std::size_t>(*c.texcoord)]);
                }
                part.texcoord_indices.push_back(tex.second);
            }
        }
        // A name defined twice means its later definition.
        if (raw.material) {
            for (std::size_t m = materials.size(); m-- > 0;) {
                if (materials[m].name == *raw.material) {
                    part.material = m;
                    break;
                }
            }
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

// The end of a name after its last "/" or "\".
std::string_view last_name(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// The texture index of each material, collecting the textures on the way.
std::vector<std::optional<std::size_t>> collect_textures(const std::vector<Material>& materials,
                                                         const loader::Neighbour& neighbour,
                                                         std::vector<loaded::Texture>& textures) {
    std::vector<std::optional<std::size_t>> out(materials.size());
    for (std::size_t m = 0; m < materials.size(); ++m) {
        if (!materials[m].diffuse_map) continue;
        std::string_view found = *materials[m].diffuse_map;
        auto bytes = neighbour(found);
        if (!bytes) {
            found = last_name(found);
            bytes = neighbour(found);
        }
        if (!bytes) continue;
        std::size_t t = 0;
        while (t < textures.size() && textures[t].name != found) ++t;
        if (t == textures.size()) textures.push_back({std::string(found), std::move(*bytes)});
        out[m] = t;
    }
    return out;
}

}  // namespace


std::expected<loaded::Loaded, error::MeshIoError> ObjLoader::read(const std::filesystem::path& path,
                                                                  loader::ReadSeek& reader,
                                                                  const loader::Neighbour& neighbour) const {
    // Material files in the order their statements come; one that arrives but does
    // not parse drops the materials of every file.
    std::vector<Material> materials;
    bool materials_broken = false;
    std::optional<std::string> fallback;
    const std::filesystem::path file_name = path.filename();
    if (!file_name.empty() && file_name != "." && file_name != "..") {
        fallback = std::filesystem::path(file_name).replace_extension("mtl").string();
    }
    const Library library = [&](std::string_view name) {
        auto bytes = neighbour(name);
        if (!bytes && fallback) bytes = neighbour(*fallback);
        if (!bytes) return;
        auto parsed = parse_mtl(*bytes);
        if (!parsed) {
            materials_broken = true;
            return;
        }
        materials.insert(materials.end(), std::make_move_iterator(parsed->begin()),
                         std::make_move_iterator(parsed->end()));
    };

    BufferedReader buffered(reader, BufferedReader::DEFAULT_CAPACITY);
    auto parsed = Parser(buffered, library).run();
    const auto malformed = [&](Failure reason) {
        return std::unexpected(error::MeshIoError::malformed(path, std::string(FORMAT), std::string(reason)));
    };
    if (!parsed) return malformed(parsed.error());
    if (materials_broken) materials.clear();
    auto parts = build_parts(*parsed, materials);
    if (!parts) return malformed(parts.error());

    loaded::Loaded out;
    for (const Group& part : *parts) {
        const auto base = static_cast<std::uint32_t>(out.mesh.positions.size());
        out.mesh.positions.insert(out.mesh.positions.end(), part.positions.begin(), part.positions.end());
        for (std::size_t i = 0; i + 2 < part.position_indices.size(); i += 3) {
            out.mesh.triangles.push_back({base + part.position_indices[i], base + part.position_indices[i + 1],
                                          base + part.position_indices[i + 2]});
        }
    }

    const auto texture_of = collect_textures(materials, neighbour, out.textures);

    UvMap map;
    map.faces.reserve(out.mesh.triangles.size());
    bool any = false;
    for (const Group& part : *parts) {
        const std::size_t triangles = part.position_indices.size() / 3;
        const bool textured = part.material && *part.material < materials.size() && texture_of[*part.material] &&
                              part.texcoords.size() * 2 >= 3 &&
                              part.texcoord_indices.size() == part.position_indices.size();
        for (std::size_t k = 0; k < triangles; ++k) {
            if (!textured) {
                map.faces.emplace_back();
                continue;
            }
            const std::uint32_t* t = &part.texcoord_indices[3 * k];
            if (t[0] >= part.texcoords.size() || t[1] >= part.texcoords.size() || t[2] >= part.texcoords.size()) {
                map.faces.emplace_back();
                continue;
            }
            map.faces.push_back(Mapping{*texture_of[*part.material],
                                        {part.texcoords[t[0]], part.texcoords[t[1]], part.texcoords[t[2]]}});
            any = true;
        }
    }
    if (any) out.mapping = std::move(map);

    core_base::log::logger("core_mesh_io::obj")
        ->debug("loaded OBJ path={} objects={} faces={} textures={}", text::debug_quoted(text::path_text(path)),
                parts->size(), out.mesh.triangles.size(), out.textures.size());
    return out;
}

}  // namespace reference_obj

// ---- Tests ----

namespace {

using core_base::stream::MemoryReader;
using core_mesh_io::error::MeshIoError;
using core_mesh_io::loaded::Loaded;
using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<Loaded, MeshIoError>;

constexpr std::array<int, 3> ARENAS = {1, 2, 8};
constexpr std::array<std::size_t, 6> BLOCKS = {0, 1, 7, 16, 64, 4096};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Neighbour files by name, remembering every name asked for.
struct Folder {
    std::map<std::string, std::string, std::less<>> files;
    std::vector<std::string> asked;
    core_mesh_io::loader::Neighbour neighbour() {
        return [this](std::string_view name) -> std::optional<Bytes> {
            asked.emplace_back(name);
            const auto it = files.find(name);
            if (it == files.end()) return std::nullopt;
            return bytes_of(it->second);
        };
    }
};

const std::map<std::string, std::string, std::less<>> FILES = {
    {"m.mtl", "newmtl red\nnewmtl skin\nmap_Kd tex/skin.png\nnewmtl wood\nmap_Kd wood.png\n"},
    {"skin.png", "not really a png"},
    {"wood.png", "grain"},
};

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// A torus with texture coordinates and normals, its faces written as quads or as
// triangles, with positive or negative indices.
std::string torus(std::uint32_t rings, std::uint32_t sides, bool quads, bool negative) {
    std::string s = "mtllib m.mtl\nusemtl skin\n";
    for (std::uint32_t i = 0; i < rings; ++i) {
        for (std::uint32_t j = 0; j < sides; ++j) {
            const double u = 2.0 * M_PI * i / rings;
            const double v = 2.0 * M_PI * j / sides;
            const double r = 4.0 + 0.3 * std::sin(5.0 * u + 3.0 * v);
            s += "v " + number((r + std::cos(v)) * std::cos(u)) + " " + number((r + std::cos(v)) * std::sin(u)) + " " +
                 number(std::sin(v)) + "\n";
            s += "vt " + number(double(i) / rings) + " " + number(double(j) / sides) + "\n";
            s += "vn " + number(std::cos(v) * std::cos(u)) + " " + number(std::cos(v) * std::sin(u)) + " " +
                 number(std::sin(v)) + "\n";
        }
    }
    const auto corner = [&](std::uint32_t i, std::uint32_t j) {
        const std::uint32_t k = (i % rings) * sides + (j % sides);
        const std::string n = negative ? std::to_string(static_cast<std::int64_t>(k) - rings * sides)
                                       : std::to_string(k + 1);
        return n + "/" + n + "/" + n;
    };
    for (std::uint32_t i = 0; i < rings; ++i) {
        if (i == rings / 2) s += "g second\nusemtl wood\n";
        for (std::uint32_t j = 0; j < sides; ++j) {
            const auto a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1), d = corner(i, j + 1);
            if (quads) {
                s += "f " + a + " " + b + " " + c + " " + d + "\n";
            } else {
                s += "f " + a + " " + b + " " + c + "\nf " + a + " " + c + " " + d + "\n";
            }
        }
    }
    return s;
}

std::string cube() {
    return "# cube\no cube\n"
           "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 10 10 0\nv 0 0 10\nv 10 0 10\nv 0 10 10\nv 10 10 10\n"
           "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
}

// Faces and vertices interleaved, negative indices, materials switching back and
// forth, groups and objects, and statements the reader skips.
std::string mixed() {
    std::string s = "mtllib m.mtl\n";
    for (int k = 0; k < 40; ++k) {
        s += "v " + std::to_string(k) + " " + number(k * 0.37) + " " + number(k * k * 0.01) + "\n";
        s += "vt " + number(k * 0.1) + "\n";
        if (k < 2) continue;
        if (k % 7 == 0) s += "usemtl " + std::string(k % 2 ? "red" : "wood") + "\n";
        if (k % 11 == 0) s += "g g" + std::to_string(k) + "\n";
        if (k % 13 == 0) s += "o obj" + std::to_string(k) + "\n";
        if (k % 5 == 0) s += "s off\nl 1 2\n\n   \t \n";
        if (k % 3 == 0) {
            s += "f -1/-1 -2/-2 -3/-3  # a comment\n";
        } else {
            s += "f " + std::to_string(k - 1) + " " + std::to_string(k) + " " + std::to_string(k + 1) + " " +
                 std::to_string(k - 2) + "\n";
        }
    }
    s += "usemtl wood\nusemtl wood\ng\n";  // an empty part at the end
    return s;
}

struct Fixture {
    std::string name;
    std::string text;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    out.push_back({"cube", cube()});
    out.push_back({"cube without the last line feed", cube().substr(0, cube().size() - 1)});
    out.push_back({"torus", torus(12, 8, false, false)});
    out.push_back({"torus of quads", torus(9, 7, true, false)});
    out.push_back({"torus with negative indices", torus(10, 6, true, true)});
    out.push_back({"mixed", mixed()});
    std::string crlf;
    for (char c : mixed()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    out.push_back({"line ends with carriage returns", crlf});
    // Lines far longer than a block: a comment and a polygon of many corners.
    std::string long_lines = "# " + std::string(700, 'x') + "\n";
    for (int k = 0; k < 60; ++k) long_lines += "v " + number(std::cos(k * 0.1)) + " " + number(std::sin(k * 0.1)) + " 0\n";
    long_lines += "f";
    for (int k = 1; k <= 60; ++k) long_lines += " " + std::to_string(k);
    long_lines += "\nusemtl red\nf 1 2 3";
    out.push_back({"long lines", long_lines});
    out.push_back({"white space only", "v 0 0 0\n \t \nv 1 0 0\n\n\nv 0 1 0\n   \nf 1 2 3\n  "});
    out.push_back({"empty", ""});
    // Read in one pass whatever the blocks: lines joined by a backslash, a byte-order
    // mark, text that is not UTF-8.
    out.push_back({"joined lines", "v 0 0 0\nv 1 0 \\\n0\nv 0 1 0\nf 1 2 \\\n 3\n" + cube()});
    out.push_back({"byte-order mark", "\xEF\xBB\xBF" + cube()});
    out.push_back({"not UTF-8", cube() + "# \xFF\n" + cube()});
    // Errors, some after others that a one-pass reading meets later.
    const std::string t = torus(6, 5, false, false);
    out.push_back({"face index past the vertices", t + "f 1 2 31\n"});
    out.push_back({"face index past the vertices, then a parse error", t + "f 1 2 31\n" + t + "v 1 x 2\n"});
    out.push_back({"negative index before the first vertex", "v 0 0 0\nf -1 -1 -2\n" + t});
    out.push_back({"texcoord index past", t + "f 1/1 2/2 3/31\n"});
    out.push_back({"normal index past", t + "f 1//1 2//2 3//31\n"});
    out.push_back({"position parse error", t + "v 1 2\n" + t});
    out.push_back({"scaling by zero", t + "v 1 2 3 0\n"});
    out.push_back({"face parse error", t + "f 1/2/3/4 2 3\n"});
    out.push_back({"polygon of two corners", t + "f 1 2\n"});
    out.push_back({"object without a name", t + "o  \n" + t});
    out.push_back({"usemtl without a name", t + "usemtl\n"});
    out.push_back({"mtllib without a name, after one with", t + "mtllib m.mtl\n" + t + "mtllib \n"});
    return out;
}

// The fields of a Loaded that hold floats, compared by their bits.
void expect_same(const Result& got, const Result& want, const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what << (want ? "" : want.error().message());
    if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << what;
        return;
    }
    EXPECT_TRUE(*got == *want) << what;
    const auto& gp = got->mesh.positions;
    const auto& wp = want->mesh.positions;
    ASSERT_EQ(gp.size(), wp.size()) << what;
    if (!wp.empty()) {
        EXPECT_EQ(std::memcmp(gp.data(), wp.data(), gp.size() * sizeof(gp[0])), 0) << what;
    }
    ASSERT_EQ(got->mapping.has_value(), want->mapping.has_value()) << what;
    if (want->mapping) {
        const auto& gf = got->mapping->faces;
        const auto& wf = want->mapping->faces;
        ASSERT_EQ(gf.size(), wf.size()) << what;
        for (std::size_t i = 0; i < gf.size(); ++i) {
            ASSERT_EQ(gf[i].has_value(), wf[i].has_value()) << what;
            if (wf[i]) {
                EXPECT_EQ(std::memcmp(&gf[i]->uv, &wf[i]->uv, sizeof(wf[i]->uv)), 0) << what << " face " << i;
            }
        }
    }
}

Result reference_read(const std::string& text, Folder& folder) {
    const Bytes bytes = bytes_of(text);
    MemoryReader reader(bytes);
    return reference_obj::ObjLoader().read("m.obj", reader, folder.neighbour());
}

TEST(ParallelObj, BlocksMatchTheOnePassReader) {
    for (const Fixture& f : fixtures()) {
        Folder want_folder{FILES, {}};
        const Result want = reference_read(f.text, want_folder);
        for (const int threads : ARENAS) {
            tbb::task_arena arena(threads);
            for (const std::size_t block : BLOCKS) {
                Folder folder{FILES, {}};
                const Result got = arena.execute(
                    [&] { return core_mesh_io::obj::read_obj_in_blocks("m.obj", f.text, folder.neighbour(), block); });
                const std::string what = f.name + ", " + std::to_string(threads) + " threads, blocks of " +
                                         std::to_string(block);
                expect_same(got, want, what);
                EXPECT_EQ(folder.asked, want_folder.asked) << what;
            }
        }
    }
}

TEST(ParallelObj, FixturesReachTheirCases) {
    // The fixtures mean what they say: textured faces, several parts, the error texts.
    Folder folder{FILES, {}};
    const Result torus_read = reference_read(torus(12, 8, false, false), folder);
    ASSERT_TRUE(torus_read);
    ASSERT_TRUE(torus_read->mapping);
    EXPECT_EQ(torus_read->textures.size(), 2U);
    EXPECT_EQ(torus_read->mesh.triangles.size(), 12U * 8 * 2);
    const Result past = reference_read(torus(6, 5, false, false) + "f 1 2 31\n", folder);
    ASSERT_FALSE(past);
    EXPECT_NE(past.error().message().find("face vertex index out of bounds"), std::string::npos);
}

TEST(ParallelObj, LargeFileThroughTheLoader) {
    // Over two blocks of the loader's own size, so that ObjLoader::read cuts it.
    const std::string text = torus(160, 120, false, true) + torus(100, 80, true, false);
    ASSERT_GT(text.size(), std::size_t{2} << 20);
    Folder want_folder{FILES, {}};
    const Result want = reference_read(text, want_folder);
    ASSERT_TRUE(want);
    const Bytes bytes = bytes_of(text);
    for (const int threads : ARENAS) {
        tbb::task_arena arena(threads);
        Folder folder{FILES, {}};
        MemoryReader reader(bytes);
        const Result got =
            arena.execute([&] { return core_mesh_io::obj::ObjLoader().read("m.obj", reader, folder.neighbour()); });
        expect_same(got, want, std::to_string(threads) + " threads");
        EXPECT_EQ(folder.asked, want_folder.asked);
    }
    const std::string broken = text + "f 1 2 " + std::to_string(160 * 120 + 100 * 80 + 1) + "\n";
    const Bytes broken_bytes = bytes_of(broken);
    Folder folder{FILES, {}};
    MemoryReader reader(broken_bytes);
    expect_same(core_mesh_io::obj::ObjLoader().read("m.obj", reader, folder.neighbour()),
                reference_read(broken, want_folder), "past the vertices");
}

}  // namespace
