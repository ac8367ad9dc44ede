# The Hollow, Check, Export and preset rows of the inspector, a frame at a time: four
# 2,000,000-triangle models, a measurement of 10,000 risks over 2,000 layers, and 50
# presets of each kind.
quorvel_bench(bench_inspector quorvel_app)
