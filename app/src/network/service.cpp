// The network service's work on the UI thread: the per-frame poll, starting scans,
// watches, errands and print starts. Every network call runs on a detached thread of
// its own that owns copies of what it needs and answers over a channel.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core_base/log.hpp"
#include "quorvel_app/job/spawn.hpp"
#include "quorvel_app/network.hpp"

namespace quorvel_app::network {

using errands::Answer;
using errands::Errand;
using errands::Extras;
using errands::Missing;
namespace heard = errands::heard;

namespace {

using net_sdcp::printer::Address;
using net_sdcp::printer::Printer;

auto logger() { return core_base::log::logger("quorvel_app::network"); }

// How long a scan listens for discovery answers.
constexpr std::chrono::milliseconds SCAN_WINDOW{2000};
// The most past prints a history errand asks for.
constexpr std::size_t HISTORY_LIMIT = 8;

// Writes a binding key into `out`, reusing its storage.
void key_into(std::string& out, const Printer& board) {
    out.assign("sdcp:");
    out += board.mainboard_id;
}

void key_into(std::string& out, const net_prusalink::link::Link& link) {
    out.assign("prusa:");
    out += link.host;
}

bool has_address(const std::vector<Printer>& boards, const Address& address) {
    return std::ranges::any_of(boards, [&](const Printer& b) { return b.address == address; });
}

// Applies one errand answer to the printer's extras.
void take_answer(const std::string& key, Extras& entry, const Errand& errand, Answer answer) {
    using Kind = Errand::Kind;
    if (errand.kind == Kind::Control || errand.kind == Kind::Camera) entry.busy.reset();
    if (errand.kind == Kind::History) entry.history_loading = false;
    if (!answer) {
        if (errand.kind == Kind::Picture) {
            logger()->debug("a picture could not be read: {} {}: {}", key, errand.name, answer.error().text);
            entry.pictures[errand.name] = Missing{};
        } else {
            entry.trouble = std::move(answer.error());
        }
        return;
    }
    std::visit(
        [&](auto& heard) {
            using H = std::decay_t<decltype(heard)>;
            if constexpr (std::is_same_v<H, heard::Done>) {
                entry.trouble.reset();
            } else if constexpr (std::is_same_v<H, heard::History>) {
                entry.history = std::move(heard.tasks);
            } else if constexpr (std::is_same_v<H, heard::Picture>) {
                if (errand.kind != Kind::Picture) return;
                if (heard.pixels) {
                    entry.pictures[errand.name] = std::move(*heard.pixels);
                } else {
                    entry.pictures[errand.name] = Missing{};
                }
            } else {
                entry.camera = std::move(heard.address);
            }
        },
        *answer);
}

}  // namespace

Network::Network() : links(std::make_shared<ScriptedLinks>()) {}

// ---- The poll.

bool Network::poll(status::Status& status) {
    // 1. Watch readings: the newest one that arrived wins.
    for (auto& [key, watch] : watches) {
        for (auto reading = watch.readings.try_receive(); reading; reading = watch.readings.try_receive()) {
            watch.last = std::move(*reading);
        }
    }

    // 2. Errand answers, keeping the order of those still out.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < errands.size(); ++i) {
        errands::Out& out = errands[i];
        Extras& entry = extras[out.key];
        auto got = out.answer.try_receive();
        if (!got && got.error() == job::Missing::Empty) {
            if (kept != i) errands[kept] = std::move(out);
            ++kept;
            continue;
        }
        Answer answer = got ? std::move(*got)
                            : Answer(std::unexpected(Trouble{.text = "the errand ended without an answer",
                                                             .unreachable = false}));
        take_answer(out.key, entry, out.errand, std::move(answer));
    }
    errands.erase(errands.begin() + static_cast<std::ptrdiff_t>(kept), errands.end());

    // 3. Pictures not known yet, in any state, are asked for once.
    const auto pictures_of = [&](const auto& saved) {
        key_into(key_, saved);
        const auto watch = watches.find(key_);
        const auto* state = watch != watches.end() && watch->second.last
                                ? std::get_if<printer_link::state::State>(&*watch->second.last)
                                : nullptr;
        auto entry = extras.find(key_);
        if (state != nullptr && state->file &&
            (entry == extras.end() || !entry->second.pictures.contains(*state->file))) {
            ask(key_, Errand::picture(std::nullopt, *state->file));
            entry = extras.find(key_);
        }
        if (entry == extras.end() || !entry->second.history) return;
        // `ask` only adds to `errands` and the pictures of this entry, so the list holds.
        for (const auto& task : *entry->second.history) {
            if (task.thumbnail.empty() || entry->second.pictures.contains(task.task_id)) continue;
            ask(key_, Errand::picture(task, task.task_id));
        }
    };
    for (const auto& board : boards) pictures_of(board);
    for (const auto& prusa : prusas) pictures_of(prusa.link);

    // 4. The scan's result.
    bool scanning = false;
    if (scan) {
        take_scan();
        scanning = scan.has_value();
    }

    // 5. The send job's progress and outcome.
    const bool sending_on = take_sending(status);

    return !errands.empty() || scanning || sending_on;
}

void Network::take_scan() {
    auto got = scan->try_receive();
    if (!got) {
        if (got.error() == job::Missing::Disconnected) scan.reset();
        return;
    }
    printer_link::scan::Found found = std::move(*got);

    // A board heard from another address than its saved one counts as answering only
    // when it also answered at the saved address: discovery is unauthenticated.
    answered.clear();
    for (const Printer& heard_board : found.printers) {
        bool same_id = false;
        bool at_saved = false;
        for (const Printer& saved : boards) {
            if (saved.mainboard_id != heard_board.mainboard_id) continue;
            same_id = true;
            at_saved = at_saved || saved.address == heard_board.address;
        }
        if (!same_id || at_saved) answered.insert(binding_key(heard_board));
    }
    for (const auto& [host, text] : found.prusa) answered.insert("prusa:" + host);
    scanned = true;

    // Saved boards: refreshed where they answered at their address, kept where they
    // answered elsewhere (the move waits for the user), dropped where another board
    // now has their address.
    std::vector<bool> used(found.printers.size(), false);
    const auto unused = [&](const Printer& saved, bool same_address) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < found.printers.size(); ++i) {
            const Printer& f = found.printers[i];
            if (used[i] || f.mainboard_id != saved.mainboard_id) continue;
            if ((f.address == saved.address) == same_address) return i;
        }
        return std::nullopt;
    };
    std::vector<Printer> rebuilt;
    rebuilt.reserve(boards.size() + found.printers.size());
    moved.clear();
    for (Printer& saved : boards) {
        if (const auto here = unused(saved, true)) {
            used[*here] = true;
            rebuilt.push_back(found.printers[*here]);
        } else if (const auto elsewhere = unused(saved, false)) {
            used[*elsewhere] = true;
            moved.insert_or_assign(binding_key(saved), found.printers[*elsewhere]);
            rebuilt.push_back(std::move(saved));
        } else if (!has_address(found.printers, saved.address)) {
            rebuilt.push_back(std::move(saved));
        }
    }
    for (std::size_t i = 0; i < found.printers.size(); ++i) {
        if (used[i]) continue;
        const Printer& f = found.printers[i];
        // Never beside a saved board of the same id.
        const bool saved_id = std::ranges::any_of(rebuilt, [&](const Printer& b) { return b.mainboard_id == f.mainboard_id; });
        if (!saved_id) rebuilt.push_back(f);
    }
    boards = std::move(rebuilt);

    for (Prusa& prusa : prusas) {
        const auto it = found.prusa.find(prusa.link.host);
        prusa.firmware = it != found.prusa.end() ? std::optional(it->second) : std::nullopt;
    }
    scan_trouble = found.discovery_error ? std::optional(Trouble::of(std::move(*found.discovery_error))) : std::nullopt;
    probed.clear();
    for (auto& miss : found.unanswered) {
        probed.emplace_back(miss.address, miss.error ? std::optional(Trouble::of(std::move(*miss.error))) : std::nullopt);
    }
    scan.reset();
    watch_all();
}

bool Network::take_sending(status::Status& status) {
    if (!sending) return false;
    for (;;) {
        auto got = sending->progress.try_receive();
        job::send::SendProgress message = job::send::progress::Failed{"the network thread stopped without finishing"};
        if (got) {
            message = std::move(*got);
        } else if (got.error() == job::Missing::Empty) {
            return true;
        }
        if (const auto* transfer = std::get_if<net_sdcp::upload::Transfer>(&message)) {
            sending->transfer = *transfer;
            continue;
        }
        sending.reset();
        std::visit(
            [&](auto& final) {
                using F = std::decay_t<decltype(final)>;
                namespace progress = job::send::progress;
                if constexpr (std::is_same_v<F, progress::Uploaded>) {
                    status = status::Status::Message{fmt::format("{} is on {}", final.name, final.label)};
                    sent = Sent{.label = std::move(final.label), .name = std::move(final.name)};
                } else if constexpr (std::is_same_v<F, progress::Started>) {
                    status = status::Status::Message{fmt::format("{} is printing {}", final.label, final.name)};
                    sent.reset();
                } else if constexpr (std::is_same_v<F, progress::Cancelled>) {
                    status = status::Status::Message{"Transfer cancelled"};
                } else if constexpr (std::is_same_v<F, progress::Failed>) {
                    status = status::Status::Failed{std::move(final.text)};
                }
            },
            message);
        return false;
    }
}

// ---- Scans.

void Network::start_scan() {
    if (scan) return;
    auto [sender, receiver] = job::channel<printer_link::scan::Found>();
    std::vector<net_prusalink::link::Link> hosts;
    hosts.reserve(prusas.size());
    for (const Prusa& prusa : prusas) hosts.push_back(prusa.link);
    (void)job::detached([sender = std::move(sender), saved = probe_list(), hosts = std::move(hosts), with = links] {
        sender.send(with->scan(SCAN_WINDOW, saved, hosts));
    });
    scan = std::move(receiver);
    ++scans_started;
}

std::vector<Address> Network::probe_list() const {
    std::vector<Address> out;
    out.reserve(addresses.size() + machines.size());
    for (const std::string& text : addresses) {
        if (const auto address = Address::parse(net_prusalink::link::trim_white(text))) out.push_back(*address);
    }
    for (const auto& machine : machines) {
        std::optional<Address> address;
        if (const auto target = resolve(boards, prusas, machine)) {
            if (const auto* board = std::get_if<const Printer*>(&*target)) address = (*board)->address;
        } else if (connection == printer_profiles::printer::Connection::Sdcp || machine.board) {
            address = Address::parse(net_prusalink::link::trim_white(machine.address));
        }
        if (address && std::ranges::find(out, *address) == out.end()) out.push_back(*address);
    }
    return out;
}

// ---- Watches.

Watch::Watch() : readings(job::channel<Reading>().second), stop(std::make_shared<std::atomic<bool>>(false)) {}

Watch& Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        if (stop) stop->store(true);
        readings = std::move(other.readings);
        last = std::move(other.last);
        wire = std::move(other.wire);
        stop = std::move(other.stop);
    }
    return *this;
}

Watch::~Watch() {
    // Raised before the receiver goes, so the thread stops at its next check.
    if (stop) stop->store(true);
}

Watch Watch::spawn(printer_link::wire::Wire wire, std::shared_ptr<Links> links) {
    auto [sender, receiver] = job::channel<Reading>();
    Watch watch;
    watch.readings = std::move(receiver);
    watch.wire = wire;
    (void)job::detached([sender = std::move(sender), wire = std::move(wire), stop = watch.stop,
                         with = std::move(links)] {
        const printer_link::watch::Stop check = [&stop] { return stop->load(); };
        const printer_link::watch::Sink sink = [&](printer_link::watch::Reading reading) {
            Reading taken = reading ? Reading(std::move(*reading)) : Reading(Trouble::of(std::move(reading.error())));
            // Nobody listens any more: end at the next stop check.
            if (!sender.send(std::move(taken))) stop->store(true);
        };
        with->watch(wire, PERIOD, check, sink);
    });
    return watch;
}

void Network::watch_all() {
    // The wanted printers by key; a later record with the same key wins.
    std::map<std::string, printer_link::wire::Wire> wanted;
    const auto consider = [&](const Target& target) {
        std::string key = binding_key(target);
        bool keep = answered.contains(key);
        if (!keep) {
            const auto it = watches.find(key);
            keep = it != watches.end() && it->second.last &&
                   std::holds_alternative<printer_link::state::State>(*it->second.last);
        }
        if (keep) wanted.insert_or_assign(std::move(key), wire_of(target));
    };
    for (const auto& board : boards) consider(Target{&board});
    for (const auto& prusa : prusas) consider(Target{&prusa});

    std::erase_if(watches, [&](const auto& entry) {
        const auto it = wanted.find(entry.first);
        return it == wanted.end() || !(it->second == entry.second.wire);
    });
    std::erase_if(extras, [&](const auto& entry) { return !wanted.contains(entry.first); });
    for (auto& [key, wire] : wanted) {
        if (!watches.contains(key)) watches.emplace(key, Watch::spawn(std::move(wire), links));
    }
}

void Network::accept_move(const std::string& key) {
    const auto found = moved.find(key);
    if (found == moved.end()) return;
    for (Printer& board : boards) {
        if (binding_key(board) != key) continue;
        board = std::move(found->second);
        moved.erase(found);
        // It answered the last scan at the address it now has.
        answered.insert(key);
        watch_all();
        return;
    }
    moved.erase(found);
}

// ---- Errands.

namespace errands {

Errand Errand::control(printer_link::control::Action action) {
    return Errand{.kind = Kind::Control, .action = action, .task = {}, .name = {}, .on = false};
}

Errand Errand::history() { return Errand{}; }

Errand Errand::picture(std::optional<net_sdcp::task::Task> task, std::string name) {
    return Errand{.kind = Kind::Picture, .action = {}, .task = std::move(task), .name = std::move(name), .on = false};
}

Errand Errand::camera(bool on) { return Errand{.kind = Kind::Camera, .action = {}, .task = {}, .name = {}, .on = on}; }

Out Out::send(std::string key, Errand errand, printer_link::wire::Wire wire, printer_link::state::State latest,
              std::shared_ptr<Links> links) {
    auto [sender, receiver] = job::channel<Answer>();
    (void)job::detached([sender = std::move(sender), errand, wire = std::move(wire), latest = std::move(latest),
                         with = std::move(links)] { sender.send(run(errand, wire, latest, *with)); });
    return Out{.key = std::move(key), .errand = std::move(errand), .answer = std::move(receiver)};
}

Answer run(const Errand& errand, const printer_link::wire::Wire& wire, const printer_link::state::State& latest,
           Links& links) {
    const auto trouble = [](printer_link::error::SendError error) {
        return Answer(std::unexpected(Trouble::of(std::move(error))));
    };
    switch (errand.kind) {
        case Errand::Kind::Control: {
            auto done = links.control(wire, errand.action);
            if (!done) return trouble(std::move(done.error()));
            return Heard{heard::Done{}};
        }
        case Errand::Kind::History: {
            auto tasks = links.history(wire, HISTORY_LIMIT);
            if (!tasks) return trouble(std::move(tasks.error()));
            return Heard{heard::History{.tasks = std::move(*tasks)}};
        }
        case Errand::Kind::Picture: {
            auto bytes = links.picture(wire, latest, errand.task);
            if (!bytes) return trouble(std::move(bytes.error()));
            if (!*bytes) return Heard{heard::Picture{}};
            return Heard{heard::Picture{.pixels = decode(**bytes)}};
        }
        case Errand::Kind::Camera: {
            auto address = links.camera(wire, errand.on);
            if (!address) return trouble(std::move(address.error()));
            return Heard{heard::Camera{.address = std::move(*address)}};
        }
    }
    return Heard{heard::Done{}};
}

}  // namespace errands

void Network::ask(const std::string& key, Errand errand) {
    std::optional<Target> target;
    for (const auto& board : boards) {
        if (binding_key(board) == key) {
            target = Target{&board};
            break;
        }
    }
    if (!target) {
        for (const auto& prusa : prusas) {
            if (binding_key(prusa.link) == key) {
                target = Target{&prusa};
                break;
            }
        }
    }
    if (!target) return;
    const Target* chosen = &*target;

    printer_link::state::State latest;
    if (const Reading* last = reading(*chosen)) {
        if (const auto* state = std::get_if<printer_link::state::State>(last)) latest = *state;
    }
    Extras& entry = extras[key];
    switch (errand.kind) {
        case Errand::Kind::History:
            entry.history_asked = true;
            entry.history_loading = true;
            break;
        case Errand::Kind::Picture: entry.pictures.insert_or_assign(errand.name, errands::Asked{}); break;
        default: break;
    }
    errands::Out out = errands::Out::send(key, errand, wire_of(*chosen), std::move(latest), links);
    using printer_link::control::Action;
    if (errand.kind == Errand::Kind::Control) {
        entry.busy = errand.action == Action::Pause    ? "Pausing"
                     : errand.action == Action::Resume ? "Resuming"
                                                       : "Stopping";
        entry.trouble.reset();
    } else if (errand.kind == Errand::Kind::Camera) {
        entry.busy = errand.on ? "Turning the camera on" : "Turning the camera off";
        entry.trouble.reset();
    }
    errands.push_back(std::move(out));
}

// ---- Sending.

void Network::start_print(status::Status& status) {
    const std::optional<Sent> waiting = sent;
    const auto* machine = chosen_machine();
    if (machine == nullptr) return;
    const auto target = resolve(boards, prusas, *machine);
    if (!target || !waiting) return;
    std::string name_on_printer = waiting->name;
    std::string now = label(*target);
    status = status::Status::Message{fmt::format("Starting {} on {}", name_on_printer, now)};
    sending.reset();
    sending = job::send::SendJob::spawn(job::send::SendRequest{.label = std::move(now),
                                                               .wire = wire_of(*target),
                                                               .action = job::send::Start{std::move(name_on_printer)}},
                                        links);
}

}  // namespace quorvel_app::network
