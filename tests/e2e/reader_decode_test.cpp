// tapereader decodes recordings and bit files into P files, reuses and cleans up its files, and refuses unsafe paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

// Path of the program under test, set at build time by a macro. The tests here start it through
// run_in in a temporary folder and hand the result to expect_run, so what they check is the real
// program's output, exit status and files, not its inner functions.
const std::string reader = TAPEREADER_PATH;

// The saved name PROG as it stands on tape: P R O G, the last with bit 7.
const std::vector<int> prog_name = {53, 55, 52, 44 | 128};

// A program of both kinds of bit, so that the timing can be measured.
const std::vector<int> program = {0x00, 0xff, 0x0f, 0xf0, 0x55, 0xaa, 0x76, 0x80,
                                  0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf1};

// returns the low eight bits of each value as the characters '0' and '1', most significant first,
// because the mask runs from 128 down to 1: 53 gives "00110101". Eight characters per value let
// the tests below find a bit by its index.
std::string bits_of(const std::vector<int>& bytes) {
    std::string bits;
    for (int b : bytes)
        for (int m = 128; m > 0; m >>= 1) bits += (b & m) ? '1' : '0';
    return bits;
}

// returns the values as a P file would hold them, one char each. Values above 127 keep their bit
// pattern, so 0xff becomes the byte 0xff even where char is signed.
std::string bytes_of(const std::vector<int>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// returns a followed by b. The first vector is taken by value, so the shared prog_name stays as it
// is when a program is appended to it.
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A clean recording: every bit is 29 samples of 128, then a pulse train of 26
// ('0') or 58 ('1') samples in which every 13th sample from the first is 128
// and every other one 200; trailing samples of 128 after the last train.
struct Recording {
    // Both strings are built side by side with one war byte per sample, so an index in one names
    // the same moment in the other. The war string has one more byte, its end mark.
    std::string raw;  // the samples
    std::string war;  // what the war stage makes of them
};

// returns the recording of bits with the given number of silent samples after it. A '0' takes 29 +
// 26 = 55 samples and a '1' takes 29 + 58 = 87, which are the n0 and n1 in timing_lines; change
// the lengths here and that text must change too.
Recording record(const std::string& bits, size_t trailing) {
    Recording r;
    for (char b : bits) {
        const size_t train = b == '1' ? 58 : 26;
        r.raw.append(29, '\x80');
        for (size_t i = 0; i < train; i++) r.raw += i % 13 == 0 ? '\x80' : '\xc8';
        // in the war file the gap and the train's first sample are silence,
        // and the single silent samples inside the train are filled
        r.war.append(30, '\0');
        // Together with the 30 silent bytes above this makes 29 + train bytes, the same length as
        // the raw bit: 30 + 25 = 55 for a '0' and 30 + 57 = 87 for a '1'.
        r.war.append(train - 1, '\xf0');
    }
    r.raw.append(trailing, '\x80');
    r.war.append(trailing, '\0');
    // A single 0xff closes the war file after the trailing silence, even when that silence is
    // empty.
    r.war += '\xff';
    return r;
}

// returns bits laid out as the bit file holds them: lines of 64 characters.
std::string bit_file(const std::string& bits) {
    std::string text;
    // The newline goes before each line but the first, so the text never ends in one. The 160 bits
    // of the name and program give lines of 64, 64 and 32 characters and two newlines; empty bits
    // give an empty text.
    for (size_t i = 0; i < bits.size(); i += 64) text += (i ? "\n" : "") + bits.substr(i, 64);
    return text;
}

// The same for every recording made by record() from the name and program, since its gaps and
// trains have fixed lengths. It is a plain char pointer, so an expected text has to start with a
// std::string before this can be added to it.
const char* timing_lines = "\nnplat = 20\n\nnplat = 20 n0=55 n1=87\n";

// Compares everything a run leaves behind. The file map covers the whole folder, so a file too
// many fails as surely as a missing or altered one. The checks are EXPECT and not ASSERT, so one
// failure still shows the other differences, and name tells which row they belong to.
void expect_run(const zxtest::RunResult& r, int status, const std::string& out,
                const std::string& err, const zxtest::FileMap& files, const std::string& name) {
    EXPECT_EQ(r.out, out) << name;
    EXPECT_EQ(r.err, err) << name;
    EXPECT_EQ(r.status, status) << name;
    EXPECT_EQ(r.files, files) << name;
}

}  // namespace

// Without -c the war and bit files stay beside the P file, and the name PROG on the tape becomes
// prog.p in lower case. The second row ends with 20 silent samples, as many as the nplat that is
// printed, and that is just enough to complete the last bit; the next test shows that 19 is not.
TEST(DecodeRaw, WholeRun) {
    struct Row { const char* name; size_t trailing; std::vector<std::string> args; };
    const Row rows[] = {
        {"default", 40, {}},
        {"trailing_silence_of_nplat", 20, {}},
    };
    for (const Row& row : rows) {
        // A new folder for each row, because files left by an earlier row would be reused instead
        // of made again.
        zxtest::TempDir dir;
        const std::string bits = bits_of(join(prog_name, program));
        const Recording rec = record(bits, row.trailing);
        zxtest::write_file(dir.file("rec.raw"), rec.raw);
        std::vector<std::string> args = {"rec.raw"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        expect_run(zxtest::run_in(dir.path(), reader, args), 0,
                   std::string("... creating war file rec.war\n") + timing_lines +
                       "... creating bit file rec.bit\n"
                       "pathbuf=[] ZxName=[prog]\n"
                       "... creating P file prog.p\n",
                   "",
                   {{"rec.raw", rec.raw}, {"rec.war", rec.war}, {"rec.bit", bit_file(bits)},
                    {"prog.p", bytes_of(program)}},
                   row.name);
    }
}

TEST(DecodeRaw, CutAfterLastTrainLosesLastBitAndByte) {
    // Both passes share this folder, so the second finds the bit and P files of the first. That is
    // why the run below has -r, which makes both anew.
    zxtest::TempDir dir;
    const std::string bits = bits_of(join(prog_name, program));
    for (size_t trailing : {size_t(0), size_t(19)}) {
        const Recording rec = record(bits, trailing);
        zxtest::write_file(dir.file("rec.raw"), rec.raw);
        // Of the 160 bits 159 are left, which is 19 whole bytes and seven bits over. Four bytes
        // are the name, so 15 of the 16 program bytes reach the P file and the last, 0xf1, is
        // dropped. The war file still holds the last train in full; only the bit file is one bit
        // short.
        const std::vector<int> shorter(program.begin(), program.end() - 1);
        expect_run(zxtest::run_in(dir.path(), reader, {"rec.raw", "-r"}), 0,
                   std::string("... creating war file rec.war\n") + timing_lines +
                       "... creating bit file rec.bit\n"
                       "pathbuf=[] ZxName=[prog]\n"
                       "... creating P file prog.p\n",
                   "",
                   {{"rec.raw", rec.raw}, {"rec.war", rec.war},
                    {"rec.bit", bit_file(bits.substr(0, bits.size() - 1))},
                    {"prog.p", bytes_of(shorter)}},
                   "trailing " + std::to_string(trailing));
    }
}

TEST(DecodeRaw, ReuseOfExistingFiles) {
    const std::string bits = bits_of(join(prog_name, program));
    const Recording rec = record(bits, 40);
    // The old bit file carries the same name but other bytes, so the P file is prog.p whichever
    // bit file is read, and its content tells which one was used: 1, 2, 3 from the old file, the
    // program from a new one.
    const std::string old_bits = bit_file(bits_of(join(prog_name, {1, 2, 3})));
    const std::string made_p = bytes_of(program);
    // bit_made and p_made choose between the "creating" and "using existing" lines expected below,
    // and p is what prog.p must hold afterwards.
    struct Row { const char* name; std::vector<std::string> opts; bool bit_made, p_made; std::string p; };
    // Each stage decides on its own whether to reuse its file. With -b alone the bit file is new
    // and yet the stale P file stays; with -p alone a new P file is made from the old bit file. -r
    // acts as -b and -p together, and -i by itself makes nothing anew.
    const Row rows[] = {
        {"none_reuses_both", {}, false, false, "stale"},
        {"b_makes_bit_file", {"-b"}, true, false, "stale"},
        {"p_makes_p_file_from_existing_bit_file", {"-p"}, false, true, std::string("\x01\x02\x03")},
        {"b_and_p", {"-b", "-p"}, true, true, made_p},
        {"r_makes_both", {"-r"}, true, true, made_p},
        {"i_alone_reuses_p", {"-i"}, false, false, "stale"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), rec.raw);
        zxtest::write_file(dir.file("rec.bit"), old_bits);
        zxtest::write_file(dir.file("prog.p"), "stale");
        std::vector<std::string> args = {"rec.raw"};
        args.insert(args.end(), row.opts.begin(), row.opts.end());
        expect_run(zxtest::run_in(dir.path(), reader, args), 0,
                   std::string("... creating war file rec.war\n") + timing_lines +
                       (row.bit_made ? "... creating bit file rec.bit\n"
                                     : "... using existing file rec.bit\n") +
                       "pathbuf=[] ZxName=[prog]\n" +
                       (row.p_made ? "... creating P file prog.p\n"
                                   : "... using existing file prog.p\n"),
                   "",
                   {{"rec.raw", rec.raw}, {"rec.war", rec.war},
                    {"rec.bit", row.bit_made ? bit_file(bits) : old_bits}, {"prog.p", row.p}},
                   row.name);
    }
}

// -c removes the war and bit files once the P file is made, and leaves the recording and the P
// file alone.
TEST(DecodeRaw, CleanUp) {
    zxtest::TempDir dir;
    const Recording rec = record(bits_of(join(prog_name, program)), 40);
    zxtest::write_file(dir.file("rec.raw"), rec.raw);
    expect_run(zxtest::run_in(dir.path(), reader, {"rec.raw", "-c"}), 0,
               std::string("... creating war file rec.war\n") + timing_lines +
                   "... creating bit file rec.bit\n"
                   "pathbuf=[] ZxName=[prog]\n"
                   "... creating P file prog.p\n"
                   "... cleaning up intermediate file: rec.war\n"
                   "... cleaning up intermediate file: rec.bit\n",
               "", {{"rec.raw", rec.raw}, {"prog.p", bytes_of(program)}}, "clean up from raw");
}

TEST(DecodeBitFile, UnknownBitsLineEndsAndOtherCharacters) {
    // P, R, O, G, then 0x12 0x34 0x56 with a '?' in place of the second bit
    // of 0x34 (a 0) and of the fourth bit of 0x56 (a 1), in lines ended by
    // "\r\n" and with blanks, a tab and a letter among the bits
    std::string bits = bits_of(join(prog_name, {0x12, 0x34, 0x56}));
    // The name takes the first 32 characters, so 32 + 9 is the second bit of the second program
    // byte and 32 + 19 the fourth bit of the third.
    bits[32 + 9] = '?';
    bits[32 + 19] = '?';
    // The first line break falls after 20 bits, in the middle of the third name byte, so line ends
    // must not be taken for byte limits either in the name or in the program.
    const std::string text = "  " + bits.substr(0, 20) + "\r\n" + bits.substr(20, 20) + "\tx\r\n" +
                             bits.substr(40) + "\r\n";
    struct Row { const char* name; std::vector<std::string> opts; std::string out, err, p; };
    // cnt is the number of whole program bytes finished before the '?': one at the first, and two
    // at the second, because the byte 0x68 has borrowed the first bit of 0x56. Read as 0, the '?'
    // leaves 0x34 right and turns 0x56 into 0x46; read as 1, it turns 0x34 into 0x74 and leaves
    // 0x56 right. In the dropped row the message says aborted, yet the status is 0 and the P file
    // keeps its two bytes.
    const Row rows[] = {
        // without the two '?' the bits after 0x12 are 0110100 010 0110: one
        // more whole byte, 0x68, and six bits that are dropped
        {"dropped", {}, "error at cnt=1 (0x0001)\nerror at cnt=2 (0x0002)\n",
         "** aborted because of 2 error(s) !! (use -i or -o to try again)\n", "\x12\x68"},
        {"i_reads_zero", {"-i"}, "", "", "\x12\x34\x46"},
        {"o_reads_one", {"-o"}, "", "", "\x12\x74\x56"},
        {"i_and_o_read_zero", {"-o", "-i"}, "", "", "\x12\x34\x46"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.bit"), text);
        std::vector<std::string> args = {"rec.bit"};
        args.insert(args.end(), row.opts.begin(), row.opts.end());
        expect_run(zxtest::run_in(dir.path(), reader, args), 0,
                   "pathbuf=[] ZxName=[prog]\n... creating P file prog.p\n" + row.out, row.err,
                   {{"rec.bit", text}, {"prog.p", row.p}}, row.name);
    }
}

TEST(DecodeBitFile, UnknownBitInsideTheNameWithO) {
    // the last bit of P (1) is unknown: the name reads it as 0 (O), -o as 1,
    // so four bytes are still left out and the program is intact
    std::string bits = bits_of(join(prog_name, {0x12, 0x34}));
    // P is 53, and with its lowest bit read as 0 it becomes 52, the code that stands for O in
    // prog_name; hence orog.p.
    bits[7] = '?';
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.bit"), bits);
    expect_run(zxtest::run_in(dir.path(), reader, {"rec.bit", "-o"}), 0,
               "pathbuf=[] ZxName=[orog]\n... creating P file orog.p\n", "",
               {{"rec.bit", bits}, {"orog.p", std::string("\x12\x34")}}, "unknown in name");
}

// Seven characters do not fill one byte, so there is no name to read. That ends the run with
// status 1 when the P file is to be named after it, but is only a warning when -f gives a name.
TEST(DecodeBitFile, FewerThanEightBits) {
    struct Row { const char* name; std::vector<std::string> opts; int status; std::string out, err;
                 bool p_made; };
    const Row rows[] = {
        {"saved_name_needed", {}, 1, "", "*** error *** Could not get the saved name \n", false},
        // the '?' counts as a bit for the name, and is dropped from the P file
        {"given_name", {"-fout.p"}, 0,
         "*** warning *** Could not get the saved name... creating P file out.p\n"
         "error at cnt=0 (0x0000)\n",
         "** aborted because of 1 error(s) !! (use -i or -o to try again)\n", true},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.bit"), "1010?01");
        std::vector<std::string> args = {"rec.bit"};
        args.insert(args.end(), row.opts.begin(), row.opts.end());
        zxtest::FileMap files = {{"rec.bit", "1010?01"}};
        // With no whole byte to write, the P file is still created and stays empty, so the map of
        // expected files has to list it.
        if (row.p_made) files["out.p"] = "";
        expect_run(zxtest::run_in(dir.path(), reader, args), row.status, row.out, row.err, files,
                   row.name);
    }
}

TEST(DecodeBitFile, PathsAndEndings) {
    const std::string bits = bit_file(bits_of(join(prog_name, {7, 8, 9})));
    const std::string p = "\x07\x08\x09";
    // files is the whole folder after the run, the input included unless the run removes it.
    struct Row { const char* name; std::string input; std::vector<std::string> opts; int status;
                 std::string out, err; zxtest::FileMap files; };
    // A backslash is an ordinary character in a POSIX file name, so the first row makes one file
    // called tapes\rec.bit, while the program takes the part up to the backslash as the path and
    // puts it before prog.p. The pathbuf line appears only where the saved name is used, not where
    // -f gives one. With a bit file as input, -c removes that input too, and names rec.war
    // although the folder never had one.
    const Row rows[] = {
        {"worked_example_directory", "tapes\\rec.bit", {}, 0,
         "pathbuf=[tapes\\] ZxName=[prog]\n... creating P file tapes\\prog.p\n", "",
         {{"tapes\\rec.bit", bits}, {"tapes\\prog.p", p}}},
        {"clean_up_from_bit_file", "rec.bit", {"-c"}, 0,
         "pathbuf=[] ZxName=[prog]\n... creating P file prog.p\n"
         "... cleaning up intermediate file: rec.war\n"
         "... cleaning up intermediate file: rec.bit\n",
         "", {{"prog.p", p}}},
        // the P file in use is the bit file itself: the clean-up keeps it
        {"clean_up_keeps_the_p_file", "rec.bit", {"-frec.bit", "-c"}, 0,
         "... using existing file rec.bit\n"
         "... cleaning up intermediate file: rec.war\n"
         "... keeping rec.bit, it is the P file\n",
         "", {{"rec.bit", bits}}},
        {"given_name", "rec.bit", {"-fgame.p"}, 0, "... creating P file game.p\n", "",
         {{"rec.bit", bits}, {"game.p", p}}},
        {"saved_name_wins_after_z", "rec.bit", {"-fgame.p", "-z"}, 0,
         "pathbuf=[] ZxName=[prog]\n... creating P file prog.p\n", "",
         {{"rec.bit", bits}, {"prog.p", p}}},
        {"f_with_nothing_after_it", "rec.bit", {"-f"}, 1, "... creating P file \n",
         "missing p-filename -f\n *** error ***   Can't open output file  \n",
         {{"rec.bit", bits}}},
        {"handed_a_p_file", "prog.p", {"-c", "-p"}, 0, "", "", {{"rec.bit", bits}, {"prog.p", "x"}}},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        // The bit file lies beside the P file to show that a run handed a P file prints nothing
        // and touches neither, even with -c and -p.
        if (row.input == "prog.p") {
            zxtest::write_file(dir.file("rec.bit"), bits);
            zxtest::write_file(dir.file("prog.p"), "x");
        } else {
            zxtest::write_file(dir.file(row.input), bits);
        }
        std::vector<std::string> args = {row.input};
        args.insert(args.end(), row.opts.begin(), row.opts.end());
        expect_run(zxtest::run_in(dir.path(), reader, args), row.status, row.out, row.err,
                   row.files, row.name);
    }
}

// The refusal must come before the P file is opened for writing, or the input would be emptied;
// the file map proves that it is unchanged.
TEST(DecodeSafety, PFileNamingAnInputIsRefused) {
    const std::string bits = bit_file(bits_of(join(prog_name, program)));
    const Recording rec = record(bits_of(join(prog_name, program)), 40);
    struct Row { const char* name; std::string input; std::vector<std::string> opts; std::string out,
                 err; bool from_raw; };
    // -p is needed in each row: without it an existing P file is merely reused, as in
    // clean_up_keeps_the_p_file, and nothing would be overwritten. The link and the ./ spelling
    // show that comparing the names as text is not enough. From a recording the refusal comes
    // after the first two stages, so their files and lines are there.
    const Row rows[] = {
        {"bit_file_being_read", "rec.bit", {"-frec.bit", "-p"}, "",
         " *** error ***   P file rec.bit would overwrite an input file \n", false},
        {"bit_file_through_a_link", "rec.bit", {"-flink.p", "-p"}, "",
         " *** error ***   P file link.p would overwrite an input file \n", false},
        {"the_recording", "rec.raw", {"-frec.raw", "-p"},
         std::string("... creating war file rec.war\n") + timing_lines + "... creating bit file rec.bit\n",
         " *** error ***   P file rec.raw would overwrite an input file \n", true},
        {"the_recording_under_another_spelling", "rec.raw", {"-f./rec.raw", "-p"},
         std::string("... creating war file rec.war\n") + timing_lines + "... creating bit file rec.bit\n",
         " *** error ***   P file ./rec.raw would overwrite an input file \n", true},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::FileMap files;
        if (row.from_raw) {
            zxtest::write_file(dir.file("rec.raw"), rec.raw);
            files = {{"rec.raw", rec.raw}, {"rec.war", rec.war}, {"rec.bit", bits}};
        } else {
            zxtest::write_file(dir.file("rec.bit"), bits);
            ASSERT_EQ(symlink("rec.bit", dir.file("link.p").c_str()), 0);
            // The file map shows a link as "<other>", so this also checks that link.p is still a
            // link and was not replaced by a P file.
            files = {{"rec.bit", bits}, {"link.p", "<other>"}};
        }
        std::vector<std::string> args = {row.input};
        args.insert(args.end(), row.opts.begin(), row.opts.end());
        expect_run(zxtest::run_in(dir.path(), reader, args), 1, row.out, row.err, files, row.name);
    }
}

TEST(DecodeSafety, ReadAndWriteFailures) {
    const std::string bits = bit_file(bits_of(join(prog_name, program)));
    const Recording rec = record(bits_of(join(prog_name, program)), 40);
    {
        // the bit file is a folder: reading the saved name fails
        zxtest::TempDir dir;
        // A folder under the bit file's name makes the read fail. The name is read before anything
        // is printed, so the output is empty.
        ASSERT_EQ(mkdir(dir.file("rec.bit").c_str(), 0700), 0);
        expect_run(zxtest::run_in(dir.path(), reader, {"rec.bit"}), 1, "",
                   " *** error ***   Can't read name from file rec.bit \n", {{"rec.bit", "<dir>"}},
                   "bit file read error");
    }
    {
        // the P file cannot be written
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.bit"), bits);
        // /dev/full can be opened but refuses each write for lack of space, which tests the write
        // error and not the open error that an empty -f gives. The device already exists, so -p is
        // needed to have it written at all.
        expect_run(zxtest::run_in(dir.path(), reader, {"rec.bit", "-f/dev/full", "-p"}), 1,
                   "... creating P file /dev/full\n", " *** error ***   Can't write file /dev/full \n",
                   {{"rec.bit", bits}}, "P file write error");
    }
    {
        // the bit file cannot be written
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), rec.raw);
        // The program chooses the name rec.bit itself, so a link under that name leads its output
        // to the full device. -b keeps it from reusing the link as an existing bit file. The run
        // stops before the name is read, so no P file appears, but the finished war file stays.
        ASSERT_EQ(symlink("/dev/full", dir.file("rec.bit").c_str()), 0);
        expect_run(zxtest::run_in(dir.path(), reader, {"rec.raw", "-b"}), 1,
                   std::string("... creating war file rec.war\n") + timing_lines +
                       "... creating bit file rec.bit\n",
                   " *** error ***   Can't write file rec.bit \n",
                   {{"rec.raw", rec.raw}, {"rec.war", rec.war}, {"rec.bit", "<other>"}},
                   "bit file write error");
    }
}
