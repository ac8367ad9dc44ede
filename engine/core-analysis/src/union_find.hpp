#pragma once
// Union-find over indices kept in a plain vector; the smaller root stays the root,
// so the root of a set is always its first member.

#include <cstdint>
#include <vector>

namespace core_analysis::detail {

inline std::uint32_t find(std::vector<std::uint32_t>& parent, std::uint32_t i) {
    std::uint32_t root = i;
    while (parent[root] != root) root = parent[root];
    while (parent[i] != root) {
        const std::uint32_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

inline void unite(std::vector<std::uint32_t>& parent, std::uint32_t i, std::uint32_t j) {
    const std::uint32_t ri = find(parent, i);
    const std::uint32_t rj = find(parent, j);
    if (ri < rj) {
        parent[rj] = ri;
    } else if (rj < ri) {
        parent[ri] = rj;
    }
}

}  // namespace core_analysis::detail
