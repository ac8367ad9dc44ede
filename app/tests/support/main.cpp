// The entry of the desktop's test programs. libcurl (and OpenSSL under it) is set up
// once on the main thread before any test, as a program should set it up: set up
// first on a job's thread, it keeps that thread's half of its state until the thread
// has fully gone, and a process ending in that moment reports the state as a leak.
// After the tests, the threads their jobs left running get a moment to end, as the
// program itself gives them when it closes.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "quorvel_app/job/spawn.hpp"

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    (void)quorvel_app::job::settle_detached(std::chrono::seconds(10));
    return result;
}
