quorvel_bench(bench_pipeline core_pipeline TBB::tbb)
