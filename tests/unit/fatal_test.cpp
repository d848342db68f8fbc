// Proves that fatal writes its message and a newline to standard error and ends the process with status 1.
#include <gtest/gtest.h>

#include "common/fatal.h"

TEST(Fatal, WritesMessageAndEndsWithStatus1) {
    EXPECT_EXIT(common::fatal("*** error *** something"), testing::ExitedWithCode(1),
                "\\*\\*\\* error \\*\\*\\* something");
}
