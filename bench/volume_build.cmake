quorvel_bench(bench_volume_build core_volume TBB::tbb)
