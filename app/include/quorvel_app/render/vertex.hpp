#pragma once
// The vertex and instance records of the viewport as the GPU reads them (32-bit
// floats, little-endian; offsets are what the pipelines' vertex formats say).

#include <array>
#include <cstddef>
#include <cstdint>

#include "core_geometry/transform.hpp"

namespace quorvel_app::render::vertex {

// A colour packed into one word: red in the lowest byte, alpha in the highest;
// premultiplied, as stored.
using Packed = std::uint32_t;

[[nodiscard]] constexpr Packed pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return static_cast<Packed>(r) | (static_cast<Packed>(g) << 8U) | (static_cast<Packed>(b) << 16U) |
           (static_cast<Packed>(a) << 24U);
}

// Each byte of a packed colour divided by 255.
[[nodiscard]] std::array<float, 4> unpack(Packed colour);

// A mesh vertex: position and normal in mesh space.
struct ModelVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
};

// One draw's instance: where the mesh stands and how it is coloured.
struct ModelInstance {
    std::array<float, 16> model{};  // the placement's matrix, column-major
    std::array<float, 9> normal{};  // inverse transpose of its 3 × 3 part, column-major
    std::array<float, 4> colour{};  // premultiplied
    // The sine of the lean a surface may have before it is marked as needing support;
    // negative on a mesh that is not marked.
    float overhang = -1.0F;
    // 1 for a surface, 0 for a volume painted in its own colour.
    float surface = 1.0F;
    // The share of the way to the eye its depth is taken from.
    float pull = 0.0F;

    // From a placement, a packed colour and the overhang value; surface 1, pull 0. A
    // placement whose 3 × 3 part has a determinant below 1e-12 in magnitude gets the
    // identity normal matrix.
    [[nodiscard]] static ModelInstance make(const core_geometry::transform::Transform& placement, Packed colour,
                                            float overhang);
    // Whether the model matrix mirrors (negative determinant of its 3 × 3 part).
    [[nodiscard]] bool mirrored() const;
};

// A line or cap vertex in plate millimetres with its premultiplied colour.
struct LineVertex {
    std::array<float, 3> position{};
    std::array<float, 4> colour{};
};

// A label vertex: position (mm), atlas coordinates and premultiplied colour.
struct LabelVertex {
    std::array<float, 3> position{};
    std::array<float, 2> uv{};
    std::array<float, 4> colour{};
};

// A relief corner: position and face normal in mesh space, texture coordinates and
// the image layer (negative where the mapping does not cover the face).
struct ReliefVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 2> uv{};
    float layer = -1.0F;
};

static_assert(sizeof(ModelVertex) == 24);
static_assert(sizeof(ModelInstance) == 128);
static_assert(offsetof(ModelInstance, normal) == 64);
// The normal matrix's nine floats end at 100, where the colour starts.
static_assert(offsetof(ModelInstance, colour) == 100);
static_assert(offsetof(ModelInstance, overhang) == 116);
static_assert(offsetof(ModelInstance, surface) == 120);
static_assert(offsetof(ModelInstance, pull) == 124);
static_assert(sizeof(LineVertex) == 28);
static_assert(sizeof(LabelVertex) == 36);
static_assert(sizeof(ReliefVertex) == 36);
static_assert(offsetof(ReliefVertex, uv) == 24);
static_assert(offsetof(ReliefVertex, layer) == 32);

}  // namespace quorvel_app::render::vertex
