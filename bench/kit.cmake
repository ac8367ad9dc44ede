# The widget kit: the test-only kit page of the window test driver drawn ten times in
# one headless frame (no window, no GL).
quorvel_bench(bench_kit quorvel_app)
target_sources(bench_kit PRIVATE ${PROJECT_SOURCE_DIR}/app/shot/kit_page.cpp)
target_include_directories(bench_kit PRIVATE ${PROJECT_SOURCE_DIR}/app/shot)
