// The entry of the desktop's test programs. The libraries are prepared as the
// programs prepare them: set up first on a job's thread, libcurl and OpenSSL keep that
// thread's half of their state until the thread has fully gone, and a process ending
// in that moment reports the state as a leak. After the tests, the threads their jobs
// left running get a moment to end, as the program itself gives them when it closes.

#include <gtest/gtest.h>

#include <chrono>

#include "quorvel_app/entry.hpp"
#include "quorvel_app/job/spawn.hpp"

int main(int argc, char** argv) {
    quorvel_app::entry::prepare_libraries();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    (void)quorvel_app::job::settle_detached(std::chrono::seconds(10));
    return result;
}
