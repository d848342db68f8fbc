// An output staged through a temporary file shows its final name only whole: it keeps links, mode bits and hard links right, leaves devices and unrenamable folders to a plain open, and its temporary file goes on abandon, exit and signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/staged_output.h"
#include "support/run.h"

using common::StagedOutput;

namespace {

// returns the entries of dir whose name holds ".tmp-".
std::string temporaries(const zxtest::TempDir& dir) {
    // Names are joined one per line, so an empty result proves that no temporary file was left,
    // and a failed comparison with "" prints the ones that were.
    std::string names;
    for (const auto& [name, bytes] : zxtest::snapshot(dir.path()))
        if (name.find(".tmp-") != std::string::npos) names += name + "\n";
    return names;
}

// writes text through a staged output at path and commits it; returns the commit's result.
bool write_staged(const std::string& path, const std::string& text, StagedOutput* seen = nullptr) {
    StagedOutput out;
    if (!common::staged_open(out, path, "wb")) return false;
    fputs(text.c_str(), out.file);
    // The copy is taken before the commit, while the output still holds its paths, so a caller can
    // check which route was chosen: an empty temp_path means the file was written in place.
    // Callers read only the paths of the copy.
    if (seen) *seen = out;
    return common::staged_commit(out);
}

TEST(StagedOutput, TheFinalNameAppearsOnlyOnCommit) {
    zxtest::TempDir dir;
    const std::string path = dir.file("prog.p");
    StagedOutput out;
    ASSERT_NE(common::staged_open(out, path, "wb"), nullptr);
    fputs("new", out.file);
    // The text may still sit in the stdio buffer; without this flush the read through temp_path
    // below could find an empty file.
    fflush(out.file);
    EXPECT_FALSE(zxtest::file_exists(path));
    EXPECT_EQ(out.temp_path, common::staged_temp_path(path));
    EXPECT_EQ(zxtest::read_file(out.temp_path), "new");
    // The temporary name is hidden and lies in the folder of the output: for prog.p it begins
    // ".prog.p.tmp-" and ends in "-" and the process id, which the stale file test below relies
    // on.
    EXPECT_NE(out.temp_path.find("/.prog.p.tmp-"), std::string::npos);
    EXPECT_TRUE(zxtest::ends_with(out.temp_path, "-" + std::to_string(getpid())));
    ASSERT_TRUE(common::staged_commit(out));
    EXPECT_EQ(zxtest::read_file(path), "new");
    EXPECT_EQ(temporaries(dir), "");
}

TEST(StagedOutput, AnAbandonedOutputLeavesTheOldFile) {
    zxtest::TempDir dir;
    const std::string path = dir.file("prog.p");
    zxtest::write_file(path, "old");
    StagedOutput out;
    ASSERT_NE(common::staged_open(out, path, "wb"), nullptr);
    fputs("cut", out.file);
    // The old content must hold at both moments, while the output is open and after it is
    // abandoned, since opening with "wb" at the final path itself would already have emptied the
    // file.
    EXPECT_EQ(zxtest::read_file(path), "old");
    common::staged_abandon(out);
    EXPECT_EQ(zxtest::read_file(path), "old");
    EXPECT_EQ(temporaries(dir), "");
}

TEST(StagedOutput, TheReplacedFileKeepsItsModeBits) {
    zxtest::TempDir dir;
    const std::string path = dir.file("prog.p");
    zxtest::write_file(path, "old");
    // chmod is not subject to the umask, so the old file has exactly 0640. A file newly made with
    // 0666 under a umask of 022 would have 0644, and the check would tell the two apart.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(write_staged(path, "new"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(zxtest::read_file(path), "new");
}

TEST(StagedOutput, ALinkIsWrittenThroughAndStays) {
    zxtest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("store").c_str(), 0700), 0);
    zxtest::write_file(dir.file("store/prog.p"), "old");
    // A relative link target counts from the folder of the link, not from the working directory,
    // so the final path has to come out as store/prog.p inside dir.
    ASSERT_EQ(symlink("store/prog.p", dir.file("prog.p").c_str()), 0);
    ASSERT_EQ(symlink("missing.p", dir.file("dangling.p").c_str()), 0);
    EXPECT_EQ(common::staged_final_path(dir.file("prog.p")), dir.file("store/prog.p"));
    StagedOutput seen;
    ASSERT_TRUE(write_staged(dir.file("prog.p"), "new", &seen));
    // rfind with position 0 tests for a prefix. The temporary file has to lie beside the link's
    // target, so that a rename replaces the target and not the link.
    EXPECT_EQ(seen.temp_path.rfind(dir.file("store/.prog.p.tmp-"), 0), 0u) << seen.temp_path;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report a regular file even where
    // the link is intact.
    ASSERT_EQ(lstat(dir.file("prog.p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(zxtest::read_file(dir.file("store/prog.p")), "new");
    // a link to a file not made yet makes that file
    ASSERT_TRUE(write_staged(dir.file("dangling.p"), "made"));
    ASSERT_EQ(lstat(dir.file("dangling.p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(zxtest::read_file(dir.file("missing.p")), "made");
}

TEST(StagedOutput, AHardLinkedFileIsWrittenInPlace) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), "old");
    ASSERT_EQ(link(dir.file("prog.p").c_str(), dir.file("other.p").c_str()), 0);
    StagedOutput seen;
    // A rename would give prog.p a new inode and leave other.p with "old". Writing in place keeps
    // both names on one file, which the read through other.p shows.
    ASSERT_TRUE(write_staged(dir.file("prog.p"), "new", &seen));
    EXPECT_EQ(seen.temp_path, "");
    EXPECT_EQ(zxtest::read_file(dir.file("other.p")), "new");
}

TEST(StagedOutput, DevicesAreWrittenDirectly) {
    StagedOutput seen;
    ASSERT_TRUE(write_staged("/dev/null", "x", &seen));
    EXPECT_EQ(seen.temp_path, "");
    EXPECT_EQ(seen.final_path, "/dev/null");
}

TEST(StagedOutput, WhatCannotBeOpenedFailsAsAPlainOpen) {
    zxtest::TempDir dir;
    struct Row { const char* name; std::string path; int why; };
    const Row rows[] = {
        {"empty_path", "", ENOENT},
        {"folder", dir.path(), EISDIR},
        {"missing_folder", dir.file("missing/prog.p"), ENOENT},
    };
    for (const Row& r : rows) {
        StagedOutput out;
        // Cleared for each row, so that a value left by the row before cannot pass as the reason
        // for this failure.
        errno = 0;
        EXPECT_EQ(common::staged_open(out, r.path, "wb"), nullptr) << r.name;
        EXPECT_EQ(errno, r.why) << r.name;
    }
    EXPECT_EQ(temporaries(dir), "");
}

TEST(StagedOutput, StaleTemporariesOfDeadProcessesOnlyAreRemoved) {
    zxtest::TempDir dir;
    const std::string path = dir.file("prog.p");
    // a process that has ended, and one that runs (this one's parent)
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    // Waiting reaps the child. Until then it would remain a zombie whose process id still counts
    // as existing.
    waitpid(dead, nullptr, 0);
    const std::string own = common::staged_temp_path(path);
    // Cutting after the last "-" drops only the process id, so stale and running differ from this
    // process's own temporary name in nothing but that number.
    const std::string stem = own.substr(0, own.rfind('-') + 1);
    const std::string stale = stem + std::to_string(dead);
    const std::string running = stem + std::to_string(getppid());
    const std::string other_host = dir.file(".prog.p.tmp-elsewhere-") + std::to_string(dead);
    // What follows ".tmp-" is taken from stale, so this name differs from it only in the output it
    // belongs to. Like other_host, it carries the dead process id and must still be kept.
    const std::string other_output = dir.file(".rec.bit.tmp-") + stale.substr(stem.find(".tmp-") + 5);
    for (const std::string* f : {&stale, &running, &other_host, &other_output})
        zxtest::write_file(*f, "left");
    ASSERT_TRUE(write_staged(path, "new"));
    EXPECT_FALSE(zxtest::file_exists(stale));
    EXPECT_TRUE(zxtest::file_exists(running));
    EXPECT_TRUE(zxtest::file_exists(other_host));
    EXPECT_TRUE(zxtest::file_exists(other_output));
}

// runs body in a child process and returns its wait status.
template <typename Body>
int in_child(Body body) {
    pid_t pid = fork();
    if (pid == 0) {
        // A gtest failure recorded in the child would not reach the parent, so bodies report
        // through their exit code, with a different number for each step that can fail. A body
        // that returns counts as success.
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(StagedOutput, ExitAndSignalsRemoveTheTemporaryFile) {
    // Here 0 is no signal but stands for a normal end through exit.
    for (int sig : {0, SIGINT, SIGTERM, SIGHUP}) {
        zxtest::TempDir dir;
        const std::string path = dir.file("prog.p");
        zxtest::write_file(path, "old");
        const int status = in_child([&] {
            StagedOutput out;
            if (!common::staged_open(out, path, "wb")) _exit(3);
            fputs("cut", out.file);
            fflush(out.file);
            // exit runs the registered exit handlers, which _exit skips, so cleanup at exit can be
            // seen only this way.
            if (sig == 0) exit(1);
            raise(sig);
            _exit(4);
        });
        if (sig == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        } else {
            // Cleaning up is not enough: the process must still die of the signal, so that its
            // parent sees the true cause. Code 4 would mean that raise returned.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        }
        EXPECT_EQ(zxtest::read_file(path), "old") << sig;
        EXPECT_EQ(temporaries(dir), "") << sig;
    }
}

TEST(StagedOutput, AnIgnoredHangupStaysIgnored) {
    zxtest::TempDir dir;
    const int status = in_child([&] {
        // The signal is ignored before the output is opened, as under nohup. Opening must leave
        // that setting alone, or the raise below would end the child before its commit.
        signal(SIGHUP, SIG_IGN);
        StagedOutput out;
        if (!common::staged_open(out, dir.file("prog.p"), "wb")) _exit(3);
        raise(SIGHUP);
        _exit(common::staged_commit(out) ? 0 : 5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(zxtest::file_exists(dir.file("prog.p")));
}

TEST(StagedOutput, AFolderThatIsNotWritableTakesTheFileInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up a file its user may write in a folder it may not";
    zxtest::TempDir dir;
    const std::string folder = dir.file("shared");
    // Others need search permission on the outer folder to reach the file. The inner folder, 0755
    // and owned by root, then refuses them new entries, while the file's 0666 lets them write it.
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    zxtest::write_file(folder + "/prog.p", "old");
    ASSERT_EQ(chmod((folder + "/prog.p").c_str(), 0666), 0);
    const int status = in_child([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        StagedOutput out;
        if (!common::staged_open(out, folder + "/prog.p", "wb")) _exit(3);
        if (!out.temp_path.empty()) _exit(4);
        fputs("new", out.file);
        _exit(common::staged_commit(out) ? 0 : 5);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(zxtest::read_file(folder + "/prog.p"), "new");
}

}  // namespace

namespace {

TEST(StagedOutput, AFileTheUserMayNotWriteIsNeverReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    zxtest::TempDir dir;
    // Replacing a file by rename needs write permission on the folder, not on the file, so the
    // file's own 0444 has to be honoured by a separate check. Root passes such checks, hence the
    // change of user in the child.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // a rename there would succeed
    const std::string path = dir.file("prog.p");
    zxtest::write_file(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const int status = in_child([&] {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        StagedOutput out;
        errno = 0;
        if (common::staged_open(out, path, "wb")) _exit(3);
        _exit(errno == EACCES ? 0 : 4);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(zxtest::read_file(path), "old");
    EXPECT_EQ(temporaries(dir), "");
}

}  // namespace

TEST(StagedOutput, WriteAheadHandsOnOnlyAReplacingOutputAndChangesNoByte) {
    // 17 MiB written in 1 MiB steps, a write-ahead after each
    std::string data(17u << 20, '\0');
    // Varied bytes make a lost, repeated or misplaced block show up in the final comparison, which
    // equal bytes would hide.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct Case {
        bool old_file;          // a file to replace is there
        bool hard_link;         // it has a second name: written in place
        long long written_out;  // what the write-ahead handed on at the end
    };
    // After 17 steps of 1 MiB the replacing output has handed on 16 MiB, one step less than was
    // written. With no old file, or with a second hard link, the count stays 0.
    const Case cases[] = {{true, false, 16ll << 20}, {false, false, 0}, {true, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "old file " << c.old_file << ", hard link " << c.hard_link);
        zxtest::TempDir dir;
        const std::string path = dir.file("rec.war");
        if (c.old_file) zxtest::write_file(path, "old");
        if (c.hard_link) {
            ASSERT_EQ(link(path.c_str(), dir.file("other.war").c_str()), 0);
        }
        StagedOutput out;
        ASSERT_NE(common::staged_open(out, path, "wb"), nullptr);
        for (size_t at = 0; at < data.size(); at += 1u << 20) {
            ASSERT_EQ(fwrite(data.data() + at, 1, 1u << 20, out.file), size_t{1} << 20);
            common::staged_write_ahead(out);
        }
        EXPECT_EQ(out.written_out, c.written_out);
        // Only a replacing output keeps the old content readable until the commit; a hard-linked
        // file is already being overwritten at this point.
        if (c.old_file && !c.hard_link) {
            EXPECT_EQ(zxtest::read_file(path), "old");
        }
        ASSERT_TRUE(common::staged_commit(out));
        EXPECT_TRUE(zxtest::read_file(path) == data);
        EXPECT_EQ(temporaries(dir), "");
    }
}
