#pragma once
// Finding SDCP boards on the local network with a UDP probe: the six bytes "M99999"
// sent to port 3000; every board that receives them answers the sender with one JSON
// datagram describing itself (`Reply`), sometimes with its attributes and status.
//
//   discover(wait)          the probe to every IPv4 broadcast address of the host and
//                           to 255.255.255.255; a printer record per board that answers
//   probe(address, wait)    the probe to one address; the board answering from it
//   report(address, wait)   the probe to one address; the status its answer carries
//
// Each call opens its own UDP socket (0.0.0.0, a port the system picks, broadcast on,
// receive slices of `Timings::discovery_slice`) and closes it on every way out; nothing
// is shared between calls, so calls may run on several threads at once. Each blocks for
// `wait` plus at most one receive slice. Sending fails with `Io`; unreadable answers
// are logged at debug level (target net_sdcp::discover) and skipped.
//
// What a forged answer can do is bounded:
// - a printer's `address` is always the source address of its datagram ("MainboardIP"
//   is used only when it equals that source), so an answer cannot point control
//   traffic or a user's file at another host;
// - `probe` and `report` take only datagrams whose source is the probed address
//   (others are logged and skipped), so a directed broadcast address finds nothing;
// - a datagram is read into one 4096-byte buffer; a longer one is cut there.
// IPv6 targets are not probed: `probe` and `report` fail with `Io` for them.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"
#include "net_sdcp/error.hpp"
#include "net_sdcp/printer.hpp"
#include "net_sdcp/timings.hpp"

namespace net_sdcp::discover {

inline constexpr std::uint16_t PORT = 3000;
inline constexpr std::string_view PROBE = "M99999";
inline constexpr std::size_t DATAGRAM_LIMIT = 4096;

// A board's identity: seven string keys, each optional (absent gives "" or, for
// "MainboardIP", none), each at most once; unknown keys ignored. Another JSON type than
// string fails the answer (null only for "MainboardIP"). As "Attributes" it may also
// be the array of the seven values in this order.
struct Greeting {
    std::string name;                         // "Name"
    std::string machine_name;                 // "MachineName"
    std::string brand_name;                   // "BrandName"
    std::optional<std::string> mainboard_ip;  // "MainboardIP"
    std::string mainboard_id;                 // "MainboardID"
    std::string protocol_version;             // "ProtocolVersion"
    std::string firmware_version;             // "FirmwareVersion"

    friend bool operator==(const Greeting&, const Greeting&) = default;
};

// The "Data" object of an answer (an object; no array form): "Status" (null or absent
// gives none), "Attributes" (an object or array read as a Greeting; null or absent
// gives none) and the Greeting keys directly on the object (`own`).
struct Envelope {
    std::optional<printer::Status> status;
    std::optional<Greeting> attributes;
    Greeting own;

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

// One answer datagram: {"Id": string, "Data": Envelope}, both required, other keys
// skipped, each key at most once; also the array [Id, Data].
struct Reply {
    std::string id;
    Envelope data;

    friend bool operator==(const Reply&, const Reply&) = default;
};

// One board found.
struct Answer {
    printer::Printer printer;
    std::optional<printer::Status> status;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// Reads one datagram's bytes as a Reply: exactly one JSON value, white space around it
// allowed. Errors read like "missing field `Id` at line 1 column 20".
[[nodiscard]] core_base::record::Result<Reply> read_reply(std::string_view bytes);

// The board a Reply describes, answering from `source`. The identity is "Attributes"
// when there is one, else the Data object's own keys; `brand_id` is the Reply's "Id";
// `address` is `source` (MainboardIP only when it equals it); the transport is mqtt
// with "Attributes" or a ProtocolVersion beginning with "V1" (byte for byte),
// web-socket otherwise; `status` is Data's "Status".
[[nodiscard]] Answer make_answer(const Reply& reply, const printer::Address& source);

// One IPv4 interface of the host: its address and netmask, 4 bytes each in network order.
struct Ipv4Interface {
    std::array<std::uint8_t, 4> address{};
    std::array<std::uint8_t, 4> netmask{};
};

// The broadcast addresses of `list`: loopback addresses (127.x.x.x) dropped, and /31
// and /32 networks (host part below 2) give none; the others give address OR the
// inverted netmask. Sorted ascending by their bytes, duplicates removed, then
// 255.255.255.255 always appended last. A pure function.
[[nodiscard]] std::vector<printer::Address> broadcast_addresses(std::span<const Ipv4Interface> list);

// `broadcast_addresses` of the host's IPv4 interfaces (getifaddrs). When they cannot be
// listed that is logged at debug level and the list is [255.255.255.255].
[[nodiscard]] std::vector<printer::Address> interfaces();

// Listens on `socket` (a UDP socket with a receive time-out, which has sent a probe)
// until `wait` has passed: every readable answer, one per MainboardID (a later one
// replaces an earlier one), ordered by MainboardID byte by byte. With `only_from`, a
// datagram from any other source address is logged and skipped.
[[nodiscard]] std::vector<Answer> collect(int socket, std::chrono::milliseconds wait,
                                          const std::optional<printer::Address>& only_from);

// Every board that answers the probe on any broadcast address within `wait` (the
// desktop passes 2 s), ordered by MainboardID. An empty list when none answers; `Io`
// when the socket cannot be set up or not one probe went out (with the first send's
// error; a failed send is logged at debug level and the next address tried).
[[nodiscard]] std::expected<std::vector<printer::Printer>, error::SdcpError> discover(
    std::chrono::milliseconds wait, const timings::Timings& timings = {});

// The board that answers from `address` within `wait` (the lowest MainboardID when
// several identities answer from it), or none. `Io` for a socket or send failure and
// for an IPv6 address.
[[nodiscard]] std::expected<std::optional<printer::Printer>, error::SdcpError> probe(
    const printer::Address& address, std::chrono::milliseconds wait, const timings::Timings& timings = {});

// The status carried by the first answer from `address` (in MainboardID order) that
// carries one. None within `wait` gives TimedOut "the board's answer to the probe" with
// the whole seconds of `wait`, at least 1. `Io` as for `probe`. The watch passes 1 s.
[[nodiscard]] std::expected<printer::Status, error::SdcpError> report(const printer::Address& address,
                                                                      std::chrono::milliseconds wait,
                                                                      const timings::Timings& timings = {});

}  // namespace net_sdcp::discover

namespace core_base::record {
template <>
struct Read<net_sdcp::discover::Greeting> {
    static Result<net_sdcp::discover::Greeting> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::discover::Envelope> {
    static Result<net_sdcp::discover::Envelope> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::discover::Reply> {
    static Result<net_sdcp::discover::Reply> read(const Value& v, Ctx& ctx);
};
}  // namespace core_base::record
