/*
 * Turns printer profiles into TOML text and back, and output formats into JSON and back. Reading
 * goes from text to a parsed Value tree, then through the Read specialisations at the end, which
 * test shape and types, and last through check, which tests ranges. Writing runs check first, then
 * builds a tree with the small value helpers and hands it to the TOML writer. Enumerations travel
 * as words: an enumerator's number is its position in the matching word list, so list and enum
 * must keep the same order.
 */
#include "printer_profiles/printer.hpp"

#include <cmath>
#include <span>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/stream.hpp"
#include "core_base/toml.hpp"

namespace printer_profiles::printer {

using core_base::record::Ctx;
using core_base::record::Fields;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Syntax;
using core_base::record::Unknown;
using core_base::record::Value;
using error::ProfileError;

namespace {

// The record name in the Anycubic body's error texts ("struct variant OutputFormat::Anycubic").
constexpr std::string_view ANYCUBIC_RECORD = "variant OutputFormat::Anycubic";

// Exact, case-sensitive search that turns the matching position straight into the enumerator. This
// holds only while the enumerators count up from zero in the order of the list. An unknown word
// gives nullopt.
template <class E, std::size_t N>
std::optional<E> from_word(std::string_view w, const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == w) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The two fields of the Anycubic kind: a table (extra keys refused in TOML, skipped in
// JSON) or, except from a parsed tree, a list with the extension first.
Result<OutputFormat> read_anycubic_body(const Value& body, Ctx& ctx) {
    const bool toml = ctx.syntax() == Syntax::Toml;
    if (body.kind == Kind::Array && ctx.syntax() == Syntax::Tree) {
        return std::unexpected(ctx.invalid_type(body, "struct " + std::string(ANYCUBIC_RECORD)));
    }
    OutputFormat out{.kind = OutputFormat::Kind::Anycubic};
    // Both fields are bound to out by reference, in list order: the first value of a list goes to
    // extension and the second to revision. Swapping the two calls would change what a list means.
    Fields fields(ANYCUBIC_RECORD, toml ? Unknown::Refuse : Unknown::Skip);
    fields.required("extension", out.extension).required("revision", out.revision);
    Result<void> ok;
    if (toml && body.kind == Kind::Array && body.array.size() > 2) {
        // TOML reads the first two values of a longer list and leaves the rest.
        Value head = body;
        // A list of three values is cut to two here. The cut is made on a copy because the
        // caller's tree is const.
        head.array.resize(2);
        ok = fields.read(head, ctx);
    } else {
        ok = fields.read(body, ctx);
    }
    if (!ok) return std::unexpected(ok.error());
    return out;
}

// Unicode White_Space: what trimming removes from both ends of an address.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when the text holds nothing but white space (so it is empty once trimmed).
// Bytes that do not decode as UTF-8 count as content.
bool blank(std::string_view s) {
    // Decodes one character per round and stops at the first that is not white space. For the
    // bytes E3 80 80 the lead byte gives 0x03, and two shifts by six bits with empty continuation
    // bits give 0x3000, which is white space, so the scan moves on by three bytes. An empty text
    // never enters the loop and counts as blank.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t c = 0;
        std::size_t len = 0;
        if (b < 0x80) {
            c = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            len = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is content. The test also keeps the loop below
        // from reading past the end.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(s[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!is_white_space(c)) return false;
        i += len;
    }
    return true;
}

// The isfinite test is what turns away positive infinity, which would pass the comparison alone.
bool positive(float v) { return std::isfinite(v) && v > 0.0F; }

// The keys here must stay the same as those in Read<Display>, or a written profile could not be
// read back. The same pairing holds for the other value helpers and their readers.
Value display_value(const Display& d) {
    Value t = Value::make_table();
    t.set("width_px", Value::of(d.width_px));
    t.set("height_px", Value::of(d.height_px));
    t.set("width_mm", Value::of(d.width_mm));
    t.set("height_mm", Value::of(d.height_mm));
    t.set("grey_floor", Value::of(d.grey_floor));
    return t;
}

Value build_volume_value(const BuildVolume& b) {
    Value t = Value::make_table();
    t.set("x", Value::of(b.x));
    t.set("y", Value::of(b.y));
    t.set("z", Value::of(b.z));
    return t;
}

Value machine_value(const NetworkMachine& m) {
    Value t = Value::make_table();
    t.set("name", Value::of(m.name));
    t.set("address", Value::of(m.address));
    // An absent board is set as null rather than as an empty string, which keeps "no board" apart
    // from a board with an empty name.
    t.set("board", m.board ? Value::of(*m.board) : Value::null());
    return t;
}

Value firmware_value(const Firmware& f) {
    Value t = Value::make_table();
    t.set("per_layer_settings", Value::of(f.per_layer_settings));
    t.set("variable_layer_height", Value::of(f.variable_layer_height));
    return t;
}

// The profile's document tree. The TOML writer puts the plain keys first and then the
// tables in the order given here, so this order fixes the file's layout; an empty
// machine list is left out altogether.
Value profile_value(const PrinterProfile& p) {
    Value t = Value::make_table();
    t.set("name", Value::of(p.name));
    t.set("manufacturer", Value::of(p.manufacturer));
    t.set("machine_name", p.machine_name ? Value::of(*p.machine_name) : Value::null());
    t.set("display", display_value(p.display));
    t.set("build_volume", build_volume_value(p.build_volume));
    t.set("mirror_x", Value::of(p.mirror_x));
    t.set("mirror_y", Value::of(p.mirror_y));
    // For most kinds this is a plain word and so lands among the plain keys. For Anycubic it is a
    // table, which follows build_volume in the layout.
    t.set("output", to_value(p.output));
    t.set("connection", Value::of(word(p.connection)));
    if (!p.machines.empty()) {
        Value list = Value::make_array();
        for (const auto& m : p.machines) list.array.push_back(machine_value(m));
        t.set("machines", std::move(list));
    }
    t.set("firmware", firmware_value(p.firmware));
    return t;
}

}  // namespace

// The extension alone does not identify the format: both ctb kinds share ".ctb" and both cxdlp
// kinds share ".cxdlp". Anycubic takes its word from the extension field, and the kinds in the
// default branch use their own format word, so changing such a word also changes the file name.
std::string OutputFormat::file_extension() const {
    // Appended rather than `"." + std::string(...)`, which GCC 12 at -O3 flags with a
    // false -Wrestrict.
    const auto dotted = [](std::string_view name) {
        std::string out(1, '.');
        out += name;
        return out;
    };
    switch (kind) {
        case Kind::Ctb4:
        case Kind::Ctb5: return ".ctb";
        case Kind::Cxdlp3:
        case Kind::Cxdlp4: return ".cxdlp";
        case Kind::Anycubic: return dotted(word(extension));
        default: return dotted(word(kind));
    }
}

// Unlike file_extension, this tells the two ctb kinds apart (".ctb v4" and ".ctb v5"). The views
// point at string literals, so they stay valid after the object is gone.
std::string_view OutputFormat::label() const {
    // Indexed by the extension's number, so the order must follow the enumerators. The size comes
    // from the word list: too many labels here fail to compile, but a word added there without a
    // label here leaves an empty label at the end.
    static constexpr std::array<std::string_view, ANYCUBIC_EXTENSION_WORDS.size()> anycubic = {
        ".pwmx", ".pwmo", ".pwms", ".pmsq", ".pw0",  ".pwx", ".dlp",  ".dl2p", ".pwma",
        ".pwmb", ".px6s", ".pmx2", ".pm3n", ".pm3",  ".pm3m", ".pm3r", ".pm5",
    };
    switch (kind) {
        case Kind::Goo: return ".goo";
        case Kind::Ctb4: return ".ctb v4";
        case Kind::Ctb5: return ".ctb v5";
        case Kind::Cbddlp: return ".cbddlp";
        case Kind::Photon: return ".photon";
        case Kind::Anycubic: return anycubic[static_cast<std::size_t>(extension)];
        case Kind::Sl1: return ".sl1";
        case Kind::Sl1s: return ".sl1s";
        case Kind::Zip: return ".zip";
        case Kind::Cxdlp3:
        case Kind::Cxdlp4: return ".cxdlp";
        case Kind::Svgx: return ".svgx";
        case Kind::Cws: return ".cws";
    }
    // Reached only by a kind value that the switch does not list.
    return "";
}

// The word lookups index without a bounds test, so the value must be a real enumerator. They are
// the inverse of the from_word functions below.
std::string_view word(OutputFormat::Kind kind) { return OUTPUT_FORMAT_WORDS[static_cast<std::size_t>(kind)]; }
std::string_view word(AnycubicExtension extension) {
    return ANYCUBIC_EXTENSION_WORDS[static_cast<std::size_t>(extension)];
}
std::string_view word(PhotonRevision revision) { return PHOTON_REVISION_WORDS[static_cast<std::size_t>(revision)]; }
std::string_view word(Connection connection) { return CONNECTION_WORDS[static_cast<std::size_t>(connection)]; }

// Gives nullopt for an unknown word and reports no error, unlike the Read specialisations, which
// explain the failure through the context.
std::optional<OutputFormat::Kind> output_kind_from_word(std::string_view w) {
    return from_word<OutputFormat::Kind>(w, OUTPUT_FORMAT_WORDS);
}
std::optional<AnycubicExtension> anycubic_extension_from_word(std::string_view w) {
    return from_word<AnycubicExtension>(w, ANYCUBIC_EXTENSION_WORDS);
}
std::optional<PhotonRevision> photon_revision_from_word(std::string_view w) {
    return from_word<PhotonRevision>(w, PHOTON_REVISION_WORDS);
}
std::optional<Connection> connection_from_word(std::string_view w) {
    return from_word<Connection>(w, CONNECTION_WORDS);
}

// Every kind but Anycubic becomes a bare word. Anycubic becomes a table with the single key
// "anycubic" that holds extension and revision, the tagged form that Read<OutputFormat> takes
// apart. That key must equal the kind's entry in OUTPUT_FORMAT_WORDS.
Value to_value(const OutputFormat& format) {
    if (format.kind != OutputFormat::Kind::Anycubic) return Value::of(word(format.kind));
    Value body = Value::make_table();
    body.set("extension", Value::of(word(format.extension)));
    body.set("revision", Value::of(word(format.revision)));
    Value outer = Value::make_table();
    outer.set("anycubic", std::move(body));
    return outer;
}

std::string to_json(const OutputFormat& format) { return core_base::json::to_string(to_value(format)); }

Result<OutputFormat> output_format_from_json(std::string_view text) {
    return core_base::json::read<OutputFormat>(text);
}

// Tests shape and types only. Ranges and addresses are left to check, which a caller of this
// function has to run itself.
Result<PrinterProfile> PrinterProfile::deserialize(const Value& document, Ctx& ctx) {
    return core_base::record::Read<PrinterProfile>::read(document, ctx);
}

// Three steps, each needing the one before: parse the text, read the tree into a profile, check
// the values. The first two fail with a parse error that carries the path, and the third passes on
// the error from check. The path serves only these messages; no file is opened here.
std::expected<PrinterProfile, ProfileError> PrinterProfile::from_toml_str(std::string_view text,
                                                                          const std::filesystem::path& path) {
    auto document = core_base::toml::parse(text);
    if (!document) return std::unexpected(ProfileError::parse(path, std::move(document.error())));
    Ctx ctx(Syntax::Toml);
    auto profile = deserialize(*document, ctx);
    if (!profile) return std::unexpected(ProfileError::parse(path, std::move(profile.error())));
    auto ok = profile->check();
    if (!ok) return std::unexpected(std::move(ok.error()));
    return std::move(*profile);
}

// A file that cannot be read gives an io error, so callers can tell it from a file with bad
// content, which gives a parse or check error.
std::expected<PrinterProfile, ProfileError> PrinterProfile::load(const std::filesystem::path& path) {
    auto text = core_base::stream::read_text_file(path);
    if (!text) return std::unexpected(ProfileError::io(path, std::move(text.error())));
    return from_toml_str(*text, path);
}

// Runs check before building the text, so a profile that from_toml_str would refuse for its values
// is not written out. The path is used only in the error; the caller stores the text.
std::expected<std::string, ProfileError> PrinterProfile::to_toml_string(const std::filesystem::path& path) const {
    auto ok = check();
    if (!ok) return std::unexpected(std::move(ok.error()));
    auto text = core_base::toml::to_string(profile_value(*this));
    if (!text) return std::unexpected(ProfileError::serialise(path, std::move(text.error())));
    return std::move(*text);
}

// Stops at the first failure, so a profile with several bad values reports one at a time, in the
// order of the tests: sizes in millimetres, pixel counts, build height, then the machine
// addresses.
std::expected<void, ProfileError> PrinterProfile::check() const {
    // Not-a-number and infinities fail these checks like zero does.
    if (!positive(display.width_mm)) {
        return std::unexpected(ProfileError::non_positive("display.width_mm", display.width_mm));
    }
    if (!positive(display.height_mm)) {
        return std::unexpected(ProfileError::non_positive("display.height_mm", display.height_mm));
    }
    if (display.width_px == 0) return std::unexpected(ProfileError::non_positive("display.width_px", 0.0F));
    if (display.height_px == 0) return std::unexpected(ProfileError::non_positive("display.height_px", 0.0F));
    if (!positive(build_volume.z)) {
        return std::unexpected(ProfileError::non_positive("build_volume.z", build_volume.z));
    }
    for (std::size_t i = 0; i < machines.size(); ++i) {
        // The error carries the machine's position counted from zero. A required address may still
        // be empty or all white space after reading, and this is where it is refused.
        if (blank(machines[i].address)) return std::unexpected(ProfileError::no_address(i));
    }
    return {};
}

}  // namespace printer_profiles::printer

namespace core_base::record {

using namespace printer_profiles::printer;

// Accepts a bare word or a one-key table. read_tagged gives the position of the kind and a pointer
// to the body, which is null for a bare word; which of the two forms is allowed then depends on
// the kind.
Result<OutputFormat> Read<OutputFormat>::read(const Value& v, Ctx& ctx) {
    auto tagged = read_tagged(v, ctx, "OutputFormat", OUTPUT_FORMAT_WORDS);
    if (!tagged) return std::unexpected(tagged.error());
    const auto kind = static_cast<OutputFormat::Kind>(tagged->index);
    if (kind != OutputFormat::Kind::Anycubic) {
        // A kind that carries nothing: its one-key body follows the word rule.
        if (tagged->body != nullptr) {
            // Reads the whole value again by the word rule only to have the body tested. The
            // position it returns is dropped, since the kind is already known.
            auto unit = read_word(v, ctx, "OutputFormat", OUTPUT_FORMAT_WORDS);
            if (!unit) return std::unexpected(unit.error());
        }
        // The extension and revision keep their default values, which carry no meaning for these
        // kinds.
        return OutputFormat{.kind = kind};
    }
    // The bare word "anycubic": the kind needs its two fields.
    if (tagged->body == nullptr) {
        return std::unexpected(
            ctx.fail(v, "invalid type: unit variant, expected struct " + std::string(ANYCUBIC_RECORD)));
    }
    // The pop comes before the result is returned, on failure as well, so the context leaves with
    // the same depth it had on entry.
    ctx.push("anycubic");
    auto out = read_anycubic_body(*tagged->body, ctx);
    ctx.pop();
    return out;
}

// This reader and the two after it share one pattern: read_word finds the position in the list or
// reports the error, and the position becomes the enumerator.
Result<AnycubicExtension> Read<AnycubicExtension>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "AnycubicExtension", ANYCUBIC_EXTENSION_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<AnycubicExtension>(*i);
}

Result<PhotonRevision> Read<PhotonRevision>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "PhotonRevision", PHOTON_REVISION_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<PhotonRevision>(*i);
}

Result<Connection> Read<Connection>::read(const Value& v, Ctx& ctx) {
    auto i = read_word(v, ctx, "Connection", CONNECTION_WORDS);
    if (!i) return std::unexpected(i.error());
    return static_cast<Connection>(*i);
}

// A missing grey_floor reads as 0, while the four sizes must be present. Zero and negative sizes
// are accepted here and refused later by check.
Result<Display> Read<Display>::read(const Value& v, Ctx& ctx) {
    Display d;
    auto ok = Fields("Display", Unknown::Skip)
                  .required("width_px", d.width_px)
                  .required("height_px", d.height_px)
                  .required("width_mm", d.width_mm)
                  .required("height_mm", d.height_mm)
                  .defaulted("grey_floor", d.grey_floor, std::uint8_t{0})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return d;
}

Result<BuildVolume> Read<BuildVolume>::read(const Value& v, Ctx& ctx) {
    BuildVolume b;
    auto ok = Fields("BuildVolume", Unknown::Skip)
                  .required("x", b.x)
                  .required("y", b.y)
                  .required("z", b.z)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return b;
}

// Unknown keys are refused here, although the profile around it skips them, so a misspelt "board"
// is an error and is not silently lost. A missing name becomes an empty string.
Result<NetworkMachine> Read<NetworkMachine>::read(const Value& v, Ctx& ctx) {
    static constexpr std::array<std::string_view, 3> keys = {"name", "address", "board"};
    // A date-time stands where a machine's table is expected: the table does not know
    // it, as it knows no other key.
    if (v.kind == Kind::DateTime) {
        return std::unexpected(ctx.fail(v, "unknown field `" + v.string + "`, expected " + expected_one_of(keys)));
    }
    NetworkMachine m;
    auto ok = Fields("NetworkMachine", Unknown::Refuse)
                  .defaulted("name", m.name, std::string())
                  .required("address", m.address)
                  .optional("board", m.board)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return m;
}

// Both keys may be missing, and their defaults differ: per_layer_settings is true and
// variable_layer_height is false. Unknown keys are an error.
Result<Firmware> Read<Firmware>::read(const Value& v, Ctx& ctx) {
    Firmware f;
    auto ok = Fields("Firmware", Unknown::Refuse)
                  .defaulted("per_layer_settings", f.per_layer_settings, true)
                  .defaulted("variable_layer_height", f.variable_layer_height, false)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return f;
}

// Only name, manufacturer, display and build_volume must be present. Unknown keys at this level
// are skipped, so a file with extra top-level keys still loads. A profile without machines reads
// as an empty list, which matches profile_value leaving that key out.
Result<PrinterProfile> Read<PrinterProfile>::read(const Value& v, Ctx& ctx) {
    PrinterProfile p;
    auto ok = Fields("PrinterProfile", Unknown::Skip)
                  .required("name", p.name)
                  .required("manufacturer", p.manufacturer)
                  .optional("machine_name", p.machine_name)
                  .required("display", p.display)
                  .required("build_volume", p.build_volume)
                  .defaulted("mirror_x", p.mirror_x, false)
                  .defaulted("mirror_y", p.mirror_y, false)
                  .defaulted("output", p.output, OutputFormat{})
                  .defaulted("connection", p.connection, Connection::None)
                  .defaulted("machines", p.machines, std::vector<NetworkMachine>{})
                  .defaulted("firmware", p.firmware, Firmware{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return p;
}

}  // namespace core_base::record
