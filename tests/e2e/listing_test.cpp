// With -l tapereader writes the listing of the decoded or given P file beside it, refuses what it must not list or overwrite, and keeps its status otherwise.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "support/run.h"

namespace {

using namespace zxtest;

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// returns bytes as a string, as the test helper keeps files.
std::string as_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The program of these tests: machine code in a REM, an inverse string, a number.
std::string program() {
    PFile f;
    f.lines = {BasicLine(10).kw(tk_rem).raw({0x21, 0x00, 0x40, 0xC9}),
               BasicLine(20).kw(tk_print).text("\"").raw({173, 174}).text("\""),
               BasicLine(30).kw(tk_goto).num("20")};
    return as_string(f.build());
}

const char* const program_listing =
    "  10 REM 5 \\{64}\\{201}\n"
    "  20 PRINT \"hi\"\n"
    "  30 GOTO 20\n"
    "\n"
    "program size: 34 bytes\n"
    "lines: 3\n"
    "file length: 176 bytes, E_LINE - 0x4009 = 176: the length matches\n"
    "system variables: D_FILE 0x409F, VARS 0x40B8, E_LINE 0x40B9: in order inside the file\n"
    "end marker: the last byte is 0x80\n"
    "line ends: every line ends in NEWLINE\n"
    "verdict: the program looks whole\n";

// The same program cut after 140 bytes, inside line 30.
const char* const cut_listing =
    "  10 REM 5 \\{64}\\{201}\n"
    "  20 PRINT \"hi\"\n"
    "*** listing stopped at offset 136 (address 0x4091): line 30 runs past the end of the file "
    "(its length is 10, 0 bytes are left)\n"
    "\n"
    "program size: 24 bytes\n"
    "lines: 2\n"
    "file length: 140 bytes, E_LINE - 0x4009 = 176: 36 bytes short\n"
    "system variables: D_FILE 0x409F, VARS 0x40B8, E_LINE 0x40B9: in order, but E_LINE lies past "
    "the end of the file\n"
    "end marker: the last byte is 0x00, not 0x80\n"
    "line ends: every line ends in NEWLINE\n"
    "verdict: the program looks damaged\n";

// returns the tape tapewriter makes of p under the saved name PROG.
std::string tape_of(const std::string& p) {
    TempDir dir;
    write_file(dir.file("prog.p"), p);
    RunResult w = run_in(dir.path(), writer, {"prog.p", "tape.raw"});
    if (w.status != 0) throw std::runtime_error("tapewriter failed: " + w.err);
    return w.files.at("tape.raw");
}

// returns the run of tapereader on tape (as tape.raw, or under name) with
// options, in a fresh folder that also holds the files given.
RunResult decode(const std::string& tape, const std::vector<std::string>& options,
                 const std::string& name = "tape.raw", const FileMap& given = {}) {
    TempDir dir;
    write_file(dir.file(name), tape);
    for (const auto& f : given) write_file(dir.file(f.first), f.second);
    std::vector<std::string> args = {name};
    args.insert(args.end(), options.begin(), options.end());
    return run_in(dir.path(), reader, args);
}

// A decoding run with -l gives the run without it, plus the listing and its line.
TEST(ListingRun, DecodingRunsWriteTheListing) {
    std::string tape = tape_of(program());
    const FileMap cut_p = {{"prog.p", program().substr(0, 140)}};
    struct Row {
        const char* name;
        std::vector<std::string> plain, with_l;
        FileMap given;
        const char* lst;
        const char* listing;
    };
    const Row rows[] = {
        {"saved_name", {}, {"-l"}, {}, "prog.lst", program_listing},
        {"given_name", {"-fgame.p"}, {"-l", "-fgame.p"}, {}, "tape.lst", program_listing},
        {"saved_name_wins_after_z", {"-fgame.p", "-z"}, {"-fgame.p", "-z", "-l"}, {}, "prog.lst",
         program_listing},
        {"existing_p_file_is_listed", {}, {"-l"}, cut_p, "prog.lst", cut_listing},
        {"existing_p_file_made_again", {"-p"}, {"-p", "-l"}, cut_p, "prog.lst", program_listing},
    };
    for (const Row& r : rows) {
        RunResult plain = decode(tape, r.plain, "tape.raw", r.given);
        ASSERT_EQ(plain.status, 0) << r.name << plain.err;
        RunResult with_l = decode(tape, r.with_l, "tape.raw", r.given);
        FileMap files = plain.files;
        files[r.lst] = r.listing;
        EXPECT_EQ(with_l.status, 0) << r.name;
        EXPECT_EQ(with_l.out, plain.out + "... creating listing file " + r.lst + "\n") << r.name;
        EXPECT_EQ(with_l.err, plain.err) << r.name;
        EXPECT_EQ(with_l.files, files) << r.name;
    }
    // the decoded P file is the program itself
    EXPECT_EQ(decode(tape, {}).files.at("prog.p"), program());
}

// -c removes the intermediate files after the listing, which stays.
TEST(ListingRun, ListingSurvivesTheCleanUp) {
    std::string tape = tape_of(program());
    RunResult with_l = decode(tape, {"-l"});
    RunResult cleaned = decode(tape, {"-l", "-c"});
    FileMap files = with_l.files;
    files.erase("tape.war");
    files.erase("tape.bit");
    EXPECT_EQ(cleaned.status, 0);
    EXPECT_EQ(cleaned.out, with_l.out + "... cleaning up intermediate file: tape.war\n"
                                        "... cleaning up intermediate file: tape.bit\n");
    EXPECT_EQ(cleaned.err, "");
    EXPECT_EQ(cleaned.files, files);
    EXPECT_EQ(cleaned.files.at("prog.lst"), program_listing);
}

// A tape of a cut program decodes to the cut P file; its listing shows the
// damage and the run still ends with status 0.
TEST(ListingRun, DamagedProgramKeepsTheStatus) {
    std::string tape = tape_of(program().substr(0, 140));
    RunResult plain = decode(tape, {});
    RunResult with_l = decode(tape, {"-l"});
    FileMap files = plain.files;
    files["prog.lst"] = cut_listing;
    EXPECT_EQ(with_l.status, 0);
    EXPECT_EQ(with_l.out, plain.out + "... creating listing file prog.lst\n");
    EXPECT_EQ(with_l.err, plain.err);
    EXPECT_EQ(with_l.files, files);
}

// A recording named like its own listing is never written over.
TEST(ListingRun, ListingNeverOverwritesTheRecording) {
    std::string tape = tape_of(program());
    RunResult plain = decode(tape, {}, "prog.lst");
    RunResult with_l = decode(tape, {"-l"}, "prog.lst");
    EXPECT_EQ(with_l.status, 1);
    EXPECT_EQ(with_l.out, plain.out);
    EXPECT_EQ(with_l.err, " *** error ***   Listing file prog.lst would overwrite an input \n");
    EXPECT_EQ(with_l.files, plain.files);
    EXPECT_EQ(with_l.files.at("prog.lst"), tape);
}

// A P file as the input: listed with -l, left alone without it, refused when
// it is no ZX81 program.
TEST(ListingRun, PFileInput) {
    std::string p = program();
    std::string not_in_order = p;
    not_in_order[7] = 0;  // VARS 0x4000
    not_in_order[8] = 0x40;
    struct Row {
        const char* name;
        std::string p;
        std::vector<std::string> options;
        int status;
        const char* out;
        const char* err;
        const char* lst;  // nullptr: no listing
    };
    const Row rows[] = {
        {"listed", p, {"-l"}, 0, "... creating listing file prog.lst\n", "", program_listing},
        {"without_l", p, {}, 0, "", "", nullptr},
        {"cut_short_is_listed", p.substr(0, 140), {"-l"}, 0, "... creating listing file prog.lst\n", "",
         cut_listing},
        {"shorter_than_system_variables", p.substr(0, 100), {"-l"}, 1, "",
         " *** error ***   Not a ZX81 program (shorter than the system variables): prog.p \n", nullptr},
        // listed anyway, status 0: the summary names what is wrong
        {"addresses_out_of_order", not_in_order, {"-l"}, 0, "... creating listing file prog.lst\n", "",
         "  10 REM 5 \\{64}\\{201}\n  20 PRINT \"hi\"\n  30 GOTO 20\n\nprogram size: 34 bytes\nlines: 3\n"
         "file length: 176 bytes, E_LINE - 0x4009 = 176: the length matches\n"
         "system variables: D_FILE 0x409F, VARS 0x4000, E_LINE 0x40B9: not in order (D_FILE is not below "
         "VARS, VARS lies below the program's origin); the program is listed up to D_FILE\n"
         "end marker: the last byte is 0x80\nline ends: every line ends in NEWLINE\n"
         "verdict: the program looks damaged\n"},
    };
    for (const Row& r : rows) {
        TempDir dir;
        write_file(dir.file("prog.p"), r.p);
        std::vector<std::string> args = {"prog.p"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        RunResult run = run_in(dir.path(), reader, args);
        FileMap files = {{"prog.p", r.p}};
        if (r.lst) files["prog.lst"] = r.lst;
        EXPECT_EQ(run.status, r.status) << r.name;
        EXPECT_EQ(run.out, r.out) << r.name;
        EXPECT_EQ(run.err, r.err) << r.name;
        EXPECT_EQ(run.files, files) << r.name;
    }
}

// A listing that cannot be created or written ends the run with status 1.
TEST(ListingRun, FailedListingWrite) {
    {
        TempDir dir;
        write_file(dir.file("prog.p"), program());
        ASSERT_EQ(mkdir(dir.file("prog.lst").c_str(), 0700), 0);
        RunResult run = run_in(dir.path(), reader, {"prog.p", "-l"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "... creating listing file prog.lst\n");
        EXPECT_EQ(run.err, " *** error ***   Can't open output file prog.lst \n");
        EXPECT_EQ(run.files, (FileMap{{"prog.p", program()}, {"prog.lst", "<dir>"}}));
    }
    if (access("/dev/full", W_OK) == 0) {
        TempDir dir;
        write_file(dir.file("prog.p"), program());
        ASSERT_EQ(symlink("/dev/full", dir.file("prog.lst").c_str()), 0);
        RunResult run = run_in(dir.path(), reader, {"prog.p", "-l"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "... creating listing file prog.lst\n");
        EXPECT_EQ(run.err, " *** error ***   Can't write file prog.lst \n");
        EXPECT_EQ(run.files, (FileMap{{"prog.p", program()}, {"prog.lst", "<other>"}}));
    }
    {
        // in a decoding run the P file is made and kept, the status is 1
        std::string tape = tape_of(program());
        RunResult plain = decode(tape, {});
        TempDir dir;
        write_file(dir.file("tape.raw"), tape);
        ASSERT_EQ(mkdir(dir.file("prog.lst").c_str(), 0700), 0);
        RunResult run = run_in(dir.path(), reader, {"tape.raw", "-l", "-c"});
        FileMap files = plain.files;
        files["prog.lst"] = "<dir>";
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, plain.out + "... creating listing file prog.lst\n");
        EXPECT_EQ(run.err, " *** error ***   Can't open output file prog.lst \n");
        EXPECT_EQ(run.files, files);
    }
}

}  // namespace
