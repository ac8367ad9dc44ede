# The working window's frame: the real application's frame loop and window frame in one
# headless toolkit frame (no window, no GL) over a scene of 1,000 models.
quorvel_bench(bench_frame quorvel_app)
