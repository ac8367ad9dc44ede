// The reader of every message an SDCP board sends, on untrusted text, and the request
// writer on untrusted names. What reads keeps its promises: the reply data holds each
// key once at every depth and never "Ack" or "ErrorCode"; the status and attributes
// write and read back equal. A request carrying the text as a file name parses back to
// that name.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core_base/json.hpp"
#include "core_base/text.hpp"
#include "net_sdcp/control.hpp"
#include "net_sdcp/message.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using core_base::record::Kind;
using core_base::record::Value;

// Every object at every depth without a repeated key.
bool keys_once(const Value& v) {
    if (v.kind == Kind::Array) {
        for (const Value& item : v.array) {
            if (!keys_once(item)) return false;
        }
        return true;
    }
    if (v.kind != Kind::Table) return true;
    for (std::size_t i = 0; i < v.table.size(); ++i) {
        for (std::size_t j = i + 1; j < v.table.size(); ++j) {
            if (v.table[i].key == v.table[j].key) return false;
        }
        if (!keys_once(v.table[i].value)) return false;
    }
    return true;
}

bool finite(const std::optional<float>& f) { return !f || std::isfinite(*f); }

void check_status(const net_sdcp::printer::Status& s) {
    // A number beyond the f32 range reads as an infinity, which JSON cannot write.
    if (!finite(s.temp_of_uv_led) || !finite(s.temp_of_box)) return;
    const auto back = core_base::json::read<net_sdcp::printer::Status>(
        core_base::json::to_string(net_sdcp::printer::to_value(s)));
    if (!back || !(*back == s)) std::abort();
}

void check_attributes(const net_sdcp::printer::Attributes& a) {
    const auto back = core_base::json::read<net_sdcp::printer::Attributes>(
        core_base::json::to_string(net_sdcp::printer::to_value(a)));
    if (!back || !(*back == a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    if (const auto e = net_sdcp::message::read_envelope(text)) {
        if (e->status) check_status(*e->status);
        if (e->attributes) check_attributes(*e->attributes);
        if (e->data) {
            if (e->data->status) check_status(*e->data->status);
            if (e->data->attributes) check_attributes(*e->data->attributes);
            if (const auto& p = e->data->data) {
                if (p->reply.kind != Kind::Table || !keys_once(p->reply)) std::abort();
                if (p->find("Ack") != nullptr || p->find("ErrorCode") != nullptr) std::abort();
                if (!(net_sdcp::message::last_values(p->reply) == p->reply)) std::abort();
            }
        }
    }

    if (size <= 4096 && core_base::text::is_utf8(text)) {
        net_sdcp::printer::Printer board;
        board.mainboard_id = std::string(text);
        const auto request = net_sdcp::message::request(board, net_sdcp::control::cmd::START_PRINT,
                                                        net_sdcp::control::StartPrint{std::string(text), 0});
        const auto parsed = core_base::json::parse(net_sdcp::message::to_json(request));
        if (!parsed) std::abort();
        const Value* body = parsed->find("Data");
        const Value* record = body != nullptr ? body->find("Data") : nullptr;
        const Value* name = record != nullptr ? record->find("Filename") : nullptr;
        if (name == nullptr || name->string != text) std::abort();
    }
    return 0;
}
