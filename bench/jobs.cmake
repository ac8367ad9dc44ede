# Applying the tool jobs' outcomes: 500 entries over 1,000 models (placements, pockets, turns).
quorvel_bench(bench_jobs quorvel_app TBB::tbb)
