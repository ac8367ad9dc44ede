# The support editor's inspector sections: whole headless frames of the working window
# with the Shape, Supports or Paint tool current (or the measuring tool, the baseline)
# over four models holding 2,000 frozen support trees between them.
quorvel_bench(bench_inspector_supports quorvel_app)
