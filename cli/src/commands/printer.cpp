/*
 * Runs the printer commands that find boards, ask a machine for its state, and send it a sliced
 * file. `PrinterCommand::command` declares the options and binds each sub-command; the bound
 * function turns the matches into an argument record, and `PrinterCommand::run` picks the matching
 * `run_` function by the record's type. Status and send both go through `MachineArgs::wire`, which
 * chooses between PrusaLink and SDCP and returns the link that later calls use. Results go to
 * standard output as text lines or as one JSON document. Failures come back as errors with the
 * printer or file named around the cause.
 */
#include "quorvel_cli/printer.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <type_traits>

#include "core_base/display.hpp"
#include "core_base/number.hpp"
#include "core_base/text.hpp"
#include "net_sdcp/discover.hpp"
#include "printer_link/error.hpp"
#include "printer_link/scan.hpp"
#include "quorvel_cli/args.hpp"
#include "quorvel_cli/progress.hpp"
#include "quorvel_cli/values.hpp"

namespace quorvel_cli::commands::printer {
namespace {

using core_base::error::Context;
using core_base::error::SharedError;
using core_base::record::Value;
using net_sdcp::printer::Address;
using printer_link::wire::Wire;

constexpr std::string_view HEADING = "Printer";
// Shared by the option check, the argument reader and `wire`, so a bad address reads the same
// wherever it is caught.
constexpr std::string_view NO_IP = "invalid IP address syntax";
constexpr std::string_view NO_CREDENTIALS =
    "a Prusa machine wants --key or --password, or QUORVEL_PRUSALINK_KEY or QUORVEL_PRUSALINK_PASSWORD";

// The option table's check of --address: an IPv4 or IPv6 address and nothing else.
std::optional<std::string> ip_check(std::string_view text) {
    // An empty result means the text is accepted; a string is the reason for refusing it.
    if (Address::parse(text)) return std::nullopt;
    return std::string(NO_IP);
}

SharedError context(std::string text, SharedError cause) {
    return std::make_shared<const Context>(std::move(text), std::move(cause));
}

// Copies the link's error into shared ownership, so it can serve as a cause after the result it
// came from is gone.
SharedError share(const printer_link::error::SendError& e) {
    return std::make_shared<const printer_link::error::SendError>(e);
}

// A line of text output: control characters shown escaped, then one line break.
void print_line(std::string_view text) {
    // The line break is added after escaping. Added before, it would be a control character of the
    // text and be escaped with the rest.
    const std::string line = core_base::display::shown(text) + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

std::string wait_text(float wait) { return core_base::number::text(wait); }

// One row for all commands that wait; only the help differs. The default text "2" stands beside
// `DEFAULT_WAIT_S`, which `wait_of_matches` uses when no value is present, so the two have to
// change together.
table::Opt wait_row(std::string help) {
    return table::Opt{.id = "wait",
                      .long_name = "wait",
                      .value_name = "S",
                      .help = std::move(help),
                      .arity = table::Arity::One,
                      .default_text = "2",
                      // "-1" is a value here: it must reach `seconds` and its message.
                      .hyphen_values = true,
                      .check = values::check<values::f32>};
}

std::expected<float, usage::Error> wait_of_matches(const table::Matches& m) {
    std::optional<float> wait;
    QUORVEL_TAKE(wait, m.optional<float>("wait", values::f32));
    return wait.value_or(DEFAULT_WAIT_S);
}

// An upload's or a start's failure: the cancellation marker when the link stopped on
// the stop check or the flag is raised, else the link's error.
SharedError classified(const printer_link::error::SendError& e, const exit::CancelFlag& cancel) {
    // The flag is checked as well as the error, because a stop can surface as some other link
    // failure. With the flag raised, such a failure is still reported as a cancellation. A null
    // flag counts as not raised.
    if (e.is_cancelled() || (cancel && cancel->load())) return exit::cancelled();
    return share(e);
}

// The wait is validated before the scan starts. Finding no board is not a failure: the verdict is
// still `Clean`.
exit::RunResult run_discover(const DiscoverArgs& a, const GlobalArgs& global) {
    auto wait = wait_of(a.wait);
    if (!wait) return std::unexpected(wait.error());
    const printer_link::scan::Found found = printer_link::scan::scan(*wait, a.addresses, {});
    // A failed probe is fatal only when nothing was found. If a board answered anyway, it is
    // listed and the discovery error is not shown.
    if (found.printers.empty() && found.discovery_error) {
        return std::unexpected(context("the discovery probe went out on no interface", share(*found.discovery_error)));
    }
    // JSON is printed for an empty result too, with an empty list, so a reader of the output gets
    // the same shape each time.
    if (global.json) {
        if (auto printed = json::print(discover_document(found.printers)); !printed) {
            return std::unexpected(printed.error());
        }
        return exit::RunVerdict::Clean;
    }
    // Quiet drops only the "no board" line; boards that were found are still printed.
    if (found.printers.empty() && !global.quiet) print_line("No board answered within " + wait_text(a.wait) + " s");
    for (const net_sdcp::printer::Printer& board : found.printers) print_line(board_line(board));
    return exit::RunVerdict::Clean;
}

// For an SDCP board, `wire` has already probed the address, so a silent board fails there with its
// own message. The error below is for a machine whose link was made but whose state could not be
// read.
exit::RunResult run_status(const MachineArgs& a, const GlobalArgs& global) {
    auto wire = a.wire();
    if (!wire) return std::unexpected(wire.error());
    const std::string name = label(*wire);
    auto reading = printer_link::wire::state(*wire);
    if (!reading) return std::unexpected(context("cannot ask " + name + " what it is doing", share(reading.error())));
    if (global.json) {
        const StatusReport report{.printer = name, .protocol = std::string(protocol(*wire)), .state = *reading};
        if (auto printed = json::print(to_value(report)); !printed) return std::unexpected(printed.error());
        return exit::RunVerdict::Clean;
    }
    print_line(status_line(name, *reading));
    return exit::RunVerdict::Clean;
}

// The bar of an SDCP upload: "{bar:40} {bytes}/{total_bytes} to {label}, {eta} left",
// the label drawn as it is (it may hold braces).
std::unique_ptr<progress::Bar> send_bar(std::string_view name) {
    // The template is parsed in two halves so that the name can go between them as a literal.
    // Placed inside the template text, a name such as `{eta}` would be taken for a placeholder.
    std::optional<progress::Style> style = progress::Style::parse("{bar:40} {bytes}/{total_bytes} ");
    const std::optional<progress::Style> tail = progress::Style::parse(", {eta} left");
    if (style && tail) {
        style->literal("to ").literal(core_base::display::shown(name)).then(*tail);
    } else {
        // If either half fails to parse, the whole style is replaced, and the printer's name is
        // then not drawn.
        style = progress::Style::parse(progress::FALLBACK_TEMPLATE);
    }
    // Drawn on standard error, which keeps standard output for the result line or the JSON.
    return std::make_unique<progress::Bar>(std::move(*style), STDERR_FILENO);
}

// The steps run in a fixed order: check the file, open the link, upload, start if asked, report.
// Nothing is reported on standard output until the upload, and the start when asked for, have
// succeeded.
exit::RunResult run_send(const SendArgs& a, const GlobalArgs& global, const exit::CancelFlag& cancel) {
    const std::string file_text = core_base::text::path_text(a.file);
    std::error_code ec;
    // The overload with an error code does not throw for a missing file. The check comes before
    // `wire`, so a wrong path fails without probing the printer; a directory is refused as well.
    const auto kind = std::filesystem::status(a.file, ec);
    if (ec || !std::filesystem::is_regular_file(kind)) return std::unexpected(exit::message(file_text + " is not a file"));

    auto wire = a.machine.wire();
    if (!wire) return std::unexpected(wire.error());
    const std::string name = label(*wire);

    std::unique_ptr<progress::Bar> bar;
    // The pointer stays null for a PrusaLink upload or when progress is not to be shown, and the
    // code below treats null as "no bar".
    if (progress::shown(global) && std::holds_alternative<printer_link::wire::Sdcp>(*wire)) bar = send_bar(name);
    // Holds `bar` by reference, so the pointer must outlive the upload call. The total is set on
    // each report, before the position that is measured against it.
    const printer_link::wire::Progress moved = [&bar](net_sdcp::upload::Transfer t) {
        if (!bar) return;
        bar->set_length(t.total);
        bar->set_position(t.sent);
    };
    const printer_link::wire::CancelCheck stop = [&cancel] { return cancel && cancel->load(); };
    auto sent = printer_link::wire::upload(*wire, a.file, moved, stop);
    // The bar is removed before the result is looked at, so neither an error nor the final line is
    // written beside a half-drawn bar.
    if (bar) bar->finish_and_clear();
    if (!sent) {
        return std::unexpected(context("cannot send " + file_text + " to " + name, classified(sent.error(), cancel)));
    }

    bool started = false;
    if (a.start) {
        // Checked again because the stop can come after the last byte was sent. Without this, a
        // cancelled command could still start a print.
        if (cancel && cancel->load()) return std::unexpected(exit::cancelled());
        // Starts the name that `upload` returned, not the local path, and the same name goes into
        // the reports below.
        auto begun = printer_link::wire::start_print(*wire, *sent);
        if (!begun) {
            return std::unexpected(
                context("cannot start " + *sent + " on " + name, classified(begun.error(), cancel)));
        }
        started = true;
    }

    // JSON is printed even under quiet, which silences only the text line.
    if (global.json) {
        const SendReport report{
            .printer = name, .protocol = std::string(protocol(*wire)), .file = *sent, .started = started};
        if (auto printed = json::print(to_value(report)); !printed) return std::unexpected(printed.error());
    } else if (!global.quiet) {
        print_line(started ? name + " is printing " + *sent : *sent + " is on " + name);
    }
    return exit::RunVerdict::Clean;
}

// Binds one sub-command: its arguments fill `Args`, which becomes the command's record.
template <class Args>
table::Bind bind_sub() {
    // Reading the arguments happens here, so a bad one is a usage error before anything runs. The
    // inner function owns the command by move and does not refer to the matches, so it can be
    // called after they are gone.
    return [](const table::Matches& own, const table::Command&) -> std::expected<table::Run, usage::Error> {
        auto args = Args::from_arg_matches(own);
        if (!args) return std::unexpected(args.error());
        PrinterCommand command{.sub = std::move(*args)};
        return table::Run([c = std::move(command)](const GlobalArgs& global, const exit::CancelFlag& cancel) {
            return c.run(global, cancel);
        });
    };
}

}  // namespace

// Turns a wait into nanoseconds. NaN, negative values and anything from 2^64 up are refused;
// values from `LONGEST_WAIT` up to that limit are shortened to it instead.
std::expected<std::chrono::nanoseconds, SharedError> seconds(float value) {
    // 2^64 seconds: the first value a count of whole seconds cannot hold.
    constexpr float TOO_LONG = 18446744073709551616.0F;
    std::optional<std::string_view> reason;
    // NaN needs its own test, since it compares false with every number and would pass both range
    // checks. Positive infinity is caught by the upper bound, negative infinity by the test below.
    if (std::isnan(value) || value >= TOO_LONG) {
        reason = "cannot convert float seconds to Duration: value is either too big or NaN";
    } else if (value < 0.0F) {
        reason = "cannot convert float seconds to Duration: value is negative";
    }
    if (reason) {
        return std::unexpected(context(core_base::number::text(value) + " s is not a wait", exit::message(std::string(*reason))));
    }
    // Computed in double, as a float would lose digits at this scale: 2.5 s becomes 2,500,000,000
    // ns. The cap is applied before `llround`, whose result is not defined for values that do not
    // fit its integer type.
    const double ns = static_cast<double>(value) * 1e9;
    const double longest = static_cast<double>(std::chrono::nanoseconds(LONGEST_WAIT).count());
    if (ns >= longest) return std::chrono::nanoseconds(LONGEST_WAIT);
    return std::chrono::nanoseconds(std::llround(ns));
}

std::expected<std::chrono::milliseconds, SharedError> wait_of(float value) {
    auto d = seconds(value);
    if (!d) return std::unexpected(d.error());
    // Rounds up, so a short wait does not turn into none: 0.0004 s is 400,000 ns and becomes 1 ms.
    // Exactly 0 stays 0.
    return std::chrono::ceil<std::chrono::milliseconds>(*d);
}

// `ip_check` lets the option table refuse a bad address early; `from_arg_matches` parses the same
// text again to get the `Address` values themselves.
void DiscoverArgs::augment_args(table::Command& command) {
    command.heading(std::string(HEADING));
    command.add(table::Opt{.id = "address",
                           .long_name = "address",
                           .value_name = "IP",
                           .help = "A board to ask by address, for a network the broadcast does not cross. Repeatable",
                           .arity = table::Arity::Many,
                           .check = ip_check});
    command.add(wait_row("How long to listen for answers, seconds"));
}

std::expected<DiscoverArgs, usage::Error> DiscoverArgs::from_arg_matches(const table::Matches& m) {
    DiscoverArgs a;
    QUORVEL_TAKE(a.addresses, m.many<Address>("address", [](const std::string& t) -> std::expected<Address, std::string> {
        if (auto addr = Address::parse(t)) return *addr;
        return std::unexpected(std::string(NO_IP));
    }));
    QUORVEL_TAKE(a.wait, wait_of_matches(m));
    return a;
}

// Used by the status command directly and by `SendArgs` for its own command, so a change here
// affects both.
void MachineArgs::augment_args(table::Command& command) {
    // Has no address check, unlike the discover option, because with --prusalink this may be a
    // host name. `wire` decides once the protocol is known.
    command.add(table::Positional{
        .id = "address",
        .value_name = "ADDRESS",
        .help = "An Elegoo board's IP address, or with --prusalink a Prusa machine's host",
        .required = true,
    });
    command.heading(std::string(HEADING));
    command.add(table::Opt{.id = "prusalink",
                           .long_name = "prusalink",
                           .help = "The printer speaks PrusaLink, not SDCP: give --key, or --password and --user"});
    // The login options carry both an environment variable and the `secret` mark; the user name is
    // marked in the same way as the key and the password.
    command.add(table::Opt{.id = "key",
                           .long_name = "key",
                           .value_name = "KEY",
                           .help = "The API key a Prusa machine shows when its digest login is off",
                           .arity = table::Arity::One,
                           .secret = true,
                           .env = "QUORVEL_PRUSALINK_KEY"});
    command.add(table::Opt{.id = "user",
                           .long_name = "user",
                           .value_name = "USER",
                           .help = "The digest login's user",
                           .arity = table::Arity::One,
                           .default_text = "maker",
                           .secret = true,
                           .env = "QUORVEL_PRUSALINK_USER"});
    command.add(table::Opt{.id = "password",
                           .long_name = "password",
                           .value_name = "PASSWORD",
                           .help = "The digest login's password, as the machine's screen shows it. Prefer the "
                                   "variable, which stays out of the shell's history",
                           .arity = table::Arity::One,
                           .secret = true,
                           .env = "QUORVEL_PRUSALINK_PASSWORD"});
    command.add(wait_row("How long a board is given to answer, seconds"));
}

// Only reads the values. Whether they fit together, such as --prusalink without a key or password,
// is checked later in `wire`.
std::expected<MachineArgs, usage::Error> MachineArgs::from_arg_matches(const table::Matches& m) {
    MachineArgs a;
    std::optional<std::string> address;
    QUORVEL_TAKE(address, m.text("address"));
    // The positional is declared as required, but the optional is still tested before it is
    // dereferenced.
    if (!address) return std::unexpected(table::Matches::missing("address"));
    a.address = std::move(*address);
    QUORVEL_TAKE(a.prusalink, m.flag("prusalink"));
    QUORVEL_TAKE(a.key, m.text("key"));
    std::optional<std::string> user;
    QUORVEL_TAKE(user, m.text("user"));
    // Without a value the record keeps the user it was constructed with, so `user` is a plain
    // string and needs no test in `wire`.
    if (user) a.user = std::move(*user);
    QUORVEL_TAKE(a.password, m.text("password"));
    QUORVEL_TAKE(a.wait, wait_of_matches(m));
    return a;
}

// Key and password appear only as "given" or "none", and the user is left out, so login details do
// not reach debug output. A new credential field has to follow the same rule.
std::string MachineArgs::debug() const {
    return "MachineArgs { address: " + core_base::text::debug_quoted(address) +
           ", prusalink: " + (prusalink ? "true" : "false") + ", key: " + (key ? "given" : "none") +
           ", password: " + (password ? "given" : "none") + ", wait: " + core_base::number::text(wait) + " }";
}

std::expected<Wire, SharedError> MachineArgs::wire(const printer_link::wire::Timings& timings) const {
    // With --prusalink the key is tried first, so a key and a password together use the key and
    // the password is ignored. This branch uses neither `wait` nor `timings`.
    if (prusalink) {
        if (key) return printer_link::wire::Prusa{.link = net_prusalink::link::Link::api_key(address, *key)};
        if (password) {
            return printer_link::wire::Prusa{.link = net_prusalink::link::Link::digest(address, user, *password)};
        }
        return std::unexpected(exit::message(std::string(NO_CREDENTIALS)));
    }
    // Without --prusalink the address must be a literal IP; a host name fails here, and the
    // message points to the option that accepts one.
    const std::optional<Address> ip = Address::parse(address);
    if (!ip) {
        return std::unexpected(context(
            address + " is not an IP address; a board is reached by its address, a Prusa machine by --prusalink",
            exit::message(std::string(NO_IP))));
    }
    auto w = wait_of(wait);
    if (!w) return std::unexpected(w.error());
    // The outcome has two layers: an error when the probe itself failed, and an empty value when
    // it ran but nobody answered in time. Each gets its own message, and both must be ruled out
    // before the double dereference in the return.
    auto found = net_sdcp::discover::probe(*ip, *w, timings.sdcp);
    if (!found) return std::unexpected(context("cannot ask " + address, share(found.error())));
    if (!*found) {
        return std::unexpected(exit::message("no board answered at " + address + " within " + wait_text(wait) + " s"));
    }
    return printer_link::wire::Sdcp{.printer = std::move(**found)};
}

void SendArgs::augment_args(table::Command& command) {
    command.add(table::Positional{
        .id = "file",
        .value_name = "FILE",
        .help = "The sliced file to send. It lands under its own name",
        .required = true,
        .utf8 = false,
        .hint = table::Hint::File,
    });
    // Adds the machine's rows to the same command, so the ids "file" and "start" must stay
    // distinct from the ones `MachineArgs` uses.
    MachineArgs::augment_args(command);
    command.add(table::Opt{.id = "start", .long_name = "start", .help = "Start printing it once it is there"});
}

std::expected<SendArgs, usage::Error> SendArgs::from_arg_matches(const table::Matches& m) {
    SendArgs a;
    std::optional<std::string> file;
    QUORVEL_TAKE(file, m.text("file"));
    if (!file) return std::unexpected(table::Matches::missing("file"));
    a.file = std::filesystem::path(*file);
    // Reads its part from the same matches, which works because `augment_args` added the machine's
    // rows to this command.
    QUORVEL_TAKE(a.machine, MachineArgs::from_arg_matches(m));
    QUORVEL_TAKE(a.start, m.flag("start"));
    return a;
}

#undef QUORVEL_TAKE

std::string label(const Wire& wire) { return printer_link::wire::name(wire); }

// MQTT is the only transport reported as "sdcp-1"; any other value gives "sdcp-3".
std::string_view protocol(const net_sdcp::printer::Printer& board) {
    return board.transport == net_sdcp::printer::Transport::Mqtt ? "sdcp-1" : "sdcp-3";
}

std::string_view protocol(const Wire& wire) {
    if (const auto* sdcp = std::get_if<printer_link::wire::Sdcp>(&wire)) return protocol(sdcp->printer);
    // Everything that is not an SDCP link gets this name, so a further kind of link would need its
    // own test above.
    return "prusalink";
}

Value to_value(const StatusReport& report) {
    Value v = Value::make_table();
    v.set("printer", Value::of(report.printer));
    v.set("protocol", Value::of(report.protocol));
    Value reading = printer_link::state::to_value(report.state);
    // The state's members are moved into the same table as the printer and protocol, so the
    // document is flat and has no nested state object. `reading` is a local, so emptying it harms
    // nobody.
    for (auto& member : reading.table) v.set(std::move(member.key), std::move(member.value));
    return v;
}

Value to_value(const SendReport& report) {
    Value v = Value::make_table();
    v.set("printer", Value::of(report.printer));
    v.set("protocol", Value::of(report.protocol));
    v.set("file", Value::of(report.file));
    v.set("started", Value::of(report.started));
    return v;
}

// Wraps the list in an object with the single key "printers". No boards gives an empty array, not
// a missing key.
json::Object discover_document(const std::vector<net_sdcp::printer::Printer>& boards) {
    // The printer's own record holds the nine members; the document sorts them.
    std::vector<Value> items;
    items.reserve(boards.size());
    for (const net_sdcp::printer::Printer& board : boards) items.push_back(net_sdcp::printer::to_value(board));
    json::Object body;
    body["printers"] = Value::make_array(std::move(items));
    return body;
}

std::string board_line(const net_sdcp::printer::Printer& board) {
    // The whole line is escaped at the end, which covers the name and model that came from the
    // board.
    return core_base::display::shown(board.address.text() + "  " + board.name + "  " + board.model + "  " +
                                  std::string(protocol(board)));
}

// Builds one line and leaves out each part that has no value. State "printing", file "a.goo",
// progress 0.5 and 90 seconds left give "NAME: printing, a.goo, 50%, 2 min left". An error comes
// last, after a semicolon.
std::string status_line(std::string_view name, const printer_link::state::State& s) {
    std::string line = std::string(name) + ": " + s.state;
    if (s.stage) line += " (" + *s.stage + ")";
    if (s.file) line += ", " + *s.file;
    if (s.progress) {
        // Progress is a fraction, so it is scaled first: 0.426 becomes 42.6 and prints as 43 with
        // no decimals. If the buffer did not suffice, the general number text is used instead.
        const float percent = *s.progress * 100.0F;
        char buf[64];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 0);
        line += ", " + (ec == std::errc{} ? std::string(buf, end) : core_base::number::text(percent)) + "%";
    }
    if (s.remaining_s) {
        // Rounds up to whole minutes: 61 s gives 1 + 1 = 2, 120 s gives 2 and 0 s gives 0. Testing
        // the remainder avoids adding 59 first, which could overflow for a huge value.
        const std::uint64_t minutes = *s.remaining_s / 60 + (*s.remaining_s % 60 != 0 ? 1 : 0);
        line += ", " + std::to_string(minutes) + " min left";
    }
    if (s.error) line += "; " + *s.error;
    return core_base::display::shown(line);
}

// The choice is made at compile time for each record type, so each `run_` function sees only its
// own arguments. The last branch takes every remaining type, so a new sub-command needs its own
// branch above it. The cancel flag is passed to send alone.
exit::RunResult PrinterCommand::run(const GlobalArgs& global, const exit::CancelFlag& cancel) const {
    return std::visit(
        [&](const auto& a) -> exit::RunResult {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, DiscoverArgs>) {
                return run_discover(a, global);
            } else if constexpr (std::is_same_v<A, MachineArgs>) {
                return run_status(a, global);
            } else {
                return run_send(a, global, cancel);
            }
        },
        sub);
}

// Each sub-command gets its options and its binding before it is moved into the parent; the locals
// must not be used after that.
table::Command PrinterCommand::command() {
    table::Command c;
    table::Command discover("discover",
                            "Ask every Elegoo board on the network, and each --address, to introduce itself. A Prusa "
                            "machine does not answer; it is named by host in `status` and `send`");
    DiscoverArgs::augment_args(discover);
    discover.bind = bind_sub<DiscoverArgs>();
    table::Command status("status", "What a printer is doing now");
    MachineArgs::augment_args(status);
    status.bind = bind_sub<MachineArgs>();
    table::Command send("send", "Send a sliced file to a printer, and start it with --start");
    SendArgs::augment_args(send);
    // Set only here, matching `run_send` as the one function that receives the cancel flag and
    // polls it.
    send.ctrl_c = true;
    send.bind = bind_sub<SendArgs>();
    c.add(std::move(discover));
    c.add(std::move(status));
    c.add(std::move(send));
    // The parent command has no binding of its own, so one of the three has to be named.
    c.subcommand_required = true;
    return c;
}

}  // namespace quorvel_cli::commands::printer
