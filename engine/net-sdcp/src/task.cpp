// The board commands of the control connection (status, attributes, start a print,
// history, camera) and the records of past prints.

#include "net_sdcp/task.hpp"

#include <algorithm>
#include <utility>

#include "net_http/client.hpp"
#include "net_http/url.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/message.hpp"

namespace net_sdcp::control {

namespace {

using core_base::record::Value;
using error::SdcpError;
using Clock = std::chrono::steady_clock;

// The fallback for acks that have no text of their own here, and the fixed reason in ask() and
// tasks(), which do not tell refusal codes apart.
constexpr std::string_view NO_REASON = "no reason given";
constexpr std::string_view MISSING_LIST = "an answer without the list it was asked for";

// Words for a refused start command. start_print also calls it with a literal 1 when the board has
// kept answering busy until the time ran out.
std::string_view start_reason(std::uint32_t ack) {
    switch (ack) {
        case 1: return "it is busy";
        case 2: return "the file is not there";
        case 3: return "the file failed its MD5 check";
        case 4: return "the file could not be read";
        case 5: return "the masks do not match its panel";
        case 6: return "it does not recognise the file format";
        case 7: return "the file was sliced for another machine";
        default: return NO_REASON;
    }
}

std::string_view video_reason(std::uint32_t ack) {
    switch (ack) {
        case 1: return "it is already streaming to as many viewers as it allows";
        case 2: return "it has no camera";
        default: return NO_REASON;
    }
}

// The list under `key` of the reply data, read as a list of T.
template <class T>
std::expected<std::vector<T>, SdcpError> list_of(const Value& data, std::string_view key) {
    // A missing key and an unreadable list are kept apart: the first is a BadPacket, the second a
    // Malformed that carries the reader's own error.
    const Value* list = data.find(key);
    if (list == nullptr) return std::unexpected(SdcpError::BadPacket{MISSING_LIST});
    auto read = core_base::record::read<std::vector<T>>(*list, core_base::record::Syntax::Tree);
    if (!read) return std::unexpected(SdcpError::Malformed{std::move(read.error())});
    return std::move(*read);
}

}  // namespace

// Boils the list of codes down to one by searching from the back for the last code that is not 0.
// {1, 0} gives 1, {1, 2} gives 2 and {0, 0} gives 0. An empty list gives no value, which
// start_print treats as neither busy nor printing, because it compares equal to no code.
std::optional<std::uint32_t> activity(const printer::Status& status) {
    if (status.current_status.empty()) return std::nullopt;
    const auto it = std::find_if(status.current_status.rbegin(), status.current_status.rend(),
                                 [](std::uint32_t code) { return code != 0; });
    return it == status.current_status.rend() ? 0U : *it;
}

// Sends one command and pumps the connection until its ack arrives or the answer time is over.
// Only the ack is returned. A caller that wants the reply's data must clear `reply` before the
// call and take it from there afterwards.
std::expected<std::uint32_t, SdcpError> Control::exchange(std::uint32_t cmd, const Value& data) {
    // The same token goes into the request and into pump, which is how the ack is matched to this
    // command and not to another one.
    const std::string token = message::token();
    const std::string text =
        message::write_request(printer.brand_id, cmd, data, token, printer.mainboard_id,
                               message::unix_seconds(std::chrono::system_clock::now()), printer.transport);
    if (auto sent = link.send(text); !sent) return std::unexpected(std::move(sent.error()));
    // The result has two layers: the outer one fails when the connection does, and an empty inner
    // one means that the deadline passed without the ack.
    auto ack = pump(token, Clock::now() + timings.answer);
    if (!ack) return std::unexpected(std::move(ack.error()));
    if (!*ack) return std::unexpected(SdcpError::TimedOut{"the printer's reply", timings::whole_seconds(timings.answer)});
    return **ack;
}

std::expected<std::uint32_t, SdcpError> Control::request(std::uint32_t cmd) { return exchange(cmd, Value::null()); }

std::expected<Value, SdcpError> Control::ask(std::uint32_t cmd, std::string_view what) {
    // Without this, data left by an earlier command would pass for this answer whenever the board
    // accepts the command but sends no data.
    reply.reset();
    auto ack = exchange(cmd, Value::make_table());
    if (!ack) return std::unexpected(std::move(ack.error()));
    if (*ack != 0) return std::unexpected(SdcpError::CommandRefused{what, *ack, NO_REASON});
    // An accepted command without data gives an empty table, so a missing list shows up at the key
    // lookup: history() then fails with BadPacket.
    Value data = reply ? std::move(*reply) : Value::make_table();
    reply.reset();
    return data;
}

std::expected<std::reference_wrapper<const printer::Status>, SdcpError> Control::refresh_status() {
    // Cleared before the request goes out, because the report may arrive while request() is still
    // waiting for the ack. Clearing it afterwards would lose that report and wait for another.
    fresh_status = false;
    if (auto ack = request(cmd::STATUS); !ack) return std::unexpected(std::move(ack.error()));
    const auto deadline = Clock::now() + timings.status;
    for (;;) {
        // Checked before the first pump, for a report that came along with the ack. The result
        // refers to the member itself, so it must not outlive this Control.
        if (fresh_status) return std::cref(status);
        const auto now = Clock::now();
        if (now >= deadline) {
            return std::unexpected(SdcpError::TimedOut{"the printer's status", timings::whole_seconds(timings.status)});
        }
        // Pumping in slices lets the loop look at the flag again soon after a report, instead of
        // at the end of the whole status time. The last slice is cut to the deadline.
        auto pumped = pump(std::nullopt, std::min(now + timings.refresh_slice, deadline));
        // A report that came before the board closed the connection is still the
        // answer: the close only ends the pump that read on past it.
        if (!pumped && !fresh_status) return std::unexpected(std::move(pumped.error()));
        if (!pumped) return std::cref(status);
    }
}

std::expected<std::reference_wrapper<const printer::Attributes>, SdcpError> Control::query_attributes() {
    if (auto ack = request(cmd::ATTRIBUTES); !ack) return std::unexpected(std::move(ack.error()));
    // There is no freshness flag as for the status: a machine name that is already held counts as
    // having the attributes, and the wait is skipped. After the wait the attributes are returned
    // as they stand.
    if (attributes.machine_name.empty()) {
        auto pumped = pump(std::nullopt, Clock::now() + timings.attributes);
        if (!pumped) return std::unexpected(std::move(pumped.error()));
    }
    return std::cref(attributes);
}

// Each round judges the latest status, waits if the board is busy, and otherwise sends the start
// command. It ends with an accepted command, a final refusal, a failed connection or the end of
// the busy time. Every pause refreshes the status, so the next round never decides on the one it
// has just judged.
std::expected<void, SdcpError> Control::start_print(std::string_view filename, std::uint32_t start_layer) {
    // Taken before the first status request, so that the time spent on it counts towards the busy
    // limit too.
    const auto deadline = Clock::now() + timings.busy;
    if (auto st = refresh_status(); !st) return std::unexpected(std::move(st.error()));
    // A pause between tries: the board's reports meanwhile, then a fresh status.
    const auto pause = [this]() -> std::expected<void, SdcpError> {
        if (auto p = pump(std::nullopt, Clock::now() + timings.busy_pause); !p) return std::unexpected(std::move(p.error()));
        if (auto st = refresh_status(); !st) return std::unexpected(std::move(st.error()));
        return {};
    };
    for (;;) {
        const auto act = activity(status);
        // Print status 10 overrides activity code 1. With codes {1} and print status 10,
        // `checking` and `busy` are true and `printing` is false, so the loop waits instead of
        // sending the command.
        const bool checking = status.print_info.status == 10;
        const bool printing = act == 1U && !checking;
        const bool busy = act == 2U || checking;
        if (busy) {
            // The limit is looked at only between rounds, so a pause that has begun runs to its
            // end even if it passes the deadline.
            if (Clock::now() >= deadline) {
                return std::unexpected(
                    SdcpError::TimedOut{"the printer checking the file", timings::whole_seconds(timings.busy)});
            }
            if (auto p = pause(); !p) return p;
            continue;
        }
        auto ack = exchange(cmd::START_PRINT, to_value(StartPrint{std::string(filename), start_layer}));
        if (!ack) return std::unexpected(std::move(ack.error()));
        if (*ack == 0) return {};
        // Ack 1 is retried only if the status showed no print under way; during a print it is a
        // final refusal. When the time runs out here the error is PrintRefused and not TimedOut,
        // since the board did answer.
        if (*ack == 1 && !printing) {
            if (Clock::now() >= deadline) return std::unexpected(SdcpError::PrintRefused{1, start_reason(1)});
            if (auto p = pause(); !p) return p;
            continue;
        }
        // Any other ack is final at once, for example 2 with "the file is not there".
        return std::unexpected(SdcpError::PrintRefused{*ack, start_reason(*ack)});
    }
}

std::expected<std::vector<std::string>, SdcpError> Control::history() {
    auto data = ask(cmd::HISTORY, "list its prints");
    if (!data) return std::unexpected(std::move(data.error()));
    return list_of<std::string>(*data, "HistoryData");
}

std::expected<std::vector<task::Task>, SdcpError> Control::tasks(std::span<const std::string> ids) {
    // The same steps as in ask(), written out because this command carries data of its own, while
    // ask() sends an empty table.
    reply.reset();
    auto ack = exchange(cmd::TASKS, to_value(TaskIds{std::vector<std::string>(ids.begin(), ids.end())}));
    if (!ack) return std::unexpected(std::move(ack.error()));
    if (*ack != 0) return std::unexpected(SdcpError::CommandRefused{"describe its prints", *ack, NO_REASON});
    const Value data = reply ? std::move(*reply) : Value::make_table();
    reply.reset();
    return list_of<task::Task>(data, "HistoryDetailList");
}

// Switches the camera stream and gives its URL if there is one. An empty optional is a success
// without a URL: the stream was switched off, or the reply held no URL.
std::expected<std::optional<std::string>, SdcpError> Control::video(bool on) {
    reply.reset();
    auto ack = exchange(cmd::VIDEO, to_value(VideoSwitch{on}));
    if (!ack) return std::unexpected(std::move(ack.error()));
    if (*ack != 0) return std::unexpected(SdcpError::CommandRefused{"stream its camera", *ack, video_reason(*ack)});
    const Value data = reply ? std::move(*reply) : Value::make_table();
    reply.reset();
    const Value* url = data.find("VideoUrl");
    // A "VideoUrl" that is not a string is treated like a missing one, not as an error.
    if (!on || url == nullptr || url->kind != core_base::record::Kind::String) return std::nullopt;
    return url->string;
}

}  // namespace net_sdcp::control

namespace net_sdcp::task {

// Fetches a picture over plain HTTP, but only from the printer's own address; any other scheme or
// host gives ForeignUrl before a client is even made.
std::expected<std::string, error::SdcpError> picture(const printer::Printer& printer, std::string_view url,
                                                     const timings::Timings& timings) {
    using error::SdcpError;
    const auto foreign = [url] { return std::unexpected(SdcpError::ForeignUrl{std::string(url)}); };
    // The host is checked on the very URL handle the request then uses, so that the
    // check and the request cannot read the text differently.
    auto parsed = net_http::url::Url::parse(url);
    if (!parsed || parsed->scheme() != "http") return foreign();
    std::string host = parsed->host();
    // An IPv6 host stands in brackets in a URL, but the address text has none: "[fe80::1]" becomes
    // "fe80::1" before the two are compared.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The comparison is on the text alone, with no name lookup.
    if (host.empty() || host != printer.address.text()) return foreign();

    net_http::client::Options options;
    options.timeout = timings.picture;
    options.body_limit = PICTURE_LIMIT;
    options.statuses = net_http::client::Statuses::Fail;
    auto client = net_http::client::Client::make(options);
    if (!client) return std::unexpected(SdcpError::Transport{core_base::error::share(std::move(client.error()))});
    // The checked handle is moved into the request, so `parsed` must not be used below this line.
    net_http::client::Request request{.method = "GET", .url = std::move(*parsed)};
    auto response = client->send(request);
    if (!response) return std::unexpected(SdcpError::Transport{core_base::error::share(std::move(response.error()))});
    // Redirects are never followed: following one would defeat the host check.
    if (response->status >= 300) {
        return std::unexpected(
            SdcpError::Transport{core_base::error::share(net_http::error::HttpError::status(response->status))});
    }
    return std::move(response->body);
}

}  // namespace net_sdcp::task

namespace core_base::record {

using net_sdcp::task::SliceInformation;
using net_sdcp::task::Task;

// A repeated key keeps its last value, as in the reply data the records come from.
Result<SliceInformation> Read<SliceInformation>::read(const Value& v, Ctx& ctx) {
    // Only a table can have repeated keys, so any other kind goes to the field reader unchanged.
    // With "volume" given as 1 and then as 2, the record holds 2.
    const Value normal = v.kind == Kind::Table ? net_sdcp::message::last_values(v) : v;
    SliceInformation s;
    // Unlisted keys are skipped and missing ones take the default given here, so a board that
    // sends more or fewer fields can still be read.
    auto ok = Fields("SliceInformation", Unknown::Skip)
                  .defaulted("total_layer_numbers", s.total_layer_numbers, std::uint32_t{0})
                  .defaulted("print_time", s.print_time, 0.0)
                  .defaulted("volume", s.volume, 0.0)
                  .read(normal, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

// Reads one past print with the same leniency as its slice information. A missing
// "SliceInformation" leaves the optional empty, which stays distinct from a present table whose
// fields all fell back to zero.
Result<Task> Read<Task>::read(const Value& v, Ctx& ctx) {
    const Value normal = v.kind == Kind::Table ? net_sdcp::message::last_values(v) : v;
    Task t;
    auto ok = Fields("Task", Unknown::Skip)
                  .defaulted("TaskId", t.task_id, std::string{})
                  .defaulted("TaskName", t.task_name, std::string{})
                  .defaulted("Thumbnail", t.thumbnail, std::string{})
                  .defaulted("BeginTime", t.begin_time, std::uint64_t{0})
                  .defaulted("EndTime", t.end_time, std::uint64_t{0})
                  .defaulted("TaskStatus", t.task_status, std::uint32_t{0})
                  .defaulted("AlreadyPrintLayer", t.already_print_layer, std::uint32_t{0})
                  .defaulted("SliceInformation", t.slice_information, std::optional<SliceInformation>{})
                  .read(normal, ctx);
    if (!ok) return std::unexpected(ok.error());
    return t;
}

}  // namespace core_base::record
