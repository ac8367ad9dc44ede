// The JSON and TOML parsers of core_base and the record reader over their trees. Every
// input is given to both parsers. A tree that parses is written back and must parse
// again to the same tree, and it is read as a record with fields of every kind the
// reader knows (integers of each width, floats, text, optional, defaulted, arrays,
// maps, enumeration words and tagged kinds, table and array forms). The volume
// records are read from the same tree on the JSON road; whatever reads is written
// back in both layouts and must read again to the same record.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/record.hpp"
#include "core_base/toml.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/infill.hpp"
#include "quorvel_fuzz/input.hpp"

namespace {

using namespace core_base::record;

constexpr std::array<std::string_view, 3> SHAPE_WORDS = {"round", "square", "star"};

struct Inner {
    std::string name;
    std::optional<std::int32_t> count;
    std::array<float, 3> at{};
    std::uint8_t level = 7;
};

struct Outer {
    std::uint16_t small = 0;
    std::uint64_t big = 0;
    std::int64_t signed_value = 0;
    double ratio = 0;
    bool flag = false;
    std::vector<Inner> items;
    std::map<std::string, std::int8_t> table;
    std::optional<std::string> note;
    std::size_t shape = 0;
    std::size_t tagged = 0;
    std::optional<float> tagged_size;
};

// A float in the tree that writing cannot keep (JSON writes NaN and infinities as null).
bool has_non_finite(const Value& v) {
    if (v.kind == Kind::Float && !std::isfinite(v.float_value)) return true;
    for (const auto& item : v.array) {
        if (has_non_finite(item)) return true;
    }
    for (const auto& entry : v.table) {
        if (has_non_finite(entry.value)) return true;
    }
    return false;
}

// The text of a volume record in a layout, or nothing when the writer refuses it.
template <class T>
std::optional<std::string> volume_text(const T& record, core_base::json::Layout layout) {
    using core_volume::drain::to_json;
    using core_volume::hollow::to_json;
    using core_volume::infill::to_json;
    if constexpr (std::is_same_v<T, core_volume::infill::InfillPattern> ||
                  std::is_same_v<T, core_volume::hollow::HollowMode>) {
        return to_json(record, layout);
    } else {
        auto text = to_json(record, layout);
        if (!text) return std::nullopt;
        return *text;
    }
}

// A volume record read from the tree writes (its readers take only finite numbers)
// and reads back equal.
template <class T>
void volume_round_trip(const Value& doc) {
    auto record = core_base::record::read<T>(doc, Syntax::Json);
    if (!record) return;
    for (const auto layout : {core_base::json::Layout::Compact, core_base::json::Layout::Pretty}) {
        const auto text = volume_text(*record, layout);
        if (!text) std::abort();
        const auto again = core_base::json::read<T>(*text);
        if (!again || !(*again == *record)) std::abort();
    }
}

}  // namespace

namespace core_base::record {

template <>
struct Read<Inner> {
    static Result<Inner> read(const Value& v, Ctx& ctx) {
        Inner in;
        auto ok = Fields("Inner", Unknown::Refuse)
                      .required("name", in.name)
                      .optional("count", in.count)
                      .required("at", in.at)
                      .defaulted("level", in.level, std::uint8_t{7})
                      .read(v, ctx);
        if (!ok) return std::unexpected(ok.error());
        return in;
    }
};

template <>
struct Read<Outer> {
    static Result<Outer> read(const Value& v, Ctx& ctx) {
        Outer out;
        auto ok = Fields("Outer", Unknown::Skip)
                      .required("small", out.small)
                      .defaulted("big", out.big, std::uint64_t{0})
                      .defaulted("signed_value", out.signed_value, std::int64_t{0})
                      .defaulted("ratio", out.ratio, 0.0)
                      .defaulted("flag", out.flag, false)
                      .defaulted("items", out.items, std::vector<Inner>{})
                      .defaulted("table", out.table, std::map<std::string, std::int8_t>{})
                      .optional("note", out.note)
                      .custom(
                          "shape",
                          [&out](const Value& value, Ctx& c) -> Result<void> {
                              auto word = read_word(value, c, "Shape", SHAPE_WORDS);
                              if (!word) return std::unexpected(word.error());
                              out.shape = *word;
                              return {};
                          },
                          [&out] { out.shape = 0; }, false)
                      .custom(
                          "tagged",
                          [&out](const Value& value, Ctx& c) -> Result<void> {
                              auto tag = read_tagged(value, c, "Shape", SHAPE_WORDS);
                              if (!tag) return std::unexpected(tag.error());
                              out.tagged = tag->index;
                              if (tag->body != nullptr) {
                                  auto size = core_base::record::read<float>(*tag->body, c);
                                  if (!size) return std::unexpected(size.error());
                                  out.tagged_size = *size;
                              }
                              return {};
                          },
                          {}, false)
                      .read(v, ctx);
        if (!ok) return std::unexpected(ok.error());
        return out;
    }
};

}  // namespace core_base::record

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quorvel_fuzz::text(quorvel_fuzz::bytes(data, size));

    if (auto doc = core_base::json::parse(text)) {
        (void)core_base::record::read<Outer>(*doc, Syntax::Json);
        (void)core_base::record::read<std::vector<Inner>>(*doc, Syntax::Json);
        (void)core_base::record::read<std::map<std::string, Value>>(*doc, Syntax::Json);
        volume_round_trip<core_volume::infill::InfillPattern>(*doc);
        volume_round_trip<core_volume::infill::InfillSettings>(*doc);
        volume_round_trip<core_volume::hollow::HollowMode>(*doc);
        volume_round_trip<core_volume::hollow::Blocker>(*doc);
        volume_round_trip<core_volume::drain::DrainHole>(*doc);
        volume_round_trip<core_volume::drain::Channel>(*doc);
        // Written back compact and pretty, the text parses to the same tree.
        for (const auto layout : {core_base::json::Layout::Compact, core_base::json::Layout::Pretty}) {
            const std::string again = core_base::json::to_string(*doc, layout);
            const auto reparsed = core_base::json::parse(again);
            if (!reparsed) std::abort();
            if (!has_non_finite(*doc) && !(*reparsed == *doc)) std::abort();
        }
        (void)unexpected(*doc);
    }

    if (auto doc = core_base::toml::parse(text)) {
        (void)core_base::record::read<Outer>(*doc, Syntax::Toml);
        (void)core_base::record::read<std::map<std::string, Value>>(*doc, Syntax::Toml);
        for (const auto headers : {core_base::toml::Headers::WhenNeeded, core_base::toml::Headers::Always}) {
            const auto again = core_base::toml::to_string(*doc, headers);
            if (!again) std::abort();  // a parsed TOML tree holds nothing TOML cannot write
            const auto reparsed = core_base::toml::parse(*again);
            if (!reparsed) std::abort();
            // NaN never equals itself; the text comparison stands in for the trees.
            if (has_non_finite(*doc)) {
                const auto third = core_base::toml::to_string(*reparsed, headers);
                if (!third || *third != *again) std::abort();
            } else if (!(*reparsed == *doc)) {
                std::abort();
            }
        }
    }
    return 0;
}
