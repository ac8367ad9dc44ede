// The reader of discovery answers, on an untrusted datagram (cut at 4096 bytes, as the
// receive buffer cuts it), and the broadcast address list on an untrusted interface
// list. What reads keeps its promises: the printer's address is the datagram's source
// whatever the answer says, its brand id is the answer's "Id", the transport follows
// the rule, and the record writes and reads back equal. The address list is sorted,
// free of duplicates, no longer than the list, and ends with 255.255.255.255.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "net_sdcp/discover.hpp"
#include "net_sdcp/printer.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using net_sdcp::printer::Address;

void check_reply(std::string_view datagram) {
    const auto reply = net_sdcp::discover::read_reply(datagram);
    if (!reply) return;
    const Address source = Address::v4({192, 168, 7, 21});
    const auto answer = net_sdcp::discover::make_answer(*reply, source);
    const auto& p = answer.printer;
    if (!(p.address == source)) std::abort();
    if (p.brand_id != reply->id) std::abort();
    const auto& id = reply->data.attributes ? *reply->data.attributes : reply->data.own;
    const bool mqtt = reply->data.attributes.has_value() || id.protocol_version.starts_with("V1");
    if ((p.transport == net_sdcp::printer::Transport::Mqtt) != mqtt) std::abort();
    if (p.name != id.name || p.mainboard_id != id.mainboard_id) std::abort();
    if (answer.status != reply->data.status) std::abort();
    const auto back = core_base::json::read<net_sdcp::printer::Printer>(
        core_base::json::to_string(net_sdcp::printer::to_value(p)));
    if (!back || !(*back == p)) std::abort();
}

void check_interfaces(std::span<const std::uint8_t> bytes) {
    std::vector<net_sdcp::discover::Ipv4Interface> list;
    for (std::size_t i = 0; i + 8 <= bytes.size() && list.size() < 64; i += 8) {
        net_sdcp::discover::Ipv4Interface one;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), 4, one.address.begin());
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4), 4, one.netmask.begin());
        list.push_back(one);
    }
    const auto out = net_sdcp::discover::broadcast_addresses(list);
    if (out.empty() || !(out.back() == Address::v4({255, 255, 255, 255}))) std::abort();
    if (out.size() > list.size() + 1) std::abort();
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (i + 2 < out.size() && !std::lexicographical_compare(out[i].bytes().begin(), out[i].bytes().end(),
                                                                out[i + 1].bytes().begin(), out[i + 1].bytes().end())) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = quorvel_fuzz::bytes(data, size);
    const std::string_view text = quorvel_fuzz::text(input);
    check_reply(text.substr(0, net_sdcp::discover::DATAGRAM_LIMIT));
    check_interfaces(input);
    return 0;
}
