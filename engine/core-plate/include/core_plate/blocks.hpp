#pragma once
// Parallel reductions whose result does not depend on the number of threads: the items
// are cut into blocks of a fixed size, each block is reduced in item order by one
// worker, and the block results are combined in block order on the calling thread.

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace core_plate::blocks {

// Items per block: large enough that a block is worth a task, small enough to spread.
inline constexpr std::size_t BLOCK = 4096;

// `reduce(begin, end)` reduces the items [begin, end) of one block to a T; `combine(a,
// b)` joins the result b of a later block into a. Zero items give `identity`.
template <class T, class Reduce, class Combine>
[[nodiscard]] T reduce(std::size_t count, T identity, Reduce&& reduce_block, Combine&& combine,
                       std::size_t block = BLOCK) {
    if (block == 0) block = 1;
    const std::size_t blocks = (count + block - 1) / block;
    if (blocks == 0) return identity;
    if (blocks == 1) return combine(std::move(identity), reduce_block(std::size_t{0}, count));
    std::vector<T> partial(blocks, identity);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            const std::size_t begin = b * block;
            const std::size_t end = begin + block < count ? begin + block : count;
            partial[b] = reduce_block(begin, end);
        }
    });
    T total = std::move(identity);
    for (T& p : partial) total = combine(std::move(total), std::move(p));
    return total;
}

}  // namespace core_plate::blocks
