// Seeds of the support records target: trees, regions, point lists and fill settings
// as the support writers write them, a tree whose stored indices loop, and the array
// forms.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_base/json.hpp"
#include "core_supports/column.hpp"
#include "core_supports/project.hpp"
#include "core_supports/region.hpp"
#include "core_supports/tree.hpp"
#include "quorvel_fuzz/seeds.hpp"

namespace {

using quorvel_fuzz::seeds::Seed;
using quorvel_fuzz::seeds::to_bytes;
using core_supports::column::Landing;
using core_supports::column::SupportPoint;
using core_supports::tree::SupportTree;
using core_supports::tree::TreeNode;

// Two tips joined over a trunk standing on the plate, its pad moved aside.
SupportTree merged_tree() {
    SupportTree t;
    t.nodes = {TreeNode{{5.0F, 5.0F, 1.2F}, 0.6F, std::nullopt, std::nullopt},
               TreeNode{{5.0F, 5.0F, 6.5F}, 0.6F, 0u, std::nullopt},
               TreeNode{{3.0F, 5.0F, 8.0F}, 0.4F, 1u, 0u},
               TreeNode{{7.0F, 5.0F, 8.25F}, 0.4F, 1u, 1u}};
    t.root = 0;
    t.landing = Landing{{5.0F, 5.0F, 0.0F}, false, {0.75F, -0.5F}, false};
    t.group = 1;
    return t;
}

// A two-node pillar standing on the model.
SupportTree pillar() {
    SupportTree t;
    t.nodes = {TreeNode{{1.0F, -2.0F, 3.5F}, 0.3F, std::nullopt, std::nullopt},
               TreeNode{{1.0F, -2.0F, 4.0F}, 0.3F, 0u, 7u}};
    t.landing = Landing{{1.0F, -2.0F, 3.0F}, true, {0.0F, 0.0F}, false};
    return t;
}

std::string pretty_tree(const SupportTree& t) {
    core_base::json::Writer w(core_base::json::Layout::Pretty);
    core_supports::tree::write_json(w, t);
    return w.take();
}

}  // namespace

QUORVEL_FUZZ_SEEDS(support_records) {
    std::vector<Seed> seeds;
    seeds.push_back({"tree.json", to_bytes(pretty_tree(merged_tree()))});
    seeds.push_back({"pillar.json", to_bytes(pretty_tree(pillar()))});

    SupportTree looped = merged_tree();
    looped.nodes[1].parent = 3;
    looped.nodes[3].parent = 1;
    looped.root = 2;
    seeds.push_back({"looped-tree.json", to_bytes(pretty_tree(looped))});

    core_supports::region::Region region;
    for (std::uint32_t f : {0U, 3U, 64U, 200U}) region.set(f, true);
    region.marked = 9;  // a stored count that disagrees with the words
    core_base::json::Writer rw;
    core_supports::region::write_json(rw, region);
    seeds.push_back({"region.json", to_bytes(rw.take())});

    core_base::json::Writer pw;
    pw.begin_array();
    for (const SupportPoint& p : {SupportPoint{{0.5F, 1.25F, 3.0F}, 0}, SupportPoint{{-4.0F, 0.0F, 12.5F}, 65535}}) {
        core_supports::column::write_json(pw, p);
    }
    pw.end_array();
    seeds.push_back({"points.json", to_bytes(pw.take())});

    // Array forms, a landing with its defaults left out, and a repeated key.
    seeds.push_back({"array-forms.json",
                     to_bytes(R"([[[[0,0,1],0.5,null,null],[[0,0,2],0.5,0,3]],0,[[0,0,0],false],2])")});
    seeds.push_back({"repeated-key.json",
                     to_bytes(R"({"words":[1],"marked":1,"words":[2,4]})")});

    // Fill settings: the support tool's own, one kind switched off with the other at
    // the finest spacing, the array form, and a repeated key.
    for (const auto& [name, settings] :
         {std::pair{"fill.json", core_supports::project::ProjectSettings{3.0F, 2.0F}},
          std::pair{"fill-border-only.json", core_supports::project::ProjectSettings{std::nullopt, 0.05F}}}) {
        core_base::json::Writer fw;
        core_supports::project::write_json(fw, settings);
        seeds.push_back({name, to_bytes(fw.take())});
    }
    seeds.push_back({"fill-array.json", to_bytes("[0.05,null]")});
    seeds.push_back({"fill-repeated-key.json",
                     to_bytes(R"({"infill_spacing_mm":3,"border_spacing_mm":null,"infill_spacing_mm":0.5})")});
    return seeds;
}
