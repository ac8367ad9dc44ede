# The find palette: building, filtering and ordering its entries over 1,000 models.
quorvel_bench(bench_find quorvel_app)
