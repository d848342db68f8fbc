// A conditioned decode whose P file shows damage no unknown bit told of ends with one warning line saying why, a whole one, a 1K program that overlays its system variables and a plain run draw none, and --strict makes the status say whole (0), damaged (2) or failed (1), also over the programs of a side, while a run ended by a signal ends by it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/interrupt.h"
#include "support/pfile_builder.h"
#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// returns a program of a few hundred bytes as SAVE writes it.
std::string program(const std::string& text) {
    zxtest::PFile f;
    for (unsigned n = 1; n <= 12; ++n)
        f.lines.push_back(zxtest::BasicLine(10 * n).kw(zxtest::tk_print).text("\"" + text + "\""));
    const zxtest::Bytes b = f.build();
    return std::string(b.begin(), b.end());
}

// returns the raw tape of the P file p saved as name.
std::string raw_tape(const std::string& p, const std::string& name) {
    return zxtest::raw_tape_of(writer, p, name);
}

// returns the timing lines of a clean tape at 22,050 samples per second, conditioned or plain.
std::string timing_lines(bool conditioned) {
    const std::string nplat = conditioned ? "18" : "20";
    return "\nnplat = " + nplat + "\n\nnplat = " + nplat + " n0=56 n1=88\n";
}

}  // namespace

TEST(DamageStrict, CutRecordingsWarnInConditionedRunsAndStrictTellsByStatus) {
    const std::string p = program("HELLO THERE");
    const std::string tape = raw_tape(p, "PROG");
    const std::string cut = tape.substr(0, tape.size() * 6 / 10);
    struct Row {
        const char* what;
        std::string data;
        std::vector<std::string> options;
        bool warned;
        int status;
    };
    const Row rows[] = {
        {"whole, conditioned", tape, {"-a"}, false, 0},
        {"whole, strict", tape, {"-a", "--strict"}, false, 0},
        {"cut, plain", cut, {}, false, 0},
        {"cut, conditioned", cut, {"-a"}, true, 0},
        {"cut, conditioned and strict", cut, {"-a", "--strict"}, true, 2},
        {"cut, plain and strict", cut, {"--strict"}, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), row.data);
        std::vector<std::string> args = {"rec.raw"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, args);
        ASSERT_EQ(r.files.count("prog.p"), 1u);
        const std::string made = r.files.at("prog.p");
        const std::string bits = r.files.at("rec.bit");
        int64_t count = 0;
        for (char c : bits) count += c == '0' || c == '1';
        std::string want = "... creating war file rec.war\n" + timing_lines(row.options.size() > 0 && row.options[0] == "-a") +
                           "... creating bit file rec.bit\npathbuf=[] ZxName=[prog]\n... creating P file prog.p\n";
        if (row.warned) {
            want += "*** warning *** prog.p may be damaged: " + std::to_string(p.size() - made.size()) +
                    " bytes fewer than E_LINE says (" + std::to_string(p.size()) + ")";
            if (count % 8 != 0)
                want += "; the recording ends inside a byte (" + std::to_string(count % 8) +
                        (count % 8 == 1 ? " bit" : " bits") + " left over)";
            want += "\n";
        }
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(made, row.data == tape ? p : p.substr(0, made.size()));
        zxtest::FileMap names;
        for (const auto& [name, bytes] : r.files) names[name] = "";
        EXPECT_EQ(names, (zxtest::FileMap{{"rec.raw", ""}, {"rec.war", ""}, {"rec.bit", ""}, {"prog.p", ""}}));
        EXPECT_EQ(r.files.at("rec.raw"), row.data);
    }
}

TEST(DamageStrict, A1KProgramThatOverlaysItsSystemVariablesIsNoDamage) {
    // VERSN, D_FILE, VARS and E_LINE hold the program's own bytes, as in 1K games
    // that use them: E_LINE then says nothing of the file's length
    std::string p = program("SMALL");
    p[0] = 38;
    p[3] = '\x14';
    p[4] = '\xEC';
    p[7] = '\x7E';
    p[8] = '\x8F';
    p[11] = '\x00';
    p[12] = '\x70';
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), raw_tape(p, "PROG"));
    const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"rec.raw", "-a", "--strict"});
    EXPECT_EQ(r.out, "... creating war file rec.war\n" + timing_lines(true) +
                         "... creating bit file rec.bit\npathbuf=[] ZxName=[prog]\n... creating P file prog.p\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("prog.p"), p);
}

TEST(DamageStrict, UnknownBitsAndFailuresGiveTheirStatus) {
    // a sample knocked out now and then: unknown bits, each reported as it is met
    std::string knocked = raw_tape(program("DAMAGED"), "PROG");
    for (size_t i = 4000; i < knocked.size(); i += 997) knocked[i] = knocked[i] == '\x80' ? '\xc8' : '\x80';
    struct Row {
        const char* what;
        std::string data;
        std::vector<std::string> options;
        int status;
    };
    const Row rows[] = {
        {"unknown bits", knocked, {"-i"}, 0},
        {"unknown bits, strict", knocked, {"-i", "--strict"}, 2},
        {"no tape at all, strict", std::string(30000, '\x80'), {"--strict"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), row.data);
        std::vector<std::string> args = {"rec.raw"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, args);
        EXPECT_EQ(r.status, row.status);
        // the unknown bits were told of one by one: no damage line on top of them
        EXPECT_EQ(r.out.find("may be damaged"), std::string::npos);
        if (row.status == 1)
            EXPECT_EQ(r.err, "*** error *** Could not compute 0,1 bit length in samples\n");
        else
            EXPECT_NE(r.out.find("unknown bit, nsample="), std::string::npos);
    }
}

TEST(DamageStrict, StrictTakesTheWorstProgramOfASide) {
    const std::string one = raw_tape(program("ONE"), "ONE");
    const std::string two = raw_tape(program("TWO"), "TWO");
    // a 1K program whose code overlays VERSN, D_FILE and VARS (its length still as E_LINE says)
    std::string small = program("SMALL");
    small[0] = 38;
    small[3] = '\x14';
    small[4] = '\xEC';
    small[7] = '\x7E';
    small[8] = '\x8F';
    const std::string overlay = raw_tape(small, "SMALL");
    struct Row {
        const char* what;
        std::string data;
        int status;
    };
    const Row rows[] = {
        {"both whole", one + two, 0},
        {"the second cut", one + two.substr(0, two.size() / 2), 2},
        {"a 1K program overlaying its system variables", one + overlay, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("side.raw"), row.data);
        const zxtest::RunResult strict = zxtest::run_in(dir.path(), reader, {"side.raw", "-s", "--strict", "-r"});
        EXPECT_EQ(strict.status, row.status) << strict.out;
        EXPECT_EQ(strict.err, "");
        const zxtest::RunResult plain = zxtest::run_in(dir.path(), reader, {"side.raw", "-s", "-r"});
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(plain.files, strict.files);
    }
}

TEST(DamageStrict, ARunEndedBySignalEndsAsTheSignalDoes) {
    const std::string tape = raw_tape(program("ONE"), "ONE");
    const std::vector<std::vector<std::string>> commands = {
        {"pipe.raw", "--strict"},
        {"a.raw", "pipe.raw", "--strict"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args.size());
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("a.raw"), tape);
        ASSERT_EQ(mkfifo(dir.file("pipe.raw").c_str(), 0600), 0);
        zxtest::Spawned run = zxtest::spawn_in(dir.path(), reader, args);
        // the open returns once the run opens the pipe to read it; it then waits for samples
        const int fd = open(dir.file("pipe.raw").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        kill(run.pid, SIGTERM);
        zxtest::reap(run);
        close(fd);
        EXPECT_TRUE(WIFSIGNALED(run.status));
        EXPECT_EQ(WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0, SIGTERM);
    }
}
