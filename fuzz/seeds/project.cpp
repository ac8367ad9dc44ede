// Seeds of the project manifest target: a whole manifest as the writer saves it and
// in its compact form, the same as a format-4 manifest holding whole profiles under
// `printer` and `resin` and a repeated key, array forms of the nested records, and a
// manifest of another format.

#include <optional>
#include <string>
#include <vector>

#include "core_engine/project.hpp"
#include "quorvel_fuzz/seeds.hpp"

namespace {

using core_base::json::Layout;
using core_engine::project::Manifest;
using quorvel_fuzz::seeds::Seed;
using quorvel_fuzz::seeds::to_bytes;

// A plate with one model holding something of every record.
Manifest full_manifest() {
    using core_geometry::math::Mat3;
    using core_geometry::math::Vec3;
    using core_supports::tree::TreeNode;
    using namespace core_engine::project;

    Manifest m;
    // The seeds built below search the compact text for this id, the cut and the array exactly as
    // set here, so changing one of those values means changing its search string and length too.
    m.printer = "elegoo-mars-3";
    m.slicing.adaptive = core_slicer::adaptive::AdaptiveSettings{0.02F, 0.025F, 0.1F};
    m.slicing.exposure = {{0.0F, 0.5F, 35.0F}, {0.5F, 200.0F, 2.5F}};
    m.slicing.grey_levels = 16;
    m.slicing.format = printer_profiles::printer::OutputFormat::anycubic(
        printer_profiles::printer::AnycubicExtension::Pwmb, printer_profiles::printer::PhotonRevision::V517);
    m.supports.groups = {Group{"Default", printer_profiles::support::SupportProfile::medium()}};
    m.supports.fill = {3.0F, 1.5F};
    m.supports.raft = printer_profiles::support::SupportProfile::medium().raft;
    m.hollow = HollowState{2.0F, HollowMode::Internal, 0.5F, true, InfillSettings{InfillPattern::Grid, 4.0F, 0.15F},
                           3.0F};
    m.drain = DrainState{3.0F, 4.0F, 0.8F};
    m.cut = CutState{Axis::Y, -2.5F, Keep::Above};
    m.array = Array{3, 2, 5.0F};
    // The literal is split after \xbc because a hex escape takes in every hex digit that follows,
    // and the c of "cken" is one. The quotes in the name make the writer escape them in JSON.
    m.plates = {"Plate 1", "R\xc3\xbc" "cken \"B\""};

    ObjectState o;
    o.name = "Bracket";
    o.transform.translation = {10.0F, -20.5F, 3.25F};
    // The second column shears x by a quarter of y: (0, 4, 0) goes to (1, 4, 0).
    o.transform.stretch = Mat3::from_cols(Vec3{1.0F, 0.0F, 0.0F}, Vec3{0.25F, 1.0F, 0.0F}, Vec3{0.0F, 0.0F, 1.0F});
    o.summary.diagnostics.vertices = 8;
    o.summary.diagnostics.faces = 12;
    o.summary.diagnostics.shells = 1;
    // Agrees with the counts above: 12 triangles of a closed cube share 18 edges, and 8 - 18 + 12
    // = 2.
    o.summary.diagnostics.euler_characteristic = 2;
    o.supports.points = {{{1.0F, 2.0F, 3.0F}, 0}};
    // 5 is binary 101, two bits set, which is the count stored in `marked`.
    o.supports.painted.words = {5};
    o.supports.painted.marked = 2;
    core_supports::tree::SupportTree t;
    // The last two fields are the indices of the parent node and of the support point. The root
    // has neither; the tip hangs from node 0 and ends at point 0, so both carry the position (1,
    // 2, 3).
    t.nodes = {TreeNode{{1.0F, 2.0F, 0.0F}, 0.6F, std::nullopt, std::nullopt},
               TreeNode{{1.0F, 2.0F, 3.0F}, 0.2F, 0U, 0U}};
    t.landing.base = {1.0F, 2.0F, 0.0F};
    o.supports.grown = {t};
    o.hollow.drains = {{{2.0F, 0.0F, 0.5F}, {0.0F, 0.0F, 1.0F}, 3.0F, 4.0F, 0.8F, 0.25F}};
    o.hollow.channels = {{{{0.0F, 0.0F, 1.0F}, {1.0F, 0.0F, 2.0F}}, 2.0F}};
    BuiltCavity built;
    built.wall = {2.0F, HollowMode::Internal, 0.5F, std::nullopt};
    built.cavity_faces = {12, 24};
    set_shape(built, Mat3::from_cols(Vec3{1.0F, 0.0F, 0.0F}, Vec3{0.5F, 2.0F, 0.0F}, Vec3{0.0F, 0.0F, 0.5F}));
    o.hollow.built = built;
    // Copies the manifest's drain settings, so it has to come after they are set.
    o.own_drain = m.drain;
    o.own_supports = {OwnSupportState{0, printer_profiles::support::SupportProfile::medium()}};
    o.own_raft = printer_profiles::support::Raft{};
    m.objects = {o};
    return m;
}

// A failed write gives an empty string instead of an error.
std::string written(const Manifest& m, Layout layout) {
    auto text = core_engine::project::write_manifest(m, layout);
    return text ? *text : std::string();
}

}  // namespace

QUORVEL_FUZZ_SEEDS(project_manifest) {
    std::vector<Seed> seeds;
    const Manifest m = full_manifest();
    const std::string pretty = written(m, Layout::Pretty);
    seeds.push_back({"manifest.json", to_bytes(pretty)});
    seeds.push_back({"manifest-compact.json", to_bytes(written(m, Layout::Compact))});
    seeds.push_back({"empty.json", to_bytes(written(Manifest{}, Layout::Compact))});

    // Format 4: whole profiles under `printer` and `resin`, and `plates` twice.
    std::string old = written(m, Layout::Compact);
    // The lengths in these edits are those of the search strings, here 11 characters. Each string
    // must match the compact text to the letter: otherwise `find` gives npos and `replace` throws
    // std::out_of_range.
    old.replace(old.find("\"version\":5"), 11, "\"version\":4");
    old.replace(old.find("\"printer\":\"elegoo-mars-3\""), 25,
                R"("printer":{"id":"elegoo-mars-3","name":"Mars 3","resolution":[4098,2560]})");
    old.replace(old.find("\"resin\":null"), 12, R"("resin":"grey")");
    // Only the key is replaced, so the real list stays behind the new one and a reader meets
    // `plates` first as ["old"], then with the two names.
    old.replace(old.find("\"plates\":"), 9, R"("plates":["old"],"plates":)");
    seeds.push_back({"format-4.json", to_bytes(old)});

    // The nested records in their array forms.
    std::string arrays = written(m, Layout::Compact);
    // The values stand in field order without their keys. The axis takes the form of an object
    // with one key, and it changes from y to x.
    arrays.replace(arrays.find("\"cut\":{\"axis\":\"y\",\"height_mm\":-2.5,\"keep\":\"above\"}"), 50,
                   R"("cut":[{"x":null},-2.5,"above"])");
    arrays.replace(arrays.find("\"array\":{\"columns\":3,\"rows\":2,\"gap_mm\":5.0}"), 43, R"("array":[3,2,5])");
    seeds.push_back({"array-forms.json", to_bytes(arrays)});

    seeds.push_back({"format-6.json", to_bytes(R"({"version":6,"objects":[]})")});
    return seeds;
}
