// The problem report: composing its Markdown and the issue form's address.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core_base/toml.hpp"
#include "net_prusalink/link.hpp"
#include "quorvel_app/report.hpp"

namespace quorvel_app::report {

namespace {

// `s` without trailing ASCII white space.
std::string_view trim_end(std::string_view s) {
    // The empty test comes first because back() on an empty view is undefined; a view of nothing
    // but blanks ends up empty.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v')) {
        s.remove_suffix(1);
    }
    // The result still points into the caller's characters, so the callers below copy it into a
    // std::string before the source goes away.
    return s;
}

// `s` without leading and trailing Unicode white space.
std::string_view trim(std::string_view s) { return net_prusalink::link::trim_white(s); }

// An empty or all-blank body is replaced by a dash, so that a heading does not stand over nothing.
void section(std::string& out, std::string_view title, std::string_view body) {
    const std::string_view t = trim(body);
    out += fmt::format("## {}\n\n{}\n\n", title, t.empty() ? std::string_view("—") : t);
}

// Adds one bullet and no blank line after it; compose ends the list itself once the last fact is
// in.
void fact(std::string& out, std::string_view label, std::string_view value) {
    out += fmt::format("- **{}:** {}\n", label, value);
}

// The newline before the closing fence is added here, which is why callers trim the end of
// generated text first: otherwise the block would close after an empty line.
void block(std::string& out, std::string_view title, std::string_view language, std::string_view text) {
    out += fmt::format("## {}\n\n```{}\n{}\n```\n\n", title, language, text);
}

// " (`id`)" after a profile's name, or " (a profile from a file)" without an id.
std::string with_id(std::string name, const std::optional<std::string>& id) {
    if (id) return fmt::format("{} (`{}`)", name, *id);
    return fmt::format("{} (a profile from a file)", name);
}

}  // namespace

std::string printer_name(const printer_profiles::printer::PrinterProfile& printer) {
    // With the name "A" and the machine name "B" this gives "A / B"; a missing or equal machine
    // name gives plain "A".
    if (printer.machine_name && *printer.machine_name != printer.name) {
        return fmt::format("{} / {}", printer.name, *printer.machine_name);
    }
    return printer.name;
}

std::expected<std::string, std::string> printer_toml(const printer_profiles::printer::PrinterProfile& printer) {
    // The writer refuses machines without an address, so the copy carries a stand-in
    // that no field of the profile holds, and the stand-in's quoted text is emptied in
    // what it writes.
    printer_profiles::printer::PrinterProfile copy = printer;
    std::string stand_in = "address-left-out-of-the-report";
    std::string quoted;
    std::string text;
    // A count equal to the number of machines means that the matches are the addresses and nothing
    // else. The loop is bounded: attempts 0 to 8 make at most nine writes.
    for (int attempt = 0;; ++attempt) {
        for (auto& m : copy.machines) m.address = stand_in;
        auto written = copy.to_toml_string("printer.toml");
        // A refusal by the writer ends the work at once and hands back its message as plain text.
        if (!written) return std::unexpected(written.error().message());
        text = std::move(*written);
        quoted = core_base::toml::quote(stand_in);
        std::size_t count = 0;
        for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + quoted.size())) {
            ++count;
        }
        if (count == copy.machines.size() || attempt == 8) break;
        stand_in += "-";  // some other field holds the stand-in: take another
    }
    // The search goes on 2 characters further, the length of the empty quotes just put in, not the
    // length of the text they replaced.
    for (std::size_t at = text.find(quoted); at != std::string::npos; at = text.find(quoted, at + 2)) {
        text.replace(at, quoted.size(), "\"\"");
    }
    return std::string(trim_end(text));
}

// The user's own words come first, then the facts, then the parts the form's switches ask for. The
// printer and resin profiles share one switch.
std::string compose(const ReportForm& form, const Facts& facts) {
    std::string out;
    section(out, "What happened, and what was expected", form.what);
    section(out, "How to reproduce it", form.steps);

    out += "## Quorvel\n\n";
    fact(out, "Version", VERSION);
    fact(out, "Where it ran", fmt::format("{}, {}", OS, ARCH));
    fact(out, "Printer", facts.printer ? with_id(printer_name(*facts.printer), facts.printer_id) : "none chosen");
    fact(out, "Resin", with_id(facts.resin.name, facts.resin_id));
    fact(out, "Output format", fmt::format(".{}", facts.format.extension()));
    // The failure text passes through scrubbed with the known addresses before it enters the
    // report; issue_address does the same for its log field.
    if (facts.last_failure) fact(out, "Last failure", scrubbed(*facts.last_failure, facts.known_addresses));
    out += "\n";

    if (form.with_plate) {
        out += "## What stands on the plate\n\n";
        out += fmt::format("{} models, {} triangles, {} vertices. Model names and files are not in this report.\n\n",
                           facts.plate.models, facts.plate.triangles, facts.plate.vertices);
    }
    if (form.with_profiles) {
        if (facts.printer) {
            const auto text = printer_toml(*facts.printer);
            // A profile that cannot be written does not stop the report: its block then holds the
            // reason, behind a # so that it reads as a TOML comment.
            block(out, "Printer profile", "toml",
                  text ? *text : fmt::format("# this profile could not be written out: {}", text.error()));
        }
        const auto resin = facts.resin.to_toml_string("resin.toml");
        block(out, "Resin profile", "toml",
              resin ? std::string(trim_end(*resin))
                    : fmt::format("# this profile could not be written out: {}", resin.error().message()));
    }
    if (form.with_tools) {
        // JSON has no comments, so a failure is put in as a quoted string instead.
        block(out, "Tool settings", "json",
              facts.tool_settings
                  ? std::string(trim_end(*facts.tool_settings))
                  : fmt::format("\"these settings could not be written out: {}\"", facts.tool_settings.error()));
    }
    // This line is a promise to the reader: a new section that brings in a model name, a file name
    // or an address would break it.
    out += fmt::format("---\n\nWritten by Quorvel {}. It carries no model, no file name and no printer address.\n",
                       VERSION);
    return out;
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "é" is C3 A9
// and gives %C3%A9.
std::string percent_encoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be signed; a byte such as 0xC3 would then be negative and index outside
        // HEX.
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            // High half first, then the low half: "/" is 0x2F and gives %2F.
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

std::string issue_address(std::string_view form_address, const ReportForm& form, const Facts& facts) {
    std::string address = fmt::format("{}?template={}", form_address, ISSUE_TEMPLATE);
    const std::string log = facts.last_failure ? scrubbed(*facts.last_failure, facts.known_addresses) : std::string();
    const std::string printer = facts.printer ? printer_name(*facts.printer) : std::string();
    // The order is a priority, since earlier pairs take up the room first. The views point into
    // log and printer above, which must outlive this array.
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"version", VERSION}, {"os", OS},          {"printer", printer},
        {"log", log},         {"what", form.what}, {"steps", form.steps},
    };
    for (const auto& [key, value] : pairs) {
        if (value.empty()) continue;
        const std::string pair = fmt::format("&{}={}", key, percent_encoded(value));
        // The encoded length is what counts. A pair that would pass the limit is left out whole,
        // never cut inside an escape, and a shorter one after it may still fit.
        if (address.size() + pair.size() <= ISSUE_ADDRESS_LIMIT) address += pair;
    }
    return address;
}

}  // namespace quorvel_app::report
