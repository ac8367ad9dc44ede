quorvel_bench(bench_pipeline core_pipeline core_supports core_engine core_volume printer_profiles TBB::tbb)
