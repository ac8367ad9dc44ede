#pragma once
// The records of an SDCP printer board: the saved printer (`Printer`, what the desktop
// keeps and every SDCP operation is handed), and what a board says about itself: its
// status (`Status` with `PrintInfo` and `FileTransferInfo`) and its attributes
// (`Attributes`).
//
// Reading, through core_base::record (`core_base::json::read<T>(text)`):
// - `Printer` is stored by us, so it is strict: every one of its nine snake-case keys
//   is required ("missing field `brand_id`"), a key given twice fails ("duplicate
//   field `name`"), other keys are skipped. Its array form holds all nine values.
// - The board's records are lenient: keys are matched exactly (case counts), keys not
//   listed are skipped whatever their value (and may repeat), absent keys take their
//   defaults; only `Attributes` requires "Name" and then "MachineName". A listed key
//   given twice fails. The array form lists the values in field order, and missing
//   trailing values take their defaults (an `Attributes` array needs its first two).
// - `std::optional<Status>` and `std::optional<Attributes>` read JSON null as none.
//
// Every record is a plain value; reading never keeps state and runs on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/record.hpp"

namespace net_sdcp::printer {

// The control link a board speaks.
enum class Transport {
    WebSocket,  // "web-socket": the board serves a WebSocket and takes uploads over HTTP
    Mqtt,       // "mqtt": the board connects to our broker and fetches uploads from us
};

// "web-socket" or "mqtt".
[[nodiscard]] std::string_view transport_text(Transport t);

// An IPv4 or IPv6 address: its family and its 4 or 16 bytes in network order.
// Equality compares the family and the bytes, so 10.0.0.1 never equals
// ::ffff:10.0.0.1. The default value is 0.0.0.0.
class Address {
public:
    enum class Family : std::uint8_t { V4, V6 };

    Address() = default;
    [[nodiscard]] static Address v4(std::array<std::uint8_t, 4> bytes);
    [[nodiscard]] static Address v6(std::array<std::uint8_t, 16> bytes);

    // The dotted IPv4 form ("192.168.1.20"), else an IPv6 text form ("fe80::1",
    // "::ffff:10.0.0.1"), as inet_pton(3) reads them. Host names, zones ("fe80::1%eth0"),
    // ports, surrounding spaces and embedded NUL bytes give none.
    [[nodiscard]] static std::optional<Address> parse(std::string_view text);

    // Dotted decimal for IPv4; RFC 5952 for IPv6 (lower case, the longest run of zero
    // groups as "::"), as inet_ntop(3) writes them. `parse` of the text gives the
    // address back.
    [[nodiscard]] std::string text() const;

    [[nodiscard]] Family family() const { return family_; }
    // 4 bytes for IPv4, 16 for IPv6.
    [[nodiscard]] std::span<const std::uint8_t> bytes() const;

    friend bool operator==(const Address&, const Address&) = default;

private:
    Family family_ = Family::V4;
    std::array<std::uint8_t, 16> bytes_{};  // IPv4 uses the first 4, the rest stay 0
};

// One saved SDCP board. Equality compares all nine fields, texts byte for byte.
struct Printer {
    std::string name;          // the board's own name ("Name" of its discovery answer)
    std::string model;         // "MachineName"
    std::string brand;         // "BrandName"
    Address address;           // where the board answers
    std::string mainboard_id;  // "MainboardID": requests and MQTT topics carry it
    std::string brand_id;      // the answer's top-level "Id": every request's "Id"
    std::string firmware;      // "FirmwareVersion"
    std::string protocol;      // "ProtocolVersion"
    Transport transport = Transport::WebSocket;

    friend bool operator==(const Printer&, const Printer&) = default;
};

// The print in progress, or the last one. Ticks are the board's time units.
struct PrintInfo {
    std::uint32_t status = 0;
    std::uint32_t current_layer = 0;
    std::uint32_t total_layer = 0;
    std::string filename;
    std::uint32_t error_number = 0;
    std::string task_id;
    double current_ticks = 0.0;
    double total_ticks = 0.0;

    friend bool operator==(const PrintInfo&, const PrintInfo&) = default;
};

// The file the board is fetching, or fetched last. Status 2 is finished, 3 failed.
struct FileTransferInfo {
    std::uint32_t status = 0;
    std::uint64_t download_offset = 0;
    std::uint64_t file_total_size = 0;
    std::string filename;

    friend bool operator==(const FileTransferInfo&, const FileTransferInfo&) = default;
};

// A board's status report. The numbers' meanings belong to the link layer.
struct Status {
    std::vector<std::uint32_t> current_status;  // "CurrentStatus": one number or a list
    PrintInfo print_info;
    std::optional<float> temp_of_uv_led;        // degrees Celsius as the board says
    std::optional<float> temp_of_box;
    std::optional<std::uint32_t> release_film;  // film lifts so far
    FileTransferInfo file_transfer_info;

    friend bool operator==(const Status&, const Status&) = default;
};

// What a board is and what it can do. The default value (empty name and model) stands
// for attributes not yet received.
struct Attributes {
    std::string name;
    std::string machine_name;
    std::string firmware_version;
    std::string resolution;
    std::string xyz_size;
    std::vector<std::string> capabilities;       // "VIDEO_STREAM", ...
    std::vector<std::string> support_file_type;  // extensions without the dot
    std::optional<std::uint32_t> release_film_max;

    // Whether some entry of `support_file_type` equals `extension` (given without its
    // dot) with ASCII A-Z folded to lower case on both sides; no other folding. False
    // for an empty list.
    [[nodiscard]] bool accepts(std::string_view extension) const;

    friend bool operator==(const Attributes&, const Attributes&) = default;
};

// "CurrentStatus": one unsigned 32-bit integer gives a list of it; an array of them
// gives the list in order ([] gives an empty list); anything else fails with "data did
// not match any variant of untagged enum OneOrMany".
[[nodiscard]] core_base::record::Result<std::vector<std::uint32_t>> one_or_many(const core_base::record::Value& v,
                                                                                core_base::record::Ctx& ctx);

// "web-socket" or "mqtt".
[[nodiscard]] core_base::record::Value to_value(Transport t);
// The address's text form.
[[nodiscard]] core_base::record::Value to_value(const Address& a);
// All nine keys in field order; reads back to an equal record.
[[nodiscard]] core_base::record::Value to_value(const Printer& p);
// The board's own keys in field order, every field written (absent optionals as
// null; a list of status codes always as an array). They read back to equal records
// (floats by the value they hold).
[[nodiscard]] core_base::record::Value to_value(const PrintInfo& p);
[[nodiscard]] core_base::record::Value to_value(const FileTransferInfo& f);
[[nodiscard]] core_base::record::Value to_value(const Status& s);
[[nodiscard]] core_base::record::Value to_value(const Attributes& a);

}  // namespace net_sdcp::printer

namespace core_base::record {

// "web-socket" or "mqtt", exactly, or an object whose one key is one of them with the
// value null. Anything else fails, naming the two words.
template <>
struct Read<net_sdcp::printer::Transport> {
    static Result<net_sdcp::printer::Transport> read(const Value& v, Ctx& ctx);
};
// A string holding an address as `Address::parse` takes it.
template <>
struct Read<net_sdcp::printer::Address> {
    static Result<net_sdcp::printer::Address> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::printer::Printer> {
    static Result<net_sdcp::printer::Printer> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::printer::PrintInfo> {
    static Result<net_sdcp::printer::PrintInfo> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::printer::FileTransferInfo> {
    static Result<net_sdcp::printer::FileTransferInfo> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::printer::Status> {
    static Result<net_sdcp::printer::Status> read(const Value& v, Ctx& ctx);
};
template <>
struct Read<net_sdcp::printer::Attributes> {
    static Result<net_sdcp::printer::Attributes> read(const Value& v, Ctx& ctx);
};

}  // namespace core_base::record
