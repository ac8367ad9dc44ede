quorvel_bench(bench_orient core_plate TBB::tbb)
