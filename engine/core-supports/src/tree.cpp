#include "core_supports/tree.hpp"

#include <cstddef>

namespace core_supports::tree {

bool well_formed(const SupportTree& tree) {
    const std::size_t n = tree.nodes.size();
    if (n == 0 || tree.root >= n) return false;
    if (tree.nodes[tree.root].parent.has_value()) return false;
    for (const TreeNode& node : tree.nodes) {
        if (node.parent && *node.parent >= n) return false;
    }
    // Each node is settled once: a walk from an unsettled node goes up marking the
    // nodes it passes as being visited until it meets a node known to reach the root
    // (then every node of the walk reaches it) or one of its own nodes again (a
    // loop). A walk that meets a node without a parent other than the root has also
    // failed. So no walk is longer than the node count and the whole check is O(n).
    enum class State : unsigned char { Unknown, Visiting, Reaches };
    std::vector<State> state(n, State::Unknown);
    state[tree.root] = State::Reaches;
    for (std::size_t start = 0; start < n; ++start) {
        std::size_t i = start;
        while (state[i] == State::Unknown) {
            state[i] = State::Visiting;
            if (!tree.nodes[i].parent) return false;  // a second root
            i = *tree.nodes[i].parent;
        }
        if (state[i] == State::Visiting) return false;  // met its own walk again
        for (std::size_t j = start; state[j] == State::Visiting; j = *tree.nodes[j].parent) state[j] = State::Reaches;
    }
    return true;
}

namespace {

void write_index(core_base::json::Writer& writer, const std::optional<std::uint32_t>& index) {
    if (index) {
        writer.value(*index);
    } else {
        writer.null();
    }
}

}  // namespace

void write_json(core_base::json::Writer& writer, const TreeNode& node) {
    writer.begin_object().key("position");
    column::write_vec3(writer, node.position);
    writer.key("radius_mm").value(node.radius_mm).key("parent");
    write_index(writer, node.parent);
    writer.key("point");
    write_index(writer, node.point);
    writer.end_object();
}

void write_json(core_base::json::Writer& writer, const SupportTree& tree) {
    writer.begin_object().key("nodes").begin_array();
    for (const TreeNode& node : tree.nodes) write_json(writer, node);
    writer.end_array().key("root").value(tree.root).key("landing");
    column::write_json(writer, tree.landing);
    writer.key("group").value(static_cast<std::uint64_t>(tree.group)).end_object();
}

}  // namespace core_supports::tree

namespace core_base::record {

Result<core_supports::tree::TreeNode> Read<core_supports::tree::TreeNode>::read(const Value& v, Ctx& ctx) {
    core_supports::tree::TreeNode node;
    auto ok = Fields("TreeNode", Unknown::Skip)
                  .custom("position",
                          [&node](const Value& value, Ctx& c) -> Result<void> {
                              auto p = core_supports::column::read_vec3(value, c);
                              if (!p) return std::unexpected(p.error());
                              node.position = *p;
                              return {};
                          })
                  .custom("radius_mm",
                          [&node](const Value& value, Ctx& c) -> Result<void> {
                              auto r = read_finite_f32(value, c);
                              if (!r) return std::unexpected(r.error());
                              node.radius_mm = *r;
                              return {};
                          })
                  .optional("parent", node.parent)
                  .optional("point", node.point)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return node;
}

Result<core_supports::tree::SupportTree> Read<core_supports::tree::SupportTree>::read(const Value& v, Ctx& ctx) {
    core_supports::tree::SupportTree tree;
    auto ok = Fields("SupportTree", Unknown::Skip)
                  .required("nodes", tree.nodes)
                  .required("root", tree.root)
                  .required("landing", tree.landing)
                  .required("group", tree.group)
                  .read(v, ctx);
    if (!ok) return std::unexpected(ok.error());
    return tree;
}

}  // namespace core_base::record
