# The self-updater: the per-frame poll, report scrubbing, and a release package's
# install step by step against a loopback HTTPS server.
find_package(GTest REQUIRED)
pkg_check_modules(BENCH_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BENCH_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BENCH_ZIP REQUIRED IMPORTED_TARGET libzip)
quorvel_bench(bench_updates quorvel_app GTest::gtest PkgConfig::BENCH_ARCHIVE PkgConfig::BENCH_SODIUM PkgConfig::BENCH_ZIP)
target_sources(bench_updates PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/support/minisign_keys.cpp)
target_include_directories(bench_updates PRIVATE ${PROJECT_SOURCE_DIR}/app/tests/support)
target_compile_definitions(bench_updates PRIVATE QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
