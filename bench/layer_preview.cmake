# The layer preview of a 12K GOO of 1,200 layers written by the pipeline: opening it
# (header and layer index only) and one layer step (two layers decoded, islands, both
# shrunk to 2048 pixels a side). No GL.
quorvel_bench(bench_layer_preview quorvel_app core_pipeline TBB::tbb)
