#pragma once
// What the frame's draw list asks the GPU side to draw: model draws (a range of a
// shared mesh's triangles with one instance), cut draws, relief draws, and the drain
// cut, exposure band and pocket records of the uniform block.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core_geometry/mesh.hpp"
#include "quorvel_app/render/vertex.hpp"
#include "quorvel_app/scene.hpp"

namespace quorvel_app::render::gpu::draws {

using Vec4 = std::array<float, 4>;

// One end of a drain hole or channel segment each: xyz the point (mm), w its radius;
// a negative `tip.w` marks an end that opens (radius its absolute value).
struct DrainCut {
    Vec4 mouth{};
    Vec4 tip{};
    friend bool operator==(const DrainCut&, const DrainCut&) = default;
};

// x, y the band's lower and upper height (mm); rgb of `tint` its wash.
struct ExposureBand {
    Vec4 span{};
    Vec4 tint{};
    friend bool operator==(const ExposureBand&, const ExposureBand&) = default;
};

// The corners of the box a pocket of trapped resin stands in (mm).
struct TrapBox {
    Vec4 low{};
    Vec4 high{};
    friend bool operator==(const TrapBox&, const TrapBox&) = default;
};

// A triangle range, first and end (exclusive).
using Faces = std::pair<std::uint32_t, std::uint32_t>;

struct ModelDraw {
    // The faces bounding the cavity, when the mesh is a model's hollowed mesh (their
    // ends are added to the mesh's break list so that the cavity draws on whole pieces).
    std::optional<Faces> cavity;
    core_geometry::mesh::SharedMesh mesh;
    vertex::ModelInstance instance;
    Faces faces{0, 0};
    // The mesh is a lighter copy of the model's (a level of detail): its slivers and
    // folds are shaded with the surface round them (`cut_pieces`).
    bool lighter_copy = false;
};

// The drain bodies and the model they cut, with the same instance.
struct CutDraw {
    ModelDraw body;
    ModelDraw material;
};

struct ReliefDraw {
    core_geometry::mesh::SharedMesh mesh;
    scene::SharedMapped mapping;
    vertex::ModelInstance instance;
};

}  // namespace quorvel_app::render::gpu::draws
