quorvel_bench(bench_geometry core_geometry TBB::tbb)
