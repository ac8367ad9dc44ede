quorvel_bench(bench_project core_engine TBB::tbb)
