quorvel_bench(bench_supports core_supports core_engine TBB::tbb)
