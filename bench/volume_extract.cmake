quorvel_bench(bench_volume_extract core_volume TBB::tbb)
