#pragma once
// The program's fonts: five embedded font files registered under their keys, the font
// families (ordered lists of keys; a glyph comes from the first font of the list that
// has it), and the table of baked fonts, one toolkit font per (family, size) pair the
// program draws with.
//
// Set-up builds the definitions once (`program_definitions`), then bakes only the pairs
// of `in_use` into the toolkit's atlas with the FreeType builder (which reads the WOFF
// files), each with only the glyph ranges of `glyph_ranges`; every later font of a
// family is merged into its first one, earlier fonts winning. Glyph coverage maps to
// alpha linearly (the builder's default, no gamma curve). Fonts are rasterised at the
// content scale and drawn in points, so text stays sharp on a scaled screen while
// layout lengths keep their point values.
//
// The toolkit's "own default fonts" are DejaVu Sans and DejaVu Sans Mono, read at run
// time from /usr/share/fonts/truetype/dejavu/ when present and skipped silently when
// absent.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace quorvel_app::ui::theme {
enum class TextStyle : std::uint8_t;
}

namespace quorvel_app::ui::fonts {

// Font keys.
inline constexpr std::string_view PLEX_SANS = "plex-sans";
inline constexpr std::string_view PLEX_SANS_MEDIUM = "plex-sans-medium";
inline constexpr std::string_view PLEX_SANS_SEMIBOLD = "plex-sans-semibold";
inline constexpr std::string_view PLEX_MONO = "plex-mono";
inline constexpr std::string_view PHOSPHOR = "phosphor";
// The toolkit's own defaults, present only when the system has them.
inline constexpr std::string_view DEJAVU_SANS = "dejavu-sans";
inline constexpr std::string_view DEJAVU_SANS_MONO = "dejavu-sans-mono";

// A font family: the proportional (default text) family, the monospace family, or a
// family named by the program.
class Family {
public:
    enum class Kind : std::uint8_t { Proportional, Monospace, Named };

    Family() = default;  // proportional
    [[nodiscard]] static Family proportional() { return Family{Kind::Proportional, {}}; }
    [[nodiscard]] static Family monospace() { return Family{Kind::Monospace, {}}; }
    [[nodiscard]] static Family named(std::string name) { return Family{Kind::Named, std::move(name)}; }
    // The two named families of the heavier weights.
    [[nodiscard]] static Family medium() { return named(std::string(PLEX_SANS_MEDIUM)); }
    [[nodiscard]] static Family semibold() { return named(std::string(PLEX_SANS_SEMIBOLD)); }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] const std::string& name() const { return name_; }  // empty unless Named
    // "proportional", "monospace" or the name.
    [[nodiscard]] std::string describe() const;

    friend auto operator<=>(const Family&, const Family&) = default;
    friend bool operator==(const Family&, const Family&) = default;

private:
    Family(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_ = Kind::Proportional;
    std::string name_;
};

// The bytes of one font file (TTF, OTF or WOFF). Embedded fonts point at static
// storage; fonts read at run time own their bytes (shared, so copies are cheap).
struct FontData {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const std::vector<std::uint8_t>> owned;

    [[nodiscard]] static FontData borrowed(std::span<const std::uint8_t> bytes) { return {bytes, nullptr}; }
    [[nodiscard]] static FontData own(std::vector<std::uint8_t> bytes);
};

// Font files by key and families as ordered key lists.
struct Definitions {
    std::map<std::string, FontData, std::less<>> font_data;
    std::map<Family, std::vector<std::string>> families;

    // The family's list, empty when the family has none.
    [[nodiscard]] std::span<const std::string> family(const Family& f) const;
};

// The toolkit's stock definitions: DejaVu Sans as the proportional family and DejaVu
// Sans Mono as the monospace family, each read from `dir` when its file
// (DejaVuSans.ttf, DejaVuSansMono.ttf) is there; a missing or unreadable file is skipped
// silently (the family then exists with an empty list).
[[nodiscard]] Definitions toolkit_defaults(const std::filesystem::path& dir = "/usr/share/fonts/truetype/dejavu");

// Inserts `key` at the front of the family's list, creating the list when the family
// has none. Does not check for duplicates.
void put_first(Definitions& defs, const Family& family, std::string key);

// Appends "phosphor" to the family's list, creating the list when missing, unless an
// entry equal to "phosphor" is already in it.
void put_last(Definitions& defs, const Family& family);

// Steps 2 to 6 of the font set-up over `defs`: registers the four embedded text fonts
// and the icon font (replacing existing keys), then orders the families:
// proportional "plex-sans", "phosphor", then what it held; monospace "plex-mono", what
// it held, "phosphor"; named "plex-sans-medium" and "plex-sans-semibold" each its font
// then "phosphor".
void install(Definitions& defs);

// toolkit_defaults() with install() applied: the program's definitions.
[[nodiscard]] Definitions program_definitions();

// ---- Baking.

// One (family, size) pair to bake; the size in points. `ranges` narrows the glyphs
// baked (pairs of first and last code point, zero-terminated, static storage); null
// bakes `glyph_ranges`.
struct Size {
    Family family;
    float size = 13;
    const ImWchar* ranges = nullptr;
};

// The pairs the kit and its callers draw with: the six text styles' fonts, the kit's
// own sizes, and the viewport's: the plate's front word in "plex-sans-medium" at 48
// (Basic Latin only: a large face of every range would fill the atlas for nothing) and
// the axis letters in "plex-sans-semibold" at 11. A caller that needs another size adds
// it to this one table.
[[nodiscard]] std::span<const Size> in_use();

// Basic Latin alone (U+0020 to U+007E), as `ranges` takes it.
[[nodiscard]] const ImWchar* basic_latin();

// A counter the font code bumps each time it rebuilds a toolkit font atlas (`Table::
// build`), starting at 0 before the first build: a copy of an atlas taken with the
// counter at n shows the current atlas exactly while the counter is still n. One
// counter for the process; any thread may read it.
[[nodiscard]] std::uint64_t atlas_generation();

// The private-use code points of the icon glyphs the program names, ascending.
[[nodiscard]] std::span<const char32_t> icon_code_points();

// The glyph ranges of every baked font, as the toolkit takes them (pairs of first and
// last code point, zero-terminated): Basic Latin, Latin-1, Latin Extended-A, U+2014,
// U+2026, U+2190-U+2193, U+2212, U+2264 and each icon code point.
[[nodiscard]] const ImWchar* glyph_ranges();

// The icons the kit itself names, as UTF-8 text to put inside labels.
namespace icon {
inline constexpr const char* CARET_DOWN = "\uE136";
inline constexpr const char* CARET_RIGHT = "\uE13A";
inline constexpr const char* WARNING = "\uE4E0";
inline constexpr const char* X = "\uE4F6";
inline constexpr const char* PRINTER = "\uE3DC";
inline constexpr const char* KEYBOARD = "\uE2D8";
inline constexpr const char* CUBE = "\uE1DA";
inline constexpr const char* BUG = "\uE5F4";
}  // namespace icon

// The UTF-8 text of one code point.
[[nodiscard]] std::string utf8(char32_t code);

// The baked fonts: one toolkit font for each pair of `in_use`.
class Table {
public:
    // Adds the fonts of every pair of `in_use` to `atlas` (rasterised at size × scale
    // pixels, drawn at size points) with the FreeType builder, and builds the atlas
    // (GetTexDataAsRGBA32; the renderer uploads it); bumps `atlas_generation`. `defs` must outlive the atlas: the
    // atlas reads the font bytes without owning them. A family whose list names no
    // registered font is skipped. Fails with a message when the builder fails.
    [[nodiscard]] static std::expected<Table, std::string> build(ImFontAtlas& atlas, const Definitions& defs,
                                                                 float scale);

    // The font baked for the family at `size` points; another size of the family falls
    // to its nearest baked size; an unknown family to the proportional body font; null
    // only for an empty table. Text drawn at a size that was not baked is the baked
    // font scaled, and blurs: such a request is logged once and kept in `unbaked`.
    [[nodiscard]] ImFont* get(const Family& family, float size) const;
    // The (family, size) pairs asked of `get` that no baked font matches exactly, in the
    // order first asked, each once; `in_use` is missing them. Kept until forgotten.
    struct Request {
        Family family;
        float size = 0;
        friend bool operator==(const Request&, const Request&) = default;
    };
    [[nodiscard]] const std::vector<Request>& unbaked() const { return unbaked_; }
    void forget_unbaked() const { unbaked_.clear(); }
    // Seconds the atlas build took (start-up figure).
    [[nodiscard]] double build_seconds() const { return build_seconds_; }

    struct Entry {
        Family family;
        float size = 0;
        ImFont* font = nullptr;
    };
    [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    double build_seconds_ = 0;
    mutable std::vector<Request> unbaked_;
};

// The font of a text style, or of a family at a size, from the current kit (see kit.hpp).
[[nodiscard]] ImFont* get(theme::TextStyle style);
[[nodiscard]] ImFont* get(const Family& family, float size);

}  // namespace quorvel_app::ui::fonts
