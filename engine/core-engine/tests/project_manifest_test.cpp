/*
 * Tests how a project manifest is written, read, refused and digested. Two hand-written anchors
 * carry most of it: a filled-in record and its expected pretty text, from which the other texts
 * are cut, spliced or edited. Reading is checked on two roads: a format-5 text is read directly
 * and reports faults with line and column, while a format-4 text goes through a document, reports
 * no position, and turns the printer and resin profiles into plain ids. Seeded random manifests
 * then check that both layouts survive both roads, and an outside hash confirms the digest of the
 * compact text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/json.hpp"
#include "core_base/number.hpp"
#include "core_base/python_hash.hpp"
#include "core_base/record.hpp"
#include "core_engine/project.hpp"
#include "project_roads.hpp"

namespace {

namespace record = core_base::record;
using core_base::json::Layout;
using project_roads::without_whitespace;
using core_engine::project::Array;
using core_engine::project::Axis;
using core_engine::project::BuiltCavity;
using core_engine::project::CutState;
using core_engine::project::DrainState;
using core_engine::project::Group;
using core_engine::project::HollowMode;
using core_engine::project::HollowState;
using core_engine::project::InfillPattern;
using core_engine::project::InfillSettings;
using core_engine::project::Keep;
using core_engine::project::Manifest;
using core_engine::project::ObjectState;
using core_engine::project::ProjectError;
using core_engine::project::SlicingState;
using core_engine::project::SupportState;
using core_engine::project::Version;
using core_geometry::math::Mat3;
using core_geometry::math::Vec3;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;
using printer_profiles::printer::AnycubicExtension;
using printer_profiles::printer::OutputFormat;
using printer_profiles::printer::PhotonRevision;
using printer_profiles::support::Raft;
using printer_profiles::support::RaftShape;
using printer_profiles::support::RaftStyle;
using printer_profiles::support::SupportProfile;

// ---- Helpers ----

// " at line L column C" for the first byte of the `nth` match of `needle` in `text`.
std::string at(std::string_view text, std::string_view needle, std::size_t nth = 0, std::size_t from = 0) {
    // `nth` counts from zero and `from` moves the start of the search, so nth = 1 finds the second
    // match at or after `from`. Callers choose needles that begin exactly where the reader is
    // expected to point.
    return project_roads::position(text, needle, nth, from);
}

// The chain outer to inner, as the programs print it: the cause follows once.
std::string text_of(const ProjectError& e) { return core_base::error::chain(e); }

// A failed write is recorded as a test failure and yields an empty string, so the caller carries
// on without touching a value that is not there.
std::string pretty(const Manifest& m) {
    auto t = core_engine::project::write_manifest(m, Layout::Pretty);
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return t ? *t : std::string();
}

std::string compact(const Manifest& m) {
    auto t = core_engine::project::write_manifest(m, Layout::Compact);
    EXPECT_TRUE(t.has_value()) << t.error().message();
    return t ? *t : std::string();
}

// The same text as a format-4 manifest (the version is the first key of every text
// the writer gives).
std::string as_format_4(std::string text) {
    // Looks for the key first and then for the first 5 after it, so a 5 elsewhere in the text is
    // left alone. One digit replaces another, which keeps the length and every later position the
    // same. The text must hold version 5.
    const std::size_t i = text.find("\"version\":");
    EXPECT_NE(i, std::string::npos);
    const std::size_t five = text.find('5', i);
    text[five] = '4';
    return text;
}

// ---- The golden manifest ----

SupportTree tree(float x, float y, std::uint16_t group) {
    // Builds a pillar of three nodes straight above (x, y), at heights 0, 5 and 7. Each later node
    // names the one before it as its parent: none, 0, 1. Only the top node carries a support
    // point, so both the null and the number form of `parent` and `point` appear in the golden
    // text.
    SupportTree t;
    t.nodes = {TreeNode{{x, y, 0.0F}, 0.6F, std::nullopt, std::nullopt},
               TreeNode{{x, y, 5.0F}, 0.5F, 0U, std::nullopt},
               TreeNode{{x, y, 7.0F}, 0.2F, 1U, 1U}};
    t.root = 0;
    // The other landing fields keep their defaults, which the golden text shows as false flags and
    // a zero offset.
    t.landing.base = {x, y, 0.0F};
    t.group = group;
    return t;
}

// Has to agree with kGolden value by value. Whoever changes a field here changes the expected text
// too, and several tests below also search that text for particular keys and numbers.
Manifest golden_manifest() {
    Manifest m;
    m.version = 5;
    m.printer = "elegoo-mars-3";
    // The printer is set and the resin is not, so the golden text shows an id in one place and
    // null in the other.
    m.resin.reset();

    m.slicing.layer_height_mm = 0.05F;
    m.slicing.adaptive = core_slicer::adaptive::AdaptiveSettings{0.02F, 0.025F, 0.1F};
    m.slicing.exposure = {{0.0F, 0.5F, 35.0F}, {0.5F, 200.0F, 2.5F}};
    m.slicing.samples = 4;
    m.slicing.anti_alias = true;
    m.slicing.grey_levels.reset();
    m.slicing.blur_px = 1;
    m.slicing.remove_islands = true;
    m.slicing.hanging_passes = 2;
    // This format carries two values of its own and is therefore written as a nested object,
    // {"anycubic": {"extension": ..., "revision": ...}}.
    m.slicing.format = OutputFormat::anycubic(AnycubicExtension::Pwmb, PhotonRevision::V517);

    m.supports.groups = {Group{"Default", SupportProfile::medium()}};
    m.supports.active = 0;
    // One spacing is set and one is none, and none is written as null here, not left out.
    m.supports.fill = {3.0F, std::nullopt};
    m.supports.brush_radius_mm = 2.5F;
    m.supports.flood_angle_deg = 15.0F;
    m.supports.raft = Raft{true, RaftStyle::Grid, RaftShape::Rectangle, 1.5F, 0.8F, 45.0F};

    m.hollow = HollowState{2.0F, HollowMode::Internal, 0.5F, false, InfillSettings{InfillPattern::Grid, 4.0F, 0.15F},
                           3.0F};
    m.drain = DrainState{3.0F, 4.0F, 0.8F};
    m.cut = CutState{Axis::Z, 12.5F, Keep::Below};
    m.array = Array{3, 2, 5.0F};
    // The literal is split after \xbc because a hex escape takes every hex digit that follows:
    // unsplit, the c of "cken" would join the escape. The quotes inside the name make the writer
    // escape them, while the two bytes of ü are written as they are.
    m.plates = {"Plate 1", "R\xc3\xbc" "cken \"B\""};
    m.active_plate = 1;

    ObjectState o;
    o.name = "Bracket";
    o.plate = 1;
    o.transform.translation = {10.0F, -20.5F, 3.25F};
    o.transform.rotation = {0.0F, 0.0F, 0.6F, 0.8F};
    o.transform.scale = {1.0F, 2.0F, 0.5F};
    // The text lists the matrix column by column: the second column (0.25, 1, 0) gives the fourth
    // to sixth numbers. Reading or writing by rows would move 0.25 to the second place.
    o.transform.stretch = Mat3::from_cols(Vec3{1.0F, 0.0F, 0.0F}, Vec3{0.25F, 1.0F, 0.0F}, Vec3{0.0F, 0.0F, 1.0F});
    o.visible = true;
    o.summary.vertices_merged = 1200;
    o.summary.faces_removed = 3;
    o.summary.orientation = {2, 0, true};
    // The values are given by position in the order of the written keys, from vertices to
    // euler_characteristic. They fit a closed mesh: 1196 faces share 1794 edges, and 600 - 1794 +
    // 1196 = 2.
    o.summary.diagnostics = {600, 1196, 0, 0, 0, 0, 0, 0, 1, 2};
    o.supports.points = {{{1.0F, 2.0F, 3.0F}, 0}, {{-1.5F, 0.25F, 7.0F}, 0}};
    // 5 is binary 101, two set bits, which matches the count of 2 below. The blocked set is left
    // alone and so is written with no words and a count of 0.
    o.supports.painted.words = {5};
    o.supports.painted.marked = 2;
    // The two trees stand at different places, so that swapping the frozen and the grown list
    // would show in the text.
    o.supports.frozen = {tree(-1.5F, 0.25F, 0)};
    o.supports.grown = {tree(1.0F, 2.0F, 0)};
    o.supports.raft_lift_mm = 0.8F;
    o.hollow.blockers = {{{0.0F, 0.0F, 1.0F}, {0.0F, 0.0F, 5.0F}, 1.5F}};
    o.hollow.drains = {{{2.0F, 0.0F, 0.5F}, {0.0F, 0.0F, 1.0F}, 3.0F, 4.0F, 0.8F, 0.25F}};
    o.hollow.channels = {{{{0.0F, 0.0F, 1.0F}, {1.0F, 0.0F, 2.0F}, {2.0F, 0.5F, 3.0F}}, 2.0F}};
    BuiltCavity built;
    built.wall = {2.0F, HollowMode::Internal, 0.5F, InfillSettings{InfillPattern::Hive, 5.0F, 0.2F}};
    // Written as an object with start and end. The range begins at 1196, the face count given in
    // the diagnostics above.
    built.cavity_faces = {1196, 2392};
    built.cavity_mm3 = 1234.5F;
    built.voxel_mm = 0.5F;
    built.coarsened = false;
    // Fills two written fields from one matrix: `scale` comes out as 1, 2, 0.5, here the diagonal,
    // and `stretched` holds all nine numbers column by column, including the 0.5 off the diagonal.
    core_engine::project::set_shape(
        built, Mat3::from_cols(Vec3{1.0F, 0.0F, 0.0F}, Vec3{0.5F, 2.0F, 0.0F}, Vec3{0.0F, 0.0F, 0.5F}));
    o.hollow.built = built;
    // The object's own hollow settings are optional, and each value differs from the project-wide
    // ones above, so mixing the two up would be noticed.
    o.own_hollow = HollowState{1.5F, HollowMode::External, 0.25F, true,
                               InfillSettings{InfillPattern::Scaffold, 6.0F, 0.1F}, 2.0F};
    m.objects = {o};
    return m;
}

// The saved form of the golden manifest, written out by hand.
const std::string kGolden = R"({
  "version": 5,
  "printer": "elegoo-mars-3",
  "resin": null,
  "slicing": {
    "layer_height_mm": 0.05,
    "adaptive": {
      "cusp_mm": 0.02,
      "min_height_mm": 0.025,
      "max_height_mm": 0.1
    },
    "exposure": [
      {
        "from_mm": 0.0,
        "to_mm": 0.5,
        "exposure_s": 35.0
      },
      {
        "from_mm": 0.5,
        "to_mm": 200.0,
        "exposure_s": 2.5
      }
    ],
    "samples": 4,
    "anti_alias": true,
    "grey_levels": null,
    "blur_px": 1,
    "remove_islands": true,
    "hanging_passes": 2,
    "format": {
      "anycubic": {
        "extension": "pwmb",
        "revision": "v517"
      }
    }
  },
  "supports": {
    "groups": [
      {
        "name": "Default",
        "profile": {
          "name": "Medium",
          "facets": 12,
          "density": 1.0,
          "max_overhang_deg": 45.0,
          "contact_spacing_mm": 4.0,
          "clearance_mm": 0.6,
          "tip": {
            "shape": "plane",
            "contact_diameter_mm": 0.4,
            "contact_depth_mm": 0.2
          },
          "top": {
            "length_mm": 2.0
          },
          "middle": {
            "diameter_mm": 1.0
          },
          "bottom": {
            "shape": "cylinder",
            "platform_diameter_mm": 7.0,
            "platform_thickness_mm": 1.0,
            "lower_diameter_mm": 2.2
          },
          "land_on_model": true,
          "small_pillar": {
            "enabled": true,
            "diameter_mm": 0.4,
            "upper_depth_mm": 0.2,
            "lower_depth_mm": 0.2,
            "max_length_mm": 10.0
          },
          "branching": {
            "enabled": true,
            "max_angle_deg": 45.0,
            "max_merge_distance_mm": 10.0,
            "trunk_exponent": 2.5,
            "max_trunk_diameter_mm": 2.0
          },
          "raft": {
            "enabled": false,
            "style": "skates",
            "shape": "hull",
            "margin_mm": 2.0,
            "thickness_mm": 0.5,
            "slope_deg": 30.0
          },
          "bracing": {
            "enabled": true,
            "diameter_mm": 1.0,
            "max_spacing_mm": 8.0,
            "start_height_mm": 3.0,
            "rise_mm": 8.0
          },
          "z_lift_mm": 5.0
        }
      }
    ],
    "active": 0,
    "fill": {
      "infill_spacing_mm": 3.0,
      "border_spacing_mm": null
    },
    "brush_radius_mm": 2.5,
    "flood_angle_deg": 15.0,
    "raft": {
      "enabled": true,
      "style": "grid",
      "shape": "rectangle",
      "margin_mm": 1.5,
      "thickness_mm": 0.8,
      "slope_deg": 45.0
    }
  },
  "hollow": {
    "thickness_mm": 2.0,
    "mode": "internal",
    "precision": 0.5,
    "infill_on": false,
    "infill": {
      "pattern": "grid",
      "size_mm": 4.0,
      "density": 0.15
    },
    "blocker_mm": 3.0
  },
  "drain": {
    "diameter_mm": 3.0,
    "depth_mm": 4.0,
    "taper": 0.8
  },
  "cut": {
    "axis": "z",
    "height_mm": 12.5,
    "keep": "below"
  },
  "array": {
    "columns": 3,
    "rows": 2,
    "gap_mm": 5.0
  },
  "plates": [
    "Plate 1",
    "Rücken \"B\""
  ],
  "active_plate": 1,
  "objects": [
    {
      "name": "Bracket",
      "plate": 1,
      "transform": {
        "translation": [
          10.0,
          -20.5,
          3.25
        ],
        "rotation": [
          0.0,
          0.0,
          0.6,
          0.8
        ],
        "scale": [
          1.0,
          2.0,
          0.5
        ],
        "stretch": [
          1.0,
          0.0,
          0.0,
          0.25,
          1.0,
          0.0,
          0.0,
          0.0,
          1.0
        ]
      },
      "visible": true,
      "summary": {
        "vertices_merged": 1200,
        "faces_removed": 3,
        "orientation": {
          "flipped_faces": 2,
          "inverted_shells": 0,
          "orientable": true
        },
        "diagnostics": {
          "vertices": 600,
          "faces": 1196,
          "degenerate_faces": 0,
          "duplicate_faces": 0,
          "unreferenced_vertices": 0,
          "boundary_edges": 0,
          "non_manifold_edges": 0,
          "unbalanced_edges": 0,
          "shells": 1,
          "euler_characteristic": 2
        }
      },
      "supports": {
        "points": [
          {
            "contact": [
              1.0,
              2.0,
              3.0
            ],
            "group": 0
          },
          {
            "contact": [
              -1.5,
              0.25,
              7.0
            ],
            "group": 0
          }
        ],
        "painted": {
          "words": [
            5
          ],
          "marked": 2
        },
        "blocked": {
          "words": [],
          "marked": 0
        },
        "frozen": [
          {
            "nodes": [
              {
                "position": [
                  -1.5,
                  0.25,
                  0.0
                ],
                "radius_mm": 0.6,
                "parent": null,
                "point": null
              },
              {
                "position": [
                  -1.5,
                  0.25,
                  5.0
                ],
                "radius_mm": 0.5,
                "parent": 0,
                "point": null
              },
              {
                "position": [
                  -1.5,
                  0.25,
                  7.0
                ],
                "radius_mm": 0.2,
                "parent": 1,
                "point": 1
              }
            ],
            "root": 0,
            "landing": {
              "base": [
                -1.5,
                0.25,
                0.0
              ],
              "on_model": false,
              "pad_offset": [
                0.0,
                0.0
              ],
              "on_support": false
            },
            "group": 0
          }
        ],
        "grown": [
          {
            "nodes": [
              {
                "position": [
                  1.0,
                  2.0,
                  0.0
                ],
                "radius_mm": 0.6,
                "parent": null,
                "point": null
              },
              {
                "position": [
                  1.0,
                  2.0,
                  5.0
                ],
                "radius_mm": 0.5,
                "parent": 0,
                "point": null
              },
              {
                "position": [
                  1.0,
                  2.0,
                  7.0
                ],
                "radius_mm": 0.2,
                "parent": 1,
                "point": 1
              }
            ],
            "root": 0,
            "landing": {
              "base": [
                1.0,
                2.0,
                0.0
              ],
              "on_model": false,
              "pad_offset": [
                0.0,
                0.0
              ],
              "on_support": false
            },
            "group": 0
          }
        ],
        "raft_lift_mm": 0.8
      },
      "hollow": {
        "blockers": [
          {
            "from": [
              0.0,
              0.0,
              1.0
            ],
            "to": [
              0.0,
              0.0,
              5.0
            ],
            "radius_mm": 1.5
          }
        ],
        "drains": [
          {
            "at": [
              2.0,
              0.0,
              0.5
            ],
            "axis": [
              0.0,
              0.0,
              1.0
            ],
            "diameter_mm": 3.0,
            "depth_mm": 4.0,
            "taper": 0.8,
            "lift_mm": 0.25
          }
        ],
        "channels": [
          {
            "points": [
              [
                0.0,
                0.0,
                1.0
              ],
              [
                1.0,
                0.0,
                2.0
              ],
              [
                2.0,
                0.5,
                3.0
              ]
            ],
            "diameter_mm": 2.0
          }
        ],
        "built": {
          "wall": {
            "thickness_mm": 2.0,
            "mode": "internal",
            "precision": 0.5,
            "infill": {
              "pattern": "hive",
              "size_mm": 5.0,
              "density": 0.2
            }
          },
          "cavity_faces": {
            "start": 1196,
            "end": 2392
          },
          "cavity_mm3": 1234.5,
          "voxel_mm": 0.5,
          "coarsened": false,
          "scale": [
            1.0,
            2.0,
            0.5
          ],
          "stretched": [
            1.0,
            0.0,
            0.0,
            0.5,
            2.0,
            0.0,
            0.0,
            0.0,
            0.5
          ]
        }
      },
      "own_hollow": {
        "thickness_mm": 1.5,
        "mode": "external",
        "precision": 0.25,
        "infill_on": true,
        "infill": {
          "pattern": "scaffold",
          "size_mm": 6.0,
          "density": 0.1
        },
        "blocker_mm": 2.0
      }
    }
  ]
})";

TEST(ProjectManifest, GoldenTextInBothLayouts) {
    const Manifest m = golden_manifest();
    // Compares every byte, so key order, indentation, number spelling and escapes are all fixed by
    // this line.
    EXPECT_EQ(pretty(m), kGolden);
    // The compact layout may differ from the pretty one in whitespace only; there is no second
    // golden text to keep in step.
    EXPECT_EQ(compact(m), without_whitespace(kGolden));
    // The golden text reads back to the record it was written from, on both roads.
    auto read = core_engine::project::read_manifest(kGolden);
    ASSERT_TRUE(read.has_value()) << text_of(read.error());
    // Equality with the record, not just a successful read, shows that no value was dropped or
    // moved on the way.
    EXPECT_EQ(*read, m);
    Manifest by_id = m;
    by_id.printer.reset();  // format 4 kept the whole profile there, never a plain id
    // The expected record still has version 5: a format-4 text comes out of the reader already
    // raised to the current format. The resin needs no reset because the golden manifest has none.
    auto old = core_engine::project::read_manifest(as_format_4(kGolden));
    ASSERT_TRUE(old.has_value()) << text_of(old.error());
    EXPECT_EQ(*old, by_id);
}

TEST(ProjectManifest, WrittenShape) {
    // A manifest with nothing in it: twelve keys, none left out, null and [] for none.
    const Manifest empty;
    const std::string text = pretty(empty);
    // These 16 characters are the brace, the newline, two spaces and the key with its value. The
    // version must come first, since as_format_4 and the slices below count on it.
    EXPECT_EQ(text.substr(0, 16), "{\n  \"version\": 5");
    EXPECT_EQ(compact(empty).substr(0, 12), R"({"version":5)");
    EXPECT_NE(text.back(), '\n');
    auto doc = core_base::json::parse(text);
    ASSERT_TRUE(doc.has_value());
    // The order matters as well as the names: the parsed table keeps the order of the text, and
    // the loop compares key by key.
    const std::vector<std::string> keys = {"version", "printer",  "resin", "slicing", "supports",     "hollow",
                                           "drain",   "cut",      "array", "plates",  "active_plate", "objects"};
    ASSERT_EQ(doc->table.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(doc->table[i].key, keys[i]);
    EXPECT_EQ(doc->find("printer")->kind, record::Kind::Null);
    EXPECT_EQ(doc->find("resin")->kind, record::Kind::Null);
    EXPECT_NE(text.find("\"plates\": [],"), std::string::npos);
    EXPECT_NE(text.find("\"objects\": []\n}"), std::string::npos);
    EXPECT_EQ(compact(empty), without_whitespace(text));

    // What is none is left out or written as null, record by record.
    Manifest one;
    // A default object is enough to show which optional parts are written as null and which are
    // left out.
    one.objects.emplace_back();
    auto written = core_base::json::parse(compact(one));
    ASSERT_TRUE(written.has_value());
    const record::Value& slicing = *written->find("slicing");
    EXPECT_EQ(slicing.find("adaptive")->kind, record::Kind::Null);
    EXPECT_EQ(slicing.find("grey_levels")->kind, record::Kind::Null);
    // find gives a null pointer for an absent key, but a value of kind Null for a key written as
    // null. The raft is absent, whereas `adaptive` and `grey_levels` above are present and null,
    // and a writer must keep that difference.
    EXPECT_EQ(written->find("supports")->find("raft"), nullptr);
    const record::Value& object = written->find("objects")->array.at(0);
    // The object's own settings, such as own_hollow in the golden text, do not appear at all when
    // they are none.
    const std::vector<std::string> seven = {"name", "plate", "transform", "visible", "summary", "supports", "hollow"};
    ASSERT_EQ(object.table.size(), seven.size());
    for (std::size_t i = 0; i < seven.size(); ++i) EXPECT_EQ(object.table[i].key, seven[i]);
    EXPECT_EQ(object.find("transform")->find("stretch"), nullptr);
    EXPECT_EQ(object.find("hollow")->find("built")->kind, record::Kind::Null);
}

// ---- Reading: the format check and both roads ----

// The six settings records of the golden manifest in compact form: every key from
// "slicing" to "array" with its value, to splice manifests from.
const std::string kSettings = [] {
    // Cuts from the first settings key up to, but not including, the comma before "plates", so the
    // piece has no comma at either end. It is built during static initialization from kGolden,
    // which works because kGolden is defined earlier in the same source; moving this above it
    // would read a string not yet constructed.
    const std::string c = without_whitespace(kGolden);
    const std::size_t from = c.find("\"slicing\":");
    const std::size_t to = c.find(",\"plates\":");
    return c.substr(from, to - from);
}();

std::string manifest(std::string_view version, std::string_view body) {
    // The version is passed as text, so a test can put anything there. The comma after it is
    // unconditional, so the body must hold at least one key.
    return "{\"version\":" + std::string(version) + "," + std::string(body) + "}";
}

// A manifest of the given format with `before` and `after` around the settings (each
// with its own commas).
std::string with(std::string_view version, std::string_view before, std::string_view after) {
    return manifest(version, std::string(before) + kSettings + std::string(after));
}

// One body tried as format 5 and as format 4. Without error5 and error4, both read. With error5
// and reads4, only the format-4 text reads. With error5 alone, both fail with the same words, and
// error4 replaces those words for format 4. `check` runs on each result that was read.
struct ReadCase {
    std::string what;
    std::string before;  // keys before the settings, each followed by a comma
    std::string after;   // keys after the settings, each preceded by a comma
    // Both roads read; `check` sees the format-5 and the format-4 result.
    std::function<void(const Manifest&)> check = {};
    // The format-5 message without its position, and the text it points at.
    std::optional<std::string> error5 = std::nullopt;
    // Text that starts where the error must point. A repeated key is reported at its second value,
    // not at the key, so for plates given twice the needle is the start of the second list.
    std::string needle5 = {};
    // Counts from zero: with the printer given as null twice, 1 selects the second null.
    std::size_t nth5 = 0;
    // The format-4 message (no position), or the same as format 5 when empty and
    // `reads4` is false.
    std::optional<std::string> error4 = std::nullopt;
    bool reads4 = false;
};

// The smallest valid ending after the settings. It begins with a comma, since kSettings ends
// without one.
const std::string kTail = R"(,"plates":["P"],"active_plate":0,"objects":[])";

TEST(ProjectManifest, ReadsOnBothRoads) {
    const std::vector<ReadCase> cases = {
        {"complete", R"("printer":"p","resin":"r",)", kTail,
         [](const Manifest& m) {
             // Holds for the format-4 text too, as the reader raises the version on that road.
             EXPECT_EQ(m.version, 5U);
             EXPECT_EQ(m.plates, std::vector<std::string>{"P"});
             EXPECT_EQ(m.slicing, golden_manifest().slicing);
             EXPECT_EQ(m.supports, golden_manifest().supports);
         }},
        {"without printer and resin", "", kTail,
         [](const Manifest& m) {
             // These two keys may be missing and then read as none, unlike `drain` or `objects`,
             // whose absence is an error.
             EXPECT_FALSE(m.printer.has_value());
             EXPECT_FALSE(m.resin.has_value());
         }},
        {"an unknown key anywhere", R"("zzz":[1,{"a":null}],)", kTail + R"(,"Plates":7)",
         [](const Manifest& m) { EXPECT_EQ(m.plates, std::vector<std::string>{"P"}); }},
        {"plates empty", "", R"(,"plates":[],"active_plate":4294967295,"objects":[])",
         [](const Manifest& m) {
             // No plate exists and yet the largest u32 is accepted as the active one: the reader
             // checks the type and range of the number, not whether it names a plate.
             EXPECT_TRUE(m.plates.empty());
             EXPECT_EQ(m.active_plate, 4294967295U);
         }},
        {"plates twice", "", R"(,"plates":["A"],"active_plate":0,"objects":[],"plates":["B","C"])", {},
         "duplicate field `plates`", R"(["B")", 0, std::nullopt, true},
        {"printer null twice", R"("printer":null,"printer":null,)", kTail, {}, "duplicate field `printer`",
         R"(null,")", 1, std::nullopt, true},
        {"plates null", "", R"(,"plates":null,"active_plate":0,"objects":[])", {},
         "invalid type: null, expected a sequence", "null,\"active"},
        {"a plate not a string", "", R"(,"plates":["A",2],"active_plate":0,"objects":[])", {},
         "invalid type: integer `2`, expected a string", "2]"},
        {"objects not a list", "", R"(,"plates":[],"active_plate":0,"objects":{})", {},
         "invalid type: map, expected a sequence", "{}"},
        {"active_plate negative", "", R"(,"plates":[],"active_plate":-1,"objects":[])", {},
         "invalid value: integer `-1`, expected u32", "-1"},
        {"active_plate too large", "", R"(,"plates":[],"active_plate":4294967296,"objects":[])", {},
         "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {"active_plate not an integer", "", R"(,"plates":[],"active_plate":1.0,"objects":[])", {},
         "invalid type: floating point `1.0`, expected u32", "1.0"},
        // The text road meets `plates` first, the document road `active_plate`.
        {"two faulty values", "", R"(,"plates":5,"active_plate":"x","objects":[])", {},
         "invalid type: integer `5`, expected a sequence", "5,", 0,
         R"(invalid type: string "x", expected u32)"},
        // A faulty value is reported before a missing key on both roads.
        {"faulty and missing", "", R"(,"plates":[],"active_plate":true)", {},
         "invalid type: boolean `true`, expected u32", "true}"},
        // The format-4 road turns a plain printer into none; format 5 takes only ids.
        {"printer a number", R"("printer":7,)", kTail, {}, "invalid type: integer `7`, expected a string", "7,",
         0, std::nullopt, true},
        {"a float beyond f32", "", R"(,"plates":[],"active_plate":0,"objects":[],"zzz":1e39)",
         [](const Manifest& m) { EXPECT_TRUE(m.objects.empty()); }},
    };
    // Each case is expanded into two texts that differ only in the version digit, so any
    // difference in outcome comes from the road taken.
    for (const ReadCase& c : cases) {
        const std::string five = with("5", c.before, c.after);
        const std::string four = with("4", c.before, c.after);
        SCOPED_TRACE(c.what + ": " + five);
        // Needles are looked for in the keys the case adds, never in the settings.
        const bool in_before = c.before.find(c.needle5) != std::string::npos;
        // The search starts at the first byte of `after`, which is the total length less `after`
        // and the closing brace. Starting at 0 would go wrong for a needle such as `5,`, which
        // also ends the layer height 0.05 in the settings. Cases that read have an empty needle,
        // and their position is not used.
        const std::string position =
            at(five, c.needle5, c.nth5, in_before ? 0 : five.size() - c.after.size() - 1);
        auto r5 = core_engine::project::read_manifest(five);
        auto r4 = core_engine::project::read_manifest(four);
        if (c.error5) {
            ASSERT_FALSE(r5.has_value());
            ASSERT_NE(r5.error().get<ProjectError::BadManifest>(), nullptr);
            EXPECT_EQ(r5.error().get<ProjectError::BadManifest>()->source.message(), *c.error5 + position);
            // The whole chain is checked as well, so the outer sentence and the cause must each
            // appear once.
            EXPECT_EQ(text_of(r5.error()), "the project's manifest is damaged: " + *c.error5 + position);
        } else {
            ASSERT_TRUE(r5.has_value()) << text_of(r5.error());
            if (c.check) c.check(*r5);
        }
        // Reads when the case says so, or when it expects no error on either road.
        if (c.reads4 || (!c.error5 && !c.error4)) {
            ASSERT_TRUE(r4.has_value()) << text_of(r4.error());
            EXPECT_EQ(r4->version, 5U);
            if (c.check) c.check(*r4);
        } else {
            ASSERT_FALSE(r4.has_value());
            ASSERT_NE(r4.error().get<ProjectError::BadManifest>(), nullptr);
            // The full message is compared, so a position added on this road would fail the test.
            EXPECT_EQ(r4.error().get<ProjectError::BadManifest>()->source.message(), c.error4 ? *c.error4 : *c.error5);
        }
    }
}

TEST(ProjectManifest, MissingKeysAreCheckedInFieldOrder) {
    // Without `drain` and `objects`: `drain` is reported, on both roads.
    std::string settings = kSettings;
    const std::size_t drain = settings.find(",\"drain\":");
    // Removes from the comma before `drain` up to the comma before `cut`. One comma goes with the
    // key, and the rest stays well-formed JSON.
    settings.erase(drain, settings.find(",\"cut\":") - drain);
    for (const std::string version : {"5", "4"}) {
        // `objects` is missing as well, so the message shows which gap is met first.
        const std::string text = manifest(version, settings + R"(,"plates":[],"active_plate":0)");
        auto r = core_engine::project::read_manifest(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().get<ProjectError::BadManifest>()->source.message(),
                  version == "5" ? "missing field `drain` at line 1 column 1" : "missing field `drain`");
    }
}

// The text road refuses the same input as a duplicate field. Here the later list replaces the
// earlier one before the manifest is read, so the result is B and C and no error.
TEST(ProjectManifest, RepeatedKeyOnTheDocumentRoadKeepsTheLast) {
    auto r = core_engine::project::read_manifest(
        with("4", "", R"(,"plates":["A"],"active_plate":0,"objects":[],"plates":["B","C"])"));
    ASSERT_TRUE(r.has_value()) << text_of(r.error());
    EXPECT_EQ(r->plates, (std::vector<std::string>{"B", "C"}));
}

TEST(ProjectManifest, FaultsInsideRecordsCarryTheirPosition) {
    // A nested value is reported by its own reader, with the text road's position.
    std::string object = without_whitespace(kGolden.substr(kGolden.find("\"objects\": [")));
    const std::string bad = std::string(R"("plate":-1)");
    // Replaces the nine characters of the key, the colon and the 1. The list key "plates" cannot
    // match, because the pattern has the closing quote right after "plate".
    object.replace(object.find(R"("plate":1)"), 9, bad);
    // The cut-out text ends with the brace that closed the golden manifest. It is dropped here
    // because manifest() adds its own.
    const std::string five = manifest("5", kSettings + R"(,"plates":[],"active_plate":0,)" + object.substr(0, object.size() - 1));
    auto r5 = core_engine::project::read_manifest(five);
    ASSERT_FALSE(r5.has_value());
    // The first -1 in the text is the faulty plate: the settings contain none, and the object's
    // `plate` comes before its contact at -1.5. Adding a negative number earlier would break this
    // lookup.
    EXPECT_EQ(r5.error().get<ProjectError::BadManifest>()->source.message(),
              "invalid value: integer `-1`, expected u32" + at(five, "-1"));
    auto r4 = core_engine::project::read_manifest(as_format_4(five));
    ASSERT_FALSE(r4.has_value());
    EXPECT_EQ(r4.error().get<ProjectError::BadManifest>()->source.message(), "invalid value: integer `-1`, expected u32");

    // A number beyond the f32 range is refused where it stands, in every record: none
    // may read to a value that cannot be written again.
    std::string sound = five;
    // Puts the valid plate back, so that the number planted below is the only fault in the text.
    sound.replace(sound.find(R"("plate":-1)"), bad.size(), R"("plate":1)");
    // Each entry must occur in the compact golden text exactly as spelled here, since it is found
    // by plain search. Together they touch the array, a support profile, a raft, the infill, a
    // tree node and a tip.
    for (const std::string_view number :
         {"\"gap_mm\":5.0", "\"z_lift_mm\":5.0", "\"slope_deg\":45.0", "\"density\":0.15", "\"radius_mm\":0.2",
          "\"contact_diameter_mm\":0.4"}) {
        for (const bool own : {false, true}) {
            std::string huge = sound;
            std::string value(number);
            // Keeps the key and its colon and swaps the number. The lowest f32 is about
            // -3.4028e38, so -3.5e38 lies just outside the range while still being an ordinary
            // JSON number.
            value.replace(value.find(':') + 1, std::string::npos, "-3.5e38");
            // The text ends with the object's brace, the list's bracket and the manifest's brace.
            // Searching backwards from size - 3 therefore finds the object's brace, and the new
            // keys go in just before it as its last members.
            if (own) {
                // The same in a model's own profile and raft.
                huge.insert(huge.rfind('}', huge.size() - 3),
                            R"(,"own_supports":[{"group":0,"profile":{"name":"M","tip":{"contact_diameter_mm":0.4,)"
                            R"("contact_depth_mm":0.2},"top":{"length_mm":2.0},"middle":{"diameter_mm":1.0},)"
                            R"("bottom":{"platform_diameter_mm":7.0,"platform_thickness_mm":1.0},"z_lift_mm":5.0}}],)"
                            R"("own_raft":{"enabled":true,"thickness_mm":0.5,"slope_deg":45.0})");
                // The inserted profile and raft hold no density, radius or gap. Without this skip,
                // the backward search would change a number outside the model's own settings.
                if (number.find("density") != std::string_view::npos || number.find("radius") != std::string_view::npos ||
                    number.find("gap") != std::string_view::npos) {
                    continue;
                }
                // Searches from the end, where the model's own settings were just inserted; the
                // other branch searches from the front and so hits the first occurrence.
                huge.replace(huge.rfind(number), number.size(), value);
            } else {
                huge.replace(huge.find(number), number.size(), value);
            }
            SCOPED_TRACE(value + (own ? " in the model's own settings" : ""));
            auto r = core_engine::project::read_manifest(huge);
            // Refusing is needed because a value read as infinity would make a manifest that the
            // writer then rejects, so a loaded project could not be saved.
            ASSERT_FALSE(r.has_value());
            const std::string message = r.error().get<ProjectError::BadManifest>()->source.message();
            // The first 30 characters run up to and including the opening backquote. How the
            // number itself is spelled in the message is left open.
            EXPECT_EQ(message.substr(0, 30), "invalid type: floating point `");
            EXPECT_NE(message.find("`, expected f32" + at(huge, "-3.5e38")), std::string::npos) << message;
            auto old = core_engine::project::read_manifest(as_format_4(huge));
            ASSERT_FALSE(old.has_value());
            const std::string old_message = old.error().get<ProjectError::BadManifest>()->source.message();
            // The prefix and the last 15 characters are checked. Since the message ends with f32,
            // the format-4 road adds no position.
            EXPECT_EQ(old_message.substr(0, 30), "invalid type: floating point `");
            EXPECT_EQ(old_message.substr(old_message.size() - 15), "`, expected f32");
        }
    }
}

// The version is judged before anything else in the manifest. That is why most texts here have no
// other manifest keys: {"version":6} must give WrongVersion, not a complaint about the missing
// ones.
TEST(ProjectManifest, FormatCheck) {
    struct Case {
        // A case sets either `message` or `wrong`. The loop reads `message` whenever `wrong` is
        // none, so a case with neither would read an empty optional.
        std::string text;
        std::optional<std::string> message;  // with the position when the text road gives one
        std::optional<std::uint32_t> wrong;  // WrongVersion's number
    };
    // The check accepts an array of one element as well as an object, so [3] is refused as version
    // 3. It also reads to the end of the text: a stray x after a valid object is reported at
    // column 15, and a trailing comma in an unknown key is found too. [5] and [4] pass the check
    // and fail as manifests, with a position only for format 5.
    const std::vector<Case> cases = {
        {R"({"version":6})", std::nullopt, 6U},
        {R"({"version":0,"zzz":1})", std::nullopt, 0U},
        {R"({"zzz":[1,2],"version":4294967295})", std::nullopt, 4294967295U},
        {R"([3])", std::nullopt, 3U},
        {"{}", "missing field `version` at line 1 column 1", std::nullopt},
        {R"({"Version":5})", "missing field `version` at line 1 column 1", std::nullopt},
        {R"({"version":5,"version":5})", "duplicate field `version` at line 1 column 24", std::nullopt},
        {R"({"version":"5"})", R"(invalid type: string "5", expected u32 at line 1 column 12)", std::nullopt},
        {R"({"version":5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 12", std::nullopt},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12", std::nullopt},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 12",
         std::nullopt},
        {"[]", "invalid length 0, expected struct Version with 1 element at line 1 column 1", std::nullopt},
        {"[5,6]", "trailing characters at line 1 column 4", std::nullopt},
        {"[5,]", "trailing comma at line 1 column 4", std::nullopt},
        {"5", "invalid type: integer `5`, expected struct Version at line 1 column 1", std::nullopt},
        {"null", "invalid type: null, expected struct Version at line 1 column 1", std::nullopt},
        {R"({"version":5} x)", "trailing characters at line 1 column 15", std::nullopt},
        {R"({"version":5,"zzz":[1,]})", "trailing comma at line 1 column 23", std::nullopt},
        // Past the check, a top-level array is never a manifest.
        {"[5]", "invalid length 1, expected struct Manifest with 12 elements at line 1 column 1", std::nullopt},
        {"[4]", "invalid length 1, expected struct Manifest with 12 elements", std::nullopt},
        {"", "EOF while parsing a value at line 1 column 1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = core_engine::project::read_manifest(c.text);
        ASSERT_FALSE(r.has_value());
        if (c.wrong) {
            ASSERT_NE(r.error().get<ProjectError::WrongVersion>(), nullptr) << text_of(r.error());
            // The number found is kept, because the message shown to the user names it.
            EXPECT_EQ(r.error().get<ProjectError::WrongVersion>()->found, *c.wrong);
        } else {
            ASSERT_NE(r.error().get<ProjectError::BadManifest>(), nullptr) << text_of(r.error());
            EXPECT_EQ(r.error().get<ProjectError::BadManifest>()->source.message(), *c.message);
        }
    }
}

TEST(ProjectManifest, VersionRecord) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> version;
    };
    // Reading the record does not judge the number: 7 and 4294967295 are fine here, and only
    // read_manifest turns them down. The version 9 nested under "a" must not be taken for the
    // top-level one.
    const std::vector<Case> cases = {
        {R"({"a":{"version":9},"version":4,"b":[null,true,"x"]})", 4U},
        {"[7]", 7U},
        {R"({"version":4294967295})", 4294967295U},
        {"[]", std::nullopt},
        {R"("4")", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = core_base::json::read<Version>(c.text);
        ASSERT_EQ(r.has_value(), c.version.has_value());
        if (r) {
            EXPECT_EQ(r->version, *c.version);
        }
    }
    // The document road has no positions and names the same record.
    auto doc = core_base::json::document("[4,5]");
    ASSERT_TRUE(doc.has_value());
    auto r = record::read<Version>(*doc, record::Syntax::Tree);
    ASSERT_FALSE(r.has_value());
    // The same kind of input, an array of two, is called trailing characters on the text road. A
    // document is already parsed, so here its length is what gets reported.
    EXPECT_EQ(r.error().message(), "invalid length 2, expected fewer elements in array");
}

// ---- The format-4 conversion ----

TEST(ProjectManifest, ByIds) {
    // The loop tries each value under `printer` and again under `resin`, so one table covers both
    // keys.
    struct Case {
        std::string printer;  // the value of `printer`, or empty for no key
        std::optional<std::string> read;
        std::optional<std::string> error = std::nullopt;
    };
    // An object with a string id gives that id, wherever the key stands in the object, and a
    // nested id is ignored. A value that is not an object, an object without an id and an id of
    // null all give none. An id of another type is an error, not none.
    const std::vector<Case> cases = {
        {R"({"id":"abc","x":1,"vendor":{"id":"v"}})", "abc"},
        {R"({"x":1,"id":"abc"})", "abc"},
        {R"("abc")", std::nullopt},
        {"{}", std::nullopt},
        {"null", std::nullopt},
        {"7", std::nullopt},
        {"true", std::nullopt},
        {R"(["abc"])", std::nullopt},
        {R"({"id":null})", std::nullopt},
        {"", std::nullopt},
        {R"({"id":7})", std::nullopt, "invalid type: integer `7`, expected a string"},
        {R"({"id":{"id":"abc"}})", std::nullopt, "invalid type: map, expected a string"},
    };
    for (const Case& c : cases) {
        for (const std::string key : {"printer", "resin"}) {
            SCOPED_TRACE(key + ": " + c.printer);
            // An empty value leaves the key out altogether, which is a different input from an
            // explicit null.
            const std::string before = c.printer.empty() ? "" : "\"" + key + "\":" + c.printer + ",";
            auto r = core_engine::project::read_manifest(with("4", before, kTail));
            if (c.error) {
                ASSERT_FALSE(r.has_value());
                EXPECT_EQ(r.error().get<ProjectError::BadManifest>()->source.message(), *c.error);
                continue;
            }
            ASSERT_TRUE(r.has_value()) << text_of(r.error());
            const auto& got = key == "printer" ? r->printer : r->resin;
            const auto& other = key == "printer" ? r->resin : r->printer;
            EXPECT_EQ(got, c.read);
            // The key that was not given must stay none, so an id stored under the wrong key is
            // caught.
            EXPECT_FALSE(other.has_value());
            if (c.read) {
                // Saved again, it is a format-5 manifest holding the id.
                const std::string saved = compact(*r);
                EXPECT_EQ(saved.substr(0, 12), R"({"version":5)");
                // In the saved text the id stands directly under the key, where the old text had a
                // whole object.
                EXPECT_NE(saved.find("\"" + key + "\":\"" + *c.read + "\""), std::string::npos);
                auto again = core_engine::project::read_manifest(saved);
                ASSERT_TRUE(again.has_value());
                // The saved text now takes the format-5 road, and the id must survive it, unlike a
                // plain id in a format-4 text.
                EXPECT_EQ(*again, *r);
            }
        }
    }
}

// The first text is built as format 4 and then loses its first 13 characters, the brace and the
// version with its comma; a new brace makes it an object again, now without a version.
TEST(ProjectManifest, ByIdsOnADocument) {
    // A document without `version` is given one; the conversion leaves the keys sorted,
    // so of two faulty values the one under the first key is still the one reported.
    auto doc = core_base::json::document(manifest("4", kSettings + kTail).substr(13).insert(0, "{"));
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    auto r = core_engine::project::by_ids(*doc);
    ASSERT_TRUE(r.has_value()) << text_of(r.error());
    EXPECT_EQ(r->version, 5U);

    auto faulty =
        core_base::json::document(with("4", R"("printer":{"id":1},"active_plate":-1,)", R"(,"plates":["P"],"objects":[])"));
    ASSERT_TRUE(faulty.has_value());
    auto f = core_engine::project::by_ids(*faulty);
    ASSERT_FALSE(f.has_value());
    // The printer's numeric id is a fault too and stands first in the text, but active_plate sorts
    // before printer and is the one reported.
    EXPECT_EQ(f.error().get<ProjectError::BadManifest>()->source.message(), "invalid value: integer `-1`, expected u32");

    auto array = core_base::json::document("[4]");
    ASSERT_TRUE(array.has_value());
    auto a = core_engine::project::by_ids(*array);
    ASSERT_FALSE(a.has_value());
    // A document that is not an object goes through the conversion without one being made of it,
    // and the manifest's own reader refuses it.
    EXPECT_EQ(a.error().get<ProjectError::BadManifest>()->source.message(),
              "invalid length 1, expected struct Manifest with 12 elements");
}

// ---- Writing refuses what could not be read back ----

TEST(ProjectManifest, NonFiniteFloatIsRefusedByItsPath) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // `path` is how the error must name the field, with list positions in brackets counted from
    // zero; `spoil` plants the bad value in a fresh golden manifest.
    struct Case {
        std::string path;
        std::function<void(Manifest&)> spoil;
    };
    const std::vector<Case> cases = {
        {"slicing.layer_height_mm", [&](Manifest& m) { m.slicing.layer_height_mm = nan; }},
        {"slicing.adaptive.max_height_mm", [&](Manifest& m) { m.slicing.adaptive->max_height_mm = -inf; }},
        {"slicing.exposure[1].to_mm", [&](Manifest& m) { m.slicing.exposure[1].to_mm = inf; }},
        {"supports.groups[0].profile.tip.contact_diameter_mm",
         [&](Manifest& m) { m.supports.groups[0].profile.tip.contact_diameter_mm = nan; }},
        {"supports.fill.infill_spacing_mm", [&](Manifest& m) { m.supports.fill.infill_spacing_mm = nan; }},
        {"supports.flood_angle_deg", [&](Manifest& m) { m.supports.flood_angle_deg = inf; }},
        {"supports.raft.margin_mm", [&](Manifest& m) { m.supports.raft->margin_mm = nan; }},
        {"hollow.infill.density", [&](Manifest& m) { m.hollow.infill.density = nan; }},
        {"drain.taper", [&](Manifest& m) { m.drain.taper = nan; }},
        {"cut.height_mm", [&](Manifest& m) { m.cut.height_mm = nan; }},
        {"array.gap_mm", [&](Manifest& m) { m.array.gap_mm = -inf; }},
        {"objects[2].transform.translation[1]",
         [&](Manifest& m) {
             // The golden manifest has one object, so the list is filled up to three with copies.
             // The fault is then at index 2, and y is element 1 of the translation.
             const ObjectState first = m.objects[0];
             m.objects.resize(3, first);
             m.objects[2].transform.translation.y = nan;
         }},
        {"objects[0].hollow.built.scale[2]", [&](Manifest& m) { m.objects[0].hollow.built->scale[2] = inf; }},
        // The first in written order of two.
        {"drain.depth_mm",
         [&](Manifest& m) {
             // `cut` is spoiled first but `drain` is written first, so the written order decides
             // which path is reported.
             m.cut.height_mm = nan;
             m.drain.depth_mm = nan;
         }},
    };
    // A manifest that cannot be written has the digest of the empty text. All such manifests
    // therefore share one digest, which says nothing about what they contain.
    const std::uint64_t refused = core_engine::project::digest_text("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Manifest m = golden_manifest();
        c.spoil(m);
        // The path names fields and not places in the text, so it is the same in both layouts.
        for (Layout layout : {Layout::Compact, Layout::Pretty}) {
            auto w = core_engine::project::write_manifest(m, layout);
            ASSERT_FALSE(w.has_value());
            ASSERT_NE(w.error().get<ProjectError::BadManifest>(), nullptr);
            EXPECT_EQ(w.error().get<ProjectError::BadManifest>()->source.message(),
                      c.path + " is not a finite number");
            EXPECT_EQ(text_of(w.error()), "the project's manifest is damaged: " + c.path + " is not a finite number");
        }
        EXPECT_EQ(core_engine::project::digest(m), refused);
        core_base::json::Writer writer;
        EXPECT_FALSE(core_engine::project::write(writer, m).has_value());
        // A refusal leaves the writer empty, so no half-written manifest can be picked up from it.
        EXPECT_TRUE(writer.text().empty());
    }
}

// ---- Round trips ----

class Filler {
public:
    // One generator serves every draw, so adding, removing or reordering a draw changes all that
    // follows for the same seed. The standard does not fix how its distributions pick numbers, so
    // a seed stands for one manifest only within one standard library. The tests compare each
    // manifest with its own text and hold for any outcome.
    explicit Filler(std::uint32_t seed) : rng_(seed) {}

    float f32() {
        static constexpr std::array<float, 8> special = {
            -0.0F, 0.0F, std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
            std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), 0.1F, 1e-7F};
        // About one draw in four takes a special value. Random bits alone would hardly ever
        // produce a zero of either sign, the smallest subnormals or the two ends of the range.
        const auto pick = std::uniform_int_distribution<int>(0, 3)(rng_);
        if (pick == 0) return special[std::uniform_int_distribution<std::size_t>(0, special.size() - 1)(rng_)];
        // Any finite bit pattern.
        for (;;) {
            const auto bits = std::uniform_int_distribution<std::uint32_t>()(rng_);
            float f = 0.0F;
            std::memcpy(&f, &bits, sizeof f);
            // Patterns with all exponent bits set are NaN or infinity, which the writer refuses;
            // they are drawn again. They are one in 256 of all patterns, so the loop ends quickly.
            if (std::isfinite(f)) return f;
        }
    }
    Vec3 vec3() { return {f32(), f32(), f32()}; }
    bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
    template <class T>
    T integer(T hi = std::numeric_limits<T>::max()) {
        // Drawn as 64 bits and then narrowed, because the standard distribution is not defined for
        // 8-bit types. The upper bound is `hi`, so the cast loses nothing.
        return static_cast<T>(std::uniform_int_distribution<std::uint64_t>(0, static_cast<std::uint64_t>(hi))(rng_));
    }
    // `hi` is included: count(3) gives 0 to 3, so the lists filled with it are sometimes empty.
    std::size_t count(std::size_t hi) { return std::uniform_int_distribution<std::size_t>(0, hi)(rng_); }
    std::string name() {
        // The parts hold what a writer must escape, namely quotes, a backslash and control
        // characters, and UTF-8 sequences of two, three and four bytes. Each sequence is whole, so
        // a name can come back unchanged; broken bytes would be replaced on reading and fail the
        // comparison.
        static const std::array<std::string, 6> parts = {"a", "\"q\"", "\\", "\x01\t\n\x1f", "\xc3\xa9\xe2\x82\xac",
                                                         "\xf0\x9f\x98\x80"};
        std::string out;
        // The length is drawn once, in the loop's first clause. It may be zero, which gives an
        // empty name.
        for (std::size_t i = count(12); i > 0; --i) out += parts[count(parts.size() - 1)];
        return out;
    }

    SupportTree tree() {
        SupportTree t;
        for (std::size_t i = count(3); i > 0; --i) {
            TreeNode n{vec3(), f32(), std::nullopt, std::nullopt};
            // Parents, points and the root are any u32, often far past the nodes in the list. The
            // round trip requires them back as stored, so reading and writing must not check or
            // repair them.
            if (coin()) n.parent = integer<std::uint32_t>();
            if (coin()) n.point = integer<std::uint32_t>();
            t.nodes.push_back(n);
        }
        t.root = integer<std::uint32_t>();
        t.landing = {vec3(), coin(), {f32(), f32()}, coin()};
        t.group = integer<std::uint16_t>();
        return t;
    }

    InfillSettings infill() {
        return {static_cast<InfillPattern>(count(2)), f32(), f32()};
    }

    Manifest manifest() {
        Manifest m;
        if (coin()) m.printer = name();
        if (coin()) m.resin = name();
        m.slicing.layer_height_mm = f32();
        if (coin()) m.slicing.adaptive = core_slicer::adaptive::AdaptiveSettings{f32(), f32(), f32()};
        for (std::size_t i = count(3); i > 0; --i) m.slicing.exposure.push_back({f32(), f32(), f32()});
        // Gives 1 to 255 and never 0, and the same goes for the grey levels when they are present.
        // The blur below may be 0.
        m.slicing.samples = static_cast<std::uint8_t>(1 + count(254));
        m.slicing.anti_alias = coin();
        if (coin()) m.slicing.grey_levels = static_cast<std::uint8_t>(1 + count(254));
        m.slicing.blur_px = integer<std::uint8_t>();
        m.slicing.remove_islands = coin();
        m.slicing.hanging_passes = integer<std::uint32_t>();
        // Half the time the format carries an extension and a revision, and otherwise it is a bare
        // kind from 0 to 4, so both written shapes occur.
        m.slicing.format = coin() ? OutputFormat::anycubic(AnycubicExtension::Pm3r, PhotonRevision::V516)
                                  : OutputFormat{static_cast<OutputFormat::Kind>(count(4))};
        for (std::size_t i = count(2); i > 0; --i) {
            // Starts from a complete profile and varies a few fields; the rest keep their values
            // from medium().
            SupportProfile p = SupportProfile::medium();
            p.name = name();
            p.clearance_mm = f32();
            p.raft.margin_mm = f32();
            m.supports.groups.push_back(Group{name(), p});
        }
        m.supports.active = integer<std::uint16_t>();
        // When the coin says no, the field keeps its default and is not set to none.
        if (coin()) m.supports.fill.infill_spacing_mm = f32();
        if (coin()) m.supports.fill.border_spacing_mm = f32();
        m.supports.brush_radius_mm = f32();
        m.supports.flood_angle_deg = f32();
        if (coin()) m.supports.raft = Raft{coin(), RaftStyle::Connected, RaftShape::Hull, f32(), f32(), f32()};
        m.hollow = HollowState{f32(), coin() ? HollowMode::External : HollowMode::Internal, f32(), coin(), infill(),
                               f32()};
        m.drain = DrainState{f32(), f32(), f32()};
        m.cut = CutState{static_cast<Axis>(count(2)), f32(), static_cast<Keep>(count(2))};
        m.array = Array{integer<std::uint32_t>(), integer<std::uint32_t>(), f32()};
        for (std::size_t i = count(3); i > 0; --i) m.plates.push_back(name());
        m.active_plate = integer<std::uint32_t>();
        for (std::size_t i = count(2); i > 0; --i) m.objects.push_back(object());
        return m;
    }

    ObjectState object() {
        ObjectState o;
        o.name = name();
        o.plate = integer<std::uint32_t>();
        o.transform.translation = vec3();
        o.transform.rotation = {f32(), f32(), f32(), f32()};
        o.transform.scale = vec3();
        if (coin()) o.transform.stretch = Mat3::from_cols(vec3(), vec3(), vec3());
        o.visible = coin();
        o.summary.vertices_merged = integer<std::uint64_t>();
        o.summary.faces_removed = integer<std::uint64_t>();
        o.summary.orientation = {integer<std::uint64_t>(), integer<std::uint64_t>(), coin()};
        // Widened to a signed 64-bit number before the minus sign. Negating the u32 itself would
        // wrap round to a positive value, and negative numbers would go untested.
        o.summary.diagnostics.euler_characteristic = -static_cast<std::int64_t>(integer<std::uint32_t>());
        for (std::size_t i = count(2); i > 0; --i) o.supports.points.push_back({vec3(), integer<std::uint16_t>()});
        // A stored count that differs from the set bits comes back as stored.
        o.supports.painted.words = {integer<std::uint64_t>(), 0, 1};
        o.supports.painted.marked = integer<std::uint64_t>();
        for (std::size_t i = count(2); i > 0; --i) o.supports.frozen.push_back(tree());
        for (std::size_t i = count(2); i > 0; --i) o.supports.grown.push_back(tree());
        o.supports.raft_lift_mm = f32();
        for (std::size_t i = count(2); i > 0; --i) o.hollow.blockers.push_back({vec3(), vec3(), f32()});
        for (std::size_t i = count(2); i > 0; --i) {
            o.hollow.drains.push_back({vec3(), vec3(), f32(), f32(), f32(), f32()});
        }
        for (std::size_t i = count(2); i > 0; --i) o.hollow.channels.push_back({{vec3(), vec3(), vec3()}, f32()});
        if (coin()) {
            BuiltCavity b;
            b.wall = {f32(), HollowMode::External, f32(), std::nullopt};
            if (coin()) b.wall.infill = infill();
            // The two ends are drawn independently, so the start may lie past the end. Like the
            // stored count above, such a range must come back as it was.
            b.cavity_faces = {integer<std::uint64_t>(), integer<std::uint64_t>()};
            b.cavity_mm3 = f32();
            b.voxel_mm = f32();
            b.coarsened = coin();
            core_engine::project::set_shape(b, Mat3::from_cols(vec3(), vec3(), vec3()));
            o.hollow.built = b;
        }
        if (coin()) o.own_hollow = HollowState{f32(), HollowMode::Internal, f32(), coin(), infill(), f32()};
        if (coin()) o.own_drain = DrainState{f32(), f32(), f32()};
        // Adds at most one entry, with its own group number and a profile that differs from
        // medium() in the lift.
        if (coin()) {
            SupportProfile p = SupportProfile::medium();
            p.z_lift_mm = f32();
            o.own_supports.push_back({integer<std::uint16_t>(), p});
        }
        if (coin()) o.own_raft = Raft{true, RaftStyle::Skates, RaftShape::Rectangle, f32(), f32(), f32()};
        return o;
    }

private:
    // Not const-usable: each draw advances it, so even the helpers that look like plain getters
    // change the object.
    std::mt19937 rng_;
};

TEST(ProjectManifest, RoundTripsInBothLayoutsOnBothRoads) {
    // The seeds are fixed, so a failure can be repeated by its number, which the trace prints.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        const Manifest m = Filler(seed).manifest();
        const std::string c = compact(m);
        for (Layout layout : {Layout::Compact, Layout::Pretty}) {
            const std::string text = layout == Layout::Compact ? c : pretty(m);
            // Both layouts must boil down to the same text. This also covers names with escaped
            // tabs and newlines, which have to survive the removal of whitespace.
            EXPECT_EQ(without_whitespace(text), c);
            auto five = core_engine::project::read_manifest(text);
            ASSERT_TRUE(five.has_value()) << text_of(five.error()) << "\n" << text;
            // Compares the records. Float equality takes 0.0 and -0.0 as the same, which is why
            // the texts are compared next.
            EXPECT_EQ(*five, m);
            // Equal as text too: -0.0 stays -0.0.
            EXPECT_EQ(compact(*five), c);

            // The writer puts plain ids in these two keys, and the format-4 road accepts only
            // whole profiles there, so both must come back as none. Everything else has to match
            // the original.
            Manifest expected4 = m;
            expected4.printer.reset();
            expected4.resin.reset();
            auto four = core_engine::project::read_manifest(as_format_4(text));
            ASSERT_TRUE(four.has_value()) << text_of(four.error());
            EXPECT_EQ(*four, expected4);
            EXPECT_EQ(compact(*four), compact(expected4));
        }
    }
}

TEST(ProjectManifest, InvalidUtf8InANameComesBackReplaced) {
    Manifest m;
    // The literal is split because b is a hex digit and would otherwise be taken into the \xff
    // escape.
    m.plates = {"a\xff"
                "b"};
    // The first byte of a two-byte sequence with nothing after it.
    m.printer = "\xc3";
    auto r = core_engine::project::read_manifest(compact(m));
    // Writing does not refuse broken text, so this is a case where the record read back differs
    // from the one written.
    ASSERT_TRUE(r.has_value()) << text_of(r.error());
    // The bad byte becomes U+FFFD, stored as EF BF BD, and its neighbours a and b stay.
    EXPECT_EQ(r->plates, std::vector<std::string>{"a\xef\xbf\xbd"
                                                  "b"});
    EXPECT_EQ(r->printer, std::optional<std::string>("\xef\xbf\xbd"));
}

// ---- Digest ----

TEST(ProjectManifest, DigestIsTheDigestOfTheCompactText) {
    const Manifest m = golden_manifest();
    // The digest covers the compact text only, so a project saved in the pretty layout has the
    // same digest.
    EXPECT_EQ(core_engine::project::digest(m), core_engine::project::digest_text(without_whitespace(kGolden)));
    EXPECT_EQ(core_engine::project::digest(m), core_engine::project::digest(golden_manifest()));

    // A key read and dropped changes nothing.
    std::string extra = kGolden;
    // Inserted in front of the first "plates", which is the top-level key. The reader drops
    // unknown keys, so they are gone before the digest writes the manifest again.
    extra.insert(extra.find("\"plates\""), "\"comment\": {\"by\": [1, \"x\"]},\n  ");
    auto r = core_engine::project::read_manifest(extra);
    ASSERT_TRUE(r.has_value()) << text_of(r.error());
    EXPECT_EQ(core_engine::project::digest(*r), core_engine::project::digest(m));

    // A name changes it.
    Manifest renamed = m;
    // A single added space is enough, and it is inside a string, where whitespace counts.
    renamed.objects[0].name += " ";
    EXPECT_NE(core_engine::project::digest(renamed), core_engine::project::digest(m));
}

TEST(ProjectManifest, OneUlpOfAnyFloatChangesTheDigest) {
    const Manifest m = golden_manifest();
    const std::string c = compact(m);
    const std::uint64_t original = core_engine::project::digest(m);
    // Every float of the compact text (the only numbers written with a point), moved
    // by the smallest step and read back.
    std::size_t floats = 0;
    // Digits inside strings, such as the 3 in the printer id or the 1 in "Plate 1", must not be
    // taken for numbers.
    bool in_string = false;
    for (std::size_t i = 0; i < c.size(); ++i) {
        // A quote after a backslash does not end the string. That simple rule is enough for this
        // text, whose only escapes are the quotes around B.
        if (c[i] == '"' && (i == 0 || c[i - 1] != '\\')) in_string = !in_string;
        if (in_string || !(c[i] == '-' || (c[i] >= '0' && c[i] <= '9'))) continue;
        std::size_t end = i;
        while (end < c.size() && std::string_view("-0123456789.eE+").find(c[end]) != std::string_view::npos) ++end;
        const std::string number = c.substr(i, end - i);
        const std::size_t start = i;
        // Moves to the last character of the number, so the loop's own step continues right behind
        // it. `start` was saved beforehand because the replacement still needs it.
        i = end - 1;
        // Integers such as the version, counts and group numbers are passed over; changing them
        // would test something else and could make the text unreadable.
        if (number.find('.') == std::string::npos) continue;
        ++floats;
        const float f = std::strtof(number.c_str(), nullptr);
        // The next representable float upwards. From 0.0 this is the smallest subnormal, and from
        // -20.5 it is a step towards zero. The step is so small that a writer giving too few
        // digits would print the old number again.
        const float next = std::nextafter(f, std::numeric_limits<float>::infinity());
        std::string changed = c;
        // Works on a copy of the original text, so each pass differs from it in one float only.
        // `c` itself must stay unchanged, since the loop is still scanning it.
        changed.replace(start, number.size(), core_base::number::file_text(next));
        SCOPED_TRACE(number + " at " + std::to_string(start));
        auto r = core_engine::project::read_manifest(changed);
        ASSERT_TRUE(r.has_value()) << text_of(r.error());
        // Checked before the digest, so a failure tells whether the step was lost in reading or in
        // the digest.
        EXPECT_NE(*r, m);
        EXPECT_NE(core_engine::project::digest(*r), original);
    }
    // Guards against a scan that finds little or nothing, in which case the loop would pass
    // without testing anything.
    EXPECT_GT(floats, 100U);
}

// Python 3's hash of a bytes object under PYTHONHASHSEED=0 is SipHash-1-3 with the
// zero key as a signed 64-bit number: over the length prefix and the compact text it
// is an independent digest.
TEST(ProjectManifest, DigestMatchesPythonOnWholeManifests) {
    // The golden record, an empty one and two random ones, so the hashed texts vary widely in
    // length and content.
    const std::vector<Manifest> manifests = {golden_manifest(), Manifest{}, Filler(7).manifest(), Filler(8).manifest()};
    std::vector<std::string> texts;
    for (const Manifest& m : manifests) texts.push_back(compact(m));
    const auto python = core_base::testing::python_hashes(texts, true);
    // An error fails the test and a reason to skip only skips it, so the two are checked
    // separately and in this order.
    ASSERT_EQ(python.error, "");
    if (!python.skip.empty()) GTEST_SKIP() << python.skip;
    for (std::size_t i = 0; i < manifests.size(); ++i) {
        // The digest is unsigned and Python shows its hash as signed, so the same 64 bits are
        // reread as signed before comparing. A digest with its top bit set becomes negative.
        const auto ours = static_cast<std::int64_t>(core_engine::project::digest(manifests[i]));
        ASSERT_NE(ours, -1) << "python shows -1 as -2";
        EXPECT_EQ(ours, python.values[i]) << i;
    }
}

}  // namespace
