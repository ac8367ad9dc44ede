#include "core_mesh_io/obj.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>

#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "text_blocks.hpp"

namespace core_mesh_io::obj {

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
constexpr std::array<std::string_view, 1> EXTENSIONS = {"obj"};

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
// "v nan 0 0", "v 1e39 0 0", "v 1 0 0 1e-40": reported with its line.
constexpr std::string_view NOT_FINITE = "a position that is not a finite number";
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
        number_ = physical_lines_ + 1;
        for (;;) {
            auto got = physical(line);
            if (!got) return std::unexpected(got.error());
            if (!*got) break;
            any = true;
            ++physical_lines_;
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

    // The number of the physical line where the last logical line began, from 1.
    [[nodiscard]] std::uint64_t number() const { return number_; }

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
    std::uint64_t physical_lines_ = 0;
    std::uint64_t number_ = 0;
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

// x y z, x y z w (divided by w), or x y z r g b (the colour is not kept).
std::expected<Vec3, Failure> parse_position(std::string_view rest) {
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
    const auto finite = [](const Vec3& p) -> std::expected<Vec3, Failure> {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return std::unexpected(fail::NOT_FINITE);
        return p;
    };
    if (count == 4) {
        const auto w = parse_float(tokens[3]);
        if (!w) return std::unexpected(fail::POSITION);
        if (*w == 0.0F) return std::unexpected(fail::SCALING);
        return finite(Vec3{values[0] / *w, values[1] / *w, values[2] / *w});
    }
    if (count != 3 && count != 6) return std::unexpected(fail::COLOR);
    for (std::size_t i = 3; i < count; ++i) {
        if (!parse_float(tokens[i])) return std::unexpected(fail::COLOR);
    }
    return finite(Vec3{values[0], values[1], values[2]});
}

// u, u v or u v w; v defaults to 0, w is dropped.
std::expected<Uv, Failure> parse_texcoord(std::string_view rest) {
    const auto values = numbers(rest);
    if (!values || values->empty() || values->size() > 3) return std::unexpected(fail::TEXCOORD);
    return Uv{(*values)[0], values->size() > 1 ? (*values)[1] : 0.0F};
}

std::expected<void, Failure> parse_normal(std::string_view rest) {
    const auto values = numbers(rest);
    if (!values || values->size() != 3) return std::unexpected(fail::NORMAL);
    return {};
}

// The corners v, v/t, v//n or v/t/n of a face, its indices resolved against the
// elements defined before it; at least three.
std::expected<void, Failure> parse_corners(std::string_view rest, std::size_t positions, std::size_t texcoords,
                                           std::size_t normals, std::vector<Corner>& corners) {
    rest = rest.substr(0, rest.find('#'));
    corners.clear();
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
        const auto v = parse_index(fields[0], positions);
        if (!v) return std::unexpected(fail::FACE);
        c.position = *v;
        if (n >= 2 && !(n == 3 && fields[1].empty())) {
            const auto vt = parse_index(fields[1], texcoords);
            if (!vt) return std::unexpected(fail::FACE);
            c.texcoord = *vt;
        }
        if (n == 3) {
            const auto vn = parse_index(fields[2], normals);
            if (!vn) return std::unexpected(fail::FACE);
            c.normal = *vn;
        }
        corners.push_back(c);
    }
    if (corners.size() < 3) return std::unexpected(fail::POLYGON);
    return {};
}

// A part as read: its material's name and three corners per triangle.
struct RawPart {
    std::optional<std::string> material;
    std::vector<Corner> corners;
};

// A part as the loader merges it, its indices into its own lists.
struct Part {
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
    std::vector<RawPart> parts;
    std::size_t position_count = 0;
    std::size_t normal_count = 0;
    std::vector<Vec3> positions;
    std::vector<Uv> texcoords;
};

class Parser {
public:
    Parser(ReadSeek& source, const Library& library) : lines_(source), library_(library) {}

    // The reason of a failure is the parser's short text; a position that is not
    // finite is reported with its line.
    std::expected<Parsed, std::string> run() {
        std::string line;
        for (;;) {
            auto more = lines_.next(line);
            if (!more) return std::unexpected(std::string(more.error()));
            if (!*more) break;
            if (auto r = statement(line); !r) {
                if (r.error() == fail::NOT_FINITE) {
                    return std::unexpected("line " + std::to_string(lines_.number()) + " has " +
                                           std::string(fail::NOT_FINITE));
                }
                return std::unexpected(std::string(r.error()));
            }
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
        open_ = RawPart{std::move(material), {}};
    }

    std::expected<void, Failure> position(std::string_view rest) {
        auto p = parse_position(rest);
        if (!p) return std::unexpected(p.error());
        out_.positions.push_back(*p);
        return {};
    }

    std::expected<void, Failure> texcoord(std::string_view rest) {
        auto t = parse_texcoord(rest);
        if (!t) return std::unexpected(t.error());
        out_.texcoords.push_back(*t);
        return {};
    }

    std::expected<void, Failure> normal(std::string_view rest) {
        if (auto n = parse_normal(rest); !n) return n;
        ++out_.normal_count;
        return {};
    }

    // A polygon becomes a fan around its first corner.
    std::expected<void, Failure> face(std::string_view rest) {
        if (auto r = parse_corners(rest, out_.positions.size(), out_.texcoords.size(), out_.normal_count, corners_); !r) {
            return r;
        }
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
    RawPart open_;
    std::vector<Corner> corners_;
};


// Blocks of text parsed in parallel; texts shorter than two blocks are parsed in one go.
constexpr std::size_t TEXT_BLOCK_BYTES = std::size_t{1} << 20;

// Serves bytes read before, then the read error that stopped their reading, if any:
// the one-pass parser meets the same bytes and the same failure as on the source.
class Replay final : public ReadSeek {
public:
    Replay(std::string_view bytes, const std::optional<core_base::error::IoError>& failure)
        : bytes_(bytes), failure_(failure) {}
    std::expected<std::size_t, core_base::error::IoError> read(std::span<std::uint8_t> buf) override {
        if (pos_ == bytes_.size() && failure_) return std::unexpected(*failure_);
        const std::size_t n = std::min(buf.size(), bytes_.size() - pos_);
        std::copy_n(bytes_.data() + pos_, n, reinterpret_cast<char*>(buf.data()));
        pos_ += n;
        return n;
    }
    std::expected<std::uint64_t, core_base::error::IoError> seek(std::int64_t offset, core_base::stream::Whence whence) override {
        (void)offset;
        (void)whence;
        return std::unexpected(core_base::error::IoError(core_base::error::IoError::Kind::Other, "not seekable"));
    }

private:
    std::string_view bytes_;
    const std::optional<core_base::error::IoError>& failure_;
    std::size_t pos_ = 0;
};

// Calls `step(line, offset of the line start)` for each line of text[begin, end), a
// carriage return before the line feed dropped; false as soon as `step` is.
template <typename Step>
bool each_line(std::string_view text, std::size_t begin, std::size_t end, Step&& step) {
    while (begin < end) {
        std::size_t feed = text.find('\n', begin);
        const bool fed = feed != std::string_view::npos && feed < end;
        if (!fed) feed = end;
        std::string_view line = text.substr(begin, feed - begin);
        if (fed && line.ends_with('\r')) line.remove_suffix(1);
        if (!step(line)) return false;
        begin = fed ? feed + 1 : end;
    }
    return true;
}

// What the first look at a block finds: its element and triangle counts and its
// statements that open parts or name material files, at the triangle count before them.
struct BlockCount {
    enum class Kind { Close, UseMaterial, Library };
    struct Event {
        Kind kind;
        std::string_view name;
        std::size_t triangles;
    };
    std::size_t positions = 0;
    std::size_t texcoords = 0;
    std::size_t normals = 0;
    std::size_t triangles = 0;
    std::vector<Event> events;
    // A run of the block's triangles into one part: the part, the first triangle there
    // and how many.
    struct Run {
        std::size_t part;
        std::size_t first;
        std::size_t count;
    };
    std::vector<Run> runs;
    bool ok = true;
};

// Counts one block; not ok for anything the block reading does not follow exactly
// (joined lines, invalid UTF-8, a statement that fails), left to the one-pass parser.
void count_block(std::string_view text, std::size_t begin, std::size_t end, BlockCount& out) {
    if (!text::is_utf8(text.substr(begin, end - begin))) {
        out.ok = false;
        return;
    }
    out.ok = each_line(text, begin, end, [&](std::string_view line) {
        if (line.ends_with('\\')) return false;
        std::string_view rest = line;
        const std::string_view keyword = next_token(rest);
        if (keyword.empty() || keyword.starts_with('#')) return true;
        if (keyword == "v") {
            ++out.positions;
        } else if (keyword == "vt") {
            ++out.texcoords;
        } else if (keyword == "vn") {
            ++out.normals;
        } else if (keyword == "f") {
            rest = rest.substr(0, rest.find('#'));
            std::size_t corners = 0;
            while (!next_token(rest).empty()) ++corners;
            if (corners < 3) return false;
            out.triangles += corners - 2;
        } else if (keyword == "o" || keyword == "g") {
            if (keyword == "o" && trim(rest).empty()) return false;
            out.events.push_back({BlockCount::Kind::Close, {}, out.triangles});
        } else if (keyword == "usemtl" || keyword == "mtllib") {
            const std::string_view name = trim(rest);
            if (name.empty()) return false;
            out.events.push_back({keyword == "usemtl" ? BlockCount::Kind::UseMaterial : BlockCount::Kind::Library,
                                  name, out.triangles});
        }
        return true;
    });
}

// Parses one block into its place: elements from the bases of the blocks before it,
// triangles along its runs. False when a statement fails.
bool fill_block(std::string_view text, std::size_t begin, std::size_t end, const BlockCount& count,
                std::size_t position_base, std::size_t texcoord_base, std::size_t normal_base, Parsed& out) {
    std::size_t positions = position_base;
    std::size_t texcoords = texcoord_base;
    std::size_t normals = normal_base;
    std::size_t run = 0;
    std::size_t in_run = 0;
    std::vector<Corner> corners;
    const auto put = [&](const Corner& a, const Corner& b, const Corner& c) {
        while (in_run == count.runs[run].count) {
            ++run;
            in_run = 0;
        }
        const BlockCount::Run& r = count.runs[run];
        Corner* dst = out.parts[r.part].corners.data() + 3 * (r.first + in_run);
        dst[0] = a;
        dst[1] = b;
        dst[2] = c;
        ++in_run;
    };
    return each_line(text, begin, end, [&](std::string_view line) {
        std::string_view rest = line;
        const std::string_view keyword = next_token(rest);
        if (keyword == "v") {
            auto p = parse_position(rest);
            if (!p) return false;
            out.positions[positions++] = *p;
        } else if (keyword == "vt") {
            auto t = parse_texcoord(rest);
            if (!t) return false;
            out.texcoords[texcoords++] = *t;
        } else if (keyword == "vn") {
            if (!parse_normal(rest)) return false;
            ++normals;
        } else if (keyword == "f") {
            if (!parse_corners(rest, positions, texcoords, normals, corners)) return false;
            for (std::size_t i = 1; i + 1 < corners.size(); ++i) put(corners[0], corners[i], corners[i + 1]);
        }
        return true;
    });
}

// The text parsed in blocks cut at line starts: a parallel count of each block, the
// parts laid out from the counts in file order, then a parallel parse of each block
// into its place. The result is the one-pass parser's; whenever a block meets anything
// it does not follow exactly, the whole text is parsed again in one pass, which also
// gives the first failure in file order.
std::expected<Parsed, std::string> parse_text(std::string_view text,
                                             const std::optional<core_base::error::IoError>& failure,
                                             const Library& library, std::size_t block_bytes) {
    const auto sequential = [&]() -> std::expected<Parsed, std::string> {
        Replay replay(text, failure);
        return Parser(replay, library).run();
    };
    if (failure || block_bytes == 0 || text.size() < 2 * block_bytes || text.starts_with("\xEF\xBB\xBF")) {
        return sequential();
    }
    const std::vector<std::size_t> starts = text_blocks::block_starts(text, 0, text.size(), block_bytes);
    const std::size_t blocks = starts.size() - 1;

    std::vector<BlockCount> counts(blocks);
    tbb::parallel_for(std::size_t{0}, blocks,
                      [&](std::size_t b) { count_block(text, starts[b], starts[b + 1], counts[b]); });
    for (const BlockCount& c : counts) {
        if (!c.ok) return sequential();
    }

    // The parts as the one-pass parser closes them; the open one gets the next index.
    Parsed out;
    struct Layout {
        std::optional<std::string> material;
        std::size_t triangles = 0;
    };
    std::vector<Layout> parts;
    Layout open;
    std::vector<std::string_view> libraries;
    std::vector<std::size_t> position_base(blocks), texcoord_base(blocks), normal_base(blocks);
    std::size_t positions = 0;
    std::size_t texcoords = 0;
    std::size_t normals = 0;
    const auto close = [&] {
        std::optional<std::string> material = open.material;
        if (open.triangles != 0) parts.push_back(std::move(open));
        open = Layout{std::move(material), 0};
    };
    for (std::size_t b = 0; b < blocks; ++b) {
        BlockCount& c = counts[b];
        position_base[b] = positions;
        texcoord_base[b] = texcoords;
        normal_base[b] = normals;
        positions += c.positions;
        texcoords += c.texcoords;
        normals += c.normals;
        std::size_t done = 0;
        const auto run_to = [&](std::size_t upto) {
            if (upto > done) {
                c.runs.push_back({parts.size(), open.triangles, upto - done});
                open.triangles += upto - done;
                done = upto;
            }
        };
        for (const BlockCount::Event& e : c.events) {
            run_to(e.triangles);
            if (e.kind == BlockCount::Kind::Close) {
                close();
            } else if (e.kind == BlockCount::Kind::UseMaterial) {
                if (open.material != e.name) {
                    close();
                    open.material = std::string(e.name);
                }
            } else {
                libraries.push_back(e.name);
            }
        }
        run_to(c.triangles);
    }
    parts.push_back(std::move(open));

    out.positions.resize(positions);
    out.texcoords.resize(texcoords);
    out.normal_count = normals;
    out.parts.resize(parts.size());
    tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t p) {
        out.parts[p].material = std::move(parts[p].material);
        out.parts[p].corners.resize(3 * parts[p].triangles);
    });
    std::vector<char> filled(blocks, 0);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        filled[b] = fill_block(text, starts[b], starts[b + 1], counts[b], position_base[b], texcoord_base[b],
                               normal_base[b], out)
                        ? 1
                        : 0;
    });
    if (std::find(filled.begin(), filled.end(), 0) != filled.end()) return sequential();
    // The material files in the order their statements come, as the one-pass parser
    // asks for them.
    for (const std::string_view name : libraries) library(name);
    return out;
}

// Checks every corner against the final element counts and gives each part its own
// position and UV lists in order of first use.
std::expected<std::vector<Part>, Failure> build_parts(const Parsed& parsed,
                                                      const std::vector<Material>& materials) {
    const auto in = [](std::int64_t i, std::size_t count) {
        return i >= 0 && static_cast<std::uint64_t>(i) < count;
    };
    // Per element: the last part that used it and its index there, so that a part's
    // lists are built in one pass over its own corners.
    constexpr auto NONE = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::size_t, std::uint32_t>> position_seen(parsed.positions.size(), {NONE, 0});
    std::vector<std::pair<std::size_t, std::uint32_t>> texcoord_seen(parsed.texcoords.size(), {NONE, 0});

    std::vector<Part> parts;
    parts.reserve(parsed.parts.size());
    for (std::size_t p = 0; p < parsed.parts.size(); ++p) {
        const RawPart& raw = parsed.parts[p];
        Part part;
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

// The piece of a name after its last "/" or "\".
std::string_view last_piece(std::string_view name) {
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
            found = last_piece(found);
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

// The model from `text` when given, else from `reader`.
std::expected<loaded::Loaded, error::MeshIoError> load_obj(const std::filesystem::path& path,
                                                       std::optional<std::string_view> text, loader::ReadSeek* reader,
                                                       const loader::Neighbour& neighbour, std::size_t block_bytes) {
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

    std::expected<Parsed, std::string> parsed = std::unexpected(std::string(fail::READ));
    if (text) {
        parsed = parse_text(*text, std::nullopt, library, block_bytes);
    } else {
        BufferedReader buffered(*reader, BufferedReader::DEFAULT_CAPACITY);
        const auto here = buffered.position();
        const auto length = buffered.length();
        if (here && length && *length >= *here && *length - *here >= 2 * block_bytes) {
            // Large enough for blocks: the whole text in memory, and the read error
            // that stopped its reading if one did.
            std::string whole;
            whole.reserve(static_cast<std::size_t>(*length - *here));
            const std::optional<core_base::error::IoError> failure =
                text_blocks::read_rest(buffered, whole, std::numeric_limits<std::size_t>::max());
            parsed = parse_text(whole, failure, library, block_bytes);
        } else {
            parsed = Parser(buffered, library).run();
        }
    }
    const auto malformed = [&](Failure reason) {
        return std::unexpected(error::MeshIoError::malformed(path, std::string(FORMAT), std::string(reason)));
    };
    if (!parsed) return malformed(parsed.error());
    if (materials_broken) materials.clear();
    auto parts = build_parts(*parsed, materials);
    if (!parts) return malformed(parts.error());

    loaded::Loaded out;
    for (const Part& part : *parts) {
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
    for (const Part& part : *parts) {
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

}  // namespace

std::expected<loaded::Loaded, error::MeshIoError> read_obj_in_blocks(const std::filesystem::path& path,
                                                                    std::string_view text,
                                                                    const loader::Neighbour& neighbour,
                                                                    std::size_t block_bytes) {
    return load_obj(path, text, nullptr, neighbour, block_bytes);
}

std::span<const std::string_view> ObjLoader::extensions() const { return EXTENSIONS; }

std::expected<loaded::Loaded, error::MeshIoError> ObjLoader::read_model(const std::filesystem::path& path,
                                                                        loader::ReadSeek& reader,
                                                                        const loader::Neighbour& neighbour,
                                                                        std::optional<loader::Extent>& /*measured*/) const {
    return load_obj(path, std::nullopt, &reader, neighbour, TEXT_BLOCK_BYTES);
}

}  // namespace core_mesh_io::obj
