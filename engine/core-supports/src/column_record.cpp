// The stored forms of support points and landings.

#include <array>
#include <cstddef>
#include <string>

#include "core_supports/column.hpp"

namespace core_supports::column {

using core_base::record::Ctx;
using core_base::record::Kind;
using core_base::record::Result;
using core_base::record::Value;

namespace {

// N finite f32s in an array of exactly N, with the messages of the base layer's
// fixed-size array reader.
template <std::size_t N>
Result<std::array<float, N>> read_floats(const Value& value, Ctx& ctx) {
    // Both failures below share this text. With N = 3, a two-element array gives "invalid length
    // 2, expected an array of length 3".
    const std::string expected = "an array of length " + std::to_string(N);
    if (value.kind != Kind::Array) return std::unexpected(ctx.invalid_type(value, expected));
    // A longer array is refused rather than cut short, and once this test passes the loop can
    // index value.array up to N - 1 without running past its end.
    if (value.array.size() != N) {
        return std::unexpected(
            ctx.fail(value, "invalid length " + std::to_string(value.array.size()) + ", expected " + expected));
    }
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // The element's index is on the context while the element is read. The pop comes before
        // the error test, so a failed element leaves the context as balanced as a good one.
        ctx.push(std::to_string(i));
        auto f = core_base::record::read_finite_f32(value.array[i], ctx);
        ctx.pop();
        if (!f) return std::unexpected(f.error());
        out[i] = *f;
    }
    return out;
}

}  // namespace

// Takes exactly three finite numbers in the order x, y, z, the same order write_vec3 puts them
// out.
Result<Vec3> read_vec3(const Value& value, Ctx& ctx) {
    auto f = read_floats<3>(value, ctx);
    // The error has to be wrapped again because a result holding an array and one holding a Vec3
    // are different types.
    if (!f) return std::unexpected(f.error());
    return Vec3{(*f)[0], (*f)[1], (*f)[2]};
}

void write_vec3(core_base::json::Writer& writer, Vec3 v) {
    writer.begin_array().value(v.x).value(v.y).value(v.z).end_array();
}

void write_json(core_base::json::Writer& writer, const SupportPoint& point) {
    writer.begin_object().key("contact");
    // This call must directly follow key("contact"), so that the array it writes becomes that
    // key's value.
    write_vec3(writer, point.contact);
    writer.key("group").value(static_cast<std::uint64_t>(point.group)).end_object();
}

// Writes all four keys whatever their values, so a zero pad offset or a false on_support is still
// spelled out. The key names must stay in step with the ones Read<Landing> looks up.
void write_json(core_base::json::Writer& writer, const Landing& landing) {
    writer.begin_object().key("base");
    write_vec3(writer, landing.base);
    writer.key("on_model").value(landing.on_model);
    writer.key("pad_offset").begin_array().value(landing.pad_offset[0]).value(landing.pad_offset[1]).end_array();
    writer.key("on_support").value(landing.on_support).end_object();
}

}  // namespace core_supports::column

namespace core_base::record {

// The field readers fill a local point through references, and it is returned only once the whole
// read has succeeded, so a caller gets a complete point or an error.
Result<core_supports::column::SupportPoint> Read<core_supports::column::SupportPoint>::read(const Value& v,
                                                                                          Ctx& ctx) {
    core_supports::column::SupportPoint point;
    auto ok = Fields("SupportPoint", Unknown::Skip)
                  .custom("contact",
                          [&point](const Value& value, Ctx& c) -> Result<void> {
                              auto p = core_supports::column::read_vec3(value, c);
                              if (!p) return std::unexpected(p.error());
                              point.contact = *p;
                              return {};
                          })
                  .required("group", point.group)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return point;
}

Result<core_supports::column::Landing> Read<core_supports::column::Landing>::read(const Value& v, Ctx& ctx) {
    core_supports::column::Landing landing;
    auto ok = Fields("Landing", Unknown::Skip)
                  .custom("base",
                          [&landing](const Value& value, Ctx& c) -> Result<void> {
                              auto p = core_supports::column::read_vec3(value, c);
                              if (!p) return std::unexpected(p.error());
                              landing.base = *p;
                              return {};
                          })
                  .required("on_model", landing.on_model)
                  .custom(
                      "pad_offset",
                      [&landing](const Value& value, Ctx& c) -> Result<void> {
                          // read_floats lives in an unnamed namespace, so this call compiles only
                          // while the specialization stays in the same translation unit. The
                          // callback without arguments further down sets (0, 0), the offset that
                          // landing_within stores for a pad centred under its column.
                          auto p = core_supports::column::read_floats<2>(value, c);
                          if (!p) return std::unexpected(p.error());
                          landing.pad_offset = *p;
                          return {};
                      },
                      [&landing] { landing.pad_offset = {0.0F, 0.0F}; }, false)
                  .defaulted("on_support", landing.on_support, false)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return landing;
}

}  // namespace core_base::record
