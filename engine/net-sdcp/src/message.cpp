/*
 * Builds the JSON requests sent to a printer, makes the tokens that can identify them, and reads
 * the JSON that comes back. token() combines a per-thread key with a process-wide counter and the
 * time, and token_from() turns the three into hex text. read_envelope() leads through the Read
 * specialisations at the end, from Envelope to ResponseBody and Payload. Payload takes out the two
 * keys it knows and passes the rest through last_values(), which resolves repeated keys.
 */
#include "net_sdcp/message.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

namespace net_sdcp::message {

using core_base::record::Ctx;
using core_base::record::Entry;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Value;
using core_base::siphash::Key;

namespace {

// Raised once per token by every thread of the process.
std::atomic<std::uint64_t> g_counter{0};  // NOLINT: the one process-wide token counter

// 16 bytes of the operating system's randomness as a key. Should getrandom(2) be
// unavailable, the key still differs per thread and run: uniqueness of tokens rests on
// the counter, the key only makes them hard to guess.
Key draw_key() {
    std::array<std::byte, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom() may deliver fewer bytes than asked for, so the loop asks for the remainder
        // until all 16 are there.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    // Bytes that did not arrive are still zero from the initialisation.
    Key key = Key::from_bytes(bytes);
    if (got < bytes.size()) {
        // XOR keeps whatever random bytes did arrive and mixes in the clock and the address of a
        // local variable, which lies on the calling thread's own stack.
        key.k0 ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key.k1 ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&got));
    }
    return key;
}

std::uint64_t hash_u64(Key key, std::uint64_t v) {
    // SipHash-1-3: one round per block and three at the end.
    return core_base::siphash::SipHasher(key, 1, 3).write_u64_le(v).finish();
}

// Appends 16 digits, highest first and with leading zeros, so that the length is fixed: 0x1f gives
// fourteen zeros and then "1f".
void put_hex(std::string& out, std::uint64_t v) {
    static constexpr std::string_view DIGITS = "0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) out += DIGITS[(v >> shift) & 0xF];
}

}  // namespace

// Depends on its arguments alone, so equal input gives an equal token. The 32 digits are two
// hashes of 16: one of the counter, one of seconds XOR counter. With seconds 100 and counter 3 the
// second hash is taken of 103.
std::string token_from(Key key, std::uint64_t counter, std::uint64_t seconds) {
    std::string out;
    out.reserve(32);
    put_hex(out, hash_u64(key, counter));
    put_hex(out, hash_u64(key, seconds ^ counter));
    return out;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    // Times before 1970 give 0, because a negative count would become a huge number when made
    // unsigned.
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

std::string token() {
    // Drawn on a thread's first call and kept for its lifetime; as no other thread touches it, it
    // needs no lock.
    thread_local Key key = draw_key();
    // Relaxed order is enough: each caller gets a different number, and no other memory depends on
    // the order.
    const std::uint64_t c = g_counter.fetch_add(1, std::memory_order_relaxed);
    // The key is copied before it is stepped, so the next token of this thread is hashed under a
    // different key.
    const Key now = key;
    key.k0 += 1;
    return token_from(now, c, unix_seconds(std::chrono::system_clock::now()));
}

Value to_value(const NoData& /*n*/) { return Value::null(); }

// Writes a compact object with Id and an outer Data, which holds the command's fields and, under
// the same name again, the command's own data. The strings and the timestamp come from the caller;
// nothing is generated here.
std::string write_request(std::string_view id, std::uint32_t cmd, const Value& data, std::string_view request_id,
                          std::string_view mainboard_id, std::uint64_t timestamp, printer::Transport transport) {
    core_base::json::Writer w(core_base::json::Layout::Compact);
    w.begin_object();
    w.key("Id").value(id);
    w.key("Data").begin_object();
    w.key("Cmd").value(cmd);
    w.key("Data").value(data);
    w.key("RequestID").value(request_id);
    w.key("MainboardID").value(mainboard_id);
    w.key("TimeStamp").value(timestamp);
    w.key("From").value(std::uint32_t{0});
    w.end_object();
    // Topic stands beside the outer Data, not inside it. For the board "ab12" it is
    // "sdcp/request/ab12"; for other transports it is left out of the text.
    if (transport == printer::Transport::WebSocket) {
        std::string topic = "sdcp/request/";
        topic += mainboard_id;
        w.key("Topic").value(std::string_view(topic));
    }
    w.end_object();
    return w.take();
}

// Returns a copy in which each key of a table occurs once, with its last value at the place of its
// first appearance. Arrays and nested tables are treated the same way; other values are returned
// as they are.
Value last_values(const Value& v) {
    if (v.kind == Kind::Array) {
        Value out = v;
        for (Value& item : out.array) item = last_values(item);
        return out;
    }
    if (v.kind != Kind::Table) return v;
    // Sort the entries' places by key (stable, so equal keys stay in text order): the
    // first of each run is where the key first appears, the last holds its last value.
    const std::size_t n = v.table.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&v](std::size_t a, std::size_t b) { return v.table[a].key < v.table[b].key; });
    // No entry can have this index, so it marks the later copies of a key.
    constexpr std::size_t DROPPED = static_cast<std::size_t>(-1);
    std::vector<std::size_t> source(n, DROPPED);
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && v.table[order[j]].key == v.table[order[i]].key) ++j;
        // For the keys a, b, a the sorted order is 0, 2, 1. The run of a sets source[0] to 2, the
        // run of b sets source[1] to 1, and source[2] stays DROPPED. So {"a":1,"b":2,"a":3}
        // becomes {"a":3,"b":2}.
        source[order[i]] = order[j - 1];
        i = j;
    }
    Value out = Value::make_table();
    out.position = v.position;
    out.table.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        if (source[k] == DROPPED) continue;
        // The recursion happens here, so values that were overwritten are not processed at all.
        out.table.push_back(Entry{v.table[k].key, last_values(v.table[source[k]].value)});
    }
    return out;
}

Result<Envelope> read_envelope(std::string_view text) { return core_base::json::read<Envelope>(text); }

}  // namespace net_sdcp::message

namespace core_base::record {

using net_sdcp::message::Envelope;
using net_sdcp::message::Payload;
using net_sdcp::message::ResponseBody;
using net_sdcp::printer::Attributes;
using net_sdcp::printer::Status;

namespace {

// Reads an optional record under a key (null gives none); its absence is reset by the
// caller. (Handing an empty optional to `Fields::defaulted` as its fallback trips a
// false "may be used uninitialized" in GCC 12 for these records.)
template <class T>
std::function<Result<void>(const Value&, Ctx&)> optional_into(std::optional<T>& out) {
    // The returned function refers to `out`, which must live until the read is over. `out` is
    // assigned only when the read succeeds.
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto r = Read<std::optional<T>>::read(v, ctx);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
}

}  // namespace

// Splits an object in two: Ack and ErrorCode go into typed fields, all other keys into `reply`. A
// repeated Ack or ErrorCode is an error, whereas for other keys the last value counts.
Result<Payload> Read<Payload>::read(const Value& v, Ctx& ctx) {
    if (v.kind != Kind::Table) return std::unexpected(ctx.invalid_type(v, "struct Payload"));
    Payload p;
    // Kept apart from the optionals, because a null leaves those empty although the key was there:
    // a second Ack after "Ack":null is still a duplicate.
    bool seen_ack = false;
    bool seen_error_code = false;
    // The reply data first as they come, then each key once with its last value.
    Value rest = Value::make_table();
    rest.position = v.position;
    for (const Entry& e : v.table) {
        const bool ack = e.key == "Ack";
        if (!ack && e.key != "ErrorCode") {
            rest.table.push_back(e);
            continue;
        }
        bool& seen = ack ? seen_ack : seen_error_code;
        // The key is on the context's path while its value is read, so each way out of this block
        // must pop it exactly once.
        ctx.push(e.key);
        if (seen) {
            // The error is made before the pop, while the key is still on the path.
            auto err = ctx.fail(e.value, "duplicate field `" + e.key + "`");
            ctx.pop();
            return std::unexpected(std::move(err));
        }
        seen = true;
        if (ack) {
            auto r = Read<std::optional<std::uint32_t>>::read(e.value, ctx);
            ctx.pop();
            if (!r) return std::unexpected(r.error());
            p.ack = *r;
        } else {
            auto r = Read<std::optional<std::string>>::read(e.value, ctx);
            ctx.pop();
            if (!r) return std::unexpected(r.error());
            p.error_code = std::move(*r);
        }
    }
    // Done once, after the loop, when all remaining entries are gathered in text order.
    p.reply = net_sdcp::message::last_values(rest);
    return p;
}

Result<ResponseBody> Read<ResponseBody>::read(const Value& v, Ctx& ctx) {
    // Messages are objects: no array form.
    if (v.kind != Kind::Table) return std::unexpected(ctx.invalid_type(v, "struct ResponseBody"));
    ResponseBody b;
    // All four keys may be missing and unknown ones are skipped, so an empty object is a valid
    // body with nothing set. A present key with a wrong value still fails the read.
    auto ok = Fields("ResponseBody", Unknown::Skip)
                  .defaulted("RequestID", b.request_id, std::optional<std::string>{})
                  .custom("Data", Presence::Defaulted, optional_into(b.data), [&b] { b.data.reset(); })
                  .defaulted("Status", b.status, std::optional<Status>{})
                  .defaulted("Attributes", b.attributes, std::optional<Attributes>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return b;
}

Result<Envelope> Read<Envelope>::read(const Value& v, Ctx& ctx) {
    if (v.kind != Kind::Table) return std::unexpected(ctx.invalid_type(v, "struct Envelope"));
    Envelope env;
    // Topic is an empty string when absent, while the other three are empty optionals, so a caller
    // has to look at which of them is set. Status and Attributes are accepted here as well as
    // inside Data.
    auto ok = Fields("Envelope", Unknown::Skip)
                  .defaulted("Topic", env.topic, std::string{})
                  .defaulted("Status", env.status, std::optional<Status>{})
                  .defaulted("Attributes", env.attributes, std::optional<Attributes>{})
                  .custom("Data", Presence::Defaulted, optional_into(env.data), [&env] { env.data.reset(); })
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return env;
}

}  // namespace core_base::record
