/*
 * Turns an opened 3MF archive into a Package: the root model part, the other model parts, and the
 * archive positions of the remaining files as attachments. read_package lists the files, then runs
 * one XML pass over the content types, one over the relationships and one over each model part.
 * The passes derive from XmlPass, which drives expat and calls their start and end handlers. A
 * handler reports trouble through fail, which stops the parser and makes run return the message.
 * The model passes share one byte count, so the budget bounds their sum and not each part alone.
 */
#include "three_mf_package.hpp"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core_base/text.hpp"

namespace core_mesh_io::three_mf::package {

namespace {

namespace text = core_base::text;
using core_geometry::math::Vec3;
using zip_reader::ZipArchive;

// Compared byte for byte with the namespace expat reports, so a root element in another namespace
// is refused.
constexpr std::string_view CORE_NS = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
constexpr std::string_view MATERIAL_NS = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";
// The production extension's model-part path attribute, as the parser names it.
constexpr std::string_view PRODUCTION_PATH =
    "http://schemas.microsoft.com/3dmanufacturing/production/2015/06\x1Fpath";
constexpr std::string_view START_PART_TYPE = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
// Must stay in lower case: it is compared with an attribute value that has been lowered first.
constexpr std::string_view MODEL_CONTENT_TYPE = "application/vnd.ms-package.3dmanufacturing-3dmodel+xml";
// This path and the next carry the leading slash that part_path puts before entry names, because
// they are looked up in a map keyed that way.
constexpr std::string_view CONTENT_TYPES_PATH = "/[Content_Types].xml";
constexpr std::string_view RELS_PATH = "/_rels/.rels";

// Between a namespace and a local name in the parser's element and attribute
// names. A control character cannot occur in an XML name or a namespace name.
constexpr char NS_SEPARATOR = '\x1F';
// An int because expat takes buffer sizes as int; a read of at most this size also fits the cast
// in run.
constexpr int CHUNK = 64 * 1024;

struct UnitScale {
    std::string_view name;
    float scale;
};
// Millimetres per unit: with "inch", an x of 2 ends as 50.8 once the build has applied the scale.
constexpr UnitScale UNITS[] = {
    {"micron", 0.001F}, {"millimeter", 1.0F}, {"centimeter", 10.0F},
    {"inch", 25.4F},    {"foot", 304.8F},     {"meter", 1000.0F},
};

constexpr bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool digit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's text; a text of nothing but white space gives an empty
// view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && xml_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && xml_space(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number: an optional sign, digits with an optional fraction (or a
// fraction alone) and an optional exponent, surrounded by optional white space.
// No "inf", "nan" or hexadecimal forms; a value beyond the range of a double fails.
std::optional<double> parse_number(std::string_view s) {
    s = trim(s);
    // The form is checked by hand before the conversion because from_chars would by itself accept
    // "inf" and "nan".
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t int_start = i;
    while (i < s.size() && digit(s[i])) ++i;
    bool digits = i > int_start;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac_start = ++i;
        while (i < s.size() && digit(s[i])) ++i;
        // "5." passes by its integer digits and ".5" by its fraction digits; "." and "-" have
        // neither and are refused below.
        digits = digits || i > frac_start;
    }
    if (!digits) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < s.size() && digit(s[i])) ++i;
        // "1e5" passes, while "1e" and "1e+" are refused.
        if (i == exp_start) return std::nullopt;
    }
    // Trailing text is refused: for "12mm" the scan stops at 2 of 4 characters.
    if (i != s.size()) return std::nullopt;
    // from_chars takes a minus sign but no plus sign. At least one digit was seen, so the view is
    // not empty here.
    if (s.front() == '+') s.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Decimal digits with an optional "+", surrounded by optional white space.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    s = trim(s);
    if (s.starts_with('+')) s.remove_prefix(1);
    // The empty test comes first so that front() has a character to read. The digit test refuses
    // "-1" and "++1".
    if (s.empty() || !digit(s.front())) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // "4294967295" passes, "4294967296" overflows, and "12a" leaves the end pointer short of the
    // text's end.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Twelve numbers separated by white space.
std::optional<Transform> parse_transform(std::string_view s) {
    Transform m{};
    std::size_t count = 0;
    std::size_t i = 0;
    for (;;) {
        while (i < s.size() && xml_space(s[i])) ++i;
        if (i == s.size()) break;
        std::size_t j = i;
        while (j < s.size() && !xml_space(s[j])) ++j;
        // A thirteenth number is refused before it could be written past the array.
        if (count == m.size()) return std::nullopt;
        const auto value = parse_number(s.substr(i, j - i));
        if (!value) return std::nullopt;
        m[count++] = static_cast<float>(*value);
        i = j;
    }
    // Fewer than twelve numbers fail too, so an attribute that is present but blank is an error
    // and not an identity.
    if (count != m.size()) return std::nullopt;
    return m;
}

// Attribute values in messages are cut short: a broken file should not fill them.
std::string shown(std::string_view value) {
    // Counted in bytes: a value of 41 bytes shows its first 40 and three dots.
    constexpr std::size_t MAX = 40;
    if (value.size() <= MAX) return text::debug_quoted(value);
    return text::debug_quoted(std::string(value.substr(0, MAX)) + "...");
}

// The attributes of one element as expat hands them over: name, value, ..., null.
class Attrs {
public:
    // Only expat's pointer is kept, and it is valid just for the duration of the start callback.
    // Handlers must copy what they want to keep.
    explicit Attrs(const XML_Char** list) : list_(list) {}
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const {
        // Names and values alternate, hence the step of two. A prefixed attribute is listed as
        // namespace, separator and local name; one without a prefix has its bare name, whatever
        // the namespace of its element.
        for (const XML_Char** a = list_; *a != nullptr; a += 2) {
            if (name == *a) return std::string_view(a[1]);
        }
        return std::nullopt;
    }

private:
    const XML_Char** list_;
};

// Lets a unique_ptr release the parser on every way out of run, exceptions included.
struct FreeParser {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// Streams one archive entry through a namespace-aware expat parser into the start
// and end handlers of a subclass. Document type declarations are refused, so no
// entity is ever declared, expanded or fetched.
class XmlPass {
public:
    // The name serves messages only; the entry itself is opened by its index.
    explicit XmlPass(std::string entry_name) : entry_(text::lossy_utf8(entry_name)) {}
    XmlPass(const XmlPass&) = delete;
    XmlPass& operator=(const XmlPass&) = delete;
    virtual ~XmlPass() = default;

    // Reads the entry chunk by chunk and feeds expat, which calls the handlers from inside
    // XML_ParseBuffer. Errors in the entry, the XML or the content come back as text; running out
    // of memory and whatever a handler throws leave as exceptions. The stop state is not reset
    // afterwards, so use one object per entry.
    std::expected<void, std::string> run(ZipArchive& zip, std::size_t index) {
        auto entry = zip.open_entry(index);
        if (!entry) return std::unexpected(std::move(entry.error()));
        std::unique_ptr<XML_ParserStruct, FreeParser> parser(XML_ParserCreateNS(nullptr, NS_SEPARATOR));
        if (!parser) throw std::bad_alloc();
        // Handlers reach the parser through this plain pointer. The unique_ptr frees the parser
        // when run returns, so fail may be called only from within a handler.
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &XmlPass::on_start, &XmlPass::on_end);
        XML_SetStartDoctypeDeclHandler(parser_, &XmlPass::on_doctype);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        for (;;) {
            // The entry is read straight into expat's own buffer, which saves a copy. It has to be
            // requested anew for each chunk, since parsing may move it.
            void* buffer = XML_GetBuffer(parser_, CHUNK);
            if (buffer == nullptr) throw std::bad_alloc();
            auto n = entry->read(std::span(static_cast<std::uint8_t*>(buffer), CHUNK));
            if (!n) return std::unexpected(std::move(n.error()));
            // The empty read is passed on as the final chunk. That is how expat learns that the
            // text is over and reports a document cut off in the middle.
            const bool last = *n == 0;
            if (XML_ParseBuffer(parser_, static_cast<int>(*n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                // A parse stopped by a handler also ends up here, so the handler's exception and
                // then its message come first. Otherwise expat's plain "parsing aborted" would
                // hide the real cause.
                if (exception_) std::rethrow_exception(exception_);
                if (error_) return std::unexpected(std::move(*error_));
                // Expat counts lines from 1 but columns from 0, hence the added 1.
                return std::unexpected(entry_ + " line " + std::to_string(XML_GetCurrentLineNumber(parser_)) +
                                       ", column " + std::to_string(XML_GetCurrentColumnNumber(parser_) + 1) +
                                       ": " + XML_ErrorString(XML_GetErrorCode(parser_)));
            }
            if (last) return {};
        }
    }

protected:
    // `ns` is empty for a name without a namespace.
    virtual void start(std::string_view ns, std::string_view local, Attrs attrs) = 0;
    // Does nothing by default, for passes that look at elements regardless of their nesting.
    virtual void end() {}

    // Stops the parse with "{entry} line {n}: {what}".
    void fail(std::string_view what) {
        // The first failure wins: a handler that goes on after a failure cannot replace its
        // message.
        if (stopped_) return;
        // The line number is taken now, while the parser still stands at the offending element.
        error_ = entry_ + " line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + std::string(what);
        stop();
    }

    // Stops the parse with `text` alone.
    void fail_whole(std::string text) {
        if (stopped_) return;
        error_ = std::move(text);
        stop();
    }

private:
    // XML_FALSE makes the stop final rather than a pause. Expat may still deliver a few callbacks
    // afterwards, such as the end of an empty element; the flag lets guarded drop them.
    void stop() {
        stopped_ = true;
        XML_StopParser(parser_, XML_FALSE);
    }

    // expat is C: nothing may be thrown through it.
    template <class F>
    static void guarded(void* user, F&& f) {
        auto* self = static_cast<XmlPass*>(user);
        if (self->stopped_) return;
        try {
            f(*self);
        } catch (...) {
            // Kept until expat has returned to run, which throws it again from C++ code.
            self->exception_ = std::current_exception();
            self->stop();
        }
    }

    static void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
        guarded(user, [&](XmlPass& self) {
            const std::string_view full(name);
            // Expat joins namespace and local name with the separator; an element without a
            // namespace has no separator, and its whole name is local.
            const std::size_t sep = full.find(NS_SEPARATOR);
            if (sep == std::string_view::npos) {
                self.start({}, full, Attrs(attrs));
            } else {
                self.start(full.substr(0, sep), full.substr(sep + 1), Attrs(attrs));
            }
        });
    }

    // The name is not needed: expat refuses tags that do not match, so an end always belongs to
    // the innermost open element.
    static void XMLCALL on_end(void* user, const XML_Char* /*name*/) {
        guarded(user, [](XmlPass& self) { self.end(); });
    }

    static void XMLCALL on_doctype(void* user, const XML_Char* /*name*/, const XML_Char* /*sysid*/,
                                   const XML_Char* /*pubid*/, int /*has_internal_subset*/) {
        guarded(user, [](XmlPass& self) { self.fail("document type declarations are not accepted"); });
    }

    std::string entry_;
    XML_Parser parser_ = nullptr;
    bool stopped_ = false;
    // Both this and the exception can be set, when a handler fails and then throws; run lets the
    // exception win.
    std::optional<std::string> error_;
    std::exception_ptr exception_;
};

// A 3D model part into a ModelPart. Elements that the loader does not use, and
// everything below them, are skipped: metadata, base materials, colour groups,
// other extensions' elements.
class ModelPass final : public XmlPass {
public:
    // `held` counts the bytes of every parsed part against `budget`.
    ModelPass(const std::string& entry_name, ModelPart& part, std::uint64_t& held, std::uint64_t budget)
        : XmlPass(entry_name), part_(part), held_(held), budget_(budget) {}

protected:
    // Each start either pushes a context or raises the skip depth, and end undoes exactly one of
    // the two. Returning after a push means that the element's children are read; leaving the
    // switch by break means that they are skipped.
    void start(std::string_view ns, std::string_view local, Attrs attrs) override {
        // For example, an unknown element inside triangles sets the depth to 1 and its child
        // raises it to 2. Two ends bring it back to 0 with the context stack untouched.
        if (skip_ > 0) {
            ++skip_;
            return;
        }
        const bool core = ns == CORE_NS;
        const bool material = ns == MATERIAL_NS;
        if (stack_.empty()) {
            // No context is pushed on this way out, which is harmless because the parse is stopped
            // and no end follows.
            if (!core || local != "model") return fail("the root element is not a 3MF model");
            model(attrs);
            return stack_.push_back(Ctx::Model);
        }
        switch (stack_.back()) {
            case Ctx::Model:
                if (core && local == "resources") return stack_.push_back(Ctx::Resources);
                if (core && local == "build") return stack_.push_back(Ctx::Build);
                break;
            case Ctx::Resources:
                if (core && local == "object") {
                    // When this fails it appends no object, yet the context is still pushed. The
                    // parse is stopped by then, so no child handler can reach for an object that
                    // is not there.
                    object(attrs);
                    return stack_.push_back(Ctx::Object);
                }
                // No return here: the texture is a leaf, so it goes on to have its content
                // skipped.
                if (material && local == "texture2d") texture(attrs);
                if (material && local == "texture2dgroup") {
                    group(attrs);
                    return stack_.push_back(Ctx::Group);
                }
                break;
            case Ctx::Object:
                if (core && local == "mesh") {
                    shape(Kind::Mesh);
                    return stack_.push_back(Ctx::Mesh);
                }
                if (core && local == "components") {
                    shape(Kind::Components);
                    return stack_.push_back(Ctx::Components);
                }
                // The boolean and displacement extensions' shapes are known by their
                // local names, so that any revision of their namespaces is caught.
                if (!core && local == "booleanshape") shape(Kind::BooleanShape);
                // These shapes only mark the object and their content is skipped. The error comes
                // later, from Build::walk, and only if the build places the object.
                if (!core && local == "displacementmesh") shape(Kind::DisplacementMesh);
                break;
            case Ctx::Mesh:
                if (core && local == "vertices") return stack_.push_back(Ctx::Vertices);
                if (core && local == "triangles") return stack_.push_back(Ctx::Triangles);
                break;
            case Ctx::Vertices:
                if (core && local == "vertex") vertex(attrs);
                break;
            case Ctx::Triangles:
                if (core && local == "triangle") triangle(attrs);
                break;
            case Ctx::Components:
                if (core && local == "component") component(attrs);
                break;
            case Ctx::Build:
                if (core && local == "item") item(attrs);
                break;
            case Ctx::Group:
                if (material && local == "tex2coord") coord(attrs);
                break;
        }
        // Leaves, and elements the loader does not read: their content is skipped.
        skip_ = 1;
    }

    void end() override {
        if (skip_ > 0) {
            --skip_;
        } else {
            // The stack cannot be empty here: this end belongs to a start that pushed.
            stack_.pop_back();
        }
    }

private:
    // Only elements whose children are read have a context; leaves such as vertex or item are
    // never pushed.
    enum class Ctx : std::uint8_t { Model, Resources, Object, Mesh, Vertices, Triangles, Components, Build, Group };

    void model(Attrs attrs) {
        const auto unit = attrs.get("unit");
        // Without the attribute the part keeps the scale it was created with.
        if (!unit) return;
        for (const UnitScale& u : UNITS) {
            if (*unit == u.name) {
                part_.unit_scale = u.scale;
                return;
            }
        }
        // Names are matched exactly, so "Inch" fails as well.
        fail("unknown unit " + shown(*unit));
    }

    // Counts a record about to be kept; false (and the parse stopped) past the budget.
    bool hold(std::uint64_t bytes) {
        // Written as a difference because the held count never exceeds the budget, so it cannot
        // wrap as a sum might. With a budget of 100 and 90 held, 20 more is refused and the count
        // stays at 90.
        if (bytes > budget_ - held_) {
            fail_whole("the package holds more than 1 GiB of parts");
            return false;
        }
        held_ += bytes;
        return true;
    }

    void object(Attrs attrs) {
        Object o;
        if (!required_u32(attrs, "id", "an object", o.id)) return;
        if (!optional_u32(attrs, "pid", "an object", o.pid)) return;
        // Every record is charged before it is appended, so a refused one takes no room. This
        // covers the object's own record; its vertices, triangles and components are charged as
        // they arrive.
        if (!hold(sizeof(Object))) return;
        part_.objects.push_back(std::move(o));
    }

    void shape(Kind kind) {
        // The enclosing object is the last one: objects are read only directly below resources, so
        // none can start inside another.
        Object& o = part_.objects.back();
        // Two shapes of the same kind are refused as well, so an object's geometry comes from a
        // single mesh element.
        if (o.kind != Kind::None) return fail("object " + std::to_string(o.id) + " holds more than one shape");
        o.kind = kind;
    }

    void vertex(Attrs attrs) {
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        // Evaluation stops at the first bad attribute, so the message names that one.
        if (!required_number(attrs, "x", "a vertex", x) || !required_number(attrs, "y", "a vertex", y) ||
            !required_number(attrs, "z", "a vertex", z)) {
            return;
        }
        if (!hold(sizeof(Vec3))) return;
        part_.objects.back().vertices.push_back(
            Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    }

    // Vertex indices are not compared with the vertex count here, as the triangles may precede the
    // vertices. Build::append_mesh checks them for the objects it places.
    void triangle(Attrs attrs) {
        static constexpr std::string_view V[] = {"v1", "v2", "v3"};
        static constexpr std::string_view P[] = {"p1", "p2", "p3"};
        Triangle t;
        for (std::size_t i = 0; i < 3; ++i) {
            if (!required_u32(attrs, V[i], "a triangle", t.v[i])) return;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            const auto p = attrs.get(P[i]);
            if (!p) continue;
            const auto value = parse_u32(*p);
            if (!value) return not_index(P[i], "a triangle", *p);
            t.p[i] = *value;
            // Presence is recorded apart from the value because 0 is a valid index. With p1 and p3
            // given, bits 0 and 2 are set and the mask is 5.
            t.has_p = static_cast<std::uint8_t>(t.has_p | (1U << i));
        }
        // A triangle whose pid is 0 uses the pid of its object when the build looks up its texture
        // group.
        if (!optional_u32(attrs, "pid", "a triangle", t.pid)) return;
        if (!hold(sizeof(Triangle))) return;
        part_.objects.back().triangles.push_back(t);
    }

    void component(Attrs attrs) {
        Component c;
        if (!required_u32(attrs, "objectid", "a component", c.object) ||
            !optional_transform(attrs, "a component", c.transform)) {
            return;
        }
        // Left empty when the attribute is absent, which the build reads as the part that holds
        // this component.
        if (const auto path = attrs.get(PRODUCTION_PATH)) c.path = std::string(*path);
        // The path's length is counted too, since a file could otherwise hold long paths at no
        // charge.
        if (!hold(sizeof(Component) + (c.path ? c.path->size() : 0))) return;
        part_.objects.back().components.push_back(std::move(c));
    }

    void item(Attrs attrs) {
        Item it;
        if (!required_u32(attrs, "objectid", "an item", it.object) ||
            !optional_transform(attrs, "an item", it.transform)) {
            return;
        }
        // An item without a path refers to the root part.
        if (const auto path = attrs.get(PRODUCTION_PATH)) it.path = std::string(*path);
        if (!hold(sizeof(Item) + (it.path ? it.path->size() : 0))) return;
        part_.items.push_back(std::move(it));
    }

    void texture(Attrs attrs) {
        Texture2d t;
        if (!required_u32(attrs, "id", "a texture2d", t.id)) return;
        // The path is kept as written, and the build later looks it up among the attachments by
        // exact match.
        const auto path = attrs.get("path");
        if (!path) return missing("path", "a texture2d");
        t.path = std::string(*path);
        if (!hold(sizeof(Texture2d) + t.path.size())) return;
        part_.textures.push_back(std::move(t));
    }

    // The texture id is not resolved here, as the texture may be declared later in the part. The
    // build looks it up once the part is indexed, and leaves the face unmapped if it finds none.
    void group(Attrs attrs) {
        Texture2dGroup g;
        if (!required_u32(attrs, "id", "a texture2dgroup", g.id) ||
            !required_u32(attrs, "texid", "a texture2dgroup", g.texture)) {
            return;
        }
        if (!hold(sizeof(Texture2dGroup))) return;
        part_.groups.push_back(std::move(g));
    }

    void coord(Attrs attrs) {
        double u = 0.0;
        double v = 0.0;
        if (!required_number(attrs, "u", "a tex2coord", u) || !required_number(attrs, "v", "a tex2coord", v)) return;
        if (!hold(sizeof(std::array<float, 2>))) return;
        // Coordinates are read only inside a group, so the last group is the one they belong to.
        // Their order matters: a triangle's p1 to p3 are positions in this list.
        part_.groups.back().coords.push_back({static_cast<float>(u), static_cast<float>(v)});
    }

    void missing(std::string_view attr, std::string_view element) {
        fail(std::string(element) + " has no " + std::string(attr) + " attribute");
    }

    void not_index(std::string_view attr, std::string_view element, std::string_view value) {
        fail("the " + std::string(attr) + " attribute of " + std::string(element) +
             " is not an unsigned 32-bit integer: " + shown(value));
    }

    // Writes `out` only on success. False means that the parse has already been stopped with a
    // message, so callers just return.
    bool required_u32(Attrs attrs, std::string_view attr, std::string_view element, std::uint32_t& out) {
        const auto value = attrs.get(attr);
        if (!value) {
            missing(attr, element);
            return false;
        }
        const auto parsed = parse_u32(*value);
        if (!parsed) {
            not_index(attr, element, *value);
            return false;
        }
        out = *parsed;
        return true;
    }

    // Leaves `out` as it is when the attribute is absent.
    bool optional_u32(Attrs attrs, std::string_view attr, std::string_view element, std::uint32_t& out) {
        if (!attrs.get(attr)) return true;
        return required_u32(attrs, attr, element, out);
    }

    // The element's label does more than fill messages: the float range test applies only when it
    // is "a vertex", so a changed label would switch the test off. A vertex x of "1e39" is a valid
    // double but is refused there.
    bool required_number(Attrs attrs, std::string_view attr, std::string_view element, double& out) {
        const auto value = attrs.get(attr);
        if (!value) {
            missing(attr, element);
            return false;
        }
        const auto parsed = parse_number(*value);
        if (!parsed) {
            fail("the " + std::string(attr) + " attribute of " + std::string(element) +
                 " is not a number: " + shown(*value));
            return false;
        }
        // Vertices are kept as 32-bit floats: a coordinate they cannot hold would
        // become infinite.
        if (element == "a vertex" && !std::isfinite(static_cast<float>(*parsed))) {
            fail("the " + std::string(attr) + " attribute of a vertex is beyond the range of a 32-bit float: " +
                 shown(*value));
            return false;
        }
        out = *parsed;
        return true;
    }

    bool optional_transform(Attrs attrs, std::string_view element, std::optional<Transform>& out) {
        const auto value = attrs.get("transform");
        if (!value) return true;
        out = parse_transform(*value);
        // Absence has already returned above, so an empty result here can only mean text that did
        // not parse.
        if (!out) {
            fail("the transform of " + std::string(element) + " is not twelve numbers: " + shown(*value));
            return false;
        }
        return true;
    }

    ModelPart& part_;
    // The caller's running total, carried from one model part to the next.
    std::uint64_t& held_;
    std::uint64_t budget_;
    // The open elements being read, outermost first; the last decides which children have a
    // meaning.
    std::vector<Ctx> stack_;
    // The depth inside an element whose content is skipped; 0 when reading.
    std::size_t skip_ = 0;
};

// The part names and extensions that the package's files use, in lower case: the
// content types are matched without regard to letter case, and only those that
// name an existing file are kept.
struct FileNames {
    // Full part paths with their leading slash; the extensions below are kept without the dot.
    std::unordered_set<std::string> paths;
    std::unordered_set<std::string> extensions;
};

std::string lower_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while
    // "/3D/a.model" gives "model".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return text::ascii_lower(path.substr(dot + 1));
}

// [Content_Types].xml: which files are 3D model parts. An override for a part wins
// over the default for its extension; the first entry of a name counts.
class ContentTypesPass final : public XmlPass {
public:
    // The file names are held by reference and must outlive the pass.
    ContentTypesPass(const std::string& entry_name, const FileNames& files) : XmlPass(entry_name), files_(files) {}

    [[nodiscard]] bool is_model(const std::string& path) const {
        const std::string lower = text::ascii_lower(path);
        // A found override settles the matter even when it says no, so a file can be exempted from
        // a default that makes its extension a model.
        if (const auto o = overrides_.find(lower); o != overrides_.end()) return o->second;
        const auto d = defaults_.find(lower_extension(lower));
        return d != defaults_.end() && d->second;
    }

protected:
    void start(std::string_view /*ns*/, std::string_view local, Attrs attrs) override {
        const auto type = attrs.get("ContentType");
        if (!type) return;
        // Entries of other types are stored too, as false. Without them an override could not turn
        // a default off, and a later entry could take the place of the first.
        const bool model = text::ascii_lower(trim(*type)) == MODEL_CONTENT_TYPE;
        if (local == "Default") {
            const auto ext = attrs.get("Extension");
            if (!ext) return;
            std::string lower = text::ascii_lower(*ext);
            // Types for extensions that no file has are dropped, so the map cannot outgrow the
            // archive's file list. emplace leaves an earlier entry in place.
            if (files_.extensions.contains(lower)) defaults_.emplace(std::move(lower), model);
        } else if (local == "Override") {
            const auto name = attrs.get("PartName");
            if (!name) return;
            std::string lower = text::ascii_lower(*name);
            if (files_.paths.contains(lower)) overrides_.emplace(std::move(lower), model);
        }
    }

private:
    const FileNames& files_;
    std::unordered_map<std::string, bool> defaults_;
    std::unordered_map<std::string, bool> overrides_;
};

// _rels/.rels: the target of the first relationship to a 3D model, the root part.
class RelationshipsPass final : public XmlPass {
public:
    using XmlPass::XmlPass;

    [[nodiscard]] const std::optional<std::string>& root() const { return root_; }

protected:
    void start(std::string_view /*ns*/, std::string_view local, Attrs attrs) override {
        // Once a root is found the remaining relationships are ignored. A missing Type compares
        // unequal and is passed over as well.
        if (root_ || local != "Relationship" || attrs.get("Type") != START_PART_TYPE) return;
        // An external target lies outside the package; a relationship without the attribute counts
        // as internal.
        if (attrs.get("TargetMode") == "External") return;
        const auto target = attrs.get("Target");
        // A relationship without a target does not end the search, so a later one may still supply
        // the root.
        if (!target) return;
        // Targets here are relative to the package's root. Appended rather than
        // `"/" + std::string(...)`, which GCC 12 at -O3 flags with a false -Wrestrict.
        std::string path;
        // "3D/a.model" and "/3D/a.model" both become "/3D/a.model", the form in which files are
        // keyed.
        if (!target->starts_with('/')) path = "/";
        path += *target;
        root_ = std::move(path);
    }

private:
    std::optional<std::string> root_;
};

// Parses one entry into `part`. After a failure the part may be half filled, and callers discard
// it.
std::expected<void, std::string> read_model(ZipArchive& zip, std::size_t index, ModelPart& part,
                                            std::uint64_t& held, std::uint64_t budget) {
    ModelPass pass(zip.name(index), part, held, budget);
    auto r = pass.run(zip, index);
    if (!r) return r;
    // Has to follow the whole parse: the lookups by id find nothing until the index is built.
    part.index();
    return {};
}

}  // namespace

std::string part_path(const std::string& entry_name) { return "/" + entry_name; }

// Null for an unknown id. The pointer leads into the part's own vector, so it holds only as long
// as that vector is left unchanged; the two lookups below work alike.
const Object* ModelPart::object(std::uint32_t id) const {
    const auto i = object_index_.find(id);
    return i == object_index_.end() ? nullptr : &objects[i->second];
}

const Texture2d* ModelPart::texture(std::uint32_t id) const {
    const auto i = texture_index_.find(id);
    return i == texture_index_.end() ? nullptr : &textures[i->second];
}

const Texture2dGroup* ModelPart::group(std::uint32_t id) const {
    const auto i = group_index_.find(id);
    return i == group_index_.end() ? nullptr : &groups[i->second];
}

// Objects, textures and groups are indexed separately, so one id may occur in each. Positions are
// stored rather than pointers, so the index stays right when the part is moved into the package.
void ModelPart::index() {
    // emplace keeps the first resource of an id.
    for (std::size_t i = 0; i < objects.size(); ++i) object_index_.emplace(objects[i].id, i);
    for (std::size_t i = 0; i < textures.size(); ++i) texture_index_.emplace(textures[i].id, i);
    for (std::size_t i = 0; i < groups.size(); ++i) group_index_.emplace(groups[i].id, i);
}

// The content types and the relationships must both be read before any model part. The root is
// parsed as a model on the word of the relationships alone; for the other files the content types
// decide.
std::expected<Package, std::string> read_package(ZipArchive& zip, std::uint64_t budget) {
    // File entries by path (folder entries are no parts); a repeated name keeps its
    // first entry.
    std::unordered_map<std::string, std::size_t> files;
    FileNames names;
    for (std::size_t i = 0; i < zip.size(); ++i) {
        if (zip.name(i).ends_with('/')) continue;
        std::string path = part_path(zip.name(i));
        names.paths.insert(text::ascii_lower(path));
        names.extensions.insert(lower_extension(path));
        // The path is moved from here, so the two inserts above must come first. These keys keep
        // their letter case, unlike the lowered names used for content types.
        files.emplace(std::move(path), i);
    }

    const auto content_types_entry = files.find(std::string(CONTENT_TYPES_PATH));
    if (content_types_entry == files.end()) return std::unexpected("the package has no [Content_Types].xml");
    ContentTypesPass content_types(zip.name(content_types_entry->second), names);
    if (auto r = content_types.run(zip, content_types_entry->second); !r) return std::unexpected(r.error());

    const auto rels_entry = files.find(std::string(RELS_PATH));
    if (rels_entry == files.end()) return std::unexpected("the package has no _rels/.rels");
    RelationshipsPass rels(zip.name(rels_entry->second));
    if (auto r = rels.run(zip, rels_entry->second); !r) return std::unexpected(r.error());
    if (!rels.root()) return std::unexpected("_rels/.rels names no 3D model part");

    Package package;
    // An exact lookup: a target that differs from the entry name only in letter case counts as
    // missing.
    const auto root_entry = files.find(*rels.root());
    if (root_entry == files.end()) {
        return std::unexpected("the model part " + text::lossy_utf8(*rels.root()) + " that _rels/.rels names is missing");
    }
    package.root.path = root_entry->first;
    if (auto r = read_model(zip, root_entry->second, package.root, package.held, budget); !r) {
        return std::unexpected(r.error());
    }

    for (std::size_t i = 0; i < zip.size(); ++i) {
        if (zip.name(i).ends_with('/') || i == root_entry->second) continue;
        std::string path = part_path(zip.name(i));
        // Of entries 3 and 7 with one name, the map holds 3, so 7 is passed over; this also drops
        // a second entry named like the root. The lookup cannot fail, as the first loop added
        // every path that gets this far.
        if (files.at(path) != i) continue;
        // Other files are recorded by archive position only; their bytes are read later, and only
        // for images that mapped faces use.
        if (!content_types.is_model(path)) {
            package.attachments.emplace(std::move(path), i);
            continue;
        }
        ModelPart part;
        // Copied rather than moved, because the path is needed again as the key below.
        part.path = path;
        // A broken model part fails the whole package, even if no build item refers to it.
        if (auto r = read_model(zip, i, part, package.held, budget); !r) return std::unexpected(r.error());
        package.others.emplace(std::move(path), std::move(part));
    }
    return package;
}

}  // namespace core_mesh_io::three_mf::package
