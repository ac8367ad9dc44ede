/*
 * Translates a sliced-file format, held as a kind and a small variant number, to and from a code
 * pair, a file name and a printer profile's OutputFormat, and lists the formats to choose from.
 * The variant's meaning depends on the kind: a version for Ctb and Cxdlp, a 0-or-1 switch for
 * Cbddlp and Sl1. A name cannot settle every variant, so of() fills in a default, which
 * refined_by() can replace with the printer's own. A new kind has to be added to from_code, of,
 * extension, of_output, output and all_choices alike.
 */
#include "core_pipeline/format.hpp"

#include <array>

#include "core_base/text.hpp"
#include "extension.hpp"
#include "format_anycubic/writer.hpp"
#include "format_creality/family.hpp"

namespace core_pipeline::format {

using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;

namespace {

// The product, 17 * 3 = 51, is the bound in from_code, so Anycubic variants 0 to 50 pass and 51
// does not. The counts are plain numbers, so a new flavour or revision means raising them by hand.
constexpr std::uint8_t ANYCUBIC_FLAVOURS = 17;
constexpr std::uint8_t ANYCUBIC_REVISIONS = 3;

}  // namespace

// Checks the two numbers together, so a pair that stands for no format gives none: (0, 5) is a
// version 5 ctb, (0, 3) is refused. Renumbering the cases would change the meaning of any code
// kept elsewhere.
std::optional<SlicedFormat> SlicedFormat::from_code(std::uint8_t code, std::uint8_t variant) {
    switch (code) {
        case 0:
            if (variant == 4 || variant == 5) return SlicedFormat{Kind::Ctb, variant};
            break;
        case 1:
            if (variant <= 1) return SlicedFormat{Kind::Cbddlp, variant};
            break;
        case 2:
            if (variant < ANYCUBIC_FLAVOURS * ANYCUBIC_REVISIONS) return SlicedFormat{Kind::Anycubic, variant};
            break;
        case 3:
            if (variant == 0) return SlicedFormat{Kind::Goo, 0};
            break;
        case 4:
            if (variant == 3 || variant == 4) return SlicedFormat{Kind::Cxdlp, variant};
            break;
        case 5:
            if (variant <= 1) return SlicedFormat{Kind::Sl1, variant};
            break;
        case 6:
            if (variant == 0) return SlicedFormat{Kind::GcodeZip, 0};
            break;
        case 7:
            if (variant == 0) return SlicedFormat{Kind::Svgx, 0};
            break;
        case 8:
            if (variant == 0) return SlicedFormat{Kind::Cws, 0};
            break;
        default:
            break;
    }
    return std::nullopt;
}

// Looks at the name alone, so the file need not exist. Both ctb versions share one extension,
// which is why the caller supplies the revision.
std::optional<SlicedFormat> SlicedFormat::of(const std::filesystem::path& path, std::uint8_t ctb_revision) {
    const auto raw = detail::extension_of(path);
    if (!raw) return std::nullopt;
    // Case is dropped before the comparisons: "part.v2.CTB" yields "CTB" and matches "ctb".
    const std::string ext = core_base::text::ascii_lower(*raw);
    if (ext == "ctb") return ctb(ctb_revision);
    if (ext == "cbddlp") return cbddlp();
    if (ext == "photon") return photon();
    if (ext == "goo") return goo();
    // The extension does not tell version 3 from 4; 3 is assumed until refined_by() sees the
    // printer.
    if (ext == "cxdlp") return cxdlp(3);
    if (ext == "sl1") return sl1();
    if (ext == "sl1s") return sl1s();
    if (ext == "zip") return gcode_zip();
    if (ext == "svgx") return svgx();
    if (ext == "cws") return cws();
    // Asked last, so the fixed extensions above, "photon" among them, take precedence over the
    // Anycubic table.
    if (const auto flavour = format_anycubic::writer::AnycubicFlavour::of_extension(ext)) {
        return anycubic(flavour->extension, flavour->implied_revision());
    }
    return std::nullopt;
}

std::string_view SlicedFormat::extension() const {
    switch (kind_) {
        case Kind::Ctb: return "ctb";
        case Kind::Cbddlp: return variant_ == 1 ? "photon" : "cbddlp";
        case Kind::Anycubic: return printer_profiles::printer::word(anycubic_extension());
        case Kind::Goo: return "goo";
        case Kind::Cxdlp: return "cxdlp";
        case Kind::Sl1: return variant_ == 1 ? "sl1s" : "sl1";
        case Kind::GcodeZip: return "zip";
        case Kind::Svgx: return "svgx";
        case Kind::Cws: return "cws";
    }
    // Reached only if kind_ holds a value outside the enumerators. With no default in the switch,
    // a compiler can warn when a new Kind is left out.
    return "goo";
}

std::string_view SlicedFormat::label() const {
    // The printer's list names one ".cxdlp" for both versions; here they are apart.
    if (kind_ == Kind::Cxdlp) return variant_ == 4 ? ".cxdlp v4" : ".cxdlp v3";
    return output().label();
}

// The reverse of output(). The extension and revision of `output` are read for the Anycubic kind
// alone.
SlicedFormat SlicedFormat::of_output(const OutputFormat& output) {
    using K = OutputFormat::Kind;
    switch (output.kind) {
        case K::Goo: return goo();
        case K::Ctb4: return ctb(4);
        case K::Ctb5: return ctb(5);
        case K::Cbddlp: return cbddlp();
        case K::Photon: return photon();
        case K::Anycubic: return anycubic(output.extension, output.revision);
        case K::Sl1: return sl1();
        case K::Sl1s: return sl1s();
        case K::Zip: return gcode_zip();
        case K::Cxdlp3: return cxdlp(3);
        case K::Cxdlp4: return cxdlp(4);
        case K::Svgx: return svgx();
        case K::Cws: return cws();
    }
    return goo();
}

OutputFormat SlicedFormat::output() const {
    using K = OutputFormat::Kind;
    switch (kind_) {
        // Any variant other than 5 is reported as version 4, so the check in from_code matters
        // here.
        case Kind::Ctb: return OutputFormat{.kind = variant_ == 5 ? K::Ctb5 : K::Ctb4};
        case Kind::Cbddlp: return OutputFormat{.kind = variant_ == 1 ? K::Photon : K::Cbddlp};
        case Kind::Anycubic: return OutputFormat::anycubic(anycubic_extension(), anycubic_revision());
        case Kind::Goo: return OutputFormat{.kind = K::Goo};
        case Kind::Cxdlp: return OutputFormat{.kind = variant_ == 4 ? K::Cxdlp4 : K::Cxdlp3};
        case Kind::Sl1: return OutputFormat{.kind = variant_ == 1 ? K::Sl1s : K::Sl1};
        case Kind::GcodeZip: return OutputFormat{.kind = K::Zip};
        case Kind::Svgx: return OutputFormat{.kind = K::Svgx};
        case Kind::Cws: return OutputFormat{.kind = K::Cws};
    }
    return OutputFormat{};
}

// Replaces only what the file name left open. A ".cxdlp" name gives version 3, and a printer set
// to Cxdlp4 turns it into version 4. An Anycubic format takes the printer's revision only if the
// extensions agree. Other kinds, ctb included, come back unchanged even when the printer uses
// something else.
SlicedFormat SlicedFormat::refined_by(const OutputFormat& printer) const {
    using K = OutputFormat::Kind;
    if (kind_ == Kind::Cxdlp && (printer.kind == K::Cxdlp3 || printer.kind == K::Cxdlp4)) {
        return of_output(printer);
    }
    if (kind_ == Kind::Anycubic && printer.kind == K::Anycubic && printer.extension == anycubic_extension()) {
        return anycubic(printer.extension, printer.revision);
    }
    return *this;
}

// One Anycubic entry stands for that kind here; its other extensions and revisions are reached
// through of(), from_code() or of_output(). choices_for() keeps this order.
std::vector<SlicedFormat> all_choices() {
    return {
        SlicedFormat::goo(),
        SlicedFormat::ctb(4),
        SlicedFormat::ctb(5),
        SlicedFormat::cbddlp(),
        SlicedFormat::photon(),
        SlicedFormat::anycubic(AnycubicExtension::Pwmx, PhotonRevision::V516),
        SlicedFormat::sl1(),
        SlicedFormat::sl1s(),
        SlicedFormat::gcode_zip(),
        SlicedFormat::cxdlp(3),
        SlicedFormat::cxdlp(4),
        SlicedFormat::svgx(),
        SlicedFormat::cws(),
    };
}

std::vector<SlicedFormat> choices_for(const printer_profiles::printer::PrinterProfile& printer) {
    std::vector<SlicedFormat> out = all_choices();
    // Without a model code for the printer both cxdlp entries go, as the test is on the kind and
    // not the version: 13 choices become 11.
    if (!format_creality::family::model_code_of(printer)) {
        std::erase_if(out, [](const SlicedFormat& f) { return f.kind() == Kind::Cxdlp; });
    }
    return out;
}

}  // namespace core_pipeline::format
