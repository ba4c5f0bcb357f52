// The main of every test binary. It runs the tests as GoogleTest's own main does, and then:
// - fails the run when it left a fixture folder or a child behind (and kills that child);
// - exits with 77, which CTest is told means skipped, when every test it ran was skipped. A skip is
//   decided by this status alone, never by the output, which quotes what the program under test wrote.
#include "support.h"

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    std::vector<std::string> left = left_behind();
    for (const auto &l : left)
        std::fprintf(stderr, "left behind: %s\n", l.c_str());
    if (!left.empty())
        return 1;
    const ::testing::UnitTest &run = *::testing::UnitTest::GetInstance();
    if (status == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0)
        return skipped_status;
    return status;
}
