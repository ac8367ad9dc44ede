#pragma once
// Owned OpenGL objects: a name with the kind that says how it is deleted, released
// when its owner goes. The viewport's GPU resources are built from these, so every
// object a failed build made is released with it.
//
// GL names and enumerations are carried here as plain 32-bit unsigned numbers (the
// loader's GLuint and GLenum are the same type), so that headers of the renderer need
// no GL header and can be included before or after GLFW.
//
// Every operation runs on the UI thread with the window's GL context current; an
// object must be released before its context goes (the frame driver clears its store
// of paint-callback resources before that).

#include <cstdint>
#include <string_view>
#include <utility>

namespace quorvel_app::render::gl {

// A GL object name (GLuint); 0 is no object.
using Name = std::uint32_t;
// A GL enumeration value (GLenum).
using Enum = std::uint32_t;

enum class Kind : std::uint8_t { Buffer, Texture, Sampler, VertexArray, Framebuffer, Program, Query, Renderbuffer };

// One GL object, deleted on destruction. Move-only; a moved-from object holds 0.
class Object {
public:
    Object() = default;
    Object(Kind kind, Name name) : kind_(kind), name_(name) {}
    ~Object() { reset(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    Object(Object&& other) noexcept : kind_(other.kind_), name_(std::exchange(other.name_, 0)) {}
    Object& operator=(Object&& other) noexcept {
        if (this != &other) {
            reset();
            kind_ = other.kind_;
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }

    [[nodiscard]] Name name() const { return name_; }
    [[nodiscard]] Kind kind() const { return kind_; }
    explicit operator bool() const { return name_ != 0; }

    // Deletes the object now (nothing when it holds none).
    void reset();

private:
    Kind kind_ = Kind::Buffer;
    Name name_ = 0;
};

// Whether the context offers object labels (`glObjectLabel`: GL 4.3 or KHR_debug).
[[nodiscard]] bool labels_offered();

// Gives an existing object a label for debuggers and driver messages (identifier as
// `glObjectLabel` takes it: GL_BUFFER, GL_TEXTURE, ...). Nothing when `offered` is
// false: labels are a help, never required.
void label(bool offered, Enum identifier, Name name, std::string_view text);

}  // namespace quorvel_app::render::gl
