/*
 * Backs the profile commands: it resolves the printer and resin a command names, and lists, shows
 * and imports profiles. catalogue() loads the catalogue afresh on each call and records the
 * damaged user files of that load in one process-wide, mutex-guarded LeftOut. damaged() answers
 * from that record, so a load has to come before a lookup, as it does in resolve(), support(),
 * show() and import(). list() gathers plain lines into a Listing, which text() renders for reading
 * and to_value() turns into a record. Failures travel back as SharedError inside std::unexpected,
 * while problems that need not stop a command are logged as warnings.
 */
#include "quorvel_cli/profiles.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <vector>
#include <utility>

#include "core_base/display.hpp"
#include "core_base/log.hpp"
#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_base/toml.hpp"
#include "printer_profiles/catalogue.hpp"
#include "printer_profiles/damaged.hpp"
#include "printer_profiles/error.hpp"
#include "printer_profiles/exchange.hpp"
#include "quorvel_cli/exit.hpp"

namespace quorvel_cli::profiles {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using core_base::record::Value;
using printer_profiles::catalogue::Catalogue;
using printer_profiles::damaged::Damaged;
using printer_profiles::error::ProfileError;
using printer_profiles::store::Kind;

// Takes the error by value so the caller can move it in; it stays the cause beneath the message
// instead of being flattened into text.
SharedError unreadable_catalogue(ProfileError error) {
    return std::make_shared<const Context>("cannot read the profile catalogue", std::move(error));
}

SharedError cannot_load(const std::filesystem::path& path, ProfileError error) {
    return std::make_shared<const Context>("cannot load " + core_base::text::path_text(path), std::move(error));
}

// The damaged user files the last load of the catalogue left out, and those already
// warned about (each once per process).
struct LeftOut {
    // Guards both fields below. It is not recursive, so code holding it must not call damaged(),
    // or unknown(), which calls damaged().
    std::mutex mutex;
    // Replaced as a whole by each load, so a file repaired between two loads is no longer reported
    // as damaged.
    std::vector<Damaged> damaged;
    // Holds full warning lines, path and error chain together, and only grows: the same file
    // failing later with a different error is warned about again.
    std::set<std::string> warned;
};

// The object is allocated once and never deleted, so it can still be used while other statics are
// being destroyed at exit. Initialisation of a function-local static is thread-safe, so the first
// call needs no lock.
LeftOut& left_out() {
    static LeftOut* l = new LeftOut();
    return *l;
}

// Keeps the load's damaged files for the lookups and warns about each new one: the
// file and its first error.
void note_damaged(std::vector<Damaged> damaged) {
    LeftOut& l = left_out();
    std::lock_guard lock(l.mutex);
    const auto log = core_base::log::logger("quorvel_cli::profiles");
    for (const Damaged& d : damaged) {
        const std::string line =
            "left out " + core_base::text::path_text(d.path) + ": " + core_base::error::chain(d.error);
        // insert() reports through `second` whether the line is new, so one lookup both tests for
        // the warning and remembers it.
        if (l.warned.insert(line).second) log->warn("{}", line);
    }
    // Has to follow the loop, which still reads the vector that is moved from here.
    l.damaged = std::move(damaged);
}

// An id the catalogue lacks: the error of the damaged user file left out under that
// id, else the id is unknown, under the hint to list what the catalogue holds.
SharedError unknown(Kind k, std::string_view kind, std::string_view plural, std::string_view id, std::size_t count) {
    // Relies on the catalogue having been loaded already, since that load fills the list damaged()
    // searches. Asking here first means a user whose own file is broken sees why, rather than
    // being told that the id does not exist.
    if (auto left = damaged(k, id)) return *left;
    return std::make_shared<const Context>(
        "run `quorvel profiles list` to see the " + std::to_string(count) + " " + std::string(plural) + " there are",
        ProfileError::unknown(std::string(kind), std::string(id)));
}

// The id padded with blanks to 24 characters (code points), never cut.
std::string padded(std::string_view id) {
    std::size_t chars = 0;
    for (const char c : id) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80 for
        // them and they are skipped. "é" is the bytes C3 A9: C3 counts, A9 does not, giving one
        // character.
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) ++chars;
    }
    std::string out(id);
    // The test also protects the unsigned subtraction: with 30 characters, 24 - chars would wrap
    // round to a huge count. An id of 5 characters gets 19 blanks, whatever its length in bytes.
    if (chars < 24) out.append(24 - chars, ' ');
    return out;
}

// The view points at string literals, so it stays valid indefinitely. Callers wrap it in
// std::string because they join it to strings with `+`.
std::string_view mark(bool user) { return user ? "  [user]" : ""; }

// Rounded to `decimals` places (ties to even on the exact value of the float).
std::string fixed(float v, int decimals) { return fmt::format("{:.{}f}", static_cast<double>(v), decimals); }

bool holds(const Catalogue& catalogue, Kind kind, std::string_view id) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added; until it is handled, that kind falls through to false.
    switch (kind) {
        case Kind::Printer: return catalogue.printers.contains(id);
        case Kind::Resin: return catalogue.resins.contains(id);
        case Kind::Support: return catalogue.supports.contains(id);
        case Kind::Hollow: return catalogue.hollow.contains(id);
        case Kind::Drain: return catalogue.drain.contains(id);
    }
    return false;
}

// An empty list gives an empty array rather than nothing, so the keys built from it in to_value()
// are present even without presets.
Value preset_lines(const std::vector<PresetLine>& lines) {
    Value out = Value::make_array();
    for (const PresetLine& l : lines) {
        Value v = Value::make_table();
        v.set("id", Value::of(l.id));
        v.set("name", Value::of(l.name));
        out.array.push_back(std::move(v));
    }
    return out;
}

}  // namespace

std::expected<Catalogue, SharedError> catalogue() {
    // A damaged user file costs only itself: the rest of the catalogue, built-in
    // printers included, stays usable, and a command that names it fails there.
    auto loaded = printer_profiles::damaged::load();
    if (!loaded) return std::unexpected(unreadable_catalogue(std::move(loaded.error())));
    // Done on each successful load, before any caller looks an id up, so that unknown() and
    // damaged() speak about this load and not an earlier one.
    note_damaged(std::move(loaded->damaged));
    return std::move(loaded->catalogue);
}

// A file beats an id: `profile` wins over `printer`, and `material` over `resin`. The printer is
// settled first because the resin's numbers depend on which catalogue printer was picked. With
// neither choice given for a part, that part of Chosen keeps its default.
std::expected<Chosen, SharedError> resolve(const std::optional<std::string>& printer,
                                           const std::optional<std::filesystem::path>& profile,
                                           const std::optional<std::string>& resin,
                                           const std::optional<std::filesystem::path>& material) {
    // The catalogue is read whenever an id is named, even one a file then overrides,
    // so a broken catalogue is reported the same way every time.
    std::optional<Catalogue> catalogue;
    if (printer || resin) {
        // Qualified because the local variable `catalogue` hides the function of the same name.
        auto loaded = profiles::catalogue();
        if (!loaded) return std::unexpected(loaded.error());
        catalogue = std::move(*loaded);
    }

    Chosen chosen;
    // Set only when the printer comes from the catalogue. A printer read from a profile file
    // leaves it empty, even if an id was given as well, so the resin is then not adapted to any
    // printer.
    std::optional<std::string> printer_id;
    if (profile) {
        auto loaded = printer_profiles::printer::PrinterProfile::load(*profile);
        if (!loaded) return std::unexpected(cannot_load(*profile, std::move(loaded.error())));
        chosen.printer = std::move(*loaded);
    } else if (printer) {
        // Dereferencing the optional is valid here, and in the resin branch below, because each
        // branch runs only when its id was given, and either id triggers the load above.
        const auto found = catalogue->printers.find(*printer);
        if (found == catalogue->printers.end()) {
            return std::unexpected(
                unknown(Kind::Printer, "printer", "printers", *printer, catalogue->printers.size()));
        }
        chosen.printer = found->second.value;
        printer_id = *printer;
    }

    const auto log = core_base::log::logger("quorvel_cli::profiles");
    if (material) {
        auto loaded = printer_profiles::material::MaterialProfile::load(*material);
        if (!loaded) return std::unexpected(cannot_load(*material, std::move(loaded.error())));
        // With a catalogue printer the resin is its starting point for that id; otherwise the
        // file's profile is taken as it stands. Unlike the catalogue branch, this one logs no
        // warning about missing numbers.
        chosen.resin = printer_id ? loaded->starting_point(*printer_id) : std::move(*loaded);
    } else if (resin) {
        const auto found = catalogue->resins.find(*resin);
        if (found == catalogue->resins.end()) {
            return std::unexpected(unknown(Kind::Resin, "resin", "resins", *resin, catalogue->resins.size()));
        }
        const auto& entry = found->second.value;
        // Also reached when the printer came from a profile file, since that leaves no id to look
        // the resin's numbers up by.
        if (!printer_id) {
            log->warn("{} was not tuned for any printer here; its own numbers are a starting point", *resin);
            chosen.resin = entry;
        } else {
            // Missing numbers only cause a warning; starting_point() is called either way and the
            // command goes on.
            if (!entry.printers.contains(*printer_id)) {
                log->warn("{} carries no numbers for {}; its own are a starting point, not a calibration", *resin,
                          *printer_id);
            }
            chosen.resin = entry.starting_point(*printer_id);
        }
    }
    // True only for a catalogue printer chosen with neither a resin nor a material. A printer file
    // on its own leaves it false.
    chosen.no_resin = printer_id.has_value() && !material && !resin;
    return chosen;
}

std::expected<Chosen, SharedError> resolve(const args::ProfileArgs& choices) {
    // The order matters: printer and resin share one type, as do profile and material, so swapping
    // either pair would still compile.
    return resolve(choices.printer, choices.profile, choices.resin, choices.material);
}

// Searches what the latest load left out and returns the first entry matching both kind and id, so
// a damaged resin never answers for a printer of the same name. Before any load the list is empty
// and the result is nullopt. It takes the LeftOut lock itself.
std::optional<SharedError> damaged(Kind kind, std::string_view id) {
    LeftOut& l = left_out();
    std::lock_guard lock(l.mutex);
    for (const Damaged& d : l.damaged) {
        if (d.kind != kind || d.id != id) continue;
        return std::make_shared<const Context>("the " + std::string(printer_profiles::store::label_of(kind)) + " " +
                                                   d.id + " in " + core_base::text::path_text(d.path) +
                                                   " is damaged",
                                               d.error);
    }
    return std::nullopt;
}

std::expected<printer_profiles::support::SupportProfile, SharedError> support(std::string_view id) {
    auto book = catalogue();
    if (!book) return std::unexpected(book.error());
    const auto found = book->supports.find(id);
    if (found == book->supports.end()) {
        // A support profile left out as damaged is reported with its own error, through unknown().
        return std::unexpected(
            unknown(Kind::Support, "support profile", "support profiles", id, book->supports.size()));
    }
    return found->second.value;
}

std::expected<Listing, SharedError> list() {
    auto book = catalogue();
    if (!book) return std::unexpected(book.error());

    Listing listing;
    for (const auto& [id, entry] : book->printers) {
        const auto& p = entry.value;
        // Designated initialisers must follow the order in which the struct declares its fields,
        // so reordering those fields means reordering these too.
        listing.printers.push_back(PrinterLine{
            .id = id,
            .manufacturer = p.manufacturer,
            .name = p.name,
            .build_volume_mm = {p.build_volume.x, p.build_volume.y, p.build_volume.z},
            .width_px = p.display.width_px,
            .height_px = p.display.height_px,
            .user = entry.is_user(),
        });
    }
    for (const auto& [id, entry] : book->resins) {
        const auto& r = entry.value;
        std::uint64_t tuned = 0;
        // Counts from the catalogue's printers, not from the resin's own table, so ids the
        // catalogue lacks are not counted and the total cannot exceed the number of printers. A
        // resin with numbers for A, B and C, in a catalogue of A, B and D, gets 2, which text()
        // prints as "2 of 3 printers".
        for (const auto& [printer, unused] : book->printers) {
            if (r.printers.contains(printer)) ++tuned;
        }
        listing.resins.push_back(ResinLine{
            .id = id,
            .name = r.name,
            .exposure_s = r.exposure_s,
            .layer_height_mm = r.layer_height_mm,
            .tuned_for = tuned,
            .user = entry.is_user(),
        });
    }
    for (const auto& [id, entry] : book->supports) {
        const auto& s = entry.value;
        listing.supports.push_back(SupportLine{
            .id = id,
            .name = s.name,
            .z_lift_mm = s.z_lift_mm,
            .max_overhang_deg = s.max_overhang_deg,
            .density = s.density,
            .user = entry.is_user(),
        });
    }
    const auto log = core_base::log::logger("quorvel_cli::profiles");
    // These warnings have no once-per-process memory, unlike those of note_damaged(), so they
    // repeat on each call.
    for (const std::filesystem::path& path : book->unreadable) {
        log->warn("{} is not a preset and was left out", core_base::text::path_text(path));
    }
    for (const auto& [id, entry] : book->hollow) listing.hollow.push_back({.id = id, .name = entry.value.name});
    for (const auto& [id, entry] : book->drain) listing.drain.push_back({.id = id, .name = entry.value.name});
    return listing;
}

std::string text(const Listing& listing) {
    // Ids, names and makers come from the user's files: each is shown on one line,
    // its control characters escaped.
    using core_base::display::shown;
    std::string out = "Printers:\n";
    for (const PrinterLine& p : listing.printers) {
        // Escaping comes before padding, so the column width is counted on what is actually
        // printed. The other way round, an escaped control character would push the columns out of
        // line.
        out += "  " + padded(shown(p.id)) + " " + shown(p.manufacturer) + " " + shown(p.name) + " \u2014 " + fixed(p.build_volume_mm[0], 0) +
               " x " + fixed(p.build_volume_mm[1], 0) + " x " + fixed(p.build_volume_mm[2], 0) + " mm, " +
               std::to_string(p.width_px) + " x " + std::to_string(p.height_px) + " px" +
               std::string(mark(p.user)) + "\n";
    }
    out += "\nResins:\n";
    for (const ResinLine& r : listing.resins) {
        out += "  " + padded(shown(r.id)) + " " + shown(r.name) + " \u2014 " + fixed(r.exposure_s, 2) + " s at " +
               fixed(r.layer_height_mm, 3) + " mm, tuned for " + std::to_string(r.tuned_for) + " of " +
               std::to_string(listing.printers.size()) + " printers" + std::string(mark(r.user)) + "\n";
    }
    out += "\nSupports:\n";
    for (const SupportLine& s : listing.supports) {
        out += "  " + padded(shown(s.id)) + " " + shown(s.name) + " \u2014 " + fixed(s.z_lift_mm, 1) + " mm lift, " +
               fixed(s.max_overhang_deg, 0) + " deg overhang, density " + fixed(s.density, 1) +
               std::string(mark(s.user)) + "\n";
    }
    const std::pair<const char*, const std::vector<PresetLine>*> presets[] = {{"Hollow", &listing.hollow},
                                                                              {"Drain", &listing.drain}};
    for (const auto& [heading, lines] : presets) {
        // Preset sections vanish when empty, whereas the three headings above are written even
        // with no lines beneath them.
        if (lines->empty()) continue;
        out += std::string("\n") + heading + " presets:\n";
        for (const PresetLine& l : *lines) out += "  " + padded(shown(l.id)) + " " + shown(l.name) + "\n";
    }
    return out;
}

// Carries the Listing's numbers without the rounding that text() applies, and its strings without
// the escaping. The key names are what a consumer of the record depends on, so renaming one
// changes the output format.
Value to_value(const Listing& listing) {
    Value printers = Value::make_array();
    for (const PrinterLine& p : listing.printers) {
        Value v = Value::make_table();
        v.set("id", Value::of(p.id));
        v.set("manufacturer", Value::of(p.manufacturer));
        v.set("name", Value::of(p.name));
        // The order is x, y, z, as list() filled it.
        v.set("build_volume_mm", Value::make_array({Value::of(p.build_volume_mm[0]), Value::of(p.build_volume_mm[1]),
                                                   Value::of(p.build_volume_mm[2])}));
        v.set("width_px", Value::of(p.width_px));
        v.set("height_px", Value::of(p.height_px));
        v.set("user", Value::of(p.user));
        printers.array.push_back(std::move(v));
    }
    Value resins = Value::make_array();
    for (const ResinLine& r : listing.resins) {
        Value v = Value::make_table();
        v.set("id", Value::of(r.id));
        v.set("name", Value::of(r.name));
        v.set("exposure_s", Value::of(r.exposure_s));
        v.set("layer_height_mm", Value::of(r.layer_height_mm));
        v.set("tuned_for", Value::of(r.tuned_for));
        v.set("user", Value::of(r.user));
        resins.array.push_back(std::move(v));
    }
    Value supports = Value::make_array();
    for (const SupportLine& s : listing.supports) {
        Value v = Value::make_table();
        v.set("id", Value::of(s.id));
        v.set("name", Value::of(s.name));
        v.set("z_lift_mm", Value::of(s.z_lift_mm));
        v.set("max_overhang_deg", Value::of(s.max_overhang_deg));
        v.set("density", Value::of(s.density));
        v.set("user", Value::of(s.user));
        supports.array.push_back(std::move(v));
    }
    Value body = Value::make_table();
    body.set("printers", std::move(printers));
    body.set("resins", std::move(resins));
    body.set("supports", std::move(supports));
    body.set("hollow", preset_lines(listing.hollow));
    body.set("drain", preset_lines(listing.drain));
    return body;
}

namespace {

// The note a compiled-in printer's text carries on where its figures come from (its
// `source` key), as comment lines wrapped at 80 columns to stand above the profile
// `show` writes; empty for a printer of the user's own or a text without one.
std::string figures_note(const printer_profiles::catalogue::Catalogue& book, std::string_view id) {
    const auto entry = book.printers.find(id);
    // A user's own printer gets no note even if a compiled-in text has the same id, because that
    // text's source would not describe the user's figures.
    if (entry == book.printers.end() || entry->second.is_user()) return {};
    const auto shipped = std::find_if(printer_profiles::catalogue::PRINTER_TEXTS.begin(),
                                      printer_profiles::catalogue::PRINTER_TEXTS.end(),
                                      [&](const auto& t) { return t.id == id; });
    if (shipped == printer_profiles::catalogue::PRINTER_TEXTS.end()) return {};
    const auto doc = core_base::toml::parse(shipped->text);
    // Points into `doc`, which therefore has to outlive its use. A text that fails to parse is
    // treated like one without the key: no note, and no error.
    const core_base::record::Value* source = doc ? doc->find("source") : nullptr;
    if (source == nullptr || source->kind != core_base::record::Kind::String) return {};
    const std::string text = "Where the figures below come from: " + source->string +
                             ". Check them against the printer's own screen or manual before you trust a print.";
    std::string out;
    std::string line = "#";
    // Splitting on whitespace also folds line breaks inside the source text into single blanks.
    // Without that, the rest of a multi-line source would land outside the `#` comment and spoil
    // the TOML.
    std::istringstream words(text);
    for (std::string w; words >> w;) {
        // Adds the blank and the word before comparing, in bytes: at 70 bytes a 9-byte word makes
        // exactly 80 and stays, while a 10-byte word makes 81 and starts a new line. The second
        // test keeps a word too long for any line from leaving a bare "#" above it; such a word is
        // written whole.
        if (line.size() + 1 + w.size() > 80 && line.size() > 1) {
            out += line + "\n";
            line = "#";
        }
        line += " " + w;
    }
    return out + line + "\n";
}

}  // namespace

// Without a kind, every kind in KINDS is searched and the id must match exactly one; with a kind,
// only that one is considered.
std::expected<Shown, SharedError> show(std::string_view id, std::optional<ProfileKind> kind) {
    auto book = catalogue();
    if (!book) return std::unexpected(book.error());

    std::vector<Shown> hits;
    for (const Kind k : printer_profiles::store::KINDS) {
        if (kind && commands::profiles::catalogue_kind(*kind) != k) continue;
        if (!holds(*book, k, id)) continue;
        auto written = printer_profiles::exchange::export_profile(*book, k, id);
        if (!written) {
            return std::unexpected(std::make_shared<const Context>("cannot write " + std::string(id) + " out as TOML",
                                                                   std::move(written.error())));
        }
        // The note consists of `#` lines ending in a newline, so putting it in front keeps the
        // result valid TOML.
        const std::string note = k == Kind::Printer ? figures_note(*book, id) : std::string();
        hits.push_back(Shown{.kind = k, .toml = note + std::move(*written)});
    }
    // Damaged files are consulted only when nothing matched, so an id that loaded under one kind
    // is shown even if a file of another kind with that id was left out.
    if (hits.empty()) {
        for (const Kind k : printer_profiles::store::KINDS) {
            if (kind && commands::profiles::catalogue_kind(*kind) != k) continue;
            if (auto left = damaged(k, id)) return std::unexpected(*left);
        }
        return std::unexpected(
            exit::message("no profile is called " + std::string(id) + "; `quorvel profiles list` says which"));
    }
    if (hits.size() > 1) {
        return std::unexpected(exit::message(std::string(id) + " names more than one kind; pick one with --kind"));
    }
    return std::move(hits.front());
}

// Checks run from the input file, through the options, to the catalogue, and nothing is handed to
// the importer until all have passed. On success the result is the id the importer returned.
std::expected<std::string, SharedError> import(const std::filesystem::path& file, ProfileKind kind,
                                               const std::optional<std::string>& printer) {
    const std::string label(commands::profiles::label(kind));
    auto text = core_base::stream::read_text_file(file);
    if (!text) {
        return std::unexpected(
            std::make_shared<const Context>("cannot read " + core_base::text::path_text(file), std::move(text.error())));
    }
    if (printer && kind != ProfileKind::Resin) {
        return std::unexpected(exit::message("--printer sets a resin up on a machine; a " + label + " has none"));
    }
    auto book = catalogue();
    if (!book) return std::unexpected(book.error());
    // Must follow catalogue(), which refreshes the damaged list. It also comes before the
    // membership test, so a damaged printer file stops the import even if the catalogue holds a
    // printer under the same id; the other lookups ask about damage only after a miss.
    if (auto left = printer ? damaged(Kind::Printer, *printer) : std::nullopt) {
        return std::unexpected(*left);
    }
    if (printer && !book->printers.contains(*printer)) {
        return std::unexpected(std::make_shared<const Context>(
            "run `quorvel profiles list` to see the printers there are", ProfileError::unknown("printer", *printer)));
    }

    const Kind k = commands::profiles::catalogue_kind(kind);
    // Hollow and drain presets have their own importer, which takes no printer. For the rest, the
    // optional view refers to the caller's string, which outlives the call.
    auto id = (k == Kind::Hollow || k == Kind::Drain)
                  ? printer_profiles::exchange::import_preset(*book, k, *text, file)
                  : printer_profiles::exchange::import_profile(
                        *book, k, *text, file,
                        printer ? std::optional<std::string_view>(*printer) : std::optional<std::string_view>());
    if (!id) {
        const std::string heading = "cannot import " + core_base::text::path_text(file) + " as a " + label;
        // The store names every failed file operation "cannot read"; one on a path of
        // the folder being written to is a write that failed (a read-only folder, a
        // full disk), and says so.
        const auto* io = id.error().get<ProfileError::Io>();
        // The "x" is a placeholder id: only the parent of the resulting path is wanted, which is
        // the folder for this kind. Without a store the folder stays empty and the error is passed
        // on unchanged below.
        const std::filesystem::path folder =
            book->store ? book->store->path_of(k, "x").parent_path() : std::filesystem::path();
        // Matches the kind's folder, a path directly inside it, or its parent. With a folder S/k,
        // that means S/k, S/k/file and S; an I/O error on any other path keeps its own wording.
        if (io != nullptr && !folder.empty() &&
            (io->path == folder || io->path.parent_path() == folder || io->path == folder.parent_path())) {
            // Builds a new cause from the path and the underlying source instead of wrapping the
            // original error, so "cannot read" does not appear beside "cannot write".
            return std::unexpected(std::make_shared<const Context>(
                heading, Context("cannot write " + core_base::text::path_text(io->path), io->source)));
        }
        return std::unexpected(std::make_shared<const Context>(heading, std::move(id.error())));
    }
    return std::move(*id);
}

}  // namespace quorvel_cli::profiles
