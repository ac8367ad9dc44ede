/*
 * Turns a mesh file into a placed and checked mesh with a report, and prepares the hollowing, the
 * drains and the slice settings. import and inspect both go through run, which loads, welds,
 * places, presses a relief, centres again and hands the mesh to checked; inspect keeps just the
 * report. Along that path the mesh is moved from step to step, so a step must not read it after
 * passing it on. hollow_and_cut instead changes the caller's mesh in place, and cutting_of works
 * from the job options alone, without a mesh. Failures travel as Result values, and the first one
 * ends the work.
 */
#include "quorvel_cli/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core_base/log.hpp"
#include "core_base/number.hpp"
#include "core_base/pool.hpp"
#include "core_base/stream.hpp"
#include "core_base/text.hpp"
#include "core_engine/trial.hpp"
#include "core_geometry/bvh.hpp"
#include "core_geometry/chain.hpp"
#include "core_geometry/transform.hpp"
#include "core_mesh_io/loader.hpp"
#include "core_plate/turn.hpp"
#include "core_volume/drain.hpp"
#include "core_volume/error.hpp"
#include "core_volume/hollow.hpp"
#include "core_volume/relief.hpp"
#include "quorvel_cli/batch_report.hpp"
#include "quorvel_cli/exit.hpp"
#include "quorvel_cli/stage.hpp"
#include "quorvel_cli/stats.hpp"

namespace quorvel_cli::pipeline {
namespace {

using core_base::error::Context;
using core_geometry::math::Quat;
using core_geometry::math::Vec3;

using exit::message;

SharedError no_vertices() { return message("mesh has no vertices"); }

using stage::print;

// Hamilton product a ⊗ b: the turn b, then the turn a.
Quat multiply(Quat a, Quat b) {
    // Quat lists x, y, z, w, so the real part comes last. The order of factors matters: 90 degrees
    // about Z times 90 about X gives (0.5, 0.5, 0.5, 0.5), while the swapped product gives (0.5,
    // -0.5, 0.5, 0.5).
    return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The turn by `degrees` about one of the plate's axes (0 X, 1 Y, 2 Z).
Quat about(int axis, float degrees) {
    // A quaternion holds the half angle: 90 degrees give a sine and a cosine of 0.7071 each. axis
    // has to be 0, 1 or 2, or the sine is lost and the result is in general not of unit length.
    const float half = degrees * 0.017453292F / 2.0F;
    const float s = std::sin(half);
    Quat q{0.0F, 0.0F, 0.0F, std::cos(half)};
    if (axis == 0) q.x = s;
    if (axis == 1) q.y = s;
    if (axis == 2) q.z = s;
    return q;
}

// The texture line: how many UV coordinates the mapped faces carry, and from which files.
std::string textured_line(const core_mesh_io::loaded::Loaded& loaded) {
    const auto& faces = loaded.mapping->faces;
    std::size_t mapped = 0;
    for (const auto& f : faces) {
        if (f) ++mapped;
    }
    const std::string over = mapped == faces.size() ? fmt::format("{} faces", faces.size())
                                                    : fmt::format("{} of {} faces", mapped, faces.size());
    std::string from;
    for (std::size_t i = 0; i < loaded.textures.size(); ++i) {
        if (i > 0) from += ", ";
        from += fmt::format("{} ({} bytes)", loaded.textures[i].name, loaded.textures[i].bytes.size());
    }
    // A mapped face carries one coordinate per corner, hence the factor 3: 10 mapped faces out of
    // 12 read as 30 coordinates over 10 of 12 faces.
    return fmt::format("Textured: {} coordinates over {}, from {}\n\n", 3 * mapped, over, from);
}

// The steps shared by `import` and `inspect`: load, weld, place, relief, centre again,
// check.
Result<Imported> run(const std::filesystem::path& path, const args::ImportArgs& options,
                     const std::optional<printer_profiles::support::SupportProfile>& support,
                     const profiles::Chosen& chosen, bool text) {
    auto loaded = load(path);
    if (!loaded) return std::unexpected(loaded.error());
    if (text && loaded->mapping) print(textured_line(*loaded));

    core_geometry::weld::Welded welded = core_geometry::weld::weld(loaded->mesh, options.weld_tolerance);
    Mesh mesh = std::move(welded.mesh);
    welded.mesh = Mesh{};
    loaded->mesh = Mesh{};  // only its textures and map are read from here on

    auto placed = place(std::move(mesh), options, support, chosen);
    if (!placed) return std::unexpected(placed.error());
    mesh = std::move(placed->first);
    if (text && placed->second) print(orientation_line(*placed->second) + "\n\n");

    // Relief comes after placing, so its depth is not scaled with the model. It also needs
    // welded.dropped_faces, which is why welded is given away to checked only afterwards.
    if (options.relief) {
        auto pressed = press_relief(std::move(mesh), welded.dropped_faces, *loaded, options, text);
        if (!pressed) return std::unexpected(pressed.error());
        mesh = std::move(*pressed);
    }

    // place has centred the mesh once, but pressing a relief changes the surface and may change
    // the bounds, so the shift is worked out again.
    if (options.transform.center) {
        auto again = centred(std::move(mesh), chosen.printer);
        if (!again) return std::unexpected(again.error());
        mesh = std::move(*again);
    }

    auto report = checked(mesh, path, std::move(welded), options.no_validate, chosen.printer);
    if (!report) return std::unexpected(report.error());
    return Imported{.mesh = std::move(mesh), .report = std::move(*report), .orientation = placed->second};
}

}  // namespace

// Finds the extension as text, without changing its case: part.STL gives STL and a.tar.gz gives
// gz. Trailing slashes are cut first, so dir.3mf/ gives 3mf. A name that ends in a dot gives an
// empty string, which is not the same as none.
std::optional<std::string> file_extension(const std::filesystem::path& path) {
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const std::size_t slash = text.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so .stl gives nothing.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view extension = name.substr(dot + 1);
    if (!core_base::text::is_utf8(extension)) return std::nullopt;
    return std::string(extension);
}

Result<core_mesh_io::loaded::Loaded> load(const std::filesystem::path& path) {
    const std::string shown = core_base::text::path_text(path);
    const auto extension = file_extension(path);
    if (!extension) return std::unexpected(message(shown + " has no file extension"));
    auto loader = core_mesh_io::loader::loader_for_extension(*extension);
    if (!loader) return std::unexpected(std::make_shared<const Context>("cannot load " + shown, std::move(loader.error())));
    auto loaded = (*loader)->load(path);
    if (!loaded) return std::unexpected(std::make_shared<const Context>("cannot load " + shown, std::move(loaded.error())));
    // The value sits inside the local expected and is not a local itself, so without the move it
    // would be copied, mesh and textures included.
    return std::move(*loaded);
}

core_plate::orient::OrientOptions orient_request(const args::TransformArgs& transform,
                                                 const std::optional<printer_profiles::support::SupportProfile>& support,
                                                 const profiles::Chosen& chosen) {
    core_plate::orient::OrientOptions o;
    o.pull_limit_on = true;
    o.pull_limit_n = 30.0F;
    // The tilt cone and the plate fit are switched on by their data being there; with no max_tilt
    // or no printer those limits stay as OrientOptions sets them by default.
    if (transform.max_tilt) {
        o.cone_on = true;
        o.cone_deg = *transform.max_tilt;
    }
    if (chosen.printer) {
        const auto& b = chosen.printer->build_volume;
        o.fit_on = true;
        o.plate_mm = {b.x, b.y, b.z};
    }
    o.sphere_count = 200;
    o.shortlist_by_score = 8;
    o.cut_heights = 24;
    o.overhang_deg = 45.0F;
    o.tip_radius_mm = 4.0F;
    o.lift_mm = 5.0F;
    // The figures above apply when there is no support profile. With one, the lift includes the
    // raft: 5 mm of lift and an enabled raft of 1 mm give 6 mm, and a disabled raft adds nothing.
    if (support) {
        o.overhang_deg = support->max_overhang_deg;
        o.tip_radius_mm = support->contact_spacing_mm;
        o.lift_mm = support->raft.enabled ? support->z_lift_mm + support->raft.thickness_mm : support->z_lift_mm;
    }
    o.cup_min_mm2 = 25.0F;
    o.present = Vec3{0.0F, 0.0F, -1.0F};
    o.held = support.has_value();
    o.try_seated = support.has_value();
    switch (transform.orient_goal) {
        case args::Goal::FewestSupports: o.goal = core_plate::policy::OrientGoal::LeastSupport; break;
        case args::Goal::LeastPeel: o.goal = core_plate::policy::OrientGoal::LightestPull; break;
        case args::Goal::ShortestPrint: o.goal = core_plate::policy::OrientGoal::FewestLayers; break;
        case args::Goal::Auto: o.goal = std::nullopt; break;
    }
    return o;
}

bool keeps_seated(const Quat& turn) {
    // The turn is applied to straight down: when that direction stays put, the model kept its
    // seat, whatever the turn about Z. The limit of 1e-4 allows a tilt of about 0.006 degrees;
    // half a turn about X sends it to +Z and fails.
    const Vec3 down = core_plate::turn::apply(turn, Vec3{0.0F, 0.0F, -1.0F});
    return std::fabs(down.x) <= 1e-4F && std::fabs(down.y) <= 1e-4F && std::fabs(down.z + 1.0F) <= 1e-4F;
}

std::string turn_text(const Quat& turn) {
    // s is the size of the vector part, the sine of half the angle, so twice atan2(s, w) gives the
    // full angle: 0.7071 and 0.7071 give 90 degrees. Below 1e-8 the axis cannot be told from
    // rounding, so X and 0 degrees are used and nothing is divided by zero.
    const float s = std::sqrt(turn.x * turn.x + turn.y * turn.y + turn.z * turn.z);
    Vec3 axis{1.0F, 0.0F, 0.0F};
    float angle = 0.0F;
    if (s >= 1e-8F) {
        axis = Vec3{turn.x / s, turn.y / s, turn.z / s};
        angle = 2.0F * std::atan2(s, turn.w) * 57.29578F;
    }
    const batch::report::Triple deg = batch::report::rotate_degrees(turn);
    const std::string rotate = fmt::format("--rotate {},{},{}", core_base::number::text(deg[0]),
                                           core_base::number::text(deg[1]), core_base::number::text(deg[2]));
    const std::string degrees = core_base::number::text(angle);
    // The dot product with each of X, Y and Z is one component of the axis.
    const std::pair<float, const char*> axes[] = {{axis.x, "X"}, {axis.y, "Y"}, {axis.z, "Z"}};
    for (const auto& [along, name] : axes) {
        // An axis within about 2.6 degrees of a plate axis is named by it.
        if (std::fabs(along) > 0.999F) return fmt::format("turned {} degrees around {} ({})", degrees, name, rotate);
    }
    return fmt::format("turned {} degrees ({})", degrees, rotate);
}

std::string orientation_line(const OrientSummary& summary) {
    return fmt::format("Oriented: {}, {:.1f} mm2 largest section, {:.1f} mm2 overhang{}", turn_text(summary.rotation),
                       summary.peak_section_mm2, summary.overhang_mm2, summary.seated ? ", set on the plate" : "");
}

// Applies scale, orient, rotate and centre in that order, so the search sees the model at its
// scaled size and rotate acts on the model as oriented. The summary is empty unless orient ran.
Result<std::pair<Mesh, std::optional<OrientSummary>>> place(
    Mesh mesh, const args::ImportArgs& options,
    const std::optional<printer_profiles::support::SupportProfile>& support, const profiles::Chosen& chosen) {
    const args::TransformArgs& t = options.transform;
    if (t.scale) {
        core_geometry::transform::Transform scaling;
        scaling.scale = *t.scale;
        mesh = core_geometry::transform::transform_mesh(mesh, scaling);
    }

    std::optional<OrientSummary> summary;
    if (t.orient) {
        // The search reads the mesh through a shared handle; the turned copy replaces it.
        core_plate::cut::OrientPart part;
        part.mesh = std::make_shared<const Mesh>(std::move(mesh));
        mesh = Mesh{};
        // With both a support profile and a printer, every finalist is proven by a coarse
        // print trial before the best is taken; with either missing, the search's order
        // stands.
        std::optional<core_engine::trial::Setup> trial;
        if (support && chosen.printer) {
            trial.emplace(core_engine::trial::Setup{
                .printer = *chosen.printer,
                .material = chosen.resin,
                .support = *support,
                .raster_window = static_cast<std::size_t>(std::max(core_base::pool::threads(), 1)),
            });
        }
        auto candidates = core_engine::trial::orient_for_print(part, orient_request(t, support, chosen),
                                                               trial ? &*trial : nullptr);
        if (!candidates) {
            return std::unexpected(std::make_shared<const Context>("cannot find an orientation for this model",
                                                                   std::move(candidates.error())));
        }
        if (candidates->empty()) return std::unexpected(message("the search found no orientation for this model"));
        const core_plate::orient::Oriented& best = candidates->front().oriented;

        // Measured on the unturned mesh, which part.mesh still holds; it is released only after
        // the turned copy exists.
        const auto before = stats::aabb(*part.mesh);
        if (!before) return std::unexpected(no_vertices());
        core_geometry::transform::Transform turning;
        turning.rotation = best.rotation;
        mesh = core_geometry::transform::transform_mesh(*part.mesh, turning);
        part.mesh.reset();
        const auto after = stats::aabb(mesh);
        if (!after) return std::unexpected(no_vertices());
        // The turn keeps the model where it stood in X and Y.
        const float old_x = (before->first.x + before->second.x) / 2.0F;
        const float old_y = (before->first.y + before->second.y) / 2.0F;
        const float new_x = (after->first.x + after->second.x) / 2.0F;
        const float new_y = (after->first.y + after->second.y) / 2.0F;
        // A model centred at X 20 whose turned copy is centred at X 0 is moved by +20. Z is left
        // to dropped, which puts the lowest point at 0.
        mesh = moved(std::move(mesh), Vec3{old_x - new_x, old_y - new_y, 0.0F});
        auto down = dropped(std::move(mesh));
        if (!down) return std::unexpected(down.error());
        mesh = std::move(*down);

        // An absent peak area is written as 0, and seated needs a support profile as well as the
        // search's own mark.
        summary = OrientSummary{
            .rotation = best.rotation,
            .peak_section_mm2 = best.measures.peak_area.value_or(0.0F),
            .overhang_mm2 = best.measures.overhang,
            .seated = support.has_value() && best.seated,
        };
    }

    if (t.rotate) {
        // About X first, then the fixed Y, then the fixed Z.
        const Quat q = multiply(about(2, t.rotate->z), multiply(about(1, t.rotate->y), about(0, t.rotate->x)));
        // Angles of 0,0,0 multiply out to exactly this identity and skip the transform; 360
        // degrees about one axis gives a w of about -1 and still goes through it.
        if (!(q == Quat{0.0F, 0.0F, 0.0F, 1.0F})) {
            core_geometry::transform::Transform turning;
            turning.rotation = q;
            mesh = core_geometry::transform::transform_mesh(mesh, turning);
        }
        // A turn that tips the model off its seat leaves it to stand on supports.
        if (summary && !keeps_seated(q)) summary->seated = false;
    }

    // centred also sets the lowest point to Z 0. Without it an oriented model is dropped again, as
    // rotate may have moved its lowest point, while a model that was not oriented keeps its
    // height.
    if (t.center) {
        auto c = centred(std::move(mesh), chosen.printer);
        if (!c) return std::unexpected(c.error());
        mesh = std::move(*c);
    } else if (summary) {
        auto d = dropped(std::move(mesh));
        if (!d) return std::unexpected(d.error());
        mesh = std::move(*d);
    }
    return std::pair{std::move(mesh), std::move(summary)};
}

Mesh moved(Mesh mesh, Vec3 by) {
    if (by == Vec3{0.0F, 0.0F, 0.0F}) return mesh;
    for (Vec3& p : mesh.positions) p = p + by;
    return mesh;
}

Result<core_geometry::uv::Heightmap> texture_of(const core_mesh_io::loaded::Texture& texture) {
    auto decoded = texture.decode();
    if (!decoded) return std::unexpected(std::make_shared<const Context>("reading " + texture.name, std::move(decoded.error())));
    return std::move(*decoded);
}

// Presses a relief from a picture file or from the model's own textures; relief_image wins when it
// is given, and then the model needs no texture coordinates. The result is a new mesh whose face
// count may differ.
Result<Mesh> press_relief(Mesh mesh, std::span<const std::uint32_t> dropped_faces,
                          const core_mesh_io::loaded::Loaded& loaded, const args::ImportArgs& options, bool text) {
    if (!options.relief) return mesh;
    const auto start = std::chrono::steady_clock::now();
    const float depth = *options.relief;
    const core_volume::relief::ReliefSettings settings{
        .budget_bytes = core_volume::build::MEMORY_BUDGET_BYTES, .amplitude_mm = depth, .precision = options.precision};

    // expected must hold something from the start, so it begins as an error that both branches
    // below overwrite, or return before reading.
    std::expected<core_volume::relief::Relief, core_volume::error::VolumeError> relief =
        std::unexpected(core_volume::error::VolumeError::EmptyMesh{});
    std::string source;
    if (options.relief_image) {
        const std::string shown = core_base::text::path_text(*options.relief_image);
        auto bytes = core_base::stream::read_file(*options.relief_image);
        if (!bytes) return std::unexpected(std::make_shared<const Context>("cannot read " + shown, std::move(bytes.error())));
        auto picture = texture_of(core_mesh_io::loaded::Texture{.name = shown, .bytes = std::move(*bytes)});
        if (!picture) return std::unexpected(picture.error());
        const auto bvh = core_geometry::bvh::Bvh::build(mesh);
        relief = core_volume::relief::press_tiled(mesh, bvh, settings, *picture, options.relief_tile,
                                                  options.relief_angle);
        if (!relief) {
            return std::unexpected(
                std::make_shared<const Context>("pressing the picture into the model", std::move(relief.error())));
        }
        source = fmt::format("{} tiled every {} mm", shown, core_base::number::text(options.relief_tile));
    } else {
        if (!loaded.mapping) {
            return std::unexpected(message("--relief needs a model carrying texture coordinates, or --relief-image"));
        }
        // The map was made for the faces as loaded, so the faces that the weld dropped are taken
        // out before it is used with the welded mesh.
        const core_geometry::uv::UvMap uv = loaded.mapping->without(dropped_faces);
        if (loaded.textures.empty()) {
            return std::unexpected(message("--relief needs a texture beside the model, or --relief-image"));
        }
        std::vector<core_geometry::uv::Heightmap> heights;
        heights.reserve(loaded.textures.size());
        // The textures are decoded in their stored order, which keeps heights in step with
        // loaded.textures; one that cannot be decoded ends the step.
        for (const auto& texture : loaded.textures) {
            auto h = texture_of(texture);
            if (!h) return std::unexpected(h.error());
            heights.push_back(std::move(*h));
        }
        const auto bvh = core_geometry::bvh::Bvh::build(mesh);
        relief = core_volume::relief::press(mesh, bvh, uv, heights, settings);
        if (!relief) {
            return std::unexpected(
                std::make_shared<const Context>("pressing the texture into the model", std::move(relief.error())));
        }
        source = fmt::format("{} image(s)", heights.size());
    }

    if (text) {
        const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        const auto count = std::max<std::int64_t>(took.count(), 0);
        // Whole seconds and the rest are converted apart: 1500000000 ns give 1 + 0.5 = 1.5 s.
        const double seconds =
            static_cast<double>(count / 1'000'000'000) + static_cast<double>(count % 1'000'000'000) / 1e9;
        const std::string lattice = relief->coarsened
                                        ? fmt::format("{:.2f} mm lattice, coarsened to fit the memory budget", relief->voxel_mm)
                                        : fmt::format("{:.2f} mm lattice", relief->voxel_mm);
        print(fmt::format("Relief: {} mm of {} pressed in on a {}, {} faces became {}, took {:.1f}s\n\n",
                          core_base::number::text(depth), source, lattice, mesh.triangles.size(),
                          relief->mesh.triangles.size(), seconds));
    }
    return std::move(relief->mesh);
}

Result<Mesh> centred(Mesh mesh, const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    // Without a printer the centre is the origin; a build volume 200 mm wide puts it at X 100.
    const float tx = printer ? printer->build_volume.x / 2.0F : 0.0F;
    const float ty = printer ? printer->build_volume.y / 2.0F : 0.0F;
    return centred_at(std::move(mesh), tx, ty);
}

Result<Mesh> centred_at(Mesh mesh, float x, float y) {
    const auto bounds = stats::aabb(mesh);
    if (!bounds) return std::unexpected(no_vertices());
    const auto& [lo, hi] = *bounds;
    // Bounds from (10, 20, 3) to (30, 40, 8) and a target of 50, 50 give a shift of (30, 20, -3),
    // so the lowest point ends at Z 0.
    const Vec3 by{x - (lo.x + hi.x) / 2.0F, y - (lo.y + hi.y) / 2.0F, -lo.z};
    return moved(std::move(mesh), by);
}

Result<Mesh> dropped(Mesh mesh) {
    const auto bounds = stats::aabb(mesh);
    if (!bounds) return std::unexpected(no_vertices());
    // A lowest point at -2.5 gives +2.5 and one at 4 gives -4, so a floating model is lowered just
    // as a sunken one is raised; X and Y stay.
    const float dz = -bounds->first.z;
    for (Vec3& p : mesh.positions) p.z = p.z + dz;
    return mesh;
}

Result<report::ImportReport> checked(Mesh& mesh, const std::filesystem::path& path, core_geometry::weld::Welded welded,
                                     bool no_validate,
                                     const std::optional<printer_profiles::printer::PrinterProfile>& printer) {
    report::ImportReport r;
    r.input = path;
    welded.mesh = Mesh{};
    r.welded = std::move(welded);
    // With no_validate the duplicate, orientation and diagnostics fields keep their defaults, and
    // the stats below are told that no check was made and given 0 shells. So a count of 0 there
    // does not mean that a check found none.
    if (!no_validate) {
        core_geometry::chain::Checked c = core_geometry::chain::check(mesh);
        r.doubled = c.duplicates.size();
        r.orientation = c.orientation;
        r.diagnostics = c.diagnostics;
    }
    auto s = stats::MeshStats::of(mesh, r.diagnostics.has_value(), r.diagnostics ? r.diagnostics->shells : 0);
    if (!s) return std::unexpected(no_vertices());
    r.stats = *s;

    if (printer) {
        const auto& b = printer->build_volume;
        r.fit = report::fit_in(printer->name, s->min, s->max, Vec3{b.x, b.y, b.z});
    }
    return r;
}

Result<Imported> import(const std::filesystem::path& path, const args::ImportArgs& options,
                        const std::optional<printer_profiles::support::SupportProfile>& support,
                        const profiles::Chosen& chosen, bool text) {
    return run(path, options, support, chosen, text);
}

Result<report::ImportReport> inspect(const std::filesystem::path& path, const args::ImportArgs& options,
                                     const profiles::Chosen& chosen) {
    // No support profile is passed, so place runs the orientation search without print trials even
    // when a printer is chosen. text is false, so run prints none of its lines and the caller
    // decides about output.
    auto imported = run(path, options, std::nullopt, chosen, false);
    if (!imported) return std::unexpected(imported.error());
    return std::move(imported->report);
}

// Hollows the mesh in place when a thickness is given, then builds the bodies of the drains and
// channels. Those bodies are returned in drill_bodies and are not cut out of the mesh here. With
// neither asked for, the result is empty and the mesh untouched.
Result<HollowedAndCut> hollow_and_cut(Mesh& mesh, const hollowing::HollowArgs& options, const stage::Console& console,
                                      float precision) {
    HollowedAndCut out;
    const bool drilling = !options.drain_at.empty() || !options.channels.empty();
    if (!drilling && !options.thickness_mm) return out;

    // The hierarchy serves the hole placement and the hollowing alike: the mesh does
    // not change between them, so it is built once.
    std::optional<core_geometry::bvh::Bvh> bvh;
    const auto hierarchy = [&]() -> const core_geometry::bvh::Bvh& {
        if (!bvh) bvh = core_geometry::bvh::Bvh::build(mesh);
        return *bvh;
    };

    // Holes and channels, placed on the mesh as it stands before any hollowing.
    std::vector<core_volume::drain::DrainHole> holes;
    std::vector<core_volume::drain::Channel> channels;
    if (drilling) {
        auto placed = options.drains(mesh, hierarchy());
        if (!placed) return std::unexpected(placed.error());
        holes = std::move(*placed);
        channels = options.dug();
    }

    if (options.thickness_mm) {
        const auto start = std::chrono::steady_clock::now();
        const float wall = *options.thickness_mm;
        // The channels go into the hollowing request as sleeves made with the wall thickness, so
        // they have to be known before the hollowing starts.
        const auto request = hollowing::request_of(options, precision, core_volume::hollow::sleeves(channels, wall));
        auto hollowed = hollowing::run(mesh, hierarchy(), request, holes, console.cancel);
        if (!hollowed) {
            // A cancelled run gets its own error instead of the Context wrapper, which keeps a
            // stop apart from a failure.
            if (hollowed.error().get<core_volume::error::VolumeError::Cancelled>()) {
                return std::unexpected(exit::cancelled());
            }
            return std::unexpected(std::make_shared<const Context>("hollowing the model", std::move(hollowed.error())));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        hollowing::HollowReport report{
            .wall_mm = wall,
            .mode = options.mode,
            .precision = precision,
            .infill = options.infill,
            .size_mm = options.size_mm,
            .density = options.density,
            .took = std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(took), std::chrono::nanoseconds{0}),
            .faces_before = mesh.triangles.size(),
            .faces_after = hollowed->mesh.triangles.size(),
            .resin_saved_mm3 = hollowed->cavity_mm3,
            .lattice_mm = hollowed->voxel_mm,
            .coarsened = hollowed->coarsened,
        };
        if (console.text) print(report.text());
        mesh = std::move(hollowed->mesh);
        // The hierarchy describes the mesh just replaced, so it is dropped; a later call to
        // hierarchy would build it anew.
        bvh.reset();

        // Every hole reaches through the wall and two lattice cells into the cavity.
        holes = hollowing::reaching(std::move(holes), wall, report.lattice_mm);
        out.report = std::move(report);
    }

    if (drilling) {
        auto bodies = core_volume::drain::drill(holes, channels);
        if (!bodies) return std::unexpected(std::make_shared<const Context>("drilling the drains", std::move(bodies.error())));
        if (console.text) print(hollowing::Cuts{.drains = holes.size(), .channels = channels.size()}.text());
        out.drill_bodies = std::make_shared<const Mesh>(std::move(*bodies));
    }
    return out;
}

core_engine::plate::SliceSettings cutting_of(const args::JobArgs& job,
                                             const printer_profiles::compensation::Compensation& compensation,
                                             bool speak, float layer_height) {
    // A percentage of 0 or below is not counted as a distortion, and neither is one within about
    // 0.00001 of 100, so rounding alone does not bring up the notice.
    const auto distorts = [](float pct) {
        return pct > 0.0F && std::fabs(pct - 100.0F) >= 100.0F * 1.1920929e-7F;
    };
    if (speak && compensation.shrinkage_on &&
        (distorts(compensation.shrink_x_pct) || distorts(compensation.shrink_y_pct) ||
         distorts(compensation.shrink_z_pct))) {
        print(fmt::format("Shrinkage: sliced at {:.3f} % of X, {:.3f} % of Y, {:.3f} % of Z\n\n",
                          compensation.shrink_x_pct, compensation.shrink_y_pct, compensation.shrink_z_pct));
    }

    core_engine::plate::SliceSettings settings;
    if (job.slice.adaptive) {
        // With no minimum given, half the layer height is used: 0.05 mm gives steps of 0.025 mm.
        const float step = job.slice.min_layer_height ? *job.slice.min_layer_height : 0.5F * layer_height;
        // The thickest layer is the largest whole number of steps that fits: 0.05 mm with steps of
        // 0.02 mm gives 2 steps, 0.04 mm. At least one step is kept, so a step of 0.08 mm gives
        // 0.08 mm, and a step of 0 skips the division.
        const float thickest =
            step > 0.0F ? step * std::fmax(1.0F, std::trunc(layer_height / step)) : layer_height;
        if (speak && std::fabs(thickest - layer_height) > 0.00001F) {
            core_base::log::logger("quorvel_cli::pipeline")
                ->warn("{} mm is not a whole number of {} mm layers, so the thickest layer will be {} mm and the "
                       "exposure is scaled against that",
                       core_base::number::text(layer_height), core_base::number::text(step),
                       core_base::number::text(thickest));
        }
        // max_height_mm takes the layer height as asked; thickest serves the warning alone.
        settings.adaptive = core_slicer::adaptive::AdaptiveSettings{
            .cusp_mm = job.slice.cusp, .min_height_mm = step, .max_height_mm = layer_height};
    }
    settings.compensation = compensation;
    settings.slice_window = job.slice.slice_window;
    settings.layer_height_mm = layer_height;
    settings.samples = job.slice.samples_per_layer;
    return settings;
}

}  // namespace quorvel_cli::pipeline
