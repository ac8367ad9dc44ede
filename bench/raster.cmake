quorvel_bench(bench_raster core_analysis core_raster core_slicer TBB::tbb)
