# The printer network service: the steady per-frame poll (time and allocations), a large
# file sent through the send job against the link layer's own upload, to the link
# layer's loopback test peers, and how soon a dropped watch lets its thread go. The
# peers' helpers come from the network components' tests (they name their scripts by
# absolute path and report through GoogleTest).
find_package(GTest REQUIRED)
quorvel_bench(bench_network bench_counted quorvel_app GTest::gtest)
target_compile_definitions(bench_network PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
