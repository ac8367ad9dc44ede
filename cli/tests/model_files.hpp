#pragma once
// Small model files and profile folders written by the tests themselves: boxes as
// STL (every facet with its own corners), OBJ (shared corners) and 3MF (a libzip
// package), and a user profile folder that QUORVEL_PROFILE_DIR points at for the
// length of a test.

#include <zip.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core_geometry/math.hpp"
#include "core_geometry/mesh.hpp"

namespace quorvel_cli::testing {

using core_geometry::math::Vec3;
using core_geometry::mesh::Mesh;

// An axis-aligned box from `lo` to `hi`, eight corners, twelve faces wound outward.
inline Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m;
    m.positions = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                   {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    m.triangles = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                   {2, 3, 7}, {2, 7, 6}, {1, 2, 6}, {1, 6, 5}, {3, 0, 4}, {3, 4, 7}};
    return m;
}

inline Mesh cube(float side) { return box({0, 0, 0}, {side, side, side}); }

// A 20 mm block with a 6 mm square hole straight through it along Z: one shell of
// genus 1 (Euler characteristic 0), 16 corners, 32 faces.
inline Mesh holed_cube() {
    Mesh m;
    const float o[2] = {0.0F, 20.0F};
    const float i[2] = {7.0F, 13.0F};
    // Corners: outer ring 0-3 and inner ring 4-7 at z = 0, the same + 8 at z = 20,
    // each ring counter-clockwise seen from above.
    for (float z : {0.0F, 20.0F}) {
        m.positions.push_back({o[0], o[0], z});
        m.positions.push_back({o[1], o[0], z});
        m.positions.push_back({o[1], o[1], z});
        m.positions.push_back({o[0], o[1], z});
        m.positions.push_back({i[0], i[0], z});
        m.positions.push_back({i[1], i[0], z});
        m.positions.push_back({i[1], i[1], z});
        m.positions.push_back({i[0], i[1], z});
    }
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t n = (k + 1) % 4;
        const std::uint32_t ob = k, obn = n, ib = 4 + k, ibn = 4 + n;
        const std::uint32_t ot = 8 + k, otn = 8 + n, it = 12 + k, itn = 12 + n;
        // Bottom ring, facing down.
        m.triangles.push_back({ob, ibn, obn});
        m.triangles.push_back({ob, ib, ibn});
        // Top ring, facing up.
        m.triangles.push_back({ot, otn, itn});
        m.triangles.push_back({ot, itn, it});
        // Outer wall, facing out.
        m.triangles.push_back({ob, obn, otn});
        m.triangles.push_back({ob, otn, ot});
        // Hole wall, facing into the hole.
        m.triangles.push_back({ib, itn, ibn});
        m.triangles.push_back({ib, it, itn});
    }
    return m;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// ASCII STL: every facet repeats its three corners.
inline void write_stl(const std::filesystem::path& path, const Mesh& m) {
    std::string out = "solid fixture\n";
    for (const auto& t : m.triangles) {
        out += " facet normal 0 0 0\n  outer loop\n";
        for (std::uint32_t v : t) {
            const Vec3 p = m.positions[v];
            out += "   vertex " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
        }
        out += "  endloop\n endfacet\n";
    }
    write_text(path, out + "endsolid fixture\n");
}

inline std::string obj_text(const Mesh& m) {
    std::string out;
    for (const Vec3& p : m.positions) {
        out += "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " " + std::to_string(p.z) + "\n";
    }
    for (const auto& t : m.triangles) {
        out += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
    }
    return out;
}

inline void write_obj(const std::filesystem::path& path, const Mesh& m) { write_text(path, obj_text(m)); }

// A 3MF package holding the mesh as one object, in millimetres.
inline bool write_3mf(const std::filesystem::path& path, const Mesh& m) {
    const std::string types = R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
 <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
 <Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
</Types>)";
    const std::string rels = R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
 <Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>)";
    std::string model = R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">
<resources><object id="1" type="model"><mesh><vertices>
)";
    for (const Vec3& p : m.positions) {
        model += "<vertex x=\"" + std::to_string(p.x) + "\" y=\"" + std::to_string(p.y) + "\" z=\"" +
                 std::to_string(p.z) + "\"/>\n";
    }
    model += "</vertices><triangles>\n";
    for (const auto& t : m.triangles) {
        model += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
                 std::to_string(t[2]) + "\"/>\n";
    }
    model += "</triangles></mesh></object></resources>\n<build><item objectid=\"1\"/></build>\n</model>\n";

    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) return false;
    const std::array<std::pair<const char*, const std::string*>, 3> parts = {
        {{"[Content_Types].xml", &types}, {"_rels/.rels", &rels}, {"3D/3dmodel.model", &model}}};
    for (const auto& [name, text] : parts) {
        zip_source_t* source = zip_source_buffer(archive, text->data(), text->size(), 0);
        if (source == nullptr || zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(archive);
            return false;
        }
    }
    // The buffers must live until the archive is written.
    return zip_close(archive) == 0;
}

// Points QUORVEL_PROFILE_DIR at a folder for the life of the object, then puts the
// variable back as it was.
class ProfileDir {
public:
    explicit ProfileDir(const std::filesystem::path& dir) {
        if (const char* old = std::getenv("QUORVEL_PROFILE_DIR")) old_ = old;
        ::setenv("QUORVEL_PROFILE_DIR", dir.c_str(), 1);
    }
    ProfileDir(const ProfileDir&) = delete;
    ProfileDir& operator=(const ProfileDir&) = delete;
    ~ProfileDir() {
        if (old_) {
            ::setenv("QUORVEL_PROFILE_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("QUORVEL_PROFILE_DIR");
        }
    }

private:
    std::optional<std::string> old_;
};

}  // namespace quorvel_cli::testing
