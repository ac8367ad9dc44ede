// The project manifest: its format check, its readers on both roads, the format-4
// conversion, its writer and the digest over its compact text.

#include "core_engine/project.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace core_engine::project {

namespace {

namespace record = core_base::record;
using core_base::json::Layout;
using core_base::json::Writer;
using record::Kind;
using record::Value;

// ---- The float check of the project-wide settings ----

// The path of the first non-finite float met, in written order. Keys join with '.',
// list positions are "[i]".
class Scan {
public:
    [[nodiscard]] bool found() const { return found_.has_value(); }
    [[nodiscard]] std::optional<NotFinite> take() { return std::move(found_); }

    void number(std::string_view key, float v) {
        if (!found() && !std::isfinite(v)) found_.emplace(join(key));
    }
    void number(std::string_view key, const std::optional<float>& v) {
        if (v) number(key, *v);
    }
    template <class Body>
    void in(std::string_view key, Body&& body) {
        if (found()) return;
        const std::size_t mark = path_.size();
        path_ = join(key);
        body();
        path_.resize(mark);
    }
    template <class T, class Body>
    void each(std::string_view key, const std::vector<T>& items, Body&& body) {
        in(key, [&] {
            for (std::size_t i = 0; i < items.size() && !found(); ++i) {
                const std::size_t mark = path_.size();
                path_ += "[" + std::to_string(i) + "]";
                body(items[i]);
                path_.resize(mark);
            }
        });
    }
    // Every float of a document tree (the profile records, which offer their tree form).
    void tree(const Value& v) {
        if (found()) return;
        if (v.kind == Kind::Float) {
            if (!std::isfinite(v.float_value)) found_.emplace(path_);
        } else if (v.kind == Kind::Table) {
            for (const auto& e : v.table) in(e.key, [&] { tree(e.value); });
        } else if (v.kind == Kind::Array) {
            for (std::size_t i = 0; i < v.array.size() && !found(); ++i) {
                const std::size_t mark = path_.size();
                path_ += "[" + std::to_string(i) + "]";
                tree(v.array[i]);
                path_.resize(mark);
            }
        }
    }
    // An error found by a record's own check, seen from here.
    void adopt(std::optional<NotFinite> inner) {
        if (!found() && inner) found_ = inner->within(path_);
    }

private:
    [[nodiscard]] std::string join(std::string_view key) const {
        if (path_.empty()) return std::string(key);
        std::string out = path_;
        out += '.';
        out += key;
        return out;
    }

    std::string path_;
    std::optional<NotFinite> found_;
};

void scan(Scan& s, const SlicingState& slicing) {
    s.number("layer_height_mm", slicing.layer_height_mm);
    if (slicing.adaptive) {
        s.in("adaptive", [&] {
            s.number("cusp_mm", slicing.adaptive->cusp_mm);
            s.number("min_height_mm", slicing.adaptive->min_height_mm);
            s.number("max_height_mm", slicing.adaptive->max_height_mm);
        });
    }
    s.each("exposure", slicing.exposure, [&](const core_format::exposure::ExposureRange& r) {
        s.number("from_mm", r.from_mm);
        s.number("to_mm", r.to_mm);
        s.number("exposure_s", r.exposure_s);
    });
}

void scan(Scan& s, const SupportState& supports) {
    s.each("groups", supports.groups,
           [&](const Group& g) { s.in("profile", [&] { s.tree(printer_profiles::support::to_value(g.profile)); }); });
    s.in("fill", [&] {
        s.number("infill_spacing_mm", supports.fill.infill_spacing_mm);
        s.number("border_spacing_mm", supports.fill.border_spacing_mm);
    });
    s.number("brush_radius_mm", supports.brush_radius_mm);
    s.number("flood_angle_deg", supports.flood_angle_deg);
    if (supports.raft) s.in("raft", [&] { s.tree(printer_profiles::support::to_value(*supports.raft)); });
}

void scan(Scan& s, const HollowState& hollow) {
    s.number("thickness_mm", hollow.thickness_mm);
    s.number("precision", hollow.precision);
    s.in("infill", [&] {
        s.number("size_mm", hollow.infill.size_mm);
        s.number("density", hollow.infill.density);
    });
    s.number("blocker_mm", hollow.blocker_mm);
}

void scan(Scan& s, const DrainState& drain) {
    s.number("diameter_mm", drain.diameter_mm);
    s.number("depth_mm", drain.depth_mm);
    s.number("taper", drain.taper);
}

void scan(Scan& s, const Manifest& m) {
    s.in("slicing", [&] { scan(s, m.slicing); });
    s.in("supports", [&] { scan(s, m.supports); });
    s.in("hollow", [&] { scan(s, m.hollow); });
    s.in("drain", [&] { scan(s, m.drain); });
    s.in("cut", [&] { s.number("height_mm", m.cut.height_mm); });
    s.in("array", [&] { s.number("gap_mm", m.array.gap_mm); });
    s.each("objects", m.objects, [&](const ObjectState& o) { s.adopt(first_non_finite(o)); });
}

// ---- Writing (every float checked finite before) ----

void write_optional(Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.value(std::string_view(*text));
    } else {
        w.null();
    }
}

void write_checked(Writer& w, const Manifest& m) {
    w.begin_object();
    w.key("version").value(m.version);
    w.key("printer");
    write_optional(w, m.printer);
    w.key("resin");
    write_optional(w, m.resin);
    w.key("slicing");
    write(w, m.slicing);
    w.key("supports");
    write(w, m.supports);
    w.key("hollow");
    write(w, m.hollow);
    w.key("drain");
    write(w, m.drain);
    w.key("cut");
    write(w, m.cut);
    w.key("array");
    write(w, m.array);
    w.key("plates").begin_array();
    for (const std::string& name : m.plates) w.value(std::string_view(name));
    w.end_array();
    w.key("active_plate").value(m.active_plate);
    w.key("objects").begin_array();
    for (const ObjectState& o : m.objects) {
        // Cannot refuse: every float of the manifest was checked.
        static_cast<void>(write(w, o));
    }
    w.end_array();
    w.end_object();
}

// ---- The format-4 conversion ----

// `printer` or `resin` of a format-4 manifest, which held the whole profile: the
// value of its member `id` when it is an object that has one, else null.
void to_id(Value& value) {
    Value id;  // null
    if (value.kind == Kind::Table) {
        for (auto& e : value.table) {
            if (e.key == "id") id = std::move(e.value);  // the document holds each key once
        }
    }
    value = std::move(id);
}

// Sets a key of a document object, keeping the keys sorted by their bytes.
void set_sorted(Value& object, std::string_view key, Value v) {
    auto at = std::lower_bound(object.table.begin(), object.table.end(), key,
                               [](const record::Entry& e, std::string_view k) { return e.key < k; });
    if (at != object.table.end() && at->key == key) {
        at->value = std::move(v);
    } else {
        object.table.insert(at, record::Entry{std::string(key), std::move(v)});
    }
}

ProjectError bad(record::ReadError e) { return ProjectError::BadManifest{std::move(e)}; }

// The value of a parsed manifest that a writer's path ("objects[2].transform.scale[1]")
// names, followed key by key and position by position; where a record on the way is
// given in its array form, the last value reached, with `whole` false.
struct Located {
    const Value* value;
    bool whole;
};

Located locate(const Value& document, std::string_view path) {
    const Value* at = &document;
    std::size_t i = 0;
    while (i < path.size()) {
        const std::size_t key_end = std::min(path.find_first_of(".[", i), path.size());
        if (key_end > i) {
            const Value* next = at->kind == Kind::Table ? at->find(path.substr(i, key_end - i)) : nullptr;
            if (next == nullptr) return {at, false};
            at = next;
        }
        i = key_end;
        while (i < path.size() && path[i] == '[') {
            const std::size_t close = std::min(path.find(']', i), path.size());
            std::size_t index = 0;
            for (std::size_t k = i + 1; k < close; ++k) index = index * 10 + static_cast<std::size_t>(path[k] - '0');
            if (at->kind != Kind::Array || index >= at->array.size()) return {at, false};
            at = &at->array[index];
            i = close + 1;
        }
        if (i < path.size() && path[i] == '.') ++i;
    }
    return {at, true};
}

}  // namespace

std::optional<NotFinite> first_non_finite(const Manifest& manifest) {
    Scan s;
    scan(s, manifest);
    return s.take();
}

std::expected<void, NotFinite> write(Writer& writer, const Manifest& manifest) {
    if (auto not_finite = first_non_finite(manifest)) return std::unexpected(std::move(*not_finite));
    write_checked(writer, manifest);
    return {};
}

std::expected<std::string, ProjectError> write_manifest(const Manifest& manifest, Layout layout) {
    Writer w(layout);
    if (auto ok = write(w, manifest); !ok) {
        const NotFinite& e = ok.error();
        return std::unexpected(bad(record::ReadError(e.message(), record::Syntax::Tree, e.path(), std::nullopt)));
    }
    return w.take();
}

std::uint64_t digest(const Manifest& manifest) {
    auto text = write_manifest(manifest, Layout::Compact);
    return digest_text(text ? std::string_view(*text) : std::string_view());
}

std::expected<Manifest, ProjectError> by_ids(Value document) {
    if (document.kind == Kind::Table) {
        for (auto& e : document.table) {
            if (e.key == "printer" || e.key == "resin") to_id(e.value);
        }
        set_sorted(document, "version", Value::of(CURRENT_FORMAT));
    }
    record::Ctx ctx(record::Syntax::Tree);
    auto m = record::Read<Manifest>::read(document, ctx);
    if (!m) return std::unexpected(bad(std::move(m.error())));
    return std::move(*m);
}

std::expected<Manifest, ProjectError> read_manifest(std::string_view text) {
    auto parsed = core_base::json::parse(text);
    if (!parsed) return std::unexpected(bad(std::move(parsed.error())));
    record::Ctx ctx(record::Syntax::Json);
    auto version = record::Read<Version>::read(*parsed, ctx);
    if (!version) return std::unexpected(bad(std::move(version.error())));
    if (version->version == CURRENT_FORMAT) {
        auto m = record::Read<Manifest>::read(*parsed, ctx);
        if (!m) return std::unexpected(bad(std::move(m.error())));
        return std::move(*m);
    }
    if (version->version == 4) {
        auto document = core_base::json::document(text);
        if (!document) return std::unexpected(bad(std::move(document.error())));
        return by_ids(std::move(*document));
    }
    return std::unexpected(ProjectError::WrongVersion{version->version});
}

}  // namespace core_engine::project

// ---- The readers ----

namespace core_base::record {

Result<core_engine::project::Version> Read<core_engine::project::Version>::read(const Value& v, Ctx& ctx) {
    core_engine::project::Version out;
    auto ok = Fields("Version", Unknown::Skip, Lengths::Positional).required("version", out.version).read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return out;
}

Result<core_engine::project::Manifest> Read<core_engine::project::Manifest>::read(const Value& v, Ctx& ctx) {
    core_engine::project::Manifest m;
    auto ok = Fields("Manifest", Unknown::Skip, Lengths::Positional)
                  .required("version", m.version)
                  .optional("printer", m.printer)
                  .optional("resin", m.resin)
                  .required("slicing", m.slicing)
                  .required("supports", m.supports)
                  .custom("hollow", core_engine::project::field_reader(m.hollow))
                  .custom("drain", core_engine::project::field_reader(m.drain))
                  .required("cut", m.cut)
                  .required("array", m.array)
                  .required("plates", m.plates)
                  .required("active_plate", m.active_plate)
                  .required("objects", m.objects)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    // Whatever is read must write again. Every float reader of the manifest refuses a
    // number beyond the f32 range where it stands; this is the net under records that
    // come from readers of their own (profiles and rafts), refusing such a number as
    // the float reader would, at the value the path names.
    if (auto not_finite = core_engine::project::first_non_finite(m)) {
        const auto [at, whole] = core_engine::project::locate(v, not_finite->path());
        ReadError e = whole && at->is_number() ? ctx.invalid_type(*at, "f32") : ctx.fail(*at, not_finite->message());
        e.path = not_finite->path();
        return std::unexpected(std::move(e));
    }
    return m;
}

}  // namespace core_base::record
