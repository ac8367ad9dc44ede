# Not a benchmark: writes the benchmarks' torus as an STL file to measure the programs on.
add_executable(torus_stl torus_stl.cpp)
target_link_libraries(torus_stl PRIVATE bench_common)
