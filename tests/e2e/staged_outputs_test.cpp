// The programs' outputs replace their final files only when whole, from a temporary file named for the output, the host and the run: links stay links (for every output), mode bits and hard links are kept, stale temporary files of ended runs go, and FIFOs and folders with no room for a temporary file are written in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/interrupt.h"
#include "support/pfile_builder.h"
#include "support/run.h"

namespace {

// Runs the tape reader and writer as programs on a small fixed tape and checks what they do to the
// folder besides writing the right bytes. tape() makes that tape with the writer, and the tests
// put its recording or its P file into a fresh folder, prepare old outputs, links or leftovers
// there, run a program and look at the result. host() rebuilds the host part of a temporary file's
// name, so its rules must stay the same as the programs' own. temporaries() turns leftovers into
// text that is empty when there are none.
const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// A program of three lines and its tape, saved as PROG.
struct Tape {
    // p is the P file and raw the recording made from it, so a run that decodes raw must give back
    // exactly p.
    std::string p, raw;
    Tape() {
        zxtest::PFile f;
        for (int n = 1; n <= 3; ++n) f.lines.push_back(zxtest::BasicLine(n * 10).kw(zxtest::tk_print).num("12345"));
        const zxtest::Bytes b = f.build();
        p.assign(b.begin(), b.end());
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("in.p"), p);
        // The saved name PROG is why decoding this recording gives prog.p in the tests below. A
        // failure throws, so no test goes on with an empty tape.
        if (zxtest::run_in(dir.path(), writer, {"in.p", "rec.raw", "-fPROG"}).status != 0)
            throw std::runtime_error("tapewriter failed");
        raw = zxtest::read_file(dir.file("rec.raw"));
    }
};

const Tape& tape() {
    // Built at the first call and shared by later ones. If the constructor throws, the static
    // stays unbuilt and the next call tries again.
    static const Tape t;
    return t;
}

// returns the host name as temporary file names carry it.
std::string host() {
    // The zeroed buffer and the length one short of it keep a NUL at the end even when the host
    // name is cut.
    char h[256] = {};
    gethostname(h, sizeof h - 1);
    std::string s(h);
    // '-' separates the fields of a temporary name and '/' cannot stand in a file name, so both
    // become '_': my-box gives my_box. The replacement is one for one, so the length stays at most
    // 40.
    if (s.size() > 40) s.resize(40);
    for (char& c : s)
        if (c == '/' || c == '-') c = '_';
    return s;
}

// returns the entries of the folder snapshot whose name holds ".tmp-".
std::string temporaries(const zxtest::FileMap& files) {
    std::string names;
    for (const auto& [name, bytes] : files)
        if (name.find(".tmp-") != std::string::npos) names += name + "\n";
    return names;
}

TEST(StagedOutputs, ALinkedPFileStaysALink) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), tape().raw);
    ASSERT_EQ(mkdir(dir.file("keep").c_str(), 0700), 0);
    zxtest::write_file(dir.file("keep/prog.p"), "an old program");
    ASSERT_EQ(symlink("keep/prog.p", dir.file("prog.p").c_str()), 0);
    zxtest::RunResult run = zxtest::run_in(dir.path(), reader, {"rec.raw", "-p"});
    EXPECT_EQ(run.status, 0);
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A plain rename over prog.p would
    // put a regular file here and leave the old program in keep.
    ASSERT_EQ(lstat(dir.file("prog.p").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(zxtest::read_file(dir.file("keep/prog.p")), tape().p);
    EXPECT_EQ(temporaries(run.files), "");
}

TEST(StagedOutputs, EveryOutputWrittenThroughALinkLeavesTheLink) {
    // each output of a run, made a link to a file kept elsewhere beforehand
    struct Row {
        const char* name;
        const std::string* program;
        // outputs are the names turned into links before the run: rec.* follow the recording's
        // name, prog.* the name saved on the tape.
        std::vector<std::string> args, outputs;
    };
    const Row rows[] = {
        {"every stage, listing and report", &reader, {"rec.raw", "-r", "-l", "-v"},
         {"rec.war", "rec.bit", "prog.p", "prog.lst", "rec.html", "rec.labels.txt"}},
        {"a whole side", &reader, {"rec.raw", "-s", "-r", "-p"}, {"rec.bit", "prog.p"}},
        {"a raw tape", &writer, {"in.p", "tape.raw"}, {"tape.raw"}},
        {"a WAV tape", &writer, {"in.p", "tape.wav"}, {"tape.wav"}},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), tape().raw);
        zxtest::write_file(dir.file("in.p"), tape().p);
        ASSERT_EQ(mkdir(dir.file("keep").c_str(), 0700), 0);
        for (const std::string& out : row.outputs) {
            zxtest::write_file(dir.file("keep/" + out), "old");
            // The target is relative to the folder that holds the link, so keep/ is found there
            // whatever the test's own working folder is.
            ASSERT_EQ(symlink(("keep/" + out).c_str(), dir.file(out).c_str()), 0);
        }
        // not audited: the files behind the links change, as they should
        zxtest::RunResult run = zxtest::run_unaudited({}, dir.path(), *row.program, row.args);
        EXPECT_EQ(run.status, 0) << row.name << "\n" << run.err;
        for (const std::string& out : row.outputs) {
            struct stat st;
            ASSERT_EQ(lstat(dir.file(out).c_str(), &st), 0) << row.name << ": " << out;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.name << ": " << out << " is no longer a link";
            EXPECT_NE(run.files["keep/" + out], "old") << row.name << ": " << out;
        }
        EXPECT_EQ(temporaries(run.files), "") << row.name;
    }
}

TEST(StagedOutputs, AReplacedFileKeepsItsModeBitsAndHardLinks) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), tape().raw);
    zxtest::write_file(dir.file("prog.p"), "an old program");
    // 0604 is not what a new file gets under the usual umask 022 (0644), so finding it again shows
    // that the bits were carried over.
    ASSERT_EQ(chmod(dir.file("prog.p").c_str(), 0604), 0);
    // A bit file that exists would be reused by a plain run; -r below makes the run write it
    // again, which is what tests the hard link.
    zxtest::write_file(dir.file("rec.bit"), "0");
    ASSERT_EQ(link(dir.file("rec.bit").c_str(), dir.file("backup.bit").c_str()), 0);
    // not audited: the other name of the bit file changes with it, as it should
    zxtest::RunResult run = zxtest::run_unaudited({}, dir.path(), reader, {"rec.raw", "-r"});
    EXPECT_EQ(run.status, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("prog.p").c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(run.files["prog.p"], tape().p);
    // the hard-linked bit file is written in place: the other name sees it
    EXPECT_EQ(run.files["backup.bit"], run.files["rec.bit"]);
    // Two equal files could both still be the old single '0'; the size shows that new bits were
    // written.
    EXPECT_GT(run.files["rec.bit"].size(), 600u);
}

TEST(StagedOutputs, StaleTemporariesOfEndedRunsOnlyAreRemoved) {
    pid_t ended = fork();
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // output buffers a second time.
    if (ended == 0) _exit(0);
    // Until it is waited for, an ended child stays a zombie whose process number still counts as
    // in use. After this the number stands for an ended run.
    waitpid(ended, nullptr, 0);
    const std::string stale = ".prog.p.tmp-" + host() + "-" + std::to_string(ended);
    const std::string running = ".prog.p.tmp-" + host() + "-" + std::to_string(getpid());
    // The number belongs to an ended process here, but the host part differs, and a process on
    // another host cannot be looked up from this one, so the file must stay.
    const std::string elsewhere = ".prog.p.tmp-elsewhere-" + std::to_string(ended);
    const std::string other_output = ".rec.bit.tmp-" + host() + "-" + std::to_string(ended);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), tape().raw);
    for (const std::string* name : {&stale, &running, &elsewhere, &other_output})
        zxtest::write_file(dir.file(*name), "cut");
    zxtest::RunResult run = zxtest::run_in(dir.path(), reader, {"rec.raw", "-fprog.p"});
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.files.count(stale));
    EXPECT_TRUE(run.files.count(running));
    EXPECT_TRUE(run.files.count(elsewhere));
    EXPECT_FALSE(run.files.count(other_output));  // the run wrote rec.bit too
    EXPECT_EQ(run.files["prog.p"], tape().p);
}

TEST(StagedOutputs, TheTemporaryFileIsNamedForItsOutputHostAndRun) {
    struct Row {
        const std::string* program;
        std::vector<std::string> args;
        std::string first_output;
    };
    const Row rows[] = {
        {&reader, {"rec.raw"}, "rec.war"},
        {&writer, {"in.p", "tape.wav"}, "tape.wav"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), tape().raw);
        zxtest::write_file(dir.file("in.p"), tape().p);
        // The watch starts before the program does; otherwise the temporary file could be made and
        // renamed before anyone looks.
        zxtest::FolderWatch watch(dir.path());
        zxtest::Spawned run = zxtest::spawn_in(dir.path(), *row.program, row.args);
        std::string made;
        // Events other than a creation are passed over, and returning true at the first creation
        // ends the wait, so made holds the first name that appeared.
        watch.until(run, [&made](const std::string& name, uint32_t mask) {
            if (!(mask & IN_CREATE)) return false;
            made = name;
            return true;
        });
        zxtest::reap(run);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << row.first_output;
        // For run 4321 on host my-box the first row expects .rec.war.tmp-my_box-4321.
        EXPECT_EQ(made, "." + row.first_output + ".tmp-" + host() + "-" + std::to_string(run.pid));
        EXPECT_TRUE(zxtest::file_exists(dir.file(row.first_output))) << row.first_output;
    }
}

TEST(StagedOutputs, AFifoIsWrittenDirectly) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), tape().p);
    // Opening a FIFO blocks until its other end is opened, so cat has to run in the background.
    // The wait lets copy.raw be complete before the shell ends. Had the writer renamed a file over
    // t.raw, cat would never get its data.
    zxtest::RunResult run = zxtest::run_in(
        dir.path(), "/bin/sh",
        {"-c", "mkfifo t.raw && { cat t.raw > copy.raw & " + writer + " prog.p t.raw -fPROG; wait; }"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.files["copy.raw"] == tape().raw);
    EXPECT_EQ(temporaries(run.files), "");
}

TEST(StagedOutputs, AFolderWithNoRoomForATemporaryFileIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user who may write a file but not its folder";
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), tape().raw);
    // Root owns this folder and mode 0755 lets others only read and enter it, so user 65534 cannot
    // create a temporary file beside prog.p, while mode 0666 still lets it write prog.p itself.
    ASSERT_EQ(mkdir(dir.file("shared").c_str(), 0755), 0);
    zxtest::write_file(dir.file("shared/prog.p"), "an old program");
    ASSERT_EQ(chmod(dir.file("shared/prog.p").c_str(), 0666), 0);
    // The outer folder goes to that user because the run also makes its other files there, next to
    // the recording.
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.file("rec.raw").c_str(), 65534, 65534), 0);
    zxtest::RunAs nobody;
    nobody.keep_user = false;
    nobody.uid = 65534;
    nobody.gid = 65534;
    zxtest::RunResult run = zxtest::run_as_in(nobody, dir.path(), reader, {"rec.raw", "-fshared/prog.p", "-p"});
    if (run.status == 126) GTEST_SKIP() << "the user nobody cannot start the program here";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.files["shared/prog.p"], tape().p);
}

}  // namespace
