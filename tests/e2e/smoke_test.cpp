// The test helper runs a program in a fresh folder and sees every file it leaves.
#include <gtest/gtest.h>

#include "support/run.h"

TEST(Helper, SeesFilesAndStreams) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("a.bin"), std::string("\x00\x01", 2));
    zxtest::RunResult r = zxtest::run_in(dir.path(), "/bin/sh", {"-c", "echo out; echo err >&2; printf x > b; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    zxtest::FileMap want = {{"a.bin", std::string("\x00\x01", 2)}, {"b", "x"}};
    EXPECT_EQ(r.files, want);
}
