# The desktop scene on large models: copying a scene of four 2,000,000-triangle models
# (time and bytes allocated) and a model's world bounds after a move and cached.
quorvel_bench(bench_scene bench_counted quorvel_app TBB::tbb)
