// The checked-file layer keeps an output only once it is committed, never opens one over a
// forbidden path, and removes nothing but the regular file it made itself.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/checked_file.h"
#include "support/run.h"

namespace {

// opens out at path (forbidding nothing) and writes text into it.
bool open_and_write(common::OutputFile& out, const std::string& path, const std::string& text) {
    if (!out.open(path, {}, common::msg_output_is_input)) return false;
    return fwrite(text.data(), 1, text.size(), out.get()) == text.size();
}

}  // namespace

TEST(OutputFile, KeptOnlyWhenCommitted) {
    struct Row { const char* name; bool commit; bool abandon_first; bool kept; };
    const Row rows[] = {
        {"committed", true, false, true},
        {"out_of_scope", false, false, false},
        {"abandoned", false, true, false},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        {
            common::OutputFile out;
            ASSERT_TRUE(open_and_write(out, dir.file("out"), "data")) << r.name;
            if (r.abandon_first) out.abandon();
            if (r.commit) {
                EXPECT_TRUE(out.commit()) << r.name;
            }
        }
        const zxtest::FileMap want =
            r.kept ? zxtest::FileMap{{"out", "data"}} : zxtest::FileMap{};
        EXPECT_EQ(zxtest::snapshot(dir.path()), want) << r.name;
    }
}

TEST(OutputFile, FailedCommitRemovesTheOutput) {
    common::OutputFile out;
    ASSERT_TRUE(open_and_write(out, "/dev/full", "data"));
    EXPECT_FALSE(out.commit());
    struct stat st;
    EXPECT_EQ(stat("/dev/full", &st), 0);  // a device is never removed
}

TEST(OutputFile, RefusesAForbiddenPathBeforeOpening) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("in"), "input");
    common::OutputFile out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(out.open(dir.file("./in"), {dir.file("other"), dir.file("in")},
                          common::msg_output_is_input));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " *** error ***   Output file " + dir.file("./in") + " is the file being read \n");
    EXPECT_EQ(zxtest::snapshot(dir.path()), (zxtest::FileMap{{"in", "input"}}));
}

TEST(OutputFile, LeavesAFilePutInItsPlace) {
    // the output is written under a temporary name, so another writer's file
    // may appear under the final name meanwhile: abandoning removes only the
    // temporary file
    zxtest::TempDir dir;
    common::OutputFile out;
    ASSERT_TRUE(open_and_write(out, dir.file("out"), "mine"));
    zxtest::write_file(dir.file("out"), "theirs");
    out.abandon();
    EXPECT_EQ(zxtest::snapshot(dir.path()), (zxtest::FileMap{{"out", "theirs"}}));
    // written in place (a hard-linked file), the file moved away is not removed either
    zxtest::write_file(dir.file("linked"), "old");
    ASSERT_EQ(link(dir.file("linked").c_str(), dir.file("other").c_str()), 0);
    common::OutputFile in_place;
    ASSERT_TRUE(open_and_write(in_place, dir.file("linked"), "mine"));
    ASSERT_EQ(rename(dir.file("linked").c_str(), dir.file("moved").c_str()), 0);
    zxtest::write_file(dir.file("linked"), "theirs");
    in_place.abandon();
    EXPECT_EQ(zxtest::snapshot(dir.path()),
              (zxtest::FileMap{{"out", "theirs"}, {"linked", "theirs"}, {"moved", "mine"}, {"other", "mine"}}));
}

TEST(InputFile, OpensFilesAndRefusesWhatCannotBeRead) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("in"), "x");
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    struct Row { const char* name; const char* path; bool refuse_directory; bool opens; };
    const Row rows[] = {
        {"file", "in", false, true},
        {"missing", "missing", false, false},
        {"folder_refused", "folder", true, false},
        {"folder_opens", "folder", false, true},
    };
    for (const Row& r : rows) {
        common::InputFile in;
        testing::internal::CaptureStderr();
        EXPECT_EQ(in.open(dir.file(r.path), common::msg_cant_read, r.refuse_directory), r.opens)
            << r.name;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, r.opens ? "" : " *** error ***   Can't read file " + dir.file(r.path) + " \n")
            << r.name;
    }
}
