# The preview refresh on a plate of four 2,000,000-triangle models: the frame that starts a cut, and a frame with nothing to start.
quorvel_bench(bench_preview quorvel_app TBB::tbb)
