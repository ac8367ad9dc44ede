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

std::string_view source_label(Source source) {
    return source == Source::Scene ? "app/src/shader.glsl" : "app/src/render/present.glsl";
}

std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, static_cast<GLsizei>(text.size()), &written, text.data());
    text.resize(static_cast<std::size_t>(std::max(written, 0)));
    return text;
}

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
    std::string head = "#version 330 core\n";
    head += vertex ? "#define STAGE_VERTEX\n" : "#define STAGE_FRAGMENT\n";
    head += "#define ENTRY_";
    head += entries.vertex;
    head += "\n#define ENTRY_";
    head += entries.fragment;
    head += "\n#line 1\n";
    shader.name = glCreateShader(stage);
    const std::array<const GLchar*, 2> strings{head.data(), text.data()};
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

std::optional<gl::Object> link(const Entries& entries, std::string_view text, bool labels) {
    Shader vertex;
    Shader fragment;
    if (!compile(vertex, GL_VERTEX_SHADER, entries, text)) return std::nullopt;
    if (!compile(fragment, GL_FRAGMENT_SHADER, entries, text)) return std::nullopt;
    gl::Object program(gl::Kind::Program, glCreateProgram());
    glAttachShader(program.name(), vertex.name);
    glAttachShader(program.name(), fragment.name);
    glLinkProgram(program.name());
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
    glUseProgram(program.name());
    for (const auto& [uniform, unit] : SAMPLERS) {
        const GLint location = glGetUniformLocation(program.name(), uniform);
        if (location >= 0) glUniform1i(location, static_cast<GLint>(unit));
    }
    glUseProgram(0);
    gl::label(labels, GL_PROGRAM, program.name(), std::string(entries.vertex) + "/" + std::string(entries.fragment));
    return program;
}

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

VertexFormat model_format() {
    return {{.slot = 0, .stride = MODEL_VERTEX_STRIDE, .step = Step::Vertex, .attributes = {{0, 3, 0}, {1, 3, 12}}},
            instance_layout()};
}

VertexFormat relief_format() {
    return {{.slot = 0,
             .stride = RELIEF_VERTEX_STRIDE,
             .step = Step::Vertex,
             .attributes = {{0, 3, 0}, {1, 3, 12}, {11, 2, 24}, {12, 1, 32}}},
            instance_layout()};
}

VertexFormat line_format() {
    return {{.slot = 0, .stride = LINE_VERTEX_STRIDE, .step = Step::Vertex, .attributes = {{0, 3, 0}, {1, 4, 12}}}};
}

VertexFormat label_format() {
    return {{.slot = 0,
             .stride = LABEL_VERTEX_STRIDE,
             .step = Step::Vertex,
             .attributes = {{0, 3, 0}, {1, 2, 12}, {2, 4, 20}}}};
}

StencilFace ignored_face() { return {.compare = GL_ALWAYS, .fail = GL_KEEP, .depth_fail = GL_KEEP, .pass = GL_KEEP}; }

void apply(const State& state, std::int32_t stencil_reference) {
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    if (state.cull == GL_NONE) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(state.cull);
    }
    glFrontFace(state.front_face);
    const GLboolean write = state.colour_write ? GL_TRUE : GL_FALSE;
    glColorMask(write, write, write, write);
    switch (state.blend) {
        case Blend::None: glDisable(GL_BLEND); break;
        case Blend::Premultiplied:
            glEnable(GL_BLEND);
            glBlendEquation(GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            break;
        case Blend::Maximum:
            glEnable(GL_BLEND);
            glBlendEquation(GL_MAX);
            glBlendFunc(GL_ONE, GL_ONE);
            break;
    }
    if (!state.depth_stencil) {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        return;
    }
    // GL writes depth only while its test is on: "always" is a test that passes.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(state.depth_compare);
    glDepthMask(state.depth_write ? GL_TRUE : GL_FALSE);
    glEnable(GL_STENCIL_TEST);
    const auto read = static_cast<GLuint>(state.stencil_read_mask);
    glStencilFuncSeparate(GL_FRONT, state.stencil_front.compare, stencil_reference, read);
    glStencilOpSeparate(GL_FRONT, state.stencil_front.fail, state.stencil_front.depth_fail, state.stencil_front.pass);
    glStencilFuncSeparate(GL_BACK, state.stencil_back.compare, stencil_reference, read);
    glStencilOpSeparate(GL_BACK, state.stencil_back.fail, state.stencil_back.depth_fail, state.stencil_back.pass);
    glStencilMask(static_cast<GLuint>(state.stencil_write_mask));
}

std::span<const Entries> program_table() { return PROGRAMS; }

Sources embedded_sources() { return {.scene = SCENE_SHADER_TEXT, .present = PRESENT_SHADER_TEXT}; }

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

void Pipeline::use(std::int32_t stencil_reference) const {
    glUseProgram(program != nullptr ? program->object.name() : 0);
    apply(state, stencil_reference);
    glBindVertexArray(vertex_array.name());
}

void Pipeline::attach(std::uint32_t slot, Name buffer, std::size_t offset) const {
    glBindVertexArray(vertex_array.name());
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

void Binding::bind() const {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(static_cast<GLuint>(unit), sampler);
}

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

std::shared_ptr<const Program> Builder::program(std::string_view vertex, std::string_view fragment) const {
    for (const auto& p : programs_) {
        if (p->entries.vertex == vertex && p->entries.fragment == fragment) return p;
    }
    return nullptr;
}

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
            glVertexAttribDivisor(a.location, layout.step == Step::Instance ? 1U : 0U);
        }
    }
    gl::label(labels_, GL_VERTEX_ARRAY, name, description.label);
    glBindVertexArray(0);
    return pipeline;
}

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
