// The test helper sees every file a run created, changed or removed, and names those outside the allowed set.
#include <gtest/gtest.h>

#include "support/run.h"

TEST(HelperChanges, NamesEveryUnexpectedChange) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("keep"), "k");
    zxtest::write_file(dir.file("edit"), "old");
    zxtest::write_file(dir.file("gone"), "g");
    zxtest::RunResult r = zxtest::run_in(dir.path(), "/bin/sh",
                                         {"-c", "printf new > edit; rm gone; printf x > made"});
    EXPECT_EQ(r.status, 0);
    zxtest::FileMap before = {{"edit", "old"}, {"gone", "g"}, {"keep", "k"}};
    EXPECT_EQ(r.before, before);
    EXPECT_EQ(zxtest::unexpected_changes(r), "changed edit\nremoved gone\ncreated made\n");
    EXPECT_EQ(zxtest::unexpected_changes(r, {"edit", "gone", "made"}), "");
}

TEST(HelperChanges, RunsAsAnotherUserWhenRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user";
    zxtest::TempDir dir;
    zxtest::RunAs nobody;
    nobody.keep_user = false;
    nobody.uid = 65534;
    nobody.gid = 65534;
    ASSERT_EQ(chown(dir.path().c_str(), nobody.uid, nobody.gid), 0);
    zxtest::RunResult r = zxtest::run_as_in(nobody, dir.path(), "/bin/sh", {"-c", "id -u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "65534\n");
}
