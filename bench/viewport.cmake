# The 3D viewport's CPU side on four 2,000,000-triangle models: one painted frame with
# the meshes cached, cutting one mesh for upload, building one level chain, and
# picking a surface.
quorvel_bench(bench_viewport quorvel_app TBB::tbb)
