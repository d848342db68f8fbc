// A lone "-" is standard input as tapereader's recording (stdin.war and stdin.bit, the bit file made afresh) and standard output as tapewriter's tape (raw samples); a file named - is still reached as ./-.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/run.h"
#include "support/text.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

}  // namespace

TEST(DashStreams, WriterDashIsTheRawTapeOnStandardOutput) {
    const std::string program = zxtest::random_bytes(80, 31);
    zxtest::TempDir plain;
    zxtest::write_file(plain.file("prog.p"), program);
    // The dash run below must match this tape byte for byte, so both runs use the P file name
    // prog.p, from which the writer derives the name it saves when no -f is given.
    zxtest::RunResult want = zxtest::run_in(plain.path(), writer, {"prog.p", "t.raw"});
    ASSERT_EQ(want.status, 0);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program);
    // r=44100 does not change raw output, but it makes the writer print a note, which must go to
    // standard error and not in among the samples.
    zxtest::RunResult r = zxtest::run_in(dir.path(), writer, {"prog.p", "-", "r=44100"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want.files.at("t.raw"));
    EXPECT_EQ(r.err, "rate and sample size are for audio outputs only (raw stays 22050 Hz 8-bit) r=44100\n");
    EXPECT_EQ(r.files, (zxtest::FileMap{{"prog.p", program}}));
}

TEST(DashStreams, ReaderDashReadsStandardInput) {
    const std::string program = zxtest::random_bytes(90, 32);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program);
    ASSERT_EQ(zxtest::run_in(dir.path(), writer, {"prog.p", "t.raw", "-fPROG"}).status, 0);
    zxtest::TempDir plain;
    // With the recording named plain "stdin", the reference run prints the same file names and
    // makes the same stdin.war and stdin.bit as a dash run.
    zxtest::write_file(plain.file("stdin"), zxtest::read_file(dir.file("t.raw")));
    zxtest::RunResult want = zxtest::run_in(plain.path(), reader, {"stdin", "-fback.p"});
    ASSERT_EQ(want.status, 0);
    // The redirect hands the reader a regular file, the pipe a stream that cannot seek. In both,
    // the shell's status is the reader's own.
    for (const char* way : {"exec '" TAPEREADER_PATH "' - -fback.p < t.raw",
                            "cat t.raw | '" TAPEREADER_PATH "' - -fback.p"}) {
        SCOPED_TRACE(way);
        // a stale bit file of an earlier stream is never reused
        zxtest::write_file(dir.file("stdin.bit"), "1111");
        // Otherwise the first pass's back.p could hide a second pass that wrote none.
        remove(dir.file("back.p").c_str());
        zxtest::RunResult r = zxtest::run_in(dir.path(), "/bin/sh", {"-c", way});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, "");
        // Expected are the reference's outputs without its input, plus this folder's own two
        // inputs.
        zxtest::FileMap files = want.files;
        files.erase("stdin");
        files["prog.p"] = program;
        files["t.raw"] = zxtest::read_file(dir.file("t.raw"));
        EXPECT_EQ(r.files, files);
        // The comparison above only shows that both runs agree; this one ties them to the original
        // program.
        EXPECT_EQ(r.files["back.p"], program);
    }
}

TEST(DashStreams, AFileNamedDashIsReachedAsDotSlashDash) {
    const std::string program = zxtest::random_bytes(40, 33);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program);
    ASSERT_EQ(zxtest::run_in(dir.path(), writer, {"prog.p", "./-", "-fPROG"}).status, 0);
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"./-", "-fback.p"});
    EXPECT_EQ(r.status, 0);
    // 22 characters of message plus the 6 of "./-.wa" make 28.
    EXPECT_EQ(r.out.substr(0, 28), "... creating war file ./-.wa");
    EXPECT_EQ(r.files.count("-.war"), 1u);
    EXPECT_EQ(r.files.count("-.bit"), 1u);
    EXPECT_EQ(r.files["back.p"], program);
}
