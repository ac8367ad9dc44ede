// The saved SDCP printer list reader on untrusted text. What reads is written back;
// the written text reads again to equal records and writes the same text. An address
// text that parses writes a text that parses to the same address.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_base/json.hpp"
#include "net_sdcp/printer.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using net_sdcp::printer::Printer;

std::string write(const std::vector<Printer>& list) {
    auto v = core_base::record::Value::make_array();
    for (const Printer& p : list) v.array.push_back(net_sdcp::printer::to_value(p));
    return core_base::json::to_string(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    if (const auto list = core_base::json::read<std::vector<Printer>>(text)) {
        const std::string written = write(*list);
        const auto again = core_base::json::read<std::vector<Printer>>(written);
        if (!again || !(*again == *list)) std::abort();
        if (write(*again) != written) std::abort();
    }

    if (size <= 256) {
        if (const auto address = net_sdcp::printer::Address::parse(text)) {
            const auto back = net_sdcp::printer::Address::parse(address->text());
            if (!back || !(*back == *address)) std::abort();
        }
    }
    return 0;
}
