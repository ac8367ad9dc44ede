// The per-model records of a project manifest: their readers over the base layer's
// document tree (both roads) and their JSON writers.

#include "core_engine/project_object.hpp"

#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core_base/text.hpp"

namespace core_engine::project {

namespace {

namespace record = core_base::record;
using core_base::json::Writer;
using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using record::Ctx;
using record::Kind;
using record::Result;
using record::Value;

// ---- The float check ----

// Walks a record in written order and keeps the path of the first float that is
// not finite. Keys join with '.', list positions are "[i]".
class Scan {
public:
    // Turns true at the first bad float; the walking methods test it to stop early, so a later
    // fault cannot replace the first.
    [[nodiscard]] bool found() const { return found_.has_value(); }
    // Gives an empty optional when no bad float was seen. Moving from an optional leaves it
    // engaged, so found() keeps its answer after a hit and a Scan serves a single walk.
    [[nodiscard]] std::optional<NotFinite> take() { return std::move(found_); }

    void number(std::string_view key, float v) {
        // isfinite is false for NaN and for both infinities. The path string is built on a hit
        // alone, so a sound record costs no join here.
        if (!found() && !std::isfinite(v)) found_.emplace(join(key));
    }
    // The joined key becomes the stem for the element index: "rotation" under "transform" with a
    // bad third element gives "transform.rotation[2]".
    void numbers(std::string_view key, std::span<const float> vs) { numbers_at(join(key), vs); }
    void vec3(std::string_view key, Vec3 v) {
        const std::array<float, 3> xyz{v.x, v.y, v.z};
        numbers(key, xyz);
    }
    // A 3-vector at the current path itself (a point of a list of points).
    void vec3_here(Vec3 v) {
        // There is no key to join, so the component index follows the list index directly: a bad z
        // in the fifth point of channel 1 reads "hollow.channels[1].points[4][2]".
        const std::array<float, 3> xyz{v.x, v.y, v.z};
        numbers_at(path_, xyz);
    }
    // Runs `body` one key deeper.
    template <class Body>
    void in(std::string_view key, Body&& body) {
        // After a hit the remaining bodies are skipped, which lets callers write their walks as
        // plain sequences without testing for a fault between steps.
        if (found()) return;
        // The old length is enough to undo the step, since a deeper level appends to the path and
        // cuts its own part off again. Under "supports" the mark is 8, the path grows to
        // "supports.points", and resize(8) brings back "supports".
        marks_.push_back(path_.size());
        path_ = join(key);
        body();
        path_.resize(marks_.back());
        marks_.pop_back();
    }
    // Runs `body` for each element of a list, one position deeper.
    template <class T, class Body>
    void each(std::string_view key, const std::vector<T>& items, Body&& body) {
        // Going through in() puts the list's key on the path first; the index is then added
        // without a dot, as in "points[2]", and keys inside the element follow with one:
        // "points[2].contact".
        in(key, [&] {
            for (std::size_t i = 0; i < items.size() && !found(); ++i) {
                marks_.push_back(path_.size());
                path_ += "[" + std::to_string(i) + "]";
                body(items[i]);
                path_.resize(marks_.back());
                marks_.pop_back();
            }
        });
    }
    // Every float of a document tree (the tree forms of the profile records).
    void tree(const Value& v) {
        // Recursive walk over a document value. It relies on the caller having set the path to the
        // place where this tree belongs, because the root value adds nothing of its own.
        if (found()) return;
        switch (v.kind) {
            // Integers, strings, booleans and nulls fall to the default case: they cannot hold a
            // NaN or an infinity.
            case Kind::Float:
                if (!std::isfinite(v.float_value)) found_.emplace(path_);
                return;
            case Kind::Table:
                // The loop needs no stop condition of its own: once a fault is found, in() returns
                // at once for the remaining entries.
                for (const auto& e : v.table) in(e.key, [&] { tree(e.value); });
                return;
            case Kind::Array:
                for (std::size_t i = 0; i < v.array.size() && !found(); ++i) {
                    marks_.push_back(path_.size());
                    path_ += "[" + std::to_string(i) + "]";
                    tree(v.array[i]);
                    path_.resize(marks_.back());
                    marks_.pop_back();
                }
                return;
            default: return;
        }
    }

private:
    // Takes the finished path rather than a key, so it serves both keyed lists and a value at the
    // current path. An empty span reports nothing.
    void numbers_at(const std::string& at, std::span<const float> vs) {
        for (std::size_t i = 0; i < vs.size() && !found(); ++i) {
            if (!std::isfinite(vs[i])) found_.emplace(at + "[" + std::to_string(i) + "]");
        }
    }
    [[nodiscard]] std::string join(std::string_view key) const {
        // At the root there is nothing to separate, so the key stands alone and paths do not begin
        // with a dot.
        if (path_.empty()) return std::string(key);
        std::string out = path_;
        out += '.';
        out += key;
        return out;
    }

    std::string path_;
    // Lengths of path_ to return to, innermost last. Pushes and pops must pair up, or later paths
    // would keep pieces of earlier ones.
    std::vector<std::size_t> marks_;
    std::optional<NotFinite> found_;
};

void scan(Scan& s, const core_geometry::transform::Transform& t) {
    s.vec3("translation", t.translation);
    // The element order fixes what an index in the error means: rotation[3] is w.
    const std::array<float, 4> rotation{t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    s.numbers("rotation", rotation);
    s.vec3("scale", t.scale);
    const Mat3& m = t.stretch;
    // Flattened column by column, so stretch[3] is row 0 of column 1 and stretch[5] is row 2 of
    // that column.
    const std::array<float, 9> stretch{m(0, 0), m(1, 0), m(2, 0), m(0, 1), m(1, 1), m(2, 1), m(0, 2), m(1, 2), m(2, 2)};
    s.numbers("stretch", stretch);
}

void scan(Scan& s, const core_supports::tree::SupportTree& tree) {
    s.each("nodes", tree.nodes, [&](const core_supports::tree::TreeNode& node) {
        s.vec3("position", node.position);
        s.number("radius_mm", node.radius_mm);
    });
    s.in("landing", [&] {
        s.vec3("base", tree.landing.base);
        s.numbers("pad_offset", tree.landing.pad_offset);
    });
}

// The paths built here are relative to the support state. They gain the "supports" prefix only
// when the walk comes from the whole object.
void scan(Scan& s, const ObjectSupportState& supports) {
    s.each("points", supports.points,
           [&](const core_supports::column::SupportPoint& p) { s.vec3("contact", p.contact); });
    s.each("frozen", supports.frozen, [&](const core_supports::tree::SupportTree& t) { scan(s, t); });
    s.each("grown", supports.grown, [&](const core_supports::tree::SupportTree& t) { scan(s, t); });
    s.number("raft_lift_mm", supports.raft_lift_mm);
}

void scan(Scan& s, const InfillSettings& infill) {
    s.number("size_mm", infill.size_mm);
    s.number("density", infill.density);
}

void scan(Scan& s, const BuiltCavity& built) {
    s.in("wall", [&] {
        s.number("thickness_mm", built.wall.thickness_mm);
        s.number("precision", built.wall.precision);
        // An absent infill has no floats to check and adds no path; when present, its faults read
        // like "wall.infill.density".
        if (built.wall.infill) s.in("infill", [&] { scan(s, *built.wall.infill); });
    });
    s.number("cavity_mm3", built.cavity_mm3);
    s.number("voxel_mm", built.voxel_mm);
    s.numbers("scale", built.scale);
    // The matrix is optional, while scale is checked in both cases because it is written in both
    // cases.
    if (built.stretched) s.numbers("stretched", *built.stretched);
}

void scan(Scan& s, const ObjectHollowState& hollow) {
    s.each("blockers", hollow.blockers, [&](const core_volume::hollow::Blocker& b) {
        s.vec3("from", b.from);
        s.vec3("to", b.to);
        s.number("radius_mm", b.radius_mm);
    });
    s.each("drains", hollow.drains, [&](const core_volume::drain::DrainHole& h) {
        s.vec3("at", h.at);
        s.vec3("axis", h.axis);
        s.number("diameter_mm", h.diameter_mm);
        s.number("depth_mm", h.depth_mm);
        s.number("taper", h.taper);
        s.number("lift_mm", h.lift_mm);
    });
    s.each("channels", hollow.channels, [&](const core_volume::drain::Channel& c) {
        // A nested each() on the same Scan: the inner list extends the path of the current channel
        // and restores it before diameter_mm is checked.
        s.each("points", c.points, [&](const Vec3& p) { s.vec3_here(p); });
        s.number("diameter_mm", c.diameter_mm);
    });
    if (hollow.built) s.in("built", [&] { scan(s, *hollow.built); });
}

// The order of the steps decides which fault is reported when a record has several: a NaN in the
// placement is named before one in the supports. Keep it in step with write_checked, and add new
// float fields here too, since the writers below rely on this check.
void scan(Scan& s, const ObjectState& object) {
    s.in("transform", [&] { scan(s, object.transform); });
    s.in("supports", [&] { scan(s, object.supports); });
    s.in("hollow", [&] { scan(s, object.hollow); });
    if (object.own_hollow) {
        s.in("own_hollow", [&] {
            s.number("thickness_mm", object.own_hollow->thickness_mm);
            s.number("precision", object.own_hollow->precision);
            // Here the infill is a plain member, not an optional as in a built cavity's wall, so
            // it is checked without a test.
            s.in("infill", [&] { scan(s, object.own_hollow->infill); });
            s.number("blocker_mm", object.own_hollow->blocker_mm);
        });
    }
    if (object.own_drain) {
        s.in("own_drain", [&] {
            s.number("diameter_mm", object.own_drain->diameter_mm);
            s.number("depth_mm", object.own_drain->depth_mm);
            s.number("taper", object.own_drain->taper);
        });
    }
    s.each("own_supports", object.own_supports, [&](const OwnSupportState& own) {
        // The profile is checked through its document form, so its float fields need not be listed
        // here. A fault reads like "own_supports[0].profile." followed by the key in that form.
        s.in("profile", [&] { s.tree(printer_profiles::support::to_value(own.profile)); });
    });
    if (object.own_raft) s.in("own_raft", [&] { s.tree(printer_profiles::support::to_value(*object.own_raft)); });
}

// ---- Writing (the records hold finite floats only) ----

void write_floats(Writer& w, std::span<const float> vs) {
    // Writes the values as they come, without a check; the public write() functions run
    // first_non_finite before anything reaches this point.
    w.begin_array();
    for (float v : vs) w.value(v);
    w.end_array();
}

void write_trees(Writer& w, const std::vector<core_supports::tree::SupportTree>& trees) {
    w.begin_array();
    for (const auto& t : trees) core_supports::tree::write_json(w, t);
    w.end_array();
}

// The write_checked overloads have no way to report a failure. Call them only after
// first_non_finite has passed for the same record or for the one that contains it.
void write_checked(Writer& w, const ObjectSupportState& s) {
    w.begin_object();
    w.key("points").begin_array();
    for (const auto& p : s.points) core_supports::column::write_json(w, p);
    w.end_array();
    w.key("painted");
    core_supports::region::write_json(w, s.painted);
    w.key("blocked");
    core_supports::region::write_json(w, s.blocked);
    w.key("frozen");
    write_trees(w, s.frozen);
    w.key("grown");
    write_trees(w, s.grown);
    w.key("raft_lift_mm").value(s.raft_lift_mm);
    w.end_object();
}

void write_checked(Writer& w, const BuiltCavity& b) {
    w.begin_object();
    w.key("wall").begin_object();
    w.key("thickness_mm").value(b.wall.thickness_mm);
    w.key("mode");
    core_volume::hollow::write_json(w, b.wall.mode);
    w.key("precision").value(b.wall.precision);
    w.key("infill");
    // The result is dropped because scan() has already checked the size and density of the infill
    // when there is one.
    static_cast<void>(core_volume::infill::write_json(w, b.wall.infill));
    w.end_object();
    w.key("cavity_faces").begin_object();
    w.key("start").value(b.cavity_faces.start);
    w.key("end").value(b.cavity_faces.end);
    w.end_object();
    w.key("cavity_mm3").value(b.cavity_mm3);
    w.key("voxel_mm").value(b.voxel_mm);
    w.key("coarsened").value(b.coarsened);
    w.key("scale");
    write_floats(w, b.scale);
    // Left out when the shape is a plain diagonal; the reader takes a missing key and a null alike
    // as no matrix.
    if (b.stretched) {
        w.key("stretched");
        write_floats(w, *b.stretched);
    }
    w.end_object();
}

void write_checked(Writer& w, const ObjectHollowState& h) {
    // The volume writers refuse only non-finite values, which the caller has ruled out.
    w.begin_object();
    w.key("blockers");
    static_cast<void>(core_volume::hollow::write_json(w, std::span<const core_volume::hollow::Blocker>(h.blockers)));
    w.key("drains");
    static_cast<void>(core_volume::drain::write_json(w, std::span<const core_volume::drain::DrainHole>(h.drains)));
    w.key("channels");
    static_cast<void>(core_volume::drain::write_json(w, std::span<const core_volume::drain::Channel>(h.channels)));
    w.key("built");
    // An absent cavity is written as an explicit null, unlike the own_ settings of the object,
    // whose keys are left out.
    if (h.built) {
        write_checked(w, *h.built);
    } else {
        w.null();
    }
    w.end_object();
}

void write_checked(Writer& w, const ObjectState& o) {
    w.begin_object();
    w.key("name").value(std::string_view(o.name));
    w.key("plate").value(o.plate);
    w.key("transform");
    // The converter returns an optional, so both outcomes must write a value: a key without one
    // would break the JSON object.
    if (auto t = core_geometry::transform::to_json_value(o.transform)) {
        w.value(*t);
    } else {
        w.null();  // not reached: the caller checked every float
    }
    w.key("visible").value(o.visible);
    w.key("summary");
    write(w, o.summary);
    w.key("supports");
    write_checked(w, o.supports);
    w.key("hollow");
    write_checked(w, o.hollow);
    // The own_ entries are written only when the model has them. The reader resets them when the
    // key is missing, so absence survives a round trip.
    if (o.own_hollow) {
        w.key("own_hollow");
        write(w, *o.own_hollow);
    }
    if (o.own_drain) {
        w.key("own_drain");
        write(w, *o.own_drain);
    }
    // An empty list is left out as well; the reader's default for the missing key is an empty
    // vector, so the two agree.
    if (!o.own_supports.empty()) {
        w.key("own_supports").begin_array();
        for (const auto& own : o.own_supports) write(w, own);
        w.end_array();
    }
    if (o.own_raft) {
        w.key("own_raft");
        printer_profiles::support::write_json(w, *o.own_raft);
    }
    w.end_object();
}

}  // namespace

// ---- The shape matrix ----

void set_shape(BuiltCavity& built, const Mat3& shape) {
    // The diagonal is stored even when the full matrix is kept below, so scale holds a value in
    // both forms.
    built.scale = {shape(0, 0), shape(1, 1), shape(2, 2)};
    // Becomes true when the diagonal alone cannot stand for the shape: an element off the diagonal
    // is not zero, or one on it is NaN. diag(2, 2, 3) needs only scale; the same matrix with 0.5
    // at row 0, column 1 is kept whole, with the 0.5 at index 3.
    bool whole = false;
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            const float e = shape(row, col);
            // -0 == 0 holds and NaN != 0 holds: both as the rule asks.
            if (row != col ? e != 0.0F : std::isnan(e)) whole = true;
        }
    }
    if (!whole) {
        // A matrix left from an earlier call must go, because shape_matrix prefers it over scale
        // and would return the old shape.
        built.stretched.reset();
        return;
    }
    // Column by column, the order in which shape_matrix hands the nine values to from_cols.
    // Changing one side alone would transpose the shape.
    built.stretched = std::array<float, 9>{shape(0, 0), shape(1, 0), shape(2, 0), shape(0, 1), shape(1, 1),
                                           shape(2, 1), shape(0, 2), shape(1, 2), shape(2, 2)};
}

Mat3 shape_matrix(const BuiltCavity& built) {
    // The full matrix wins when present and is returned with its signs unchanged.
    if (built.stretched) {
        const auto& m = *built.stretched;
        return Mat3::from_cols(Vec3{m[0], m[1], m[2]}, Vec3{m[3], m[4], m[5]}, Vec3{m[6], m[7], m[8]});
    }
    // Signs are dropped in the diagonal form: a scale of {-2, 1, 1} gives diag(2, 1, 1).
    return Mat3::diagonal(Vec3{std::fabs(built.scale[0]), std::fabs(built.scale[1]), std::fabs(built.scale[2])});
}

// ---- The float error ----

NotFinite NotFinite::within(std::string_view outer) const {
    // Lets a caller that holds the record inside a larger one complete the path:
    // within("objects[2]") on "transform.scale[0]" gives "objects[2].transform.scale[0]". An empty
    // outer adds no dot, and this error itself is left unchanged.
    if (outer.empty()) return *this;
    std::string p(outer);
    p += '.';
    p += path_;
    return NotFinite(std::move(p));
}

std::string NotFinite::message() const { return path_ + " is not a finite number"; }

std::string NotFinite::debug() const {
    return core_base::error::DebugStruct("NotFinite").field("path", core_base::text::debug_quoted(path_)).finish();
}

// The path in the result starts inside the object, for example "supports.raft_lift_mm"; the
// overloads for the two states start one level deeper, at "raft_lift_mm".
std::optional<NotFinite> first_non_finite(const ObjectState& object) {
    Scan s;
    scan(s, object);
    return s.take();
}

std::optional<NotFinite> first_non_finite(const ObjectSupportState& supports) {
    Scan s;
    scan(s, supports);
    return s.take();
}

std::optional<NotFinite> first_non_finite(const ObjectHollowState& hollow) {
    Scan s;
    scan(s, hollow);
    return s.take();
}

// ---- The writers ----

std::expected<void, NotFinite> write(Writer& writer, const ObjectState& object) {
    // The whole record is checked before the first write, so on an error the writer has received
    // nothing and holds no half-written object.
    if (auto bad = first_non_finite(object)) return std::unexpected(std::move(*bad));
    write_checked(writer, object);
    return {};
}

std::expected<void, NotFinite> write(Writer& writer, const ObjectSupportState& supports) {
    if (auto bad = first_non_finite(supports)) return std::unexpected(std::move(*bad));
    write_checked(writer, supports);
    return {};
}

std::expected<void, NotFinite> write(Writer& writer, const ObjectHollowState& hollow) {
    if (auto bad = first_non_finite(hollow)) return std::unexpected(std::move(*bad));
    write_checked(writer, hollow);
    return {};
}

// Returns void, as there is no float check in this step; the counts and the two nested records go
// straight to their writers.
void write(Writer& w, const Summary& s) {
    w.begin_object();
    w.key("vertices_merged").value(s.vertices_merged);
    w.key("faces_removed").value(s.faces_removed);
    w.key("orientation");
    core_geometry::orient::write_json(w, s.orientation);
    w.key("diagnostics");
    core_geometry::validate::write_json(w, s.diagnostics);
    w.end_object();
}

}  // namespace core_engine::project

// ---- The readers ----

namespace core_base::record {

namespace {

using core_engine::project::BuiltCavity;
using core_engine::project::Cavity;
using core_engine::project::FaceRange;
using core_engine::project::ObjectHollowState;
using core_engine::project::ObjectState;
using core_engine::project::ObjectSupportState;
using core_engine::project::Summary;

using FieldReader = std::function<Result<void>(const Value&, Ctx&)>;

FieldReader finite_f32(float& out) {
    // Holds a reference to the target, which must outlive the returned function. The readers below
    // meet this by running the field chain while their local record is alive. On a failure the
    // target keeps its old value.
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto f = read_finite_f32(v, ctx);
        if (!f) return std::unexpected(f.error());
        out = *f;
        return {};
    };
}

// An unsigned integer of the machine word, named as such ("usize"): the base reader
// would call std::size_t "u64".
Result<std::uint64_t> read_usize(const Value& v, Ctx& ctx) { return read_integer_as<std::uint64_t>(v, ctx, "usize"); }

FieldReader usize(std::uint64_t& out) {
    return [&out](const Value& v, Ctx& ctx) -> Result<void> {
        auto r = read_usize(v, ctx);
        if (!r) return std::unexpected(r.error());
        out = *r;
        return {};
    };
}

// An array with elements past the `n` a fixed form takes: on the text road the JSON
// reader stands at the first extra element, on the document road the whole length
// is reported.
ReadError too_long(const Value& v, std::size_t n, Ctx& ctx) {
    // Indexes the first extra element, so callers must have found more than n elements first. For
    // [1, 2, 3, 4] with n = 3 the text road points at the 4, and the document road reports length
    // 4.
    if (ctx.syntax() == Syntax::Json) return ctx.fail(v.array[n], "trailing characters");
    return ctx.fail(v, "invalid length " + std::to_string(v.array.size()) + ", expected fewer elements in array");
}

// Exactly N finite f32 in an array ("an array of length N"): elements are read in
// order, so a faulty element comes before a missing one, and one past N after both.
template <std::size_t N>
Result<std::array<float, N>> read_floats(const Value& v, Ctx& ctx) {
    const std::string name = "an array of length " + std::to_string(N);
    if (v.kind != Kind::Array) return std::unexpected(ctx.invalid_type(v, name));
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        // Tested before the element is touched, which keeps the index inside the array. Two values
        // where three are needed stop at i = 2 with "invalid length 2, expected an array of length
        // 3".
        if (i == v.array.size()) {
            return std::unexpected(ctx.fail(v, "invalid length " + std::to_string(i) + ", expected " + name));
        }
        // The position is on the path while the element is read, so an error can name it; it is
        // popped before the result is tested, so the early return leaves the path balanced.
        ctx.push(std::to_string(i));
        auto f = read_finite_f32(v.array[i], ctx);
        ctx.pop();
        if (!f) return std::unexpected(f.error());
        out[i] = *f;
    }
    if (v.array.size() > N) return std::unexpected(too_long(v, N, ctx));
    return out;
}

// Records read by readers of their own that take a number beyond the f32 range as an
// infinity (the placement, the raft): such a number is refused where it stands, as
// the finite-f32 reader words it. `keys` are the record's keys in field order (the
// array form by position); the numbers under them, alone or in an array, are checked.
Result<void> refuse_infinities(const Value& v, Ctx& ctx, std::span<const std::string_view> keys) {
    // Looks at a number or at the direct elements of an array and goes no deeper. Other kinds
    // pass, because judging them is the work of the record's own reader, which has run before
    // this.
    auto check = [&ctx](const Value& x) -> Result<void> {
        if (x.is_number()) {
            auto f = read_finite_f32(x, ctx);
            if (!f) return std::unexpected(f.error());
            return {};
        }
        if (x.kind != Kind::Array) return {};
        for (std::size_t i = 0; i < x.array.size(); ++i) {
            if (!x.array[i].is_number()) continue;
            ctx.push(std::to_string(i));
            auto f = read_finite_f32(x.array[i], ctx);
            ctx.pop();
            if (!f) return std::unexpected(f.error());
        }
        return {};
    };
    auto check_under = [&](std::string_view key, const Value& x) -> Result<void> {
        ctx.push(std::string(key));
        auto r = check(x);
        ctx.pop();
        return r;
    };
    if (v.kind == Kind::Table) {
        // Goes through the entries in document order, so of two oversized numbers the one written
        // first is reported. Entries under other names are ignored.
        for (const Entry& e : v.table) {
            for (std::string_view key : keys) {
                if (e.key != key) continue;
                if (auto r = check_under(key, e.value); !r) return r;
            }
        }
    } else if (v.kind == Kind::Array) {
        // Bounded by both lengths: a short array ends the check early, and elements past the known
        // keys have no name to report.
        for (std::size_t i = 0; i < v.array.size() && i < keys.size(); ++i) {
            if (auto r = check_under(keys[i], v.array[i]); !r) return r;
        }
    }
    return {};
}

Result<void> read_transform(const Value& v, Ctx& ctx, core_geometry::transform::Transform& out) {
    // The record's own reader goes first, so a wrong type or shape is reported before a number out
    // of range. The target is set only after both steps succeed.
    auto t = Read<core_geometry::transform::Transform>::read(v, ctx);
    if (!t) return std::unexpected(t.error());
    static constexpr std::array<std::string_view, 4> keys{"translation", "rotation", "scale", "stretch"};
    if (auto r = refuse_infinities(v, ctx, keys); !r) return r;
    out = *t;
    return {};
}

Result<void> read_raft(const Value& v, Ctx& ctx, std::optional<printer_profiles::support::Raft>& out) {
    auto raft = Read<std::optional<printer_profiles::support::Raft>>::read(v, ctx);
    if (!raft) return std::unexpected(raft.error());
    // The first three keys are listed to keep the positions right: in the array form margin_mm is
    // element 3, and a shorter list would put the wrong names in the errors.
    static constexpr std::array<std::string_view, 6> keys{"enabled",   "style",        "shape",
                                                          "margin_mm", "thickness_mm", "slope_deg"};
    // A null is neither a table nor an array, so it passes this check untouched.
    if (auto r = refuse_infinities(v, ctx, keys); !r) return r;
    out = *raft;
    return {};
}

}  // namespace

Result<Summary> Read<Summary>::read(const Value& v, Ctx& ctx) {
    Summary s;
    // The chain fills the local record and is read in the same statement, so the references held
    // by the field readers stay valid. Keys of other names are skipped.
    auto ok = Fields("Summary", Unknown::Skip, Lengths::Positional)
                  .custom("vertices_merged", usize(s.vertices_merged))
                  .custom("faces_removed", usize(s.faces_removed))
                  .required("orientation", s.orientation)
                  .required("diagnostics", s.diagnostics)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

Result<ObjectSupportState> Read<ObjectSupportState>::read(const Value& v, Ctx& ctx) {
    ObjectSupportState s;
    // raft_lift_mm is the one field here that may be missing; its fallback sets 0, so a record
    // without it still reads.
    auto ok = Fields("ObjectSupportState", Unknown::Skip, Lengths::Positional)
                  .required("points", s.points)
                  .required("painted", s.painted)
                  .required("blocked", s.blocked)
                  .required("frozen", s.frozen)
                  .required("grown", s.grown)
                  .custom("raft_lift_mm", finite_f32(s.raft_lift_mm), [&s] { s.raft_lift_mm = 0.0F; }, false)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return s;
}

Result<Cavity> Read<Cavity>::read(const Value& v, Ctx& ctx) {
    Cavity c;
    auto ok = Fields("Cavity", Unknown::Skip, Lengths::Positional)
                  .custom("thickness_mm", finite_f32(c.thickness_mm))
                  .custom("mode",
                          [&c](const Value& x, Ctx& cx) -> Result<void> {
                              // Yields the position of the word in the list, which is cast
                              // straight to the enum. The order of the words must therefore match
                              // the values of HollowMode.
                              auto i = read_unit_word(x, cx, printer_profiles::settings::HOLLOW_MODE_WORDS);
                              if (!i) return std::unexpected(i.error());
                              c.mode = static_cast<core_engine::project::HollowMode>(*i);
                              return {};
                          })
                  .custom("precision", finite_f32(c.precision))
                  .optional("infill", c.infill)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return c;
}

Result<FaceRange> Read<FaceRange>::read(const Value& v, Ctx& ctx) {
    FaceRange r;
    // Two forms are accepted, a table with named ends and an array of two. Neither checks that
    // start is at most end; restoring clamps both to the mesh, so 50..20 on 100 faces becomes
    // 20..20.
    if (v.kind == Kind::Table) {
        // The one object of these records that refuses keys of other names.
        auto ok = Fields("Range", Unknown::Refuse)
                      .custom("start", usize(r.start))
                      .custom("end", usize(r.end))
                      .read(v, ctx);
        if (!ok) return std::unexpected(ok.error());
        return r;
    }
    if (v.kind != Kind::Array) return std::unexpected(ctx.invalid_type(v, "struct Range"));
    static constexpr std::array<std::string_view, 2> keys{"start", "end"};
    // Runs parallel to keys, so one loop can read both ends; the two lists must keep the same
    // order.
    std::array<std::uint64_t*, 2> into{&r.start, &r.end};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A lone [5] fills start, then stops at i = 1 with "invalid length 1, expected struct
        // Range".
        if (i == v.array.size()) {
            return std::unexpected(ctx.fail(v, "invalid length " + std::to_string(i) + ", expected struct Range"));
        }
        // The field name goes on the path, not the index, so a faulty end is named alike in both
        // forms.
        ctx.push(std::string(keys[i]));
        auto n = read_usize(v.array[i], ctx);
        ctx.pop();
        if (!n) return std::unexpected(n.error());
        *into[i] = *n;
    }
    // Checked after both ends have been read, so a faulty element is reported before a surplus
    // one.
    if (v.array.size() > keys.size()) return std::unexpected(too_long(v, keys.size(), ctx));
    return r;
}

Result<BuiltCavity> Read<BuiltCavity>::read(const Value& v, Ctx& ctx) {
    BuiltCavity b;
    auto ok = Fields("BuiltCavity", Unknown::Skip, Lengths::Positional)
                  .required("wall", b.wall)
                  .required("cavity_faces", b.cavity_faces)
                  .custom("cavity_mm3", finite_f32(b.cavity_mm3))
                  .custom("voxel_mm", finite_f32(b.voxel_mm))
                  .required("coarsened", b.coarsened)
                  .custom("scale",
                          [&b](const Value& x, Ctx& c) -> Result<void> {
                              auto s = read_floats<3>(x, c);
                              if (!s) return std::unexpected(s.error());
                              b.scale = *s;
                              return {};
                          })
                  .custom(
                      "stretched",
                      [&b](const Value& x, Ctx& c) -> Result<void> {
                          // A null is handled before read_floats, which would refuse it as not
                          // being an array.
                          if (x.kind == Kind::Null) {
                              b.stretched.reset();
                              return {};
                          }
                          // Nine values, column by column, as set_shape stores them; they are not
                          // compared with scale, and shape_matrix will use them in its place.
                          auto m = read_floats<9>(x, c);
                          if (!m) return std::unexpected(m.error());
                          b.stretched = *m;
                          return {};
                      },
                      [&b] { b.stretched.reset(); }, false)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return b;
}

Result<ObjectHollowState> Read<ObjectHollowState>::read(const Value& v, Ctx& ctx) {
    ObjectHollowState h;
    // Three lists must be present, even if empty, while built may be empty: that stands for a
    // model without a cavity.
    auto ok = Fields("ObjectHollowState", Unknown::Skip, Lengths::Positional)
                  .required("blockers", h.blockers)
                  .required("drains", h.drains)
                  .required("channels", h.channels)
                  .optional("built", h.built)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return h;
}

Result<ObjectState> Read<ObjectState>::read(const Value& v, Ctx& ctx) {
    ObjectState o;
    // The placement and the raft go through read_transform and read_raft instead of the plain
    // field calls, so that numbers beyond the f32 range are refused. The reset callbacks cover
    // missing own_ keys and match the writer, which leaves out empty settings.
    auto ok = Fields("ObjectState", Unknown::Skip, Lengths::Positional)
                  .required("name", o.name)
                  .required("plate", o.plate)
                  .custom("transform", [&o](const Value& x, Ctx& c) { return read_transform(x, c, o.transform); })
                  .required("visible", o.visible)
                  .required("summary", o.summary)
                  .required("supports", o.supports)
                  .required("hollow", o.hollow)
                  .custom("own_hollow", Presence::Defaulted, core_engine::project::field_reader(o.own_hollow),
                          [&o] { o.own_hollow.reset(); })
                  .custom("own_drain", Presence::Defaulted, core_engine::project::field_reader(o.own_drain),
                          [&o] { o.own_drain.reset(); })
                  .defaulted("own_supports", o.own_supports, std::vector<core_engine::project::OwnSupportState>{})
                  .custom("own_raft", Presence::Defaulted,
                          [&o](const Value& x, Ctx& c) { return read_raft(x, c, o.own_raft); },
                          [&o] { o.own_raft.reset(); })
                  .read(v, ctx);
    // On a failure the partly filled record is dropped and the caller receives the error alone.
    if (!ok) return std::unexpected(ok.error());
    return o;
}

}  // namespace core_base::record
