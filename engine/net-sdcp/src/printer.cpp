/*
 * Converts printer descriptions, status and attributes between C++ structs and the generic `Value`
 * tree, and IP addresses between text and bytes. The `to_value` overloads build tables, and the
 * `Read` specialisations at the end take them apart again under the same keys, so a key changed on
 * one side must change on the other. Reading a printer requires all its fields, while status
 * records fill absent ones with defaults. A failed read returns the error and drops the partly
 * filled struct.
 */
#include "net_sdcp/printer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace net_sdcp::printer {

using core_base::record::Ctx;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Value;

namespace {

// The order matters: `transport_text` and `Read<Transport>` both take index 0 as WebSocket and
// index 1 as Mqtt.
constexpr std::array<std::string_view, 2> TRANSPORT_WORDS{"web-socket", "mqtt"};

// Changes A to Z alone and ignores the locale, so bytes of non-ASCII characters pass through
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One unsigned 32-bit integer of a JSON value, or none.
std::optional<std::uint32_t> as_u32(const Value& v) {
    // The range test comes before the cast, which would otherwise wrap: -1 gives none rather than
    // 4294967295, which is itself the largest value accepted.
    if (v.kind == Kind::Int && v.int_value >= 0 && v.int_value <= 0xFFFF'FFFFLL) {
        return static_cast<std::uint32_t>(v.int_value);
    }
    return std::nullopt;
}

// An empty list becomes an empty array, not null.
Value strings(const std::vector<std::string>& list) {
    Value out = Value::make_array();
    for (const auto& s : list) out.array.push_back(Value::of(s));
    return out;
}

template <class T>
Value optional_value(const std::optional<T>& v) {
    // An absent value is written as null, so its key stays in the table.
    return v ? Value::of(*v) : Value::null();
}

}  // namespace

std::string_view transport_text(Transport t) { return TRANSPORT_WORDS[t == Transport::Mqtt ? 1 : 0]; }

Address Address::v4(std::array<std::uint8_t, 4> bytes) {
    Address a;
    a.family_ = Family::V4;
    // Fills the first four of the sixteen bytes; `family_` tells `bytes` and `text` to use no more
    // than those.
    std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
    return a;
}

Address Address::v6(std::array<std::uint8_t, 16> bytes) {
    Address a;
    a.family_ = Family::V6;
    a.bytes_ = bytes;
    return a;
}

std::optional<Address> Address::parse(std::string_view text) {
    // inet_pton reads a C string: a NUL inside the text would cut it short.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // A string_view need not end in NUL, which inet_pton relies on, hence the copy.
    const std::string z(text);
    std::array<std::uint8_t, 4> four{};
    if (inet_pton(AF_INET, z.c_str(), four.data()) == 1) return v4(four);
    std::array<std::uint8_t, 16> sixteen{};
    if (inet_pton(AF_INET6, z.c_str(), sixteen.data()) == 1) return v6(sixteen);
    return std::nullopt;
}

std::string Address::text() const {
    // Sized for the longest IPv6 text and its NUL, which also covers IPv4.
    std::array<char, INET6_ADDRSTRLEN> buf{};
    const int af = family_ == Family::V4 ? AF_INET : AF_INET6;
    // IPv6 comes out in shortened form, so text parsed from "0:0:0:0:0:0:0:1" is written as "::1".
    // A failed conversion gives an empty string.
    if (inet_ntop(af, bytes_.data(), buf.data(), static_cast<socklen_t>(buf.size())) == nullptr) return {};
    return buf.data();
}

// A view into this Address, four or sixteen bytes in network order; it must not outlive the
// object.
std::span<const std::uint8_t> Address::bytes() const {
    return {bytes_.data(), family_ == Family::V4 ? std::size_t{4} : std::size_t{16}};
}

// Compares whole strings without regard to ASCII case: "CTB" matches "ctb", but ".ctb" does not.
// An empty list accepts nothing.
bool Attributes::accepts(std::string_view extension) const {
    return std::any_of(support_file_type.begin(), support_file_type.end(), [&](const std::string& s) {
        // Lengths are compared first because this form of std::equal takes no end for `extension`
        // and would read past a shorter one.
        return s.size() == extension.size() &&
               std::equal(s.begin(), s.end(), extension.begin(),
                          [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
    });
}

// Accepts a bare number or an array of numbers: 5 gives {5}, [1, 2] gives {1, 2} and [] gives an
// empty list. Null and other kinds fail.
Result<std::vector<std::uint32_t>> one_or_many(const Value& v, Ctx& ctx) {
    if (auto one = as_u32(v)) return std::vector<std::uint32_t>{*one};
    if (v.kind == Kind::Array) {
        std::vector<std::uint32_t> out;
        out.reserve(v.array.size());
        for (const Value& item : v.array) {
            auto n = as_u32(item);
            // Stopping early leaves `out` shorter than the array, which the size test below
            // detects: [1, -2, 3] stops with one element against three, so the whole value is
            // refused rather than cut down.
            if (!n) break;
            out.push_back(*n);
        }
        if (out.size() == v.array.size()) return out;
    }
    return std::unexpected(ctx.fail(v, "data did not match any variant of untagged enum OneOrMany"));
}

Value to_value(Transport t) { return Value::of(transport_text(t)); }

Value to_value(const Address& a) { return Value::of(a.text()); }

// Writes the nine keys that `Read<Printer>` requires; one left out here would make the saved table
// unreadable.
Value to_value(const Printer& p) {
    Value v = Value::make_table();
    v.set("name", Value::of(p.name));
    v.set("model", Value::of(p.model));
    v.set("brand", Value::of(p.brand));
    v.set("address", to_value(p.address));
    v.set("mainboard_id", Value::of(p.mainboard_id));
    v.set("brand_id", Value::of(p.brand_id));
    v.set("firmware", Value::of(p.firmware));
    v.set("protocol", Value::of(p.protocol));
    v.set("transport", to_value(p.transport));
    return v;
}

// Zero and empty fields are written too, so a reader cannot tell a reported zero from a default
// filled in by `Read<PrintInfo>`.
Value to_value(const PrintInfo& p) {
    Value v = Value::make_table();
    v.set("Status", Value::of(p.status));
    v.set("CurrentLayer", Value::of(p.current_layer));
    v.set("TotalLayer", Value::of(p.total_layer));
    v.set("Filename", Value::of(p.filename));
    v.set("ErrorNumber", Value::of(p.error_number));
    v.set("TaskId", Value::of(p.task_id));
    v.set("CurrentTicks", Value::of(p.current_ticks));
    v.set("TotalTicks", Value::of(p.total_ticks));
    return v;
}

Value to_value(const FileTransferInfo& f) {
    Value v = Value::make_table();
    v.set("Status", Value::of(f.status));
    v.set("DownloadOffset", Value::of(f.download_offset));
    v.set("FileTotalSize", Value::of(f.file_total_size));
    v.set("Filename", Value::of(f.filename));
    return v;
}

Value to_value(const Status& s) {
    // Written as an array even for a single code; `one_or_many` accepts that form as well as the
    // bare number.
    Value codes = Value::make_array();
    for (std::uint32_t c : s.current_status) codes.array.push_back(Value::of(c));
    Value v = Value::make_table();
    v.set("CurrentStatus", std::move(codes));
    v.set("PrintInfo", to_value(s.print_info));
    // This and the two optional fields like it become null when unset, unlike the nested tables,
    // which are written in full.
    v.set("TempOfUVLED", optional_value(s.temp_of_uv_led));
    v.set("TempOfBox", optional_value(s.temp_of_box));
    v.set("ReleaseFilm", optional_value(s.release_film));
    v.set("FileTransferInfo", to_value(s.file_transfer_info));
    return v;
}

Value to_value(const Attributes& a) {
    Value v = Value::make_table();
    v.set("Name", Value::of(a.name));
    v.set("MachineName", Value::of(a.machine_name));
    v.set("FirmwareVersion", Value::of(a.firmware_version));
    v.set("Resolution", Value::of(a.resolution));
    v.set("XYZsize", Value::of(a.xyz_size));
    v.set("Capabilities", strings(a.capabilities));
    v.set("SupportFileType", strings(a.support_file_type));
    // Null when no maximum is known, which keeps that apart from a maximum of 0.
    v.set("ReleaseFilmMax", optional_value(a.release_film_max));
    return v;
}

}  // namespace net_sdcp::printer

namespace core_base::record {

using net_sdcp::printer::Address;
using net_sdcp::printer::Attributes;
using net_sdcp::printer::FileTransferInfo;
using net_sdcp::printer::PrintInfo;
using net_sdcp::printer::Printer;
using net_sdcp::printer::Status;
using net_sdcp::printer::Transport;

Result<Transport> Read<Transport>::read(const Value& v, Ctx& ctx) {
    // The returned index refers to TRANSPORT_WORDS, so the comparison with 1 below depends on
    // "mqtt" being second.
    auto i = read_word(v, ctx, "Transport", net_sdcp::printer::TRANSPORT_WORDS);
    if (!i) return std::unexpected(i.error());
    return *i == 1 ? Transport::Mqtt : Transport::WebSocket;
}

Result<Address> Read<Address>::read(const Value& v, Ctx& ctx) {
    // The kind is checked before `v.string` is used, and gives a different error from text that is
    // not an address.
    if (v.kind != Kind::String) return std::unexpected(ctx.invalid_type(v, "IP address"));
    auto a = Address::parse(v.string);
    if (!a) return std::unexpected(ctx.fail(v, "invalid IP address syntax"));
    return *a;
}

Result<Printer> Read<Printer>::read(const Value& v, Ctx& ctx) {
    Printer p;
    // There are no defaults: a table lacking one of these keys is an error. Keys not listed are
    // skipped, so extra ones do no harm.
    auto ok = Fields("Printer", Unknown::Skip)
                  .required("name", p.name)
                  .required("model", p.model)
                  .required("brand", p.brand)
                  .required("address", p.address)
                  .required("mainboard_id", p.mainboard_id)
                  .required("brand_id", p.brand_id)
                  .required("firmware", p.firmware)
                  .required("protocol", p.protocol)
                  .required("transport", p.transport)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return p;
}

Result<PrintInfo> Read<PrintInfo>::read(const Value& v, Ctx& ctx) {
    PrintInfo p;
    // Every field has a default, so an empty table reads as status 0, layer 0 of 0, empty names
    // and zero ticks.
    auto ok = Fields("PrintInfo", Unknown::Skip)
                  .defaulted("Status", p.status, 0U)
                  .defaulted("CurrentLayer", p.current_layer, 0U)
                  .defaulted("TotalLayer", p.total_layer, 0U)
                  .defaulted("Filename", p.filename, std::string{})
                  .defaulted("ErrorNumber", p.error_number, 0U)
                  .defaulted("TaskId", p.task_id, std::string{})
                  .defaulted("CurrentTicks", p.current_ticks, 0.0)
                  .defaulted("TotalTicks", p.total_ticks, 0.0)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return p;
}

Result<FileTransferInfo> Read<FileTransferInfo>::read(const Value& v, Ctx& ctx) {
    FileTransferInfo f;
    // Offset and size default to 64-bit zeros like their fields, which can describe files over 4
    // GiB.
    auto ok = Fields("FileTransferInfo", Unknown::Skip)
                  .defaulted("Status", f.status, 0U)
                  .defaulted("DownloadOffset", f.download_offset, std::uint64_t{0})
                  .defaulted("FileTotalSize", f.file_total_size, std::uint64_t{0})
                  .defaulted("Filename", f.filename, std::string{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return f;
}

Result<Status> Read<Status>::read(const Value& v, Ctx& ctx) {
    Status s;
    // The codes need their own reader because they may come as one number or as an array. It
    // stores into `s` by reference, which works because the read finishes before `s` is returned.
    auto codes = [&s](const Value& value, Ctx& c) -> Result<void> {
        auto r = net_sdcp::printer::one_or_many(value, c);
        if (!r) return std::unexpected(r.error());
        s.current_status = std::move(*r);
        return {};
    };
    auto ok = Fields("Status", Unknown::Skip)
                  .custom("CurrentStatus", Presence::Defaulted, codes, [&s] { s.current_status.clear(); })
                  .defaulted("PrintInfo", s.print_info, PrintInfo{})
                  .defaulted("TempOfUVLED", s.temp_of_uv_led, std::optional<float>{})
                  .defaulted("TempOfBox", s.temp_of_box, std::optional<float>{})
                  .defaulted("ReleaseFilm", s.release_film, std::optional<std::uint32_t>{})
                  .defaulted("FileTransferInfo", s.file_transfer_info, FileTransferInfo{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

Result<Attributes> Read<Attributes>::read(const Value& v, Ctx& ctx) {
    Attributes a;
    // The two names are required and the rest are optional. Without "SupportFileType" the list is
    // empty, so `accepts` then answers false for any extension.
    auto ok = Fields("Attributes", Unknown::Skip)
                  .required("Name", a.name)
                  .required("MachineName", a.machine_name)
                  .defaulted("FirmwareVersion", a.firmware_version, std::string{})
                  .defaulted("Resolution", a.resolution, std::string{})
                  .defaulted("XYZsize", a.xyz_size, std::string{})
                  .defaulted("Capabilities", a.capabilities, std::vector<std::string>{})
                  .defaulted("SupportFileType", a.support_file_type, std::vector<std::string>{})
                  .defaulted("ReleaseFilmMax", a.release_film_max, std::optional<std::uint32_t>{})
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return a;
}

}  // namespace core_base::record
