# Reading the 2,000,000-triangle torus from binary STL, text STL and OBJ files through
# the command line's loader, and the whole import chain after a binary STL read.
quorvel_bench(bench_import bench_counted core_mesh_io core_geometry core_base TBB::tbb)
