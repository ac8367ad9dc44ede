// Font definitions, family orders and the table of baked fonts.

#include "quorvel_app/ui/fonts.hpp"

#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>

#include "core_base/log.hpp"
#include "quorvel_app/embedded_fonts.hpp"
#include "quorvel_app/ui/kit.hpp"
#include "quorvel_app/ui/theme.hpp"

namespace quorvel_app::ui::fonts {

std::string Family::describe() const {
    switch (kind_) {
        case Kind::Proportional: return "proportional";
        case Kind::Monospace: return "monospace";
        case Kind::Named: return name_;
    }
    return name_;
}

FontData FontData::own(std::vector<std::uint8_t> bytes) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    return FontData{std::span<const std::uint8_t>(*owned), owned};
}

std::span<const std::string> Definitions::family(const Family& f) const {
    const auto it = families.find(f);
    if (it == families.end()) return {};
    return it->second;
}

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace

Definitions toolkit_defaults(const std::filesystem::path& dir) {
    Definitions defs;
    auto& proportional = defs.families[Family::proportional()];
    auto& monospace = defs.families[Family::monospace()];
    if (auto bytes = read_file(dir / "DejaVuSans.ttf")) {
        defs.font_data.insert_or_assign(std::string(DEJAVU_SANS), FontData::own(std::move(*bytes)));
        proportional.emplace_back(DEJAVU_SANS);
    }
    if (auto bytes = read_file(dir / "DejaVuSansMono.ttf")) {
        defs.font_data.insert_or_assign(std::string(DEJAVU_SANS_MONO), FontData::own(std::move(*bytes)));
        monospace.emplace_back(DEJAVU_SANS_MONO);
    }
    return defs;
}

void put_first(Definitions& defs, const Family& family, std::string key) {
    auto& list = defs.families[family];
    list.insert(list.begin(), std::move(key));
}

void put_last(Definitions& defs, const Family& family) {
    auto& list = defs.families[family];
    if (std::find(list.begin(), list.end(), PHOSPHOR) == list.end()) list.emplace_back(PHOSPHOR);
}

void install(Definitions& defs) {
    defs.font_data.insert_or_assign(std::string(PLEX_SANS), FontData::borrowed(embedded_fonts::plex_sans()));
    defs.font_data.insert_or_assign(std::string(PLEX_SANS_MEDIUM),
                                    FontData::borrowed(embedded_fonts::plex_sans_medium()));
    defs.font_data.insert_or_assign(std::string(PLEX_SANS_SEMIBOLD),
                                    FontData::borrowed(embedded_fonts::plex_sans_semibold()));
    defs.font_data.insert_or_assign(std::string(PLEX_MONO), FontData::borrowed(embedded_fonts::plex_mono()));

    put_first(defs, Family::proportional(), std::string(PLEX_SANS));
    put_first(defs, Family::monospace(), std::string(PLEX_MONO));
    put_first(defs, Family::medium(), std::string(PLEX_SANS_MEDIUM));
    put_first(defs, Family::semibold(), std::string(PLEX_SANS_SEMIBOLD));

    defs.font_data.insert_or_assign(std::string(PHOSPHOR), FontData::borrowed(embedded_fonts::phosphor()));
    auto& proportional = defs.families[Family::proportional()];
    proportional.insert(proportional.begin() + (proportional.empty() ? 0 : 1), std::string(PHOSPHOR));

    put_last(defs, Family::monospace());
    put_last(defs, Family::medium());
    put_last(defs, Family::semibold());
}

Definitions program_definitions() {
    Definitions defs = toolkit_defaults();
    install(defs);
    return defs;
}

std::span<const Size> in_use() {
    // Every (family, size) the program draws text at, each baked once at start-up: a
    // size missing here would be another size's glyphs scaled, and blurred.
    static const auto sizes = std::to_array<Size>({
        // The six text styles.
        {Family::proportional(), 11},
        {Family::proportional(), 12.5F},
        {Family::proportional(), 13},
        {Family::monospace(), 12},
        {Family::medium(), 15},
        {Family::semibold(), 12},
        // Sizes the kit's widgets and the panels draw with: badges, segment labels,
        // readings, glyphs and icons, titles, the help mark's "?", units inside fields,
        // the start page's and the sheets' placeholders.
        {Family::proportional(), 9},
        // The printer ring's glyph, 0.85 of its radius of 11 and of 14.
        {Family::proportional(), 9.35F},
        {Family::proportional(), 11.9F},
        {Family::proportional(), 10.5F},
        {Family::proportional(), 11.5F},
        {Family::proportional(), 12},
        {Family::proportional(), 14},
        {Family::proportional(), 15},
        {Family::proportional(), 16},
        {Family::proportional(), 17},
        {Family::proportional(), 20},
        {Family::proportional(), 22},
        {Family::proportional(), 18},
        {Family::proportional(), 26},
        {Family::proportional(), 28},
        {Family::proportional(), 32},
        {Family::proportional(), 36},
        {Family::semibold(), 11},
        {Family::semibold(), 12.5F},
        {Family::semibold(), 13},
        {Family::semibold(), 14},
        {Family::semibold(), 15},
        // Headings: the drop zone's (17), the machines window's and the settings
        // pages' titles (18), the start page's (26).
        {Family::semibold(), 17},
        {Family::semibold(), 18},
        {Family::semibold(), 26},
        {Family::medium(), 9.5F},
        {Family::medium(), 13},
        // The problem report's preview.
        {Family::monospace(), 11},
        // The viewport: the front word on the plate's edge (the axis letters are the
        // semibold 11 above).
        {Family::medium(), 48, basic_latin()},
        // The support diagram's words beside its drawing ("model", "plate").
        {Family::proportional(), 10},
    });
    return sizes;
}

namespace {

// Every icon code point the program's texts name (Phosphor 2.1.2, regular weight).
constexpr std::array<char32_t, 70> icons{
    0xE010, 0xE030, 0xE038, 0xE058, 0xE0B2, 0xE136, 0xE13A, 0xE13C, 0xE182, 0xE184, 0xE18C, 0xE198, 0xE1A0, 0xE1CA,
    0xE1D8, 0xE1DA, 0xE1DC, 0xE210, 0xE21E, 0xE220, 0xE224, 0xE248, 0xE256, 0xE25A, 0xE270, 0xE296, 0xE2C2, 0xE2CE,
    0xE2D8, 0xE2E2, 0xE30C, 0xE32A, 0xE398, 0xE39E, 0xE3B4, 0xE3D0, 0xE3D4, 0xE3DC, 0xE432, 0xE434, 0xE45E, 0xE462,
    0xE466, 0xE46C, 0xE4A6, 0xE4C0, 0xE4DA, 0xE4E0, 0xE4EA, 0xE4F6, 0xE50A, 0xE5D4, 0xE5DE, 0xE5F4, 0xE602, 0xE636,
    0xE67C, 0xE6B8, 0xE6F0, 0xE79E, 0xE870, 0xE872, 0xEA48, 0xEADC, 0xEAE0, 0xEAF0, 0xEBE6, 0xEC7C, 0xEC8C, 0xED5C,
};

// Text ranges, then one pair per icon, then the terminating zero.
constexpr std::array<ImWchar, 2 * 11> text_ranges{
    0x0020, 0x007E,  // Basic Latin
    0x00A0, 0x00FF,  // Latin-1
    0x0100, 0x017F,  // Latin Extended-A
    0x2014, 0x2014,  // em dash
    0x2022, 0x2022,  // bullet (release notes)
    0x2026, 0x2026,  // ellipsis
    0x202F, 0x202F,  // narrow no-break space (digit groups)
    0x20A0, 0x20C0,  // currency signs (resin prices: €, ₹, ₽ …)
    0x2190, 0x2193,  // arrows
    0x2212, 0x2212,  // minus sign
    0x2264, 0x2264,  // less-than or equal to (the support diagram's upper bounds)
};

constexpr auto ranges = [] {
    std::array<ImWchar, text_ranges.size() + 2 * icons.size() + 1> out{};
    std::size_t n = 0;
    for (const ImWchar c : text_ranges) out[n++] = c;
    for (const char32_t c : icons) {
        out[n++] = static_cast<ImWchar>(c);
        out[n++] = static_cast<ImWchar>(c);
    }
    out[n] = 0;
    return out;
}();

constexpr std::array<ImWchar, 3> basic_latin_range{0x0020, 0x007E, 0};

// Bumped by every atlas build.
std::atomic<std::uint64_t> generation{0};

}  // namespace

const ImWchar* basic_latin() { return basic_latin_range.data(); }

std::uint64_t atlas_generation() { return generation.load(std::memory_order_acquire); }

std::span<const char32_t> icon_code_points() { return icons; }

const ImWchar* glyph_ranges() { return ranges.data(); }

std::string utf8(char32_t code) {
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::expected<Table, std::string> Table::build(ImFontAtlas& atlas, const Definitions& defs, float scale) {
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    const auto start = std::chrono::steady_clock::now();
    Table table;
    atlas.Clear();
    // The atlas is not what it was from here on, whether the build succeeds or not.
    generation.fetch_add(1, std::memory_order_acq_rel);
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = 0;
    for (const Size& size : in_use()) {
        ImFont* first = nullptr;
        for (const std::string& key : defs.family(size.family)) {
            const auto data = defs.font_data.find(key);
            if (data == defs.font_data.end() || data->second.bytes.empty()) continue;
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            config.MergeMode = first != nullptr;
            config.OversampleH = 1;
            config.OversampleV = 1;
            const std::string name = size.family.describe() + " " + key;
            std::snprintf(config.Name, sizeof(config.Name), "%s", name.c_str());
            // The atlas only reads the bytes (it does not own them).
            void* bytes = const_cast<std::uint8_t*>(data->second.bytes.data());
            ImFont* font = atlas.AddFontFromMemoryTTF(bytes, static_cast<int>(data->second.bytes.size()),
                                                      size.size * scale, &config,
                                                      size.ranges != nullptr ? size.ranges : glyph_ranges());
            if (first == nullptr) first = font;
        }
        if (first != nullptr) table.entries_.push_back(Entry{size.family, size.size, first});
    }
    if (!atlas.Build()) return std::unexpected(std::string("cannot build the font atlas"));
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    for (Entry& entry : table.entries_) entry.font->Scale = 1.0F / scale;
    table.build_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return table;
}

ImFont* Table::get(const Family& family, float size) const {
    const Entry* best = nullptr;
    for (const Entry& entry : entries_) {
        if (entry.family != family) continue;
        if (best == nullptr || std::fabs(entry.size - size) < std::fabs(best->size - size)) best = &entry;
    }
    // Sizes are written as decimals with at most two places: anything closer is the same.
    constexpr float SAME_SIZE = 1e-3F;
    if ((best == nullptr || std::fabs(best->size - size) > SAME_SIZE) && !entries_.empty()) {
        const Request request{family, size};
        if (std::find(unbaked_.begin(), unbaked_.end(), request) == unbaked_.end()) {
            unbaked_.push_back(request);
            core_base::log::logger("quorvel_app::ui")
                ->warn("text of the {} family at {} points is drawn from another size: it is not baked",
                       family.describe(), size);
        }
    }
    if (best != nullptr) return best->font;
    for (const Entry& entry : entries_) {
        if (entry.family == Family::proportional() && entry.size == 13) return entry.font;
    }
    return entries_.empty() ? nullptr : entries_.front().font;
}

ImFont* get(theme::TextStyle style) {
    const Kit& kit = Kit::current();
    const theme::FontId id = kit.style().font(style);
    return kit.fonts().get(id.family, id.size);
}

ImFont* get(const Family& family, float size) { return Kit::current().fonts().get(family, size); }

}  // namespace quorvel_app::ui::fonts
