/*
 * Computes where each table of a file lies for the three revisions and writes those tables field
 * by field. The offsets come from fixed sizes, while the write functions simply append to the
 * stream, so the bytes a function emits must match the gap `Layout::of` leaves for it. Adding or
 * resizing a field therefore means changing the constants as well. The writer emits the tables in
 * offset order, and writes the header a second time once the volume is known.
 */
#include "format_anycubic/tables.hpp"

#include <algorithm>
#include <vector>

#include "core_base/text.hpp"
#include "core_format/exposure.hpp"
#include "core_format/writer.hpp"
#include "format_anycubic/writer.hpp"

namespace format_anycubic::tables {

using core_format::exposure::round3;
using printer_profiles::material::PriceUnit;
using printer_profiles::material::WaitMode;

namespace {

// The revision as a table index. The writer refuses values outside the enumeration
// before any table is built; the clamp only keeps every lookup in bounds.
std::size_t rev(PhotonRevision revision) { return std::min<std::size_t>(static_cast<std::size_t>(revision), 2); }

// These arrays are indexed by the revision's numeric value, and `revision_of_version` casts an
// index back, so their order must follow the enumeration.
constexpr std::array<std::uint32_t, 3> FILE_VERSIONS = {1, 516, 517};
constexpr std::array<std::uint32_t, 3> TABLE_COUNTS = {4, 8, 9};
constexpr std::array<std::uint32_t, 3> ADDRESS_ENTRIES = {7, 8, 9};
// Bytes after the 16 of name and length. The common fields of `write_header` take 80, and
// `write_header_tail` adds 0, 4 or 12.
constexpr std::array<std::uint32_t, 3> HEADER_BODIES = {80, 84, 92};
// Where the layer data starts, counted from L (the LAYERDEF offset + 32N).
constexpr std::array<std::uint32_t, 3> DATA_AFTER_ROWS = {20, 248, 460};

std::expected<void, FormatError> name_field(Fields& out, std::string_view name) { return out.text(name, NAME_WIDTH); }

// Runs the writes in order and stops at the first failure.
template <class... W>
std::expected<void, FormatError> all(W&&... writes) {
    std::expected<void, FormatError> result{};
    // Each write runs only while everything before it succeeded.
    (void)((result = writes(), result.has_value()) && ...);
    return result;
}

}  // namespace

std::uint32_t file_version(PhotonRevision revision) { return FILE_VERSIONS[rev(revision)]; }

// An unknown version gives no value rather than the nearest revision; 517 is found at index 2 and
// becomes V517.
std::optional<PhotonRevision> revision_of_version(std::uint32_t version) {
    for (std::size_t i = 0; i < FILE_VERSIONS.size(); ++i) {
        if (FILE_VERSIONS[i] == version) return static_cast<PhotonRevision>(i);
    }
    return std::nullopt;
}

std::uint32_t table_count(PhotonRevision revision) { return TABLE_COUNTS[rev(revision)]; }
std::uint32_t address_entries(PhotonRevision revision) { return ADDRESS_ENTRIES[rev(revision)]; }
std::uint32_t header_body_length(PhotonRevision revision) { return HEADER_BODIES[rev(revision)]; }
// Also decides whether the grey palette and the EXTRA table are present.
bool has_machine(PhotonRevision revision) { return revision != PhotonRevision::V1; }
// Also decides whether the software table is present.
bool has_model(PhotonRevision revision) { return revision == PhotonRevision::V517; }

// Sums the table sizes in file order, in 64 bits so that a huge layer count cannot wrap before the
// check. A table the revision lacks gets offset 0.
std::expected<Layout, FormatError> Layout::of(PhotonRevision revision, std::uint32_t layers) {
    const bool machine = has_machine(revision);
    const bool model = has_model(revision);
    // 20 bytes of magic, version and table count, then four per address: 48 for V1, 52 for V516
    // and 56 for V517.
    const std::uint64_t header = 20 + std::uint64_t{4} * address_entries(revision);
    // The header's 16 bytes of name and length are not part of its body length. For V1 this is 48
    // + 16 + 80 = 144.
    const std::uint64_t preview = header + 16 + header_body_length(revision);
    std::uint64_t next = preview + PREVIEW_LENGTH;
    const std::uint64_t grey_palette = machine ? next : 0;
    if (machine) next += GREY_PALETTE_LENGTH;
    const std::uint64_t layer_table = next;
    const std::uint64_t l = layer_table + std::uint64_t{LAYER_ROW} * layers;
    const std::uint64_t layer_data = l + DATA_AFTER_ROWS[rev(revision)];
    // The layer data lies after every table, so it is the one offset to check.
    auto data = core_format::error::to_u32_offset(layer_data);
    if (!data) return std::unexpected(data.error());
    // Narrowing loses nothing here, because the offsets passed in are below the layer data offset
    // that was just checked.
    const auto at = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
    return Layout{
        .revision = revision,
        .layers = layers,
        .header = at(header),
        .preview = at(preview),
        .grey_palette = at(grey_palette),
        .layer_table = at(layer_table),
        .extra = machine ? at(l + 20) : 0,
        .machine = machine ? at(l + 92) : 0,
        .software = model ? at(l + 248) : 0,
        .model = model ? at(l + 412) : 0,
        .layer_data = *data,
    };
}

// The position in the list tells a reader which table an address belongs to, so absent tables keep
// a 0 in their slot. The layer data sits at index 6 in V1 but at index 7 in the later revisions.
// The caller writes just the first `address_count()` entries, so the trailing zeros of V1 stay out
// of the file.
std::array<std::uint32_t, 9> Layout::address_table() const {
    if (revision == PhotonRevision::V1) {
        return {header, 0, preview, 0, layer_table, 0, layer_data, 0, 0};
    }
    return {header, software, preview, grey_palette, layer_table, extra, machine, layer_data, model};
}

// The view points into the job's own strings, so the job must outlive it.
std::string_view machine_name(const PrintJob& job) {
    return job.printer.machine_name ? std::string_view(*job.printer.machine_name) : std::string_view(job.printer.name);
}

// In `Rest` mode the material's light-off delay is ignored and 0 is written.
float light_off_s(const PrintJob& job) {
    return job.material.waits.mode == WaitMode::Rest ? 0.0F : job.material.light_off_delay_s;
}

float resin_cost(const PrintJob& job) {
    const auto& details = job.material.details;
    // Written as a negated comparison so that a NaN price also gives 0, as do zero and negative
    // prices.
    if (!(details.price > 0.0F)) return 0.0F;
    const float ml = job.volume_mm3 / 1000.0F;
    const float grams = ml * job.material.density_g_cm3;
    // Price is per litre or per kilogram. For 500000 mm³ at 1.25 g/cm³ and a price of 40, litres
    // give 0.5 × 40 = 20 and kilograms give 0.625 × 40 = 25.
    const float amount = details.price_per == PriceUnit::Litre ? job.volume_mm3 / 1000000.0F : grams / 1000.0F;
    return details.price * amount;
}

// Decodes the first character by hand and returns one UTF-16 unit. "€" is E2 82 AC, which gives
// 0x20AC. The lead byte alone selects the length, which relies on `lossy_utf8` having replaced bad
// sequences first.
std::uint16_t first_utf16_unit(std::string_view text) {
    if (text.empty()) return 0;
    // Four bytes hold any first character; a bad sequence there becomes U+FFFD.
    const std::string head = core_base::text::lossy_utf8(text.substr(0, 4));
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(head[i])); };
    std::uint32_t cp = 0;
    if (b(0) < 0x80) {
        cp = b(0);
    } else if (b(0) < 0xE0) {
        cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    } else if (b(0) < 0xF0) {
        cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    } else {
        cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    // A character beyond U+FFFF needs two units and only the high surrogate is returned: U+1F600
    // gives 0xD83D.
    if (cp > 0xFFFF) return static_cast<std::uint16_t>(0xD800 + ((cp - 0x10000) >> 10));
    return static_cast<std::uint16_t>(cp);
}

// Takes four bytes whatever the currency: one UTF-16 unit, then a zero unit. An empty currency
// gives four zero bytes.
std::expected<void, FormatError> write_currency(Fields& out, std::string_view currency) {
    if (auto r = out.u16_le(first_utf16_unit(currency)); !r) return r;
    return out.u16_le(0);
}

// Pads the header body to the length `header_body_length` announces: nothing for V1, 4 bytes for
// V516, 12 for V517.
std::expected<void, FormatError> write_header_tail(Fields& out, PhotonRevision revision) {
    switch (revision) {
        case PhotonRevision::V1:
            return {};
        case PhotonRevision::V516:
            return out.u32_le(0);
        case PhotonRevision::V517:
            return all([&] { return out.u16_le(0); }, [&] { return out.u16_le(0); }, [&] { return out.u32_le(0); },
                       [&] { return out.u32_le(0); });
    }
    return {};
}

// Runs twice per file, first with volume 0 and then over the same bytes with the real volume. Its
// size must therefore depend on the revision alone, never on the job's values. Speeds are held in
// mm/min and written in mm/s, hence the divisions by 60.
std::expected<void, FormatError> write_header(Fields& out, const PrintJob& job, PhotonRevision revision) {
    const auto& printer = job.printer;
    const auto& m = job.material;
    // Pixel pitch in µm: 8 mm across 4 pixels gives 2000.
    const float pixel_um = printer.display.width_mm / static_cast<float>(printer.display.width_px) * 1000.0F;
    const float ml = job.volume_mm3 / 1000.0F;
    const float grams = ml * m.density_g_cm3;
    return all([&] { return name_field(out, "HEADER"); },
               [&] { return out.u32_le(header_body_length(revision)); },
               [&] { return out.f32_le(pixel_um); },
               [&] { return out.f32_le(job.nominal_height_mm()); },
               [&] { return out.f32_le(job.header_exposure_s()); },
               [&] { return out.f32_le(light_off_s(job)); },
               [&] { return out.f32_le(m.bottom_exposure_s); },
               [&] { return out.f32_le(static_cast<float>(m.bottom_layers)); },
               [&] { return out.f32_le(m.lift_distance_mm); },
               [&] { return out.f32_le(m.lift_speed_mm_min / 60.0F); },
               [&] { return out.f32_le(m.retract_speed_mm_min / 60.0F); },
               [&] { return out.f32_le(ml); },
               [&] { return out.u32_le(1); },
               [&] { return out.u32_le(job.panel_px.width); },
               [&] { return out.u32_le(job.panel_px.height); },
               [&] { return out.f32_le(grams); },
               [&] { return out.f32_le(resin_cost(job)); },
               [&] { return write_currency(out, m.details.currency); },
               [&] { return out.u32_le(job.varies_by_layer() ? 1 : 0); },
               [&] { return out.u32_le(job.print_time_s()); },
               [&] { return out.u32_le(m.transition_layers); },
               [&] { return out.u32_le(0); },
               [&] { return write_header_tail(out, revision); });
}

// Without a preview the pixels stay zero, so the table keeps its size and the offsets after it
// still hold.
std::expected<void, FormatError> write_preview(Fields& out, const PrintJob& job) {
    std::vector<std::uint8_t> pixels(std::size_t{PREVIEW_WIDTH} * PREVIEW_HEIGHT * 2, 0);
    if (job.preview) {
        const auto fitted = job.preview->fitted_to(PREVIEW_WIDTH, PREVIEW_HEIGHT, {0, 0, 0});
        for (std::size_t i = 0; i < fitted.pixels.size(); ++i) {
            const auto& p = fitted.pixels[i];
            // Packs 5 bits of red, 6 of green and 5 of blue into 16 bits, stored low byte first.
            // Red 255, green 128, blue 0 gives 0xFC00, stored as 00 FC.
            const auto c = static_cast<std::uint16_t>(((p.r >> 3) << 11) | ((p.g >> 2) << 5) | (p.b >> 3));
            pixels[2 * i] = static_cast<std::uint8_t>(c);
            pixels[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        }
    }
    return all([&] { return name_field(out, "PREVIEW"); }, [&] { return out.u32_le(PREVIEW_LENGTH); },
               [&] { return out.u32_le(PREVIEW_WIDTH); }, [&] { return out.text("x", 4); },
               [&] { return out.u32_le(PREVIEW_HEIGHT); }, [&] { return out.bytes(pixels); });
}

// Unlike its neighbours this table has no name field. It takes 28 bytes: two words, 16 palette
// bytes and a closing word.
std::expected<void, FormatError> write_grey_palette(Fields& out) {
    static constexpr std::array<std::uint8_t, 16> WHITE = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return all([&] { return out.u32_le(0); }, [&] { return out.u32_le(16); }, [&] { return out.bytes(WHITE); },
               [&] { return out.u32_le(0); });
}

namespace {

// Holds two sets of lift distance, lift speed and retract speed, the bottom layers' first and the
// normal layers' second. Its 72 bytes fill the gap from L + 20 to L + 92.
std::expected<void, FormatError> write_extra(Fields& out, const PrintJob& job) {
    const auto& m = job.material;
    return all([&] { return name_field(out, "EXTRA"); }, [&] { return out.u32_le(24); },
               [&] { return out.u32_le(1); }, [&] { return out.f32_le(m.bottom_lift_distance_mm); },
               [&] { return out.f32_le(m.bottom_lift_speed_mm_min / 60.0F); },
               [&] { return out.f32_le(m.bottom_retract_speed_mm_min / 60.0F); }, [&] { return out.zeros(12); },
               [&] { return out.u32_le(1); }, [&] { return out.f32_le(m.lift_distance_mm); },
               [&] { return out.f32_le(m.lift_speed_mm_min / 60.0F); },
               [&] { return out.f32_le(m.retract_speed_mm_min / 60.0F); }, [&] { return out.zeros(12); });
}

// Two fields depend on a revision by different routes: the 7 or 1 follows the revision being
// written, while the version code follows the one the flavour implies. They can disagree when a
// job pairs an extension with another revision. The table takes 156 bytes.
std::expected<void, FormatError> write_machine(Fields& out, const PrintJob& job, const writer::AnycubicFlavour& flavour,
                                               PhotonRevision revision) {
    const auto& p = job.printer;
    return all([&] { return name_field(out, "MACHINE"); }, [&] { return out.u32_le(MACHINE_LENGTH); },
               [&] { return out.text(machine_name(job), 96); }, [&] { return out.text("pw0Img", 16); },
               [&] { return out.u32_le(16); }, [&] { return out.u32_le(revision == PhotonRevision::V517 ? 7 : 1); },
               [&] { return out.f32_le(p.display.width_mm); }, [&] { return out.f32_le(p.display.height_mm); },
               [&] { return out.f32_le(p.build_volume.z); },
               [&] { return out.u32_le(flavour.machine_version_code()); },
               [&] { return out.u32_le(0x00634701); });
}

// Opens with the 32-byte software name where the other back tables have a 12-byte table name; 164
// bytes in all.
std::expected<void, FormatError> write_software(Fields& out) {
    return all([&] { return out.text(core_format::writer::SOFTWARE_NAME, 32); },
               [&] { return out.u32_le(SOFTWARE_LENGTH); },
               [&] { return out.text(core_format::writer::SOFTWARE_VERSION, 32); },
               [&] { return out.text("linux", 64); }, [&] { return out.zeros(32); });
}

// Writes a box's lower and upper corners, centred on the origin in x and y. The width and depth
// are those of the display, not of the printed shape: an 8 × 4 mm panel gives -4, -2, 0 and 4, 2,
// top.
std::expected<void, FormatError> write_model(Fields& out, const PrintJob& job) {
    const float w = job.printer.display.width_mm;
    const float h = job.printer.display.height_mm;
    // The heights include the starting one, so two layers have three entries. Fewer than two
    // entries means no layer, and the top is 0.
    const float top = job.heights_mm.size() >= 2 ? round3(job.heights_mm.back()) : 0.0F;
    return all([&] { return name_field(out, "MODEL"); }, [&] { return out.u32_le(MODEL_LENGTH); },
               [&] { return out.f32_le(-(w / 2.0F)); }, [&] { return out.f32_le(-(h / 2.0F)); },
               [&] { return out.f32_le(0.0F); }, [&] { return out.f32_le(w / 2.0F); },
               [&] { return out.f32_le(h / 2.0F); }, [&] { return out.f32_le(top); },
               [&] { return out.u32_le(0); }, [&] { return out.u32_le(0); });
}

}  // namespace

// The order here must match the offsets in `Layout::of`: EXTRA, MACHINE, software, MODEL. V1
// writes nothing, so its layer data follows the rows directly.
std::expected<void, FormatError> write_back(Fields& out, const PrintJob& job, const writer::AnycubicFlavour& flavour,
                                            PhotonRevision revision) {
    if (!has_machine(revision)) return {};
    if (auto r = write_extra(out, job); !r) return r;
    if (auto r = write_machine(out, job, flavour, revision); !r) return r;
    if (!has_model(revision)) return {};
    if (auto r = write_software(out); !r) return r;
    return write_model(out, job);
}

}  // namespace format_anycubic::tables
