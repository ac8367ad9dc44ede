# The Cut tool's two actions on large models, on the UI thread: a cut of a
# 2,000,000-triangle model and a split of a 1,000,000-triangle model of 10 shells.
quorvel_bench(bench_inspector_cut quorvel_app TBB::tbb)
