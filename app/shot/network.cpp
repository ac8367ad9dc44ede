/*
 * Turns the printer network record into two JSON values, one for the whole service and one for the
 * open printer sheet. state_of walks the record member by member. sheet_of first finds the saved
 * printer behind the sheet key, then asks the printer card for the texts it shows. The helpers at
 * the top turn optional and variant values into text or null, so a member without a value still
 * appears in the output. ordered_json keeps insertion order, so the order of the assignments is
 * the order in the file.
 */
#include "network.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "core_base/json.hpp"
#include "core_base/text.hpp"
#include "net_sdcp/printer.hpp"
#include "printer_link/state.hpp"
#include "quorvel_app/files.hpp"
#include "quorvel_app/panels/printer_card.hpp"
#include "quorvel_app/panels/printer_card/sheet.hpp"
#include "quorvel_app/slicing.hpp"

namespace shot::network {

namespace net = quorvel_app::network;
using nlohmann::ordered_json;

namespace {

// Both arms are built as ordered_json because the conditional needs one common type. Text that is
// present but empty stays a string and is not turned into null.
ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json trouble_or_null(const std::optional<net::Trouble>& trouble) {
    return trouble ? ordered_json(trouble->text) : ordered_json(nullptr);
}

ordered_json reading_of(const std::optional<net::Reading>& reading) {
    if (!reading) return nullptr;
    // std::get_if wants a pointer to the variant, so &*reading takes the address of the one held
    // inside the optional.
    if (const auto* trouble = std::get_if<net::Trouble>(&*reading)) return {{"trouble", trouble->text}};
    // With Trouble ruled out the reading has to hold a State; std::get throws
    // std::bad_variant_access for anything else.
    const auto& state = std::get<printer_link::state::State>(*reading);
    // The state is written by core_base's own JSON code, so it crosses over as text. Parsing into
    // ordered_json keeps the fields in the order of that text.
    return ordered_json::parse(core_base::json::to_string(printer_link::state::to_value(state)));
}

std::string_view picture_word(const net::errands::Picture& picture) {
    // std::visit compiles only if each alternative of Picture can be passed to an overload, so a
    // new kind of picture needs its word here. The views returned point at string literals and
    // outlive the picture.
    struct Word {
        std::string_view operator()(const net::errands::Asked&) const { return "asked"; }
        std::string_view operator()(const net::errands::Missing&) const { return "missing"; }
        std::string_view operator()(const net::Pixels&) const { return "pixels"; }
        std::string_view operator()(const net::Texture&) const { return "texture"; }
    };
    return std::visit(Word{}, picture);
}

}  // namespace

ordered_json state_of(const net::Network& network) {
    ordered_json out;
    out["bound"] = text_or_null(network.bound);
    // A fresh ordered_json is null. Starting from array(), or object() for the keyed members
    // below, makes an empty list come out as [] or {} instead of null.
    ordered_json machines = ordered_json::array();
    for (const auto& m : network.machines) {
        machines.push_back({{"name", m.name}, {"address", m.address}, {"board", text_or_null(m.board)}});
    }
    out["machines"] = std::move(machines);
    ordered_json chosen = ordered_json::object();
    for (const auto& [id, address] : network.chosen) chosen[id] = address;
    out["chosen"] = std::move(chosen);
    ordered_json boards = ordered_json::array();
    for (const auto& b : network.boards) {
        boards.push_back({{"name", b.name},
                          {"address", b.address.text()},
                          {"mainboard_id", b.mainboard_id},
                          {"transport", std::string(net_sdcp::printer::transport_text(b.transport))}});
    }
    out["boards"] = std::move(boards);
    // By host and authentication kind only: never a key, a user name or a password.
    ordered_json prusas = ordered_json::array();
    for (const auto& p : network.prusas) {
        // Just the kind of authentication is read, not its contents. Whatever is not an ApiKey is
        // listed as "digest".
        const bool key = std::holds_alternative<net_prusalink::link::ApiKey>(p.link.auth);
        prusas.push_back(
            {{"host", p.link.host}, {"auth", key ? "api-key" : "digest"}, {"firmware", text_or_null(p.firmware)}});
    }
    out["prusas"] = std::move(prusas);
    out["scanned"] = network.scanned;
    // A running scan is recorded by the optional being filled, so its presence is the flag.
    out["scanning"] = network.scan.has_value();
    out["scan_trouble"] = trouble_or_null(network.scan_trouble);
    ordered_json probed = ordered_json::array();
    for (const auto& [address, trouble] : network.probed) {
        probed.push_back({{"address", address.text()}, {"trouble", trouble_or_null(trouble)}});
    }
    out["probed"] = std::move(probed);
    out["answered"] = network.answered;
    ordered_json moved = ordered_json::object();
    for (const auto& [key, board] : network.moved) moved[key] = board.address.text();
    out["moved"] = std::move(moved);
    ordered_json readings = ordered_json::object();
    for (const auto& [key, watch] : network.watches) readings[key] = reading_of(watch.last);
    out["readings"] = std::move(readings);
    ordered_json extras = ordered_json::object();
    for (const auto& [key, e] : network.extras) {
        ordered_json pictures = ordered_json::object();
        for (const auto& [name, picture] : e.pictures) pictures[name] = std::string(picture_word(picture));
        // History is reduced to its length: three entries give 3, a history that is present but
        // empty gives 0, and an absent one gives null.
        extras[key] = {{"trouble", trouble_or_null(e.trouble)},
                       {"busy", text_or_null(e.busy)},
                       {"history", e.history ? ordered_json(e.history->size()) : ordered_json(nullptr)},
                       {"pictures", std::move(pictures)}};
    }
    out["extras"] = std::move(extras);
    if (network.sending) {
        const auto& s = *network.sending;
        // The cancel pointer is tested before load(), so a send without a cancel flag reports
        // false instead of dereferencing null.
        out["sending"] = {{"label", s.label},
                          {"sent", s.transfer.sent},
                          {"total", s.transfer.total},
                          {"starting", s.starting},
                          {"sdcp", s.sdcp},
                          {"cancelled", s.cancel && s.cancel->load()}};
    } else {
        out["sending"] = nullptr;
    }
    out["sent"] = network.sent ? ordered_json{{"label", network.sent->label}, {"name", network.sent->name}}
                               : ordered_json(nullptr);
    out["sheet"] = text_or_null(network.sheet);
    return out;
}

ordered_json sheet_of(const net::Network& network) {
    if (!network.sheet) return nullptr;
    const std::string& key = *network.sheet;
    // The target points into network.boards or network.prusas, which is why both loops bind by
    // reference: a pointer to a loop copy would dangle. Boards are searched first, so a board wins
    // if a connection has the same key.
    std::optional<net::Target> target;
    for (const auto& board : network.boards) {
        if (net::binding_key(board) == key) {
            target = net::Target{&board};
            break;
        }
    }
    if (!target) {
        for (const auto& prusa : network.prusas) {
            if (net::binding_key(prusa.link) == key) {
                target = net::Target{&prusa};
                break;
            }
        }
    }
    // A sheet key that matches no saved printer gives null, the same as no open sheet.
    if (!target) return nullptr;
    namespace card = quorvel_app::panels::printer_card;
    // The pointer is null when there is no reading. It goes to card::face as it is, and the two
    // lookups below test it first.
    const net::Reading* reading = network.reading(*target);
    const card::Face face = card::face(network.reach(*target), reading);
    // At most one of state and trouble is set, since a reading holds one alternative at a time;
    // without a reading both are null.
    const auto* state = reading != nullptr ? std::get_if<printer_link::state::State>(reading) : nullptr;
    const auto* trouble = reading != nullptr ? std::get_if<net::Trouble>(reading) : nullptr;
    // find is used because the record is const and operator[] would insert an entry. A printer
    // without extras leaves extra null.
    const auto extras = network.extras.find(key);
    const net::errands::Extras* extra = extras != network.extras.end() ? &extras->second : nullptr;
    ordered_json out;
    out["key"] = key;
    out["title"] = network.label(*target);
    out["subtitle"] = card::sheet::subtitle(*target);
    out["headline"] = face.headline;
    out["job"] = face.job ? ordered_json(face.job->name) : ordered_json(nullptr);
    out["detail"] = face.job ? ordered_json(face.job->detail) : ordered_json(nullptr);
    out["temperatures"] = text_or_null(face.temperatures);
    const auto film = state != nullptr ? card::sheet::film(*state) : std::nullopt;
    out["film"] = film ? ordered_json(film->text) : ordered_json(nullptr);
    std::optional<std::string> failure;
    if (trouble != nullptr) failure = trouble->text;
    if (extra != nullptr && extra->trouble) failure = extra->trouble->text;
    out["failure"] = text_or_null(failure);
    // Null stands both for a printer without extras and for one whose extras have no errand in
    // flight.
    out["busy"] = extra != nullptr && extra->busy ? ordered_json(std::string(*extra->busy)) : ordered_json(nullptr);
    return out;
}

}  // namespace shot::network
