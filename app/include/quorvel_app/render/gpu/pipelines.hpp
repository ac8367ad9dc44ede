#pragma once
// The viewport's pipelines on OpenGL 3.3 core: a pipeline is a linked program, a
// record of the fixed-function state it draws with (depth, stencil, culling, front
// face, colour mask, blending) and the vertex-array format its buffers are read with.
//
// The programs come from two GLSL 330 sources carried in the program: the scene
// source, with every entry point of the 3D view, and the present source. One program
// is linked per pair of entry points that a pipeline uses (`program_table`, 15
// pairs); the pair is chosen by defines put before the source (`STAGE_VERTEX` or
// `STAGE_FRAGMENT`, and `ENTRY_<name>` for both entry points), so the source writes
// every declaration once. After linking, the uniform block `Globals` is bound to
// binding 0 and each sampler uniform to its fixed texture unit (`TextureUnit`).
//
// Pipelines of one facing pair share one program and differ only in the front face.
// Everything here is made once at start-up and never changes; building, binding and
// drawing run on the UI thread with the window's GL context current.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvel_app/render/gl.hpp"

namespace quorvel_app::render::gpu::pipelines {

using gl::Enum;
using gl::Name;

// The uniform block binding of `Globals` in every program that reads it.
inline constexpr Name GLOBALS_BINDING = 0;

// The fixed texture unit of each texture a shader reads; a program's sampler uniform
// of that texture is set to its unit once after linking.
enum class TextureUnit : std::uint32_t {
    Relief = 0,  // `relief_image`, a two-dimensional array
    Label = 1,   // `label_atlas`
    Shadow = 2,  // `shadow_image` (the silhouette for the blur, the blurred for the floor)
    Frame = 3,   // `colour_plane` of the present program, read without filtering
};

// ---- Vertex-array formats. All attributes are 32-bit floats.

enum class Step : std::uint8_t { Vertex, Instance };

struct Attribute {
    Name location = 0;
    std::int32_t components = 0;  // 1 to 4
    std::uint32_t offset = 0;     // bytes within one record
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

// The records one buffer slot holds. Meshes sit at slot 0, instances at slot 1.
struct BufferLayout {
    std::uint32_t slot = 0;
    std::uint32_t stride = 0;  // bytes per record
    Step step = Step::Vertex;
    std::vector<Attribute> attributes;
    friend bool operator==(const BufferLayout&, const BufferLayout&) = default;
};

using VertexFormat = std::vector<BufferLayout>;

// Record sizes in bytes.
inline constexpr std::uint32_t MODEL_VERTEX_STRIDE = 24;
inline constexpr std::uint32_t INSTANCE_STRIDE = 128;
inline constexpr std::uint32_t RELIEF_VERTEX_STRIDE = 36;
inline constexpr std::uint32_t LINE_VERTEX_STRIDE = 28;
inline constexpr std::uint32_t LABEL_VERTEX_STRIDE = 36;

// Slot 0: position (0) and normal (1). Slot 1: the instance record: model matrix
// columns (2 to 5), normal matrix columns (6 to 8), colour (9), overhang (10),
// surface (13), pull (14).
[[nodiscard]] VertexFormat model_format();
// Slot 0: position (0), normal (1), texture coordinates (11), image layer (12).
// Slot 1: the instance record as in `model_format`.
[[nodiscard]] VertexFormat relief_format();
// Slot 0: position (0), colour (1).
[[nodiscard]] VertexFormat line_format();
// Slot 0: position (0), atlas coordinates (1), colour (2).
[[nodiscard]] VertexFormat label_format();

// ---- Fixed-function state.

// One face's stencil test: compare function and the operations on stencil fail,
// depth fail and pass (GL enumerations).
struct StencilFace {
    Enum compare = 0;
    Enum fail = 0;
    Enum depth_fail = 0;
    Enum pass = 0;
    friend bool operator==(const StencilFace&, const StencilFace&) = default;
};

// Compare always and keep on every outcome: the stencil is neither read nor written.
[[nodiscard]] StencilFace ignored_face();

enum class Blend : std::uint8_t {
    None,           // written as computed
    Premultiplied,  // colour and alpha: one, one minus source alpha, add
    Maximum,        // colour and alpha: the larger of source and destination
};

struct State {
    Enum topology = 0;     // GL_TRIANGLES or GL_LINES (given to the draw call)
    Enum cull = 0;         // GL_NONE or GL_BACK
    Enum front_face = 0;   // GL_CCW or GL_CW
    bool colour_write = true;  // all channels or none
    Blend blend = Blend::Premultiplied;
    // Drawn with a depth-stencil attachment; without one, depth and stencil tests are
    // off and the fields below carry nothing.
    bool depth_stencil = true;
    Enum depth_compare = 0;
    bool depth_write = false;
    StencilFace stencil_front;
    StencilFace stencil_back;
    std::uint32_t stencil_read_mask = 0;
    std::uint32_t stencil_write_mask = 0;
    friend bool operator==(const State&, const State&) = default;
};

// What the context was last told, so that a frame sets no state twice: every setter
// compares with the value it knows and calls GL only for a change. Everything starts
// unknown; `forget` makes it unknown again, which is needed whenever other code (the
// toolkit's renderer between frames) may have changed the context, or another
// context became current. Flat interpolants take a triangle's last corner (GL's
// default provoking vertex, never changed here): meshes are uploaded with each face's
// own corner last.
class StateCache {
public:
    void forget();

    // Culling, front face, colour mask, blending, depth and stencil tests for `state`,
    // with `stencil_reference` on both faces. Leaves viewport, scissor and bindings alone.
    void apply(const State& state, std::int32_t stencil_reference);
    void program(Name program);
    void vertex_array(Name vertex_array);
    // Every colour channel, depth and all stencil bits writable and the scissor test
    // off: in GL a clear obeys the write masks and the scissor.
    void for_clear();
    // The scissor test on or off.
    void scissor(bool on);

    // GL state calls issued so far.
    [[nodiscard]] std::uint64_t calls() const { return calls_; }

    // The cache of the UI thread's GL context, which every pipeline draws through.
    // Making the viewport resources forgets it (they come with a new context as often
    // as not), and so does each viewport frame before it draws.
    [[nodiscard]] static StateCache& shared();

private:
    template <class T>
    bool change(std::optional<T>& known, const T& value) {
        if (known && *known == value) return false;
        known = value;
        ++calls_;
        return true;
    }
    // One face's stencil function (compare, reference, read mask) and operations.
    using StencilFunc = std::array<std::uint32_t, 3>;
    using StencilOps = std::array<Enum, 3>;

    std::optional<bool> cull_on_;
    std::optional<Enum> cull_face_;
    std::optional<Enum> front_face_;
    std::optional<bool> colour_write_;
    std::optional<bool> blend_on_;
    std::optional<Enum> blend_equation_;
    std::optional<std::array<Enum, 4>> blend_factors_;
    std::optional<bool> depth_test_;
    std::optional<Enum> depth_compare_;
    std::optional<bool> depth_write_;
    std::optional<bool> stencil_test_;
    std::optional<StencilFunc> stencil_front_;
    std::optional<StencilFunc> stencil_back_;
    std::optional<StencilOps> stencil_front_ops_;
    std::optional<StencilOps> stencil_back_ops_;
    std::optional<std::uint32_t> stencil_write_mask_;
    std::optional<bool> scissor_;
    std::optional<Name> program_;
    std::optional<Name> vertex_array_;
    std::uint64_t calls_ = 0;
};

// ---- Programs.

enum class Source : std::uint8_t { Scene, Present };

// One pair of entry points linked into one program.
struct Entries {
    std::string_view vertex;
    std::string_view fragment;
    Source source = Source::Scene;
};

// Every pair a pipeline uses, 15 in all, in a fixed order.
[[nodiscard]] std::span<const Entries> program_table();

// The two GLSL sources: the scene source and the present source (neither with its
// version line: the program puts "#version 330 core" and the defines before it).
struct Sources {
    std::string_view scene;
    std::string_view present;
};

// The sources compiled into the program (app/src/shader.glsl, app/src/render/present.glsl).
[[nodiscard]] Sources embedded_sources();

struct Program {
    Entries entries;
    gl::Object object;  // the linked program, labelled "<vertex>/<fragment>"
};

// Compiles and links every pair of `program_table` from `sources`, in table order.
// Each compile and link is checked: on the first failure its info log is logged as
// an error (target `quorvel_app::render::gpu`, naming the stage, the entry points and
// the source) and the answer is nothing; everything made so far is released.
[[nodiscard]] std::optional<std::vector<std::shared_ptr<const Program>>> link_all(const Sources& sources,
                                                                                   bool labels);

// ---- Pipelines.

struct Pipeline {
    std::string label;
    std::shared_ptr<const Program> program;
    State state;
    VertexFormat format;
    gl::Object vertex_array;  // the format's attributes enabled, instance ones with divisor 1

    // Makes the program current, applies the state and binds the vertex array, through
    // `StateCache::shared` (only what differs from what it knows).
    void use(std::int32_t stencil_reference = 0) const;
    // Reads the slot's attributes from `buffer`, starting `offset` bytes in (GL 3.3
    // draws have no base instance: instance j of an instance buffer is drawn as the
    // first instance by pointing slot 1 at byte 128 j). Binds the vertex array through
    // `StateCache::shared`; leaves it and `buffer` bound.
    void attach(std::uint32_t slot, Name buffer, std::size_t offset = 0) const;
};

// A pair built from one recipe: member 0 treats counter-clockwise triangles as front
// faces, member 1 clockwise ones. A draw whose model matrix mirrors (negative
// determinant of its upper-left 3 x 3) takes member 1.
struct Facing {
    std::array<Pipeline, 2> members;
    [[nodiscard]] const Pipeline& member(bool mirrored) const { return members[mirrored ? 1 : 0]; }
};

// A pipeline with the texture unit it reads and its own sampler (labelled like it).
struct Textured {
    Pipeline pipeline;
    TextureUnit unit = TextureUnit::Label;
    gl::Object sampler;
};

// A texture with the sampler it is read through on a unit (a bind group of the GPU
// interface the viewport was first written for). Does not own either.
struct Binding {
    TextureUnit unit = TextureUnit::Shadow;
    Name texture = 0;  // a two-dimensional texture
    Name sampler = 0;
    // Binds the texture and the sampler to the unit (leaves that unit active).
    void bind() const;
};

// The section and bottom crossings pairs and the section cap.
struct Capping {
    Facing section_crossings;
    Facing bottom_crossings;
    Pipeline section_cap;
};

// The cut-candidate, cut-crossings, cut-surface and cut-wipe pairs and the stencil reset.
struct Cutting {
    Facing candidate;
    Facing crossings;
    Facing surface;
    Facing wipe;
    Pipeline stencil_reset;
};

// The two silhouettes, the blur, the shadow floor and the plate.
struct Shadowing {
    Pipeline silhouette;
    Pipeline silhouette_relief;
    Pipeline blur;
    Textured floor;
    Pipeline plate;
};

// What every pipeline is described by (a row of the pipeline table).
struct Description {
    std::string label;
    std::string_view vertex_entry;
    std::string_view fragment_entry;
    VertexFormat buffers;
    StencilFace stencil_front = ignored_face();
    StencilFace stencil_back = ignored_face();
    std::uint32_t stencil_read_mask = 0;
    std::uint32_t stencil_write_mask = 0;
    Enum depth_compare = 0;
    Enum topology = 0;
    Enum cull = 0;
    Enum front_face = 0;  // of member 0 of a pair; counter-clockwise in every use
    bool colour_write = true;
    bool depth_write = false;
};

// Sampler settings: clamp to edge in all three directions (`repeat_uv` repeats in u
// and v), linear magnification, minification and mip filtering, level of detail 0
// to 32, no comparison; labelled `label`.
[[nodiscard]] gl::Object make_sampler(std::string_view label, bool repeat_uv, bool labels);

// Builds pipelines from the linked programs. Holds the programs only while the
// pipelines are built; each pipeline keeps its own program.
class Builder {
public:
    Builder(std::vector<std::shared_ptr<const Program>> programs, bool labels)
        : programs_(std::move(programs)), labels_(labels) {}

    // The linked program of a pair of entry points; null when the table has none.
    [[nodiscard]] std::shared_ptr<const Program> program(std::string_view vertex, std::string_view fragment) const;

    // Two pipelines of the description, differing only in the front face (the
    // description's, then clockwise); premultiplied blending, with depth and stencil.
    [[nodiscard]] Facing facing_on(const Description& description) const;
    // One pipeline of the description (premultiplied, with depth and stencil) with
    // `unit` and a clamping sampler labelled like it.
    [[nodiscard]] Textured textured(const Description& description, TextureUnit unit) const;
    // One pipeline of the description with the given blending, with or without a
    // depth-stencil attachment.
    [[nodiscard]] Pipeline plain(const Description& description, Blend blend, bool depth_stencil) const;

    [[nodiscard]] bool labels() const { return labels_; }

private:
    std::vector<std::shared_ptr<const Program>> programs_;
    bool labels_ = false;
};

}  // namespace quorvel_app::render::gpu::pipelines
