// A recording read from a pipe, a FIFO, a device or a descriptor link gets stdin.war and stdin.bit in the current folder, and its bit file is always made again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <string>

#include "support/run.h"
#include "support/text.h"

namespace {

// Feeds recordings to the reader through the shell as a pipe, a redirected file, a descriptor or a
// FIFO, and checks the names and contents of what it leaves. write_tape() makes the recordings
// with the writer, and shell() runs one command line in the test's folder. Two different tapes are
// decoded one after the other in the same folder, so a bit file left by the first would show up as
// the wrong program in the second.
const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// writes the tape of p, saved as PROG, to dir/name.
void write_tape(const zxtest::TempDir& dir, const std::string& p, const std::string& name) {
    zxtest::write_file(dir.file("in.p"), p);
    zxtest::RunResult w = zxtest::run_in(dir.path(), writer, {"in.p", name, "-fPROG"});
    ASSERT_EQ(w.status, 0) << w.err;
    // Takes the P file away again, so only the recording remains as a source for the program.
    remove(dir.file("in.p").c_str());
}

// runs command through the shell in dir.
zxtest::RunResult shell(const zxtest::TempDir& dir, const std::string& command) {
    return zxtest::run_in(dir.path(), "/bin/sh", {"-c", command});
}

const std::string decoded_out_head = "... creating war file stdin.war\n";
const std::string bit_made = "... creating bit file stdin.bit\n";

TEST(StreamRecording, EachWayInIsNamedStdinAndNeverReusesTheBitFile) {
    const std::string a = zxtest::random_bytes(60, 1), b = zxtest::random_bytes(70, 2);
    struct Row { const char* name; std::string command; };
    // TAPE and OPTS are placeholders filled in for each run. In the fifo row cat must be in the
    // background, since opening the FIFO for writing blocks until the reader opens it.
    const Row rows[] = {
        {"pipe_through_dev_stdin", "cat TAPE | " + reader + " /dev/stdin OPTS"},
        {"file_through_dev_stdin", reader + " /dev/stdin OPTS < TAPE"},
        {"file_through_dev_fd", reader + " /dev/fd/3 OPTS 3< TAPE"},
        {"fifo", "mkfifo fifo && { cat TAPE > fifo & " + reader + " fifo OPTS; }"},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        write_tape(dir, a, "a.raw");
        write_tape(dir, b, "b.raw");
        // The order matters: the run on b starts with the stdin.bit of a already in the folder.
        // The programs have 60 and 70 bytes, so they cannot be taken for each other.
        for (const std::string* want : {&a, &b}) {
            const std::string tape = want == &a ? "a.raw" : "b.raw";
            std::string command = r.command;
            command.replace(command.find("TAPE"), 4, tape);
            command.replace(command.find("OPTS"), 4, want == &b ? "-p" : "");
            zxtest::RunResult run = shell(dir, command);
            EXPECT_EQ(run.status, 0) << r.name << ": " << run.err;
            EXPECT_EQ(run.out.compare(0, decoded_out_head.size(), decoded_out_head), 0)
                << r.name << ": " << run.out;
            EXPECT_NE(run.out.find(bit_made), std::string::npos) << r.name << ": " << run.out;
            EXPECT_TRUE(run.files.count("stdin.war") && run.files.count("stdin.bit")) << r.name;
            EXPECT_TRUE(run.files["prog.p"] == *want) << r.name << " from " << tape;
            // mkfifo fails on a name that exists, and && would then skip the reader in the second
            // run. In the other rows there is nothing to remove and the failure is ignored.
            remove(dir.file("fifo").c_str());
        }
    }
}

TEST(StreamRecording, ACharacterDeviceIsARecordingNamedStdin) {
    zxtest::TempDir dir;
    zxtest::RunResult run = zxtest::run_in(dir.path(), reader, {"/dev/null"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "... creating war file stdin.war\n");
    EXPECT_EQ(run.err, "*** error *** Could not compute 0,1 bit length in samples\n");
    // /dev/null ends at once, so there are no samples to measure. The exact map also demands that
    // the failed run leaves no stdin.bit.
    zxtest::FileMap want = {{"stdin.war", "\xff"}};
    EXPECT_EQ(run.files, want);
}

}  // namespace
