/*
 * Finds printers by sending a UDP probe over IPv4 and parsing the JSON that comes back. discover()
 * sends to the addresses from interfaces(), while probe() and report() go through ask(), which
 * sends to one address and accepts replies from that address alone. Both paths open a fresh
 * socket, send, and then let collect() listen until its deadline, where read_reply() parses a
 * datagram and make_answer() turns it into an Answer. The Read specialisations at the end define
 * how the JSON maps onto Reply, Envelope and Greeting. No state is kept between calls.
 */
#include "net_sdcp/discover.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include "core_base/error.hpp"
#include "core_base/json.hpp"
#include "core_base/log.hpp"
#include "core_base/text.hpp"
#include "net_sdcp/posix.hpp"

namespace net_sdcp::discover {

using core_base::error::IoError;
using error::SdcpError;
using printer::Address;

using posix::Fd;
using posix::to_timeval;

namespace {

auto log() { return core_base::log::logger("net_sdcp::discover"); }

SdcpError io_error(IoError e) { return SdcpError::Io{std::move(e)}; }

// The UDP socket of one operation: 0.0.0.0, a port the system picks, broadcast on,
// receive time-out of one listening slice.
std::expected<int, SdcpError> open_socket(const timings::Timings& timings) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(io_error(IoError::last_os_error()));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = 0;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    const int one = 1;
    // At least 1 ms, because a zero SO_RCVTIMEO means no time-out at all: recvfrom would then
    // block and collect() could not look at its deadline.
    const auto slice = std::max<std::int64_t>(timings.discovery_slice.count(), 1);
    timeval tv{};
    // The milliseconds are split into seconds and microseconds: a slice of 1500 gives tv_sec 1 and
    // tv_usec 500000.
    tv.tv_sec = static_cast<time_t>(slice / 1000);
    tv.tv_usec = static_cast<suseconds_t>((slice % 1000) * 1000);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        // Read errno before close(), which may overwrite it and hide the real cause.
        IoError e = IoError::last_os_error();
        ::close(fd);
        return std::unexpected(io_error(std::move(e)));
    }
    // The caller owns the descriptor from here; both callers put it into an Fd at once.
    return fd;
}

// Builds the probe's destination. The address bytes are already in network order, so they are
// copied as they stand; only the port needs htons.
sockaddr_in v4_target(const Address& a) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT);
    std::copy_n(a.bytes().begin(), 4, reinterpret_cast<std::uint8_t*>(&to.sin_addr.s_addr));
    return to;
}

// Sends the probe to (address, 3000). IPv6 targets are not probed: the socket is IPv4.
std::expected<void, IoError> send_probe(int fd, const Address& address) {
    if (address.family() != Address::Family::V4) {
        // No system call has failed here, so errno says nothing and the code is given explicitly.
        return std::unexpected(IoError(std::error_code(EAFNOSUPPORT, std::system_category())));
    }
    const sockaddr_in to = v4_target(address);
    for (;;) {
        const ssize_t n = ::sendto(fd, PROBE.data(), PROBE.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n >= 0) return {};
        // A signal that interrupts the call is no failure: the same probe is sent again. Other
        // errors go back to the caller, which decides whether they are fatal.
        if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
}

std::string endpoint_text(const sockaddr_in& from) {
    std::array<char, INET_ADDRSTRLEN> buf{};
    ::inet_ntop(AF_INET, &from.sin_addr, buf.data(), buf.size());
    return std::string(buf.data()) + ":" + std::to_string(ntohs(from.sin_port));
}

Address source_address(const sockaddr_in& from) {
    std::array<std::uint8_t, 4> b{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&from.sin_addr.s_addr), 4, b.begin());
    return Address::v4(b);
}

// Sends one probe to `address` and collects what answers from it.
std::expected<std::vector<Answer>, SdcpError> ask(const Address& address, std::chrono::milliseconds wait,
                                                   const timings::Timings& timings) {
    // Refused before a socket is opened. send_probe() makes the same check for the addresses that
    // discover() hands it.
    if (address.family() != Address::Family::V4) {
        return std::unexpected(io_error(IoError(std::error_code(EAFNOSUPPORT, std::system_category()))));
    }
    auto fd = open_socket(timings);
    if (!fd) return std::unexpected(fd.error());
    const Fd socket(*fd);
    if (auto sent = send_probe(socket.get(), address); !sent) return std::unexpected(io_error(sent.error()));
    // Passing the address on makes collect() drop replies from other hosts that reach this port.
    return collect(socket.get(), wait, address);
}

}  // namespace

// The JSON reader finds Read<Reply> below, which in turn reads the Envelope and Greeting inside
// it.
core_base::record::Result<Reply> read_reply(std::string_view bytes) { return core_base::json::read<Reply>(bytes); }

Answer make_answer(const Reply& reply, const Address& source) {
    const Envelope& data = reply.data;
    // A reply carries its identity either in a nested Attributes object or directly beside Status
    // in Data. The nested one wins when it is there; otherwise the fields that Read<Envelope> put
    // into `own` are used.
    const Greeting& id = data.attributes ? *data.attributes : data.own;
    Answer a;
    a.printer.name = id.name;
    a.printer.model = id.machine_name;
    a.printer.brand = id.brand_name;
    // The source is the address: MainboardIP is taken only when it names that very
    // address, so a forged answer cannot send our traffic elsewhere.
    a.printer.address = source;
    if (id.mainboard_ip) {
        if (auto named = Address::parse(*id.mainboard_ip); named && *named == source) a.printer.address = *named;
    }
    a.printer.mainboard_id = id.mainboard_id;
    a.printer.brand_id = reply.id;
    a.printer.firmware = id.firmware_version;
    a.printer.protocol = id.protocol_version;
    // Nested Attributes mean MQTT whatever the version says. With the flat layout the version
    // decides: "V1.2" gives Mqtt, while "V3.0" or an empty version gives WebSocket.
    a.printer.transport = (data.attributes || id.protocol_version.starts_with("V1")) ? printer::Transport::Mqtt
                                                                                      : printer::Transport::WebSocket;
    a.status = data.status;
    return a;
}

// Computes the directed broadcast address of each usable network and appends 255.255.255.255. The
// result is never empty, even for an empty list.
std::vector<Address> broadcast_addresses(std::span<const Ipv4Interface> list) {
    std::vector<std::array<std::uint8_t, 4>> found;
    for (const Ipv4Interface& i : list) {
        // Loopback networks (127.x.x.x) lead to no other host.
        if (i.address[0] == 127) continue;
        std::uint32_t host = 0;
        for (std::uint8_t b : i.netmask) host = (host << 8) | static_cast<std::uint8_t>(~b);
        if (host < 2) continue;  // a /31 or /32 network has no broadcast address
        std::array<std::uint8_t, 4> b{};
        for (std::size_t k = 0; k < 4; ++k) b[k] = static_cast<std::uint8_t>(i.address[k] | ~i.netmask[k]);
        found.push_back(b);
    }
    // Two interfaces on one network give the same address, which would be probed twice. unique()
    // removes only neighbours, hence the sort first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<Address> out;
    out.reserve(found.size() + 1);
    for (const auto& b : found) out.push_back(Address::v4(b));
    out.push_back(Address::v4({255, 255, 255, 255}));
    return out;
}

// Lists the IPv4 interfaces of this host and returns the addresses to probe, not the interfaces
// themselves.
std::vector<Address> interfaces() {
    ifaddrs* head = nullptr;
    std::vector<Ipv4Interface> list;
    if (::getifaddrs(&head) != 0) {
        log()->debug("the interfaces could not be listed error={}",
                     core_base::text::debug_quoted(IoError::last_os_error().message()));
        return broadcast_addresses(list);
    }
    for (const ifaddrs* i = head; i != nullptr; i = i->ifa_next) {
        // getifaddrs() may give an entry without an address, so the null checks must come before
        // the family is read. The family must be AF_INET before the casts to sockaddr_in below.
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Interface one;
        const auto* addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&addr->sin_addr.s_addr), 4, one.address.begin());
        std::copy_n(reinterpret_cast<const std::uint8_t*>(&mask->sin_addr.s_addr), 4, one.netmask.begin());
        list.push_back(one);
    }
    ::freeifaddrs(head);
    return broadcast_addresses(list);
}

// Listens until `wait` has passed and returns one Answer per mainboard id. Replies that cannot be
// used are logged and skipped, so the function has no error result; silence, or a `wait` of zero
// or less, gives an empty vector. The socket must have a receive time-out, as open_socket() sets
// it, or a quiet network would hold the loop past its deadline.
std::vector<Answer> collect(int socket, std::chrono::milliseconds wait, const std::optional<Address>& only_from) {
    // The steady clock is used so that a change of the system time neither shortens nor stretches
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::array<char, DATAGRAM_LIMIT> buffer{};
    std::map<std::string, Answer> found;  // std::string orders its bytes as unsigned
    while (std::chrono::steady_clock::now() < deadline) {
        sockaddr_in from{};
        // Set anew in each round, because recvfrom() takes the buffer's size from it and writes
        // the real size back.
        socklen_t from_len = sizeof from;
        // A longer datagram is cut at the buffer's end.
        const ssize_t n =
            ::recvfrom(socket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0 || from.sin_family != AF_INET) continue;  // time-outs and errors: look at the clock again
        const Address source = source_address(from);
        // Only the address is compared, so a reply may come from a different port than the one
        // probed.
        if (only_from && source != *only_from) {
            log()->debug("ignoring a reply from another address from={} probed={}", endpoint_text(from),
                         only_from->text());
            continue;
        }
        auto reply = read_reply(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (!reply) {
            const SdcpError e = SdcpError::Malformed{std::move(reply.error())};
            log()->debug("ignoring a reply to discovery from={} error={}", endpoint_text(from),
                         core_base::text::debug_quoted(core_base::error::chain(e)));
            continue;
        }
        Answer a = make_answer(*reply, source);
        // The key is copied out before `a` is moved into the map, as the move may empty the string
        // inside it.
        std::string key = a.printer.mainboard_id;
        // A board can answer more than once, for example when several broadcast addresses reach
        // it. The latest answer replaces the earlier one.
        found.insert_or_assign(std::move(key), std::move(a));
    }
    std::vector<Answer> out;
    out.reserve(found.size());
    // Walking the map puts the answers in byte order of their mainboard ids, not in order of
    // arrival.
    for (auto& [key, a] : found) out.push_back(std::move(a));
    return out;
}

// Probes all broadcast addresses through one socket, then listens once for the whole `wait`. A
// probe that cannot be sent is logged and passed over as long as another one goes out.
std::expected<std::vector<printer::Printer>, SdcpError> discover(std::chrono::milliseconds wait,
                                                                 const timings::Timings& timings) {
    auto fd = open_socket(timings);
    if (!fd) return std::unexpected(fd.error());
    const Fd socket(*fd);
    std::optional<IoError> first_failure;
    bool any_sent = false;
    for (const Address& a : interfaces()) {
        auto sent = send_probe(socket.get(), a);
        if (sent) {
            any_sent = true;
            continue;
        }
        log()->debug("the discovery probe did not go out address={} error={}", a.text(),
                     core_base::text::debug_quoted(sent.error().message()));
        if (!first_failure) first_failure = sent.error();
    }
    // interfaces() gives at least one address, so when nothing was sent a first failure has been
    // recorded.
    if (!any_sent) return std::unexpected(io_error(first_failure.value_or(IoError())));
    std::vector<printer::Printer> out;
    // The status that came with an answer is dropped here; report() is the call that returns it.
    for (Answer& a : collect(socket.get(), wait, std::nullopt)) out.push_back(std::move(a.printer));
    return out;
}

std::expected<std::optional<printer::Printer>, SdcpError> probe(const Address& address,
                                                                std::chrono::milliseconds wait,
                                                                const timings::Timings& timings) {
    auto answers = ask(address, wait, timings);
    if (!answers) return std::unexpected(answers.error());
    // Silence is not an error here: the caller gets an empty optional, whereas report() turns it
    // into TimedOut.
    if (answers->empty()) return std::optional<printer::Printer>{};
    // Should several boards answer from one address, this is the one with the lowest mainboard id.
    return std::optional<printer::Printer>(std::move(answers->front().printer));
}

std::expected<printer::Status, SdcpError> report(const Address& address, std::chrono::milliseconds wait,
                                                 const timings::Timings& timings) {
    auto answers = ask(address, wait, timings);
    if (!answers) return std::unexpected(answers.error());
    // Takes the first status in order of mainboard id. Answers without one are skipped, and if
    // none has it the result is the same TimedOut as for silence.
    for (Answer& a : *answers) {
        if (a.status) return std::move(*a.status);
    }
    return std::unexpected(SdcpError::TimedOut{
        .what = "the board's answer to the probe",
        .seconds = std::max<std::uint64_t>(timings::whole_seconds(wait), 1),
    });
}

}  // namespace net_sdcp::discover

namespace core_base::record {

using net_sdcp::discover::Envelope;
using net_sdcp::discover::Greeting;
using net_sdcp::discover::Reply;

namespace {

// One Greeting key: absent from an object it takes its default, but the array form
// must hold all seven values ("struct Greeting with 7 elements").
template <class T>
Fields& greeting_key(Fields& f, std::string_view key, T& out) {
    // Both lambdas hold a reference to `out`, so the Greeting must outlive the Fields they are
    // registered with. `out` is written only after a successful read.
    auto reader = [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto r = Read<T>::read(v, ctx);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    };
    return f.custom(key, Presence::Optional, reader, [&out] { out = T{}; });
}

// The seven Greeting keys, into `g`.
Fields& greeting_keys(Fields& f, Greeting& g) {
    greeting_key(f, "Name", g.name);
    greeting_key(f, "MachineName", g.machine_name);
    greeting_key(f, "BrandName", g.brand_name);
    greeting_key(f, "MainboardIP", g.mainboard_ip);
    greeting_key(f, "MainboardID", g.mainboard_id);
    greeting_key(f, "ProtocolVersion", g.protocol_version);
    return greeting_key(f, "FirmwareVersion", g.firmware_version);
}

}  // namespace

Result<Greeting> Read<Greeting>::read(const Value& v, Ctx& ctx) {
    Greeting g;
    Fields f("Greeting", Unknown::Skip);
    auto ok = greeting_keys(f, g).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return g;
}

Result<Envelope> Read<Envelope>::read(const Value& v, Ctx& ctx) {
    // Checked before Fields runs, so the array form that a Greeting accepts is refused for an
    // Envelope.
    if (v.kind != Kind::Table) return std::unexpected(ctx.invalid_type(v, "struct Envelope"));
    Envelope e;
    auto attributes = [&e](const Value& a, Ctx& c) -> Result<void> {
        // A null counts as absent, so make_answer() falls back to the flat fields.
        if (a.kind == Kind::Null) {
            e.attributes.reset();
            return {};
        }
        auto g = Read<Greeting>::read(a, c);
        if (!g) return std::unexpected(g.error());
        e.attributes = std::move(*g);
        return {};
    };
    Fields f("Envelope", Unknown::Skip);
    f.defaulted("Status", e.status, std::optional<net_sdcp::printer::Status>{})
        .custom("Attributes", Presence::Defaulted, attributes, [&e] { e.attributes.reset(); });
    // The Greeting keys are added to the Envelope's own, so one pass reads both layouts: flat keys
    // land in `own`, a nested object in `attributes`. Status stays empty when it is absent.
    auto ok = greeting_keys(f, e.own).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return e;
}

Result<Reply> Read<Reply>::read(const Value& v, Ctx& ctx) {
    Reply r;
    // Without Id or Data the read fails, and collect() then ignores the datagram. Unknown keys are
    // skipped.
    auto ok = Fields("Reply", Unknown::Skip).required("Id", r.id).required("Data", r.data).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return r;
}

}  // namespace core_base::record
