// The reader of a board's answer to one uploaded chunk, on an untrusted body (cut at
// the reply limit, as the transfer cuts it). What reads keeps its promises: the reason
// is never empty unless a complaint's own text is, a success without complaints names
// no complaint, and a reply read twice reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net_sdcp/upload.hpp"
#include "quorvel_fuzz/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = quorvel_fuzz::bytes(data, size);
    const std::string_view text = quorvel_fuzz::text(input).substr(0, net_sdcp::upload::REPLY_LIMIT);
    const auto reply = net_sdcp::upload::read_reply(text);
    if (!reply) return 0;
    const std::string reason = reply->reason();
    if (!reply->messages || reply->messages->empty()) {
        if (reason != "error " + reply->code) std::abort();
    }
    const auto again = net_sdcp::upload::read_reply(text);
    if (!again || again->success != reply->success || again->code != reply->code || again->reason() != reason) {
        std::abort();
    }
    return 0;
}
