quorvel_bench(bench_slice core_slicer TBB::tbb)
