// Model files for the desktop tests.

#include "model_files.hpp"

#include <cstring>
#include <spng.h>
#include <zip.h>

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace quorvel_app::testing {

namespace {

// The limit for both sides of the latch: a test waiting for an import and an import held for a
// test.
constexpr auto PATIENCE = std::chrono::seconds(60);

// Two triangles per side, in the order low z, high z, low y, high y, low x, high x, over the
// corner numbering of `box_mesh`. Corners run counter-clockwise seen from outside, so normals
// point outward: {0, 2, 3} faces down. `open_box_stl` depends on the last entry.
constexpr std::array<core_geometry::mesh::Triangle, 12> BOX_FACES{{{0, 2, 3},
                                                                  {0, 3, 1},
                                                                  {4, 5, 7},
                                                                  {4, 7, 6},
                                                                  {0, 1, 5},
                                                                  {0, 5, 4},
                                                                  {2, 6, 7},
                                                                  {2, 7, 3},
                                                                  {0, 4, 6},
                                                                  {0, 6, 2},
                                                                  {1, 3, 7},
                                                                  {1, 7, 5}}};

std::string text(float v) { return std::to_string(v); }

}  // namespace

core_geometry::mesh::Mesh box_mesh(Vec3 low, Vec3 high) {
    core_geometry::mesh::Mesh m;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // The bits of the corner number choose low or high per axis: bit 0 for x, bit 1 for y, bit
        // 2 for z. Corner 5 (binary 101) is high x, low y, high z. Outward normals need `low`
        // below `high` on each axis.
        m.positions.push_back({(i & 1U) != 0 ? high.x : low.x, (i & 2U) != 0 ? high.y : low.y,
                               (i & 4U) != 0 ? high.z : low.z});
    }
    m.triangles.assign(BOX_FACES.begin(), BOX_FACES.end());
    return m;
}

core_geometry::mesh::SharedMesh box_top_last(Vec3 low, Vec3 high) {
    auto m = box_mesh(low, high);
    // The same closed box with the high z side moved to the end, as triangles 10 and 11. The low z
    // side is split along its other diagonal, still facing down.
    m.triangles = {{0, 2, 1}, {1, 2, 3}, {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                   {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}, {4, 5, 7}, {4, 7, 6}};
    return std::make_shared<const core_geometry::mesh::Mesh>(std::move(m));
}

scene::SceneObject model_of(scene::ObjectId id, core_geometry::mesh::SharedMesh mesh) {
    scene::SceneObject o;
    o.id = id;
    o.name = "model " + std::to_string(id);
    o.mesh = std::move(mesh);
    return o;
}

std::string box_stl(Vec3 low, Vec3 high) {
    const auto m = box_mesh(low, high);
    // Binary STL: an 80-byte header, a 4-byte count, then 50 bytes per triangle (a normal and
    // three corners of 12 bytes each, and a 2-byte attribute). A box takes 84 + 12 * 50 = 684
    // bytes.
    std::string out(80, '\0');
    const auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    const auto count = static_cast<std::uint32_t>(m.triangles.size());
    put(&count, 4);
    for (const auto& t : m.triangles) {
        const std::array<float, 3> normal{0, 0, 0};
        put(normal.data(), 12);
        for (const std::uint32_t i : t) {
            const std::array<float, 3> p{m.positions[i].x, m.positions[i].y, m.positions[i].z};
            put(p.data(), 12);
        }
        const std::uint16_t attribute = 0;
        put(&attribute, 2);
    }
    return out;
}

std::string open_box_stl(Vec3 low, Vec3 high) {
    std::string bytes = box_stl(low, high);
    // Drops the last 50-byte record, {1, 7, 5}, which is half of the high x side and leaves a
    // triangular hole. The count at offset 80 must fall from 12 to 11 with it, or it would promise
    // a record that is gone.
    bytes.resize(bytes.size() - 50);
    const std::uint32_t count = 11;
    std::memcpy(bytes.data() + 80, &count, sizeof count);
    return bytes;
}

std::string two_boxes_stl(Vec3 a_low, Vec3 a_high, Vec3 b_low, Vec3 b_high) {
    std::string a = box_stl(a_low, a_high);
    const std::string b = box_stl(b_low, b_high);
    std::uint32_t na = 0;
    std::uint32_t nb = 0;
    // Copied with memcpy because the count is raw bytes inside a string, with no promise of
    // alignment for a 32-bit read.
    std::memcpy(&na, a.data() + 80, 4);
    std::memcpy(&nb, b.data() + 80, 4);
    const std::uint32_t n = na + nb;
    a.replace(80, 4, reinterpret_cast<const char*>(&n), 4);
    // Starting at 84 skips the second file's header and count, so its records follow the first's
    // directly: 84 + 24 * 50 = 1284 bytes in all.
    a.append(b, 84, std::string::npos);
    return a;
}

std::string box_obj(Vec3 low, Vec3 high) {
    const auto m = box_mesh(low, high);
    std::string out = "# a box\n";
    for (const auto& p : m.positions) out += "v " + text(p.x) + " " + text(p.y) + " " + text(p.z) + "\n";
    for (const auto& t : m.triangles) {
        // OBJ numbers vertices from 1, so triangle {0, 2, 3} is written as "f 1 3 4".
        out += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
    }
    return out;
}

std::string box_3mf(Vec3 low, Vec3 high, Vec3 offset) {
    const auto m = box_mesh(low, high);
    std::string model =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n"
        "<resources><object id=\"1\" type=\"model\"><mesh><vertices>\n";
    for (const auto& p : m.positions) {
        model += "<vertex x=\"" + text(p.x) + "\" y=\"" + text(p.y) + "\" z=\"" + text(p.z) + "\"/>\n";
    }
    model += "</vertices><triangles>\n";
    for (const auto& t : m.triangles) {
        model += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
                 std::to_string(t[2]) + "\"/>\n";
    }
    // The offset goes into the last three numbers of the build item's transform, after an identity
    // rotation, and the vertices keep their own coordinates. A corner at x = 2 with offset.x = 10
    // lands at 12 once a reader applies the transform.
    model += "</triangles></mesh></object></resources>\n<build><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 " +
             text(offset.x) + " " + text(offset.y) + " " + text(offset.z) + "\"/></build>\n</model>\n";
    const std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
        "</Types>\n";
    const std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
        "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>\n";

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* zip = buffer == nullptr ? nullptr : zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (zip == nullptr) {
        // Reached with a null buffer or with one the failed open did not take over; freeing null
        // does nothing, so one call serves both.
        zip_source_free(buffer);
        return {};
    }
    // The opened archive owns the buffer source and drops its reference when closed or discarded.
    // This extra reference keeps the written bytes readable afterwards, and each path below has to
    // free it.
    zip_source_keep(buffer);
    const std::array<std::pair<const char*, const std::string*>, 3> entries{
        {{"[Content_Types].xml", &types}, {"_rels/.rels", &rels}, {"3D/3dmodel.model", &model}}};
    for (const auto& [name, content] : entries) {
        // The last argument 0 leaves the text with the strings above. libzip reads it only at
        // zip_close, so they must outlive that call.
        zip_source_t* source = zip_source_buffer(zip, content->data(), content->size(), 0);
        if (source == nullptr || zip_file_add(zip, name, source, ZIP_FL_ENC_UTF_8) < 0) {
            // zip_file_add takes over the source only on success, so a refused one is still ours
            // to free.
            zip_source_free(source);
            zip_discard(zip);
            zip_source_free(buffer);
            return {};
        }
    }
    std::string out;
    // The archive is written into the buffer by zip_close, so the buffer can be opened for reading
    // only after it.
    if (zip_close(zip) == 0 && zip_source_open(buffer) == 0) {
        std::array<char, 4096> chunk{};
        zip_int64_t n = 0;
        while ((n = zip_source_read(buffer, chunk.data(), chunk.size())) > 0) {
            out.append(chunk.data(), static_cast<std::size_t>(n));
        }
        zip_source_close(buffer);
    } else {
        zip_discard(zip);
    }
    zip_source_free(buffer);
    return out;
}

job::import::Reached ImportLatch::hook(const std::shared_ptr<ImportLatch>& self) {
    // The callback holds its own shared pointer, so the latch lives as long as an import may still
    // call it, even when the test has let go.
    return [self](std::optional<job::import::ImportStage> s) { self->reached(s); };
}

bool ImportLatch::wait_held(int n) {
    // The counts only grow, so `n` is a total since the latch was made and not a number of imports
    // held right now.
    return wait([&] { return held_ >= n; });
}

bool ImportLatch::wait_done(int n) {
    return wait([&] { return done_ >= n; });
}

void ImportLatch::release() {
    {
        // Set under the mutex so that an import between checking `open_` and falling asleep cannot
        // miss the wake-up. Nothing here closes the latch again: later imports count as held but
        // pass straight through.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

void ImportLatch::reached(std::optional<job::import::ImportStage> stage) {
    std::unique_lock lock(mutex_);
    // No stage means the import has ended. Stages other than the one to hold at change no count.
    if (!stage) {
        ++done_;
    } else if (stage == hold_) {
        ++held_;
        // Must come before the wait: a test in `wait_held` would otherwise stay asleep while this
        // thread blocks. Waiting gives up the mutex, which lets the test read the count and call
        // `release`. After the time limit the import goes on unreleased.
        changed_.notify_all();
        changed_.wait_until(lock, std::chrono::steady_clock::now() + PATIENCE, [&] { return open_; });
    }
    changed_.notify_all();
}

template <class P>
bool ImportLatch::wait(P ready) {
    std::unique_lock lock(mutex_);
    // Returns the condition's value at the end, so false means the time ran out with it still
    // unmet.
    return changed_.wait_until(lock, std::chrono::steady_clock::now() + PATIENCE, ready);
}

scene::ObjectId add_box(scene::Scene& scene, Vec3 low, Vec3 high, core_geometry::transform::Transform placement) {
    auto mesh = std::make_shared<const core_geometry::mesh::Mesh>(box_mesh(low, high));
    return scene.insert(scene::Imported::make("box", std::move(mesh), placement, {}));
}

std::vector<std::uint8_t> grey_png(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rows) {
    spng_ctx* enc = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
    // Eight bits of grey make one byte per pixel, without filter bytes between rows. `rows` must
    // hold exactly width * height bytes, 6 for a 3 by 2 image; another size makes the encoding
    // fail and the result stay empty.
    spng_ihdr ihdr{width, height, 8, SPNG_COLOR_TYPE_GRAYSCALE, 0, 0, 0};
    std::vector<std::uint8_t> out;
    if (spng_set_ihdr(enc, &ihdr) == 0 &&
        spng_encode_image(enc, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t length = 0;
        int err = 0;
        auto* buffer = static_cast<std::uint8_t*>(spng_get_png_buffer(enc, &length, &err));
        // Fetching the buffer passes its ownership to the caller, so the bytes are copied out and
        // it is freed here, apart from the context.
        if (buffer != nullptr && err == 0) out.assign(buffer, buffer + length);
        std::free(buffer);
    }
    spng_ctx_free(enc);
    return out;
}

}  // namespace quorvel_app::testing
