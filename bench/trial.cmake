quorvel_bench(bench_trial core_engine printer_profiles TBB::tbb)
