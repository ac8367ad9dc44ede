// The preferences file: its JSON form, reading it, replacing it, and the PrusaLink
// logins that go to the secret store instead of the file.

#include "quorvel_app/prefs.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include "core_base/json.hpp"
#include "core_base/stream.hpp"
#include "core_pipeline/output.hpp"
#include "quorvel_app/platform/secrets.hpp"

namespace quorvel_app::prefs {

namespace {

namespace fs = std::filesystem;
namespace rec = core_base::record;
namespace secrets = platform::secrets;
using core_base::json::Writer;
using net_prusalink::link::ApiKey;
using net_prusalink::link::Auth;
using net_prusalink::link::Digest;
using net_prusalink::link::Link;

constexpr const char* FILE_NAME = "preferences.json";

// ---- Logins.

// Whether the login carries any value (a key, a user name or a password).
bool has_values(const Auth& auth) {
    if (const auto* key = std::get_if<ApiKey>(&auth)) return !key->key.empty();
    const auto& digest = std::get<Digest>(auth);
    return !digest.user.empty() || !digest.password.empty();
}

// The same kind of login with every value empty: what the file shows.
Auth blanked(const Auth& auth) {
    if (std::holds_alternative<ApiKey>(auth)) return ApiKey{};
    return Digest{};
}

// The secret kept for a connection: its login as compact JSON.
std::string secret_text(const Auth& auth) {
    return core_base::json::to_string(net_prusalink::link::to_value(auth));
}

std::optional<Auth> auth_of_secret(const std::string& text) {
    auto auth = core_base::json::read<Auth>(text);
    if (!auth) return std::nullopt;
    return std::move(*auth);
}

// ---- Writing.

void write_optional(Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.value(*text);
    } else {
        w.null();
    }
}

void write_optional(Writer& w, const std::optional<float>& number) {
    if (number) {
        w.value(*number);
    } else {
        w.null();
    }
}

// Paths as their bytes; the writer shows bytes that are not UTF-8 as U+FFFD.
void write_path(Writer& w, const fs::path& path) { w.value(path.native()); }

void write_record(Writer& w, const Preferences& p, bool blank_logins) {
    w.begin_object();
    w.key("printer");
    write_optional(w, p.printer);
    w.key("resin");
    write_optional(w, p.resin);

    w.key("addresses").begin_array();
    for (const auto& address : p.addresses) w.value(address);
    w.end_array();

    w.key("chosen").begin_object();
    for (const auto& [id, key] : p.chosen) w.key(id).value(key);  // std::map: byte order
    w.end_object();

    w.key("boards").begin_array();
    for (const auto& board : p.boards) w.value(net_sdcp::printer::to_value(board));
    w.end_array();

    w.key("machines").begin_array();
    for (const auto& link : p.machines) {
        if (blank_logins) {
            Link shown = link;
            shown.auth = blanked(link.auth);
            w.value(net_prusalink::link::to_value(shown));
        } else {
            w.value(net_prusalink::link::to_value(link));
        }
    }
    w.end_array();

    w.key("updates").begin_object();
    w.key("check").value(p.updates.check);
    w.key("checked_at_s");
    if (p.updates.checked_at_s) {
        w.value(*p.updates.checked_at_s);
    } else {
        w.null();
    }
    w.key("skipped");
    write_optional(w, p.updates.skipped);
    w.end_object();

    w.key("tools");
    if (p.tools) {
        tool_settings::write(w, *p.tools);
    } else {
        w.null();
    }

    w.key("recent").begin_array();
    for (const auto& file : p.recent) {
        w.begin_object();
        w.key("path");
        write_path(w, file.path);
        w.key("opened_at_s").value(file.opened_at_s);
        w.end_object();
    }
    w.end_array();

    w.key("mask_split");
    write_optional(w, p.mask_split);
    w.key("inspector_w");
    write_optional(w, p.inspector_w);
    w.key("plate_w");
    write_optional(w, p.plate_w);

    w.key("general").begin_object();
    w.key("start_page").value(p.general.start_page);
    w.key("invert_zoom").value(p.general.invert_zoom);
    w.key("sliced_dir");
    if (p.general.sliced_dir) {
        write_path(w, *p.general.sliced_dir);
    } else {
        w.null();
    }
    w.end_object();

    // Only while there are any, so that a file with none reads as it always did.
    if (!p.unsettled_logins.empty()) {
        w.key("unsettled_logins").begin_array();
        for (const auto& host : p.unsettled_logins) w.value(host);
        w.end_array();
    }

    w.end_object();
}

std::string text_of(const Preferences& p, bool blank_logins) {
    Writer w(core_base::json::Layout::Pretty);
    write_record(w, p, blank_logins);
    return w.take();
}

// ---- Reading.

rec::Result<void> read_addresses(const rec::Value& v, rec::Ctx& ctx, std::vector<std::string>& out) {
    if (v.kind != rec::Kind::Array) return std::unexpected(ctx.invalid_type(v, "a sequence"));
    out.clear();
    for (std::size_t i = 0; i < v.array.size(); ++i) {
        ctx.push(std::to_string(i));
        // The text is kept as written; it only has to be an address.
        auto address = rec::read<net_sdcp::printer::Address>(v.array[i], ctx);
        auto text = rec::read<std::string>(v.array[i], ctx);
        ctx.pop();
        if (!address) return std::unexpected(address.error());
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return {};
}

rec::Result<void> read_updates(const rec::Value& v, rec::Ctx& ctx, updates::UpdatePrefs& out) {
    return rec::Fields("UpdatePrefs", rec::Unknown::Skip)
        .defaulted("check", out.check, true)
        .optional("checked_at_s", out.checked_at_s)
        .optional("skipped", out.skipped)
        .read(v, ctx);
}

rec::Result<void> read_recent(const rec::Value& v, rec::Ctx& ctx, std::vector<recent::RecentFile>& out) {
    if (v.kind != rec::Kind::Array) return std::unexpected(ctx.invalid_type(v, "a sequence"));
    out.clear();
    for (std::size_t i = 0; i < v.array.size(); ++i) {
        std::string path;
        std::uint64_t opened_at_s = 0;
        ctx.push(std::to_string(i));
        auto ok = rec::Fields("RecentFile", rec::Unknown::Skip)
                      .required("path", path)
                      .required("opened_at_s", opened_at_s)
                      .read(v.array[i], ctx);
        ctx.pop();
        if (!ok) return std::unexpected(ok.error());
        out.push_back({.path = fs::path(std::move(path)), .opened_at_s = opened_at_s});
    }
    return {};
}

rec::Result<void> read_general(const rec::Value& v, rec::Ctx& ctx, General& out) {
    std::optional<std::string> sliced_dir;
    auto ok = rec::Fields("General", rec::Unknown::Skip)
                  .defaulted("start_page", out.start_page, true)
                  .defaulted("invert_zoom", out.invert_zoom, false)
                  .optional("sliced_dir", sliced_dir)
                  .read(v, ctx);
    if (!ok) return ok;
    out.sliced_dir.reset();
    if (sliced_dir) out.sliced_dir = fs::path(std::move(*sliced_dir));
    return {};
}

// ---- Comparing.

bool same_float(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool same_float(const std::optional<float>& a, const std::optional<float>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same_float(*a, *b);
}

bool finite(const std::optional<float>& v) { return !v || std::isfinite(*v); }

// Every member but the floats and the tool settings.
bool same_plain(const Preferences& a, const Preferences& b) {
    return a.printer == b.printer && a.resin == b.resin && a.addresses == b.addresses && a.chosen == b.chosen &&
           a.boards == b.boards && a.machines == b.machines && a.updates == b.updates && a.recent == b.recent &&
           a.general == b.general && a.tools.has_value() == b.tools.has_value() &&
           a.unsettled_logins == b.unsettled_logins;
}

// ---- Logins kept in the store.

// Asks the store about one host while it answers: `ask` stores or removes. A host the
// store did not settle joins `unsettled`, one it settled leaves it; after the store's
// first failure to answer (or without a store) nothing more is asked.
template <class Ask>
void settle(const std::string& host, bool& answers, std::set<std::string>& unsettled, Ask&& ask) {
    if (answers && ask() == secrets::Answer::Done) {
        unsettled.erase(host);
        return;
    }
    answers = false;
    unsettled.insert(host);
}

// Sends the logins that changed since `before`, and the unsettled ones, to the store
// and removes the entries of connections that left (and the removals still owed).
void keep_logins(const std::vector<Link>& now, const std::vector<Link>& before, secrets::SecretStore* store,
                 std::vector<std::string>& owed) {
    std::set<std::string> unsettled(owed.begin(), owed.end());
    bool answers = store != nullptr;
    std::map<std::string, const Auth*> old;
    for (const auto& link : before) old.insert_or_assign(link.host, &link.auth);
    std::set<std::string> hosts;
    for (const auto& link : now) {
        hosts.insert(link.host);
        const auto it = old.find(link.host);
        if (it != old.end() && *it->second == link.auth && !unsettled.contains(link.host)) continue;
        settle(link.host, answers, unsettled, [&] {
            return has_values(link.auth) ? store->store(link.host, secret_text(link.auth)) : store->remove(link.host);
        });
    }
    std::set<std::string> gone;
    for (const auto& [host, auth] : old) gone.insert(host);
    gone.insert(unsettled.begin(), unsettled.end());
    for (const auto& host : gone) {
        if (hosts.contains(host)) continue;
        settle(host, answers, unsettled, [&] { return store->remove(host); });
    }
    owed.assign(unsettled.begin(), unsettled.end());
}

// Logins found in the file go to the store; empty ones are filled from it, except for
// an unsettled host: what the store holds for it belongs to an older login (a removal
// or a replacement the store never took), so it is never handed to the connection and
// is deleted once the store answers.
void settle_logins(Loaded& loaded, secrets::SecretStore* store) {
    auto& owed = loaded.prefs.unsettled_logins;
    std::set<std::string> unsettled(owed.begin(), owed.end());
    const std::size_t unsettled_before = unsettled.size();
    bool answers = store != nullptr;
    std::set<std::string> hosts;
    for (auto& link : loaded.prefs.machines) {
        hosts.insert(link.host);
        if (has_values(link.auth)) {
            loaded.save_now = true;
            settle(link.host, answers, unsettled, [&] { return store->store(link.host, secret_text(link.auth)); });
            if (unsettled.contains(link.host)) loaded.memory_only.push_back(link.host);
        } else if (unsettled.contains(link.host)) {
            settle(link.host, answers, unsettled, [&] { return store->remove(link.host); });
        } else if (answers) {
            auto answer = secrets::Answer::Unavailable;
            const auto secret = store->look_up(link.host, answer);
            if (answer != secrets::Answer::Done) {
                answers = false;
                continue;
            }
            if (!secret) continue;
            // Only a login of the kind the file names is taken.
            if (auto auth = auth_of_secret(*secret); auth && auth->index() == link.auth.index()) {
                link.auth = std::move(*auth);
            }
        }
    }
    // Removals still owed for connections that left.
    for (const auto& host : std::set<std::string>(unsettled)) {
        if (!hosts.contains(host)) settle(host, answers, unsettled, [&] { return store->remove(host); });
    }
    owed.assign(unsettled.begin(), unsettled.end());
    // The file learns what was settled.
    if (unsettled.size() < unsettled_before) loaded.save_now = true;
}

}  // namespace

bool Preferences::eq(const Preferences& other) const {
    if (!same_plain(*this, other)) return false;
    if (tools && !tools->eq(*other.tools)) return false;
    return mask_split == other.mask_split && inspector_w == other.inspector_w && plate_w == other.plate_w;
}

bool Preferences::same_bits(const Preferences& other) const {
    if (!same_plain(*this, other)) return false;
    if (tools && !tools->same_bits(*other.tools)) return false;
    return same_float(mask_split, other.mask_split) && same_float(inspector_w, other.inspector_w) &&
           same_float(plate_w, other.plate_w);
}

bool Preferences::finite() const {
    return prefs::finite(mask_split) && prefs::finite(inspector_w) && prefs::finite(plate_w) &&
           (!tools || tools->finite());
}

void Preferences::save(const std::optional<fs::path>& profile_dir, secrets::SecretStore* secrets,
                       const Preferences& before) {
    const auto path = file_of(profile_dir);
    if (!path) return;
    // Copied first: `before` may be this very record.
    const std::vector<Link> earlier = before.machines;
    keep_logins(machines, earlier, secrets, unsettled_logins);
    const std::string text = text_of(*this, true);
    std::error_code ec;
    if (path->has_parent_path()) {
        fs::create_directories(path->parent_path(), ec);
        if (ec) return;
    }
    // Through a synced temporary file and a rename: a crash never leaves half a file.
    (void)core_pipeline::output::replace_file(
        *path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));  // NOLINT
}

std::optional<fs::path> file_of(const std::optional<fs::path>& profile_dir) {
    if (!profile_dir) return std::nullopt;
    std::string dir = profile_dir->native();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return fs::path(dir).replace_filename(FILE_NAME);
}

std::string to_json(const Preferences& prefs) { return text_of(prefs, false); }

rec::Result<Preferences> from_json(std::string_view text) {
    auto doc = core_base::json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    rec::Ctx ctx(rec::Syntax::Json);
    if (doc->kind != rec::Kind::Table) return std::unexpected(ctx.invalid_type(*doc, "struct Preferences"));

    Preferences p;
    auto ok =
        rec::Fields("Preferences", rec::Unknown::Skip)
            .optional("printer", p.printer)
            .optional("resin", p.resin)
            .custom(
                "addresses", [&p](const rec::Value& v, rec::Ctx& c) { return read_addresses(v, c, p.addresses); },
                [] {}, false)
            .defaulted("chosen", p.chosen, {})
            .defaulted("boards", p.boards, {})
            .defaulted("machines", p.machines, {})
            .custom(
                "updates", [&p](const rec::Value& v, rec::Ctx& c) { return read_updates(v, c, p.updates); }, [] {},
                false)
            .optional("tools", p.tools)
            .custom(
                "recent", [&p](const rec::Value& v, rec::Ctx& c) { return read_recent(v, c, p.recent); }, [] {},
                false)
            .optional("mask_split", p.mask_split)
            .optional("inspector_w", p.inspector_w)
            .optional("plate_w", p.plate_w)
            .custom(
                "general", [&p](const rec::Value& v, rec::Ctx& c) { return read_general(v, c, p.general); }, [] {},
                false)
            .defaulted("unsettled_logins", p.unsettled_logins, {})
            .read(*doc, ctx);
    if (!ok) return std::unexpected(ok.error());
    return p;
}

Loaded load(const std::optional<fs::path>& profile_dir, secrets::SecretStore* secrets) {
    Loaded loaded;
    const auto path = file_of(profile_dir);
    if (!path) return loaded;
    // A missing, unreadable or non-UTF-8 file counts as absent.
    const auto text = core_base::stream::read_text_file(*path);
    if (!text) return loaded;
    auto read = from_json(*text);
    if (!read) return loaded;
    loaded.prefs = std::move(*read);
    settle_logins(loaded, secrets);
    return loaded;
}

std::string memory_only_text(std::string_view host) {
    return "Your system's secret store did not answer, so the printer login for " + std::string(host) +
           " is kept only until Quorvel closes";
}

bool carry_renames(Preferences& prefs, const std::vector<printer_profiles::own_ids::Renamed>& renames) {
    using printer_profiles::own_ids::Kind;
    for (const auto& r : renames) {
        if (r.kind == Kind::Printer) {
            if (prefs.printer && *prefs.printer == r.old_id) prefs.printer = r.new_id;
            if (auto node = prefs.chosen.extract(r.old_id)) {
                prefs.chosen.insert_or_assign(r.new_id, std::move(node.mapped()));
            }
        } else if (r.kind == Kind::Resin) {
            if (prefs.resin && *prefs.resin == r.old_id) prefs.resin = r.new_id;
        }
    }
    return !renames.empty();
}

}  // namespace quorvel_app::prefs
