# The desktop panels on large plates: the plate card's tally of four 2,000,000-triangle
# models, kept and counted again.
quorvel_bench(bench_panels quorvel_app)
