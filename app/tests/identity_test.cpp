// Serials of shared objects: one per object, shared by every copy of its pointer,
// never handed out twice, even when a new object takes the address of a freed one.

#include "quorvel_app/identity.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>

#include "core_geometry/mesh.hpp"

namespace {

using core_geometry::mesh::Mesh;
namespace identity = quorvel_app::identity;

// A mesh built in caller-given storage, so that two meshes made one after the
// other are sure to sit at the same address.
std::shared_ptr<const Mesh> mesh_in(void* storage) {
    const Mesh* made = new (storage) Mesh{};
    return {made, [](const Mesh* m) { m->~Mesh(); }};
}

TEST(IdentitySerials, CopiesShareOneSerialAndNullHasNone) {
    const auto mesh = std::make_shared<const Mesh>();
    const auto copy = mesh;  // NOLINT(performance-unnecessary-copy-initialization)
    const std::shared_ptr<const void> erased = mesh;
    EXPECT_NE(identity::of(mesh), identity::NONE);
    EXPECT_EQ(identity::of(mesh), identity::of(copy));
    EXPECT_EQ(identity::of(mesh), identity::of(erased));
    const auto equal = std::make_shared<const Mesh>(*mesh);
    EXPECT_NE(identity::of(mesh), identity::of(equal)) << "equal contents, another object";
    EXPECT_EQ(identity::of(std::shared_ptr<const Mesh>()), identity::NONE);
}

TEST(IdentitySerials, AFreedObjectsSerialIsNeverReused) {
    alignas(Mesh) std::byte storage[sizeof(Mesh)];
    for (const bool pruned : {false, true}) {
        auto first = mesh_in(storage);
        const auto old_serial = identity::of(first);
        first.reset();
        if (pruned) identity::prune();
        const auto second = mesh_in(storage);
        ASSERT_EQ(static_cast<const void*>(second.get()), static_cast<const void*>(storage));
        EXPECT_NE(identity::of(second), old_serial) << (pruned ? "after a prune" : "before a prune");
        EXPECT_GT(identity::of(second), old_serial);
    }
}

TEST(IdentitySerials, PruneDropsOnlyExpiredEntries) {
    identity::prune();
    const auto kept = std::make_shared<const Mesh>();
    auto gone = std::make_shared<const Mesh>();
    const auto kept_serial = identity::of(kept);
    EXPECT_NE(identity::of(gone), kept_serial);
    const std::size_t before = identity::size();
    gone.reset();
    EXPECT_GE(identity::prune(), 1U);
    EXPECT_LE(identity::size(), before - 1);
    EXPECT_EQ(identity::of(kept), kept_serial);
}

}  // namespace
