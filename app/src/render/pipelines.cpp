/*
 * Links the renderer's GL programs from two shader texts, builds pipelines out of them and sets GL
 * state through a cache that skips calls which would change nothing. link_all comes first; Builder
 * then finds programs by their entry names and joins each with fixed state and a vertex array. For
 * a draw, Pipeline::attach points the vertex array at buffers, Pipeline::use makes program, state
 * and vertex array current, and Binding::bind sets a texture with its sampler. The cache knows
 * only the calls that went through it, and forget makes it start afresh.
 */
#include "quorvel_app/render/gpu/pipelines.hpp"

#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core_base/log.hpp"

namespace quorvel_app::render::gpu::pipelines {

namespace {

#include "quorvel_app/render/embedded_shaders.inc"

// Each row names a vertex entry, a fragment entry and the text that holds both, and link_all
// returns its programs in this order. The names become ENTRY_ defines, so they must match those
// the shader text tests for. Several rows may share an entry, as the six with model_vertex do. The
// array size has to grow with the rows.
constexpr std::array<Entries, 15> PROGRAMS{{
    {"model_vertex", "model_fragment", Source::Scene},
    {"line_vertex", "line_fragment", Source::Scene},
    {"model_vertex", "section_crossing_fragment", Source::Scene},
    {"model_vertex", "bottom_crossing_fragment", Source::Scene},
    {"model_vertex", "cut_candidate_fragment", Source::Scene},
    {"model_vertex", "cut_crossing_fragment", Source::Scene},
    {"model_vertex", "cut_wipe_fragment", Source::Scene},
    {"screen_vertex", "screen_fragment", Source::Scene},
    {"label_vertex", "label_fragment", Source::Scene},
    {"relief_vertex", "relief_fragment", Source::Scene},
    {"floor_vertex", "floor_fragment", Source::Scene},
    {"silhouette_vertex", "silhouette_fragment", Source::Scene},
    {"blur_vertex", "blur_fragment", Source::Scene},
    {"floor_vertex", "plate_fragment", Source::Scene},
    {"present_vertex", "present_fragment", Source::Present},
}};

// The sampler uniforms of the sources and their units.
constexpr std::array<std::pair<const char*, TextureUnit>, 4> SAMPLERS{{
    {"relief_image", TextureUnit::Relief},
    {"label_atlas", TextureUnit::Label},
    {"shadow_image", TextureUnit::Shadow},
    {"colour_plane", TextureUnit::Frame},
}};

std::shared_ptr<spdlog::logger> logger() { return core_base::log::logger("quorvel_app::render::gpu"); }

// The path serves only to tell a reader of the log which text the line numbers belong to.
std::string_view source_label(Source source) {
    return source == Source::Scene ? "app/src/shader.glsl" : "app/src/render/present.glsl";
}

// GL's length counts the closing null while written does not: a log of 11 characters reports 12,
// gets a buffer of 12 and is cut back to 11. An absent log reports 0, and the buffer then still
// has one byte.
std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), &written, text.data());
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return text;
}

// Works as shader_log does, but program objects have query calls of their own.
std::string program_log(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, static_cast<GLsizei>(text.size()), &written, text.data());
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return text;
}

// A compiled shader object, deleted when it goes (after linking, the program keeps
// what it needs).
struct Shader {
    // Zero stands for no shader made yet, so the destructor has nothing to delete. Copies are
    // forbidden because two owners would delete the same name twice.
    GLuint name = 0;
    Shader() = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    ~Shader() {
        if (name != 0) glDeleteShader(name);
    }
};

// Compiles one stage of a pair: the version line, the stage and entry defines, then
// the source from its first line. False, with the info log logged, on failure.
bool compile(Shader& shader, GLenum stage, const Entries& entries, std::string_view text) {
    const bool vertex = stage == GL_VERTEX_SHADER;
    // GLSL wants the version line ahead of everything else, so the defines cannot simply be put
    // before a text that carries its own. Both entry names are defined in both stages: for
    // line_vertex and line_fragment the vertex stage sees STAGE_VERTEX, ENTRY_line_vertex and
    // ENTRY_line_fragment.
    std::string head = "#version 330 core\n";
    head += vertex ? "#define STAGE_VERTEX\n" : "#define STAGE_FRAGMENT\n";
    head += "#define ENTRY_";
    head += entries.vertex;
    head += "\n#define ENTRY_";
    head += entries.fragment;
    // Restarts the count after the added lines, so the line numbers in the driver's log are those
    // of the shader text itself.
    head += "\n#line 1\n";
    shader.name = glCreateShader(stage);
    const std::array<const GLchar*, 2> strings{head.data(), text.data()};
    // The lengths are passed because a string_view need not end in a null character.
    const std::array<GLint, 2> lengths{static_cast<GLint>(head.size()), static_cast<GLint>(text.size())};
    glShaderSource(shader.name, 2, strings.data(), lengths.data());
    glCompileShader(shader.name);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader.name, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return true;
    logger()->error("cannot compile the {} stage of {}/{} from {}: {}", vertex ? "vertex" : "fragment", entries.vertex,
                 entries.fragment, source_label(entries.source), shader_log(shader.name));
    return false;
}

// Both stages come from the same text. The fragment stage is not tried when the vertex stage
// fails, so one call logs at most one failure.
std::optional<gl::Object> link(const Entries& entries, std::string_view text, bool labels) {
    Shader vertex;
    Shader fragment;
    if (!compile(vertex, GL_VERTEX_SHADER, entries, text)) return std::nullopt;
    if (!compile(fragment, GL_FRAGMENT_SHADER, entries, text)) return std::nullopt;
    gl::Object program(gl::Kind::Program, glCreateProgram());
    glAttachShader(program.name(), vertex.name);
    glAttachShader(program.name(), fragment.name);
    glLinkProgram(program.name());
    // A shader that is still attached is only marked for deletion; detaching lets the Shader
    // destructors really free both at the end of this function.
    glDetachShader(program.name(), vertex.name);
    glDetachShader(program.name(), fragment.name);
    GLint linked = GL_FALSE;
    glGetProgramiv(program.name(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        logger()->error("cannot link {}/{} from {}: {}", entries.vertex, entries.fragment, source_label(entries.source),
                     program_log(program.name()));
        return std::nullopt;
    }
    // A block or sampler the program does not read is not active: nothing to bind.
    const GLuint block = glGetUniformBlockIndex(program.name(), "Globals");
    if (block != GL_INVALID_INDEX) glUniformBlockBinding(program.name(), block, GLOBALS_BINDING);
    // glUniform1i writes to the current program, so this one is made current for the loop. The
    // units are set once here because version 330 sources cannot state them in a layout qualifier;
    // the values stay with the program.
    glUseProgram(program.name());
    for (const auto& [uniform, unit] : SAMPLERS) {
        const GLint location = glGetUniformLocation(program.name(), uniform);
        if (location >= 0) glUniform1i(location, static_cast<GLint>(unit));
    }
    glUseProgram(0);
    gl::label(labels, GL_PROGRAM, program.name(), std::string(entries.vertex) + "/" + std::string(entries.fragment));
    return program;
}

// Each attribute is a location, a number of floats and a byte offset, packed without gaps:
// location 6 has 3 floats at 64, so location 7 starts at 64 + 12 = 76, and the last float ends at
// byte 128. Locations 0 and 1 are left to the vertex data, 11 and 12 to relief_format. The offsets
// must agree with the instance data in memory, the locations with the shaders.
BufferLayout instance_layout() {
    return {.slot = 1,
            .stride = INSTANCE_STRIDE,
            .step = Step::Instance,
            .attributes = {{2, 4, 0},
                           {3, 4, 16},
                           {4, 4, 32},
                           {5, 4, 48},
                           {6, 3, 64},
                           {7, 3, 76},
                           {8, 3, 88},
                           {9, 4, 100},
                           {10, 1, 116},
                           {13, 1, 120},
                           {14, 1, 124}}};
}

// Without a depth-stencil attachment the description's depth and stencil settings give way to
// neutral ones: every test passes and nothing is written. One description can thus serve targets
// of both kinds.
State state_of(const Description& d, Blend blend, bool depth_stencil) {
    return {.topology = d.topology,
            .cull = d.cull,
            .front_face = d.front_face,
            .colour_write = d.colour_write,
            .blend = blend,
            .depth_stencil = depth_stencil,
            .depth_compare = depth_stencil ? d.depth_compare : GL_ALWAYS,
            .depth_write = depth_stencil && d.depth_write,
            .stencil_front = depth_stencil ? d.stencil_front : ignored_face(),
            .stencil_back = depth_stencil ? d.stencil_back : ignored_face(),
            .stencil_read_mask = depth_stencil ? d.stencil_read_mask : 0U,
            .stencil_write_mask = depth_stencil ? d.stencil_write_mask : 0U};
}

}  // namespace

// Two groups of three floats, the second at byte 12, ending at byte 24; slot 1 carries the
// per-instance data.
VertexFormat model_format() {
    return {{.slot = 0, .stride = MODEL_VERTEX_STRIDE, .step = Step::Vertex, .attributes = {{0, 3, 0}, {1, 3, 12}}},
            instance_layout()};
}

// The two extra attributes follow the model ones at bytes 24 and 32 and end at 36. They take
// locations 11 and 12, which the instance layout skips, so both layouts fit in one vertex array.
VertexFormat relief_format() {
    return {{.slot = 0,
             .stride = RELIEF_VERTEX_STRIDE,
             .step = Step::Vertex,
             .attributes = {{0, 3, 0}, {1, 3, 12}, {11, 2, 24}, {12, 1, 32}}},
            instance_layout()};
}

// Three floats and four floats, 28 bytes in all, with no per-instance slot.
VertexFormat line_format() {
    return {{.slot = 0, .stride = LINE_VERTEX_STRIDE, .step = Step::Vertex, .attributes = {{0, 3, 0}, {1, 4, 12}}}};
}

// Nine floats fill 36 bytes. Location 2 is used per vertex here, so this format cannot be joined
// with instance_layout, which claims the same location.
VertexFormat label_format() {
    return {{.slot = 0,
             .stride = LABEL_VERTEX_STRIDE,
             .step = Step::Vertex,
             .attributes = {{0, 3, 0}, {1, 2, 12}, {2, 4, 20}}}};
}

// A face that passes every stencil test and keeps the stored value on each outcome, so it neither
// hides a pixel nor alters the stencil buffer.
StencilFace ignored_face() { return {.compare = GL_ALWAYS, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_KEEP}; }

void StateCache::forget() {
    // The counter is carried over the reset, because assigning a fresh cache would set it back as
    // well.
    const std::uint64_t calls = calls_;
    *this = StateCache{};
    calls_ = calls;
}

StateCache& StateCache::shared() {
    // GL state belongs to a context, while this single cache does not record which context it
    // describes; it fits a program that draws through one.
    static StateCache cache;
    return cache;
}

// Brings GL to the given state, issuing a call only where the cached value differs. The stencil
// reference is a separate argument, so one pipeline can be used with several references.
void StateCache::apply(const State& state, std::int32_t stencil_reference) {
    const bool cull = state.cull != GL_NONE;
    if (change(cull_on_, cull)) {
        if (cull) {
            glEnable(GL_CULL_FACE);
        } else {
            glDisable(GL_CULL_FACE);
        }
    }
    // The face is left alone while culling is off and stays in the cache. Going from back to none
    // and to back again costs one disable and one enable, but no second glCullFace.
    if (cull && change(cull_face_, state.cull)) glCullFace(state.cull);
    if (change(front_face_, state.front_face)) glFrontFace(state.front_face);
    if (change(colour_write_, state.colour_write)) {
        const GLboolean write = state.colour_write ? GL_TRUE : GL_FALSE;
        glColorMask(write, write, write, write);
    }
    const bool blend = state.blend != Blend::None;
    if (change(blend_on_, blend)) {
        if (blend) {
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_BLEND);
        }
    }
    if (blend) {
        // The silhouette keeps the larger value ("one, one, maximum": GL_MAX takes no
        // factors); everything else blends premultiplied colour over what is there.
        const bool maximum = state.blend == Blend::Maximum;
        if (change(blend_equation_, static_cast<Enum>(maximum ? GL_MAX : GL_FUNC_ADD))) {
            glBlendEquation(maximum ? GL_MAX : GL_FUNC_ADD);
        }
        // With premultiplied colour the source is added whole and the target is scaled by one
        // minus the source alpha: a source of 0.4 at alpha 0.5 over 0.6 gives 0.4 + 0.6 × 0.5 =
        // 0.7. The alpha channel follows the same rule.
        const std::array<Enum, 4> factors = maximum ? std::array<Enum, 4>{GL_ONE, GL_ONE, GL_ONE, GL_ONE}
                                                    : std::array<Enum, 4>{GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE,
                                                                          GL_ONE_MINUS_SRC_ALPHA};
        if (change(blend_factors_, factors)) glBlendFuncSeparate(factors[0], factors[1], factors[2], factors[3]);
    }
    if (change(depth_test_, state.depth_stencil)) {
        if (state.depth_stencil) {
            glEnable(GL_DEPTH_TEST);
        } else {
            glDisable(GL_DEPTH_TEST);
        }
    }
    if (change(stencil_test_, state.depth_stencil)) {
        if (state.depth_stencil) {
            glEnable(GL_STENCIL_TEST);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
    }
    // Without a depth-stencil attachment nothing below matters.
    if (!state.depth_stencil) return;
    // GL writes depth only while its test is on: "always" is a test that passes.
    if (change(depth_compare_, state.depth_compare)) glDepthFunc(state.depth_compare);
    if (change(depth_write_, state.depth_write)) glDepthMask(state.depth_write ? GL_TRUE : GL_FALSE);
    // The reference is part of each cached triple, as GL sets compare, reference and read mask in
    // one call. A new reference alone therefore sets both faces again.
    const auto reference = static_cast<std::uint32_t>(stencil_reference);
    const StencilFunc front{state.stencil_front.compare, reference, state.stencil_read_mask};
    const StencilFunc back{state.stencil_back.compare, reference, state.stencil_read_mask};
    if (change(stencil_front_, front)) {
        glStencilFuncSeparate(GL_FRONT, front[0], stencil_reference, front[2]);
    }
    if (change(stencil_back_, back)) glStencilFuncSeparate(GL_BACK, back[0], stencil_reference, back[2]);
    // The order fail, depth fail, pass is the argument order of glStencilOpSeparate.
    const StencilOps front_ops{state.stencil_front.fail, state.stencil_front.depth_fail, state.stencil_front.pass};
    const StencilOps back_ops{state.stencil_back.fail, state.stencil_back.depth_fail, state.stencil_back.pass};
    if (change(stencil_front_ops_, front_ops)) glStencilOpSeparate(GL_FRONT, front_ops[0], front_ops[1], front_ops[2]);
    if (change(stencil_back_ops_, back_ops)) glStencilOpSeparate(GL_BACK, back_ops[0], back_ops[1], back_ops[2]);
    // glStencilMask sets the front and the back mask together, so one cached value covers both.
    if (change(stencil_write_mask_, state.stencil_write_mask)) glStencilMask(state.stencil_write_mask);
}

void StateCache::program(Name program) {
    if (change(program_, program)) glUseProgram(program);
}

void StateCache::vertex_array(Name vertex_array) {
    if (change(vertex_array_, vertex_array)) glBindVertexArray(vertex_array);
}

// glClear obeys the colour, depth and stencil write masks and the scissor box, so a mask left
// closed by the last draw would keep old contents. Opening them through the cache lets a later
// apply notice and set its own masks again.
void StateCache::for_clear() {
    if (change(colour_write_, true)) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (change(depth_write_, true)) glDepthMask(GL_TRUE);
    if (change(stencil_write_mask_, std::uint32_t{0xFF})) glStencilMask(0xFF);
    scissor(false);
}

// Scissoring is not part of State, so apply leaves it as it is. Since for_clear switches it off, a
// draw that needs it has to switch it on after the clear.
void StateCache::scissor(bool on) {
    if (!change(scissor_, on)) return;
    if (on) {
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

// The span refers to a constant of static lifetime and stays good for the whole run.
std::span<const Entries> program_table() { return PROGRAMS; }

Sources embedded_sources() { return {.scene = SCENE_SHADER_TEXT, .present = PRESENT_SHADER_TEXT}; }

// All or nothing: the first program that fails ends the loop, and those already linked are dropped
// with the vector. The programs are shared, so a pipeline keeps its own alive after this list is
// gone.
std::optional<std::vector<std::shared_ptr<const Program>>> link_all(const Sources& sources, bool labels) {
    std::vector<std::shared_ptr<const Program>> programs;
    programs.reserve(PROGRAMS.size());
    for (const Entries& entries : PROGRAMS) {
        auto linked = link(entries, entries.source == Source::Scene ? sources.scene : sources.present, labels);
        if (!linked) return std::nullopt;
        programs.push_back(std::make_shared<const Program>(Program{.entries = entries, .object = std::move(*linked)}));
    }
    return programs;
}

// A pipeline whose program was not found makes program 0 current.
void Pipeline::use(std::int32_t stencil_reference) const {
    StateCache& cache = StateCache::shared();
    cache.program(program != nullptr ? program->object.name() : 0);
    cache.apply(state, stencil_reference);
    cache.vertex_array(vertex_array.name());
}

// The vertex array must be bound first, because glVertexAttribPointer stores the current array
// buffer and the offset in it. Only layouts of the given slot are touched: attach(1, buffer, 256)
// with the instance layout points location 6 at 256 + 64 = 320. The pointers last until the next
// attach to that slot.
void Pipeline::attach(std::uint32_t slot, Name buffer, std::size_t offset) const {
    StateCache::shared().vertex_array(vertex_array.name());
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    for (const BufferLayout& layout : format) {
        if (layout.slot != slot) continue;
        for (const Attribute& a : layout.attributes) {
            // GL takes a buffer offset in the place of a pointer.
            const std::uintptr_t at = offset + a.offset;
            glVertexAttribPointer(a.location, a.components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(layout.stride),
                                  reinterpret_cast<const void*>(at));
        }
    }
}

// A bound sampler object overrides the filter and wrap settings of the texture itself. The unit
// stays active afterwards, so later texture binds land on it.
void Binding::bind() const {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(static_cast<GLuint>(unit), sampler);
}

// Repeating applies to the S and T directions only. The level range from 0 to 32 leaves the whole
// mip chain open: a texture with sides of 16384 has levels 0 to 14.
gl::Object make_sampler(std::string_view label, bool repeat_uv, bool labels) {
    GLuint name = 0;
    glGenSamplers(1, &name);
    gl::Object sampler(gl::Kind::Sampler, name);
    const GLint uv = repeat_uv ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glSamplerParameteri(name, GL_TEXTURE_WRAP_S, uv);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_T, uv);
    glSamplerParameteri(name, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, 0.0F);
    glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, 32.0F);
    glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    gl::label(labels, GL_SAMPLER, name, label);
    return sampler;
}

// Both names must match. Null means no such pair is in the list, and it travels on into the
// pipeline, where use copes with it.
std::shared_ptr<const Program> Builder::program(std::string_view vertex, std::string_view fragment) const {
    for (const auto& p : programs_) {
        if (p->entries.vertex == vertex && p->entries.fragment == fragment) return p;
    }
    return nullptr;
}

// Enables the attributes and sets their step, but gives them no buffer. Pipeline::attach has to do
// that for each slot of the format before a draw.
Pipeline Builder::plain(const Description& description, Blend blend, bool depth_stencil) const {
    Pipeline pipeline{.label = description.label,
                      .program = program(description.vertex_entry, description.fragment_entry),
                      .state = state_of(description, blend, depth_stencil),
                      .format = description.buffers,
                      .vertex_array = {}};
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    pipeline.vertex_array = gl::Object(gl::Kind::VertexArray, name);
    glBindVertexArray(name);
    for (const BufferLayout& layout : pipeline.format) {
        for (const Attribute& a : layout.attributes) {
            glEnableVertexAttribArray(a.location);
            // A divisor of 1 moves on once per instance, 0 once per vertex.
            glVertexAttribDivisor(a.location, layout.step == Step::Instance ? 1U : 0U);
        }
    }
    // A generated name becomes a vertex array object only once it is bound, so the label has to
    // come after the bind.
    gl::label(labels_, GL_VERTEX_ARRAY, name, description.label);
    glBindVertexArray(0);
    return pipeline;
}

// The first member keeps the winding of the description, the second takes clockwise faces as
// front. Each has its own vertex array, so buffers must be attached to both.
Facing Builder::facing_on(const Description& description) const {
    Description clockwise = description;
    clockwise.front_face = GL_CW;
    return {.members = {plain(description, Blend::Premultiplied, true), plain(clockwise, Blend::Premultiplied, true)}};
}

Textured Builder::textured(const Description& description, TextureUnit unit) const {
    return {.pipeline = plain(description, Blend::Premultiplied, true),
            .unit = unit,
            .sampler = make_sampler(description.label, false, labels_)};
}

}  // namespace quorvel_app::render::gpu::pipelines
