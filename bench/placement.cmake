quorvel_bench(bench_placement core_supports core_slicer TBB::tbb)
