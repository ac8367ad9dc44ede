quorvel_bench(bench_hollow core_volume TBB::tbb)
