// The listing, and every other look at an existing P file, reads no more than a ZX81 program can be; the listing never overwrites a file the run read or made, and leaves no cut listing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/pfile_builder.h"
#include "support/run.h"

namespace {

using namespace zxtest;

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// The longest file the listing reads, as tapereader's listing defines it.
constexpr size_t max_listed = 65536 + 4096;

const std::string too_long(const std::string& name) {
    return " *** error ***   P file " + name + " is longer than any ZX81 program (over " +
           std::to_string(max_listed) + " bytes) \n";
}

// returns a program of lines BASIC lines.
std::string program(int lines) {
    PFile f;
    for (int n = 1; n <= lines; ++n) f.lines.push_back(BasicLine(n * 10).kw(tk_print).num("12345"));
    Bytes b = f.build();
    return std::string(b.begin(), b.end());
}

TEST(ListingBounds, AFileLongerThanAnyProgramIsRefused) {
    struct Row { const char* name; size_t size; int status; };
    const Row rows[] = {
        {"at_the_bound", max_listed, 0},
        {"one_byte_over", max_listed + 1, 1},
        {"three_hundred_kilobytes", 300 * 1024, 1},
    };
    for (const Row& r : rows) {
        TempDir dir;
        std::string p = program(3);
        write_file(dir.file("big.p"), p + std::string(r.size - p.size(), '\x76'));
        RunResult run = run_in(dir.path(), reader, {"big.p", "-l"});
        EXPECT_EQ(run.status, r.status) << r.name;
        if (r.status == 1) {
            EXPECT_EQ(run.out, "") << r.name;
            EXPECT_EQ(run.err, too_long("big.p")) << r.name;
            EXPECT_EQ(run.files, run.before) << r.name;
        } else {
            EXPECT_TRUE(run.files.count("big.lst")) << r.name;
        }
    }
}

TEST(ListingBounds, AnEndlessDeviceIsReadOnlyUpToTheBound) {
    TempDir dir;
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.p").c_str()), 0);
    RunResult run = run_in(dir.path(), reader, {"zero.p", "-l"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, too_long("zero.p"));
    EXPECT_EQ(run.files, run.before);
}

// returns the shell words that bound a run's memory to about a gigabyte, so
// that reading an endless file ends the run rather than the machine.
std::string memory_bound() {
#ifdef __SANITIZE_ADDRESS__
    return "export ASAN_OPTIONS=hard_rss_limit_mb=1024:${ASAN_OPTIONS:-}; ";
#else
    return "ulimit -v 1048576; ";
#endif
}

TEST(ListingBounds, AnEndlessDeviceAsTheExistingPFileEndsNoRun) {
    // a conditioned run looks for more programs after the P file's own, and a
    // report reads the P file for its verdict: an endless device stands in
    // for it as a reused P file would, read no further than the bound
    TempDir home;
    write_file(home.file("in.p"), program(3));
    ASSERT_EQ(run_in(home.path(), writer, {"in.p", "rec.raw", "-fPROG"}).status, 0);
    const std::string raw = read_file(home.file("rec.raw"));
    for (const char* option : {"-a", "-v"}) {
        TempDir ref, dir;
        write_file(ref.file("rec.raw"), raw);
        write_file(ref.file("prog.p"), program(3));
        RunResult want = run_in(ref.path(), reader, {"rec.raw", option});
        write_file(dir.file("rec.raw"), raw);
        ASSERT_EQ(symlink("/dev/zero", dir.file("prog.p").c_str()), 0);
        RunResult run = run_in(dir.path(), "/bin/sh", {"-c", memory_bound() + "exec " + reader + " rec.raw " + option});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.out, want.out) << option;
        EXPECT_EQ(run.err, want.err) << option;
    }
}

TEST(ListingBounds, AListingLinkedToAFileOfTheRunIsRefused) {
    TempDir dir;
    write_file(dir.file("in.p"), program(3));
    ASSERT_EQ(run_in(dir.path(), writer, {"in.p", "rec.raw", "-fPROG"}).status, 0);
    ASSERT_EQ(run_in(dir.path(), reader, {"rec.raw"}).status, 0);
    for (const char* target : {"rec.bit", "rec.war", "rec.raw", "prog.p"}) {
        remove(dir.file("prog.lst").c_str());
        ASSERT_EQ(symlink(target, dir.file("prog.lst").c_str()), 0);
        RunResult run = run_in(dir.path(), reader, {"rec.raw", "-l"});
        EXPECT_EQ(run.status, 1) << target;
        EXPECT_EQ(run.err, " *** error ***   Listing file prog.lst would overwrite an input \n")
            << target;
        EXPECT_TRUE(run.files.at(target) == run.before.at(target)) << target;
    }
}

TEST(ListingBounds, AFailedListingLeavesNoCutFile) {
    // a file-size limit of 512 bytes stops the listing part way, as a full disk would
    TempDir dir;
    write_file(dir.file("prog.p"), program(60));
    RunResult run = run_in(dir.path(), "/bin/sh",
                           {"-c", "ulimit -f 1; trap '' XFSZ; exec " + reader + " prog.p -l"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "... creating listing file prog.lst\n");
    EXPECT_EQ(run.err, " *** error ***   Can't write file prog.lst \n");
    EXPECT_EQ(run.files, run.before);
}

}  // namespace
