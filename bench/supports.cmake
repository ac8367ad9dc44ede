quorvel_bench(bench_supports core_supports TBB::tbb)
