quorvel_bench(bench_islands core_engine TBB::tbb)
