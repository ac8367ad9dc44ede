# The undo recorder on four 2,000,000-triangle models (the scene's fingerprint and the
# bytes of one step) and opening a project of them against one hierarchy build.
quorvel_bench(bench_document bench_counted quorvel_app core_engine TBB::tbb)
