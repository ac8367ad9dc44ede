quorvel_bench(bench_pipeline core_pipeline core_supports TBB::tbb)
