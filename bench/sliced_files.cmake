quorvel_bench(bench_sliced_files quorvel_cli core_pipeline TBB::tbb)
