// A conditioned run reads a bit whose burst fades out (a '1' whose last five pulses sink from 6 % to nothing) as a '0' it is unsure of, and repair by structure reads it as the '1' the program needs: said in the run's lines and the listing, kept in the bit file (a later run from it gives the same P file); with --no-repair the P file stays wrong, and the run says it may be damaged.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "support/repair_runs.h"
#include "support/run.h"

namespace {

using zxtest::RunResult;

const zxtest::Bytes program = zxtest::repair_program_bytes();
const std::string program_text(program.begin(), program.end());

// returns raw with the burst of bit k faded after its first 24 samples
// (four pulses) from 6 % of its level to nothing at its end.
std::string faded(std::string raw, size_t k) {
    size_t i = 0, end = 0;
    if (!zxtest::repair_burst_span(raw, k, i, end)) return raw;
    EXPECT_GT(end - i, 50u) << "bit " << k << " is no '1'";
    const size_t from = i + 24, n = end + 1 - from;
    for (size_t j = from; j <= end; ++j) {
        const double share = 0.06 - 0.06 * static_cast<double>(j - from) / static_cast<double>(n);
        const double v = 128 + (static_cast<unsigned char>(raw[j]) - 128) * share;
        raw[j] = static_cast<char>(static_cast<int>(std::lround(v)));
    }
    return raw;
}

// returns tapewriter's recording of the program saved as TEST, bit k faded.
std::string faded_recording(size_t k) { return faded(zxtest::repair_recording(TAPEWRITER_PATH, program), k); }

// decodes data saved as rec.raw with args in a fresh folder; with then, runs those args afterwards too.
RunResult decode(const std::string& data, const std::vector<std::string>& args,
                 const std::vector<std::string>& then = {}) {
    return zxtest::repair_decode(TAPEREADER_PATH, data, args, then);
}

// the run's lines up to the listing, the same with and without repair
const char* const lines_before =
    "... creating war file rec.war\n"
    "*** warning *** signal lost at 3.840 s for 2.8 ms: about 1 bit may be missing\n"
    "\n"
    "nplat = 18\n"
    "\n"
    "nplat = 18 n0=56 n1=88\n"
    "... creating bit file rec.bit\n"
    "pathbuf=[] ZxName=[test]\n"
    "... creating P file test.p\n";

const char* const repair_line =
    "*** repaired *** bit 1041 of rec.bit (a doubtful 0, read as 1) at P-file byte 126 (0x007E): "
    "line 10 ends in NEWLINE where its length says\n";

const char* const listing =
    "  10 REM HELLO\n"
    "  20 LET A=25\n"
    "  30 PRINT A*3.5\n"
    "  40 GOTO 20\n"
    "\n"
    "program size: 58 bytes\n"
    "lines: 4\n"
    "file length: 206 bytes, E_LINE - 0x4009 = 206: the length matches\n"
    "system variables: D_FILE 0x40B7, VARS 0x40D0, E_LINE 0x40D7: in order inside the file\n"
    "end marker: the last byte is 0x80\n"
    "line ends: every line ends in NEWLINE\n"
    "repairs: 1 doubtful bit read by the program's structure\n"
    "  P-file byte 126 (0x007E): bit 1041 (a doubtful 0, read as 1), line 10 ends in NEWLINE where its length "
    "says\n"
    "verdict: the program looks whole\n";

}  // namespace

TEST(DoubtRepair, AFadedOneReadAsADoubtfulZeroIsRepaired) {
    const size_t bit = zxtest::repair_bit_of(126, 1);  // a '1' of the NEWLINE that ends line 10
    const std::string raw = faded_recording(bit);
    const std::vector<char> clean = zxtest::repair_tape_bits(program);
    std::vector<char> misread = clean;
    misread[bit] = '0';

    // without repair: a '0' where the '1' was, the P file wrong
    const RunResult off = decode(raw, {"-a", "--no-repair"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, std::string(lines_before) +
                           "*** warning *** test.p may be damaged: its rules break at the doubtful bit 1041 of "
                           "rec.bit, which repair would read otherwise (off: --no-repair)\n");
    EXPECT_EQ(off.err, "");
    zxtest::Bytes wrong = program;
    wrong[126] = 0x36;
    ASSERT_EQ(off.files.count("rec.war"), 1u);
    const zxtest::FileMap want_off = {{"rec.raw", raw},
                                      {"rec.war", off.files.at("rec.war")},
                                      {"rec.bit", zxtest::bit_file_text(misread)},
                                      {"test.p", std::string(wrong.begin(), wrong.end())}};
    EXPECT_EQ(off.files, want_off);

    // with it: the bit read as 1, said last and in the listing, the bit file as repaired
    const RunResult on = decode(raw, {"-a", "-l"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, std::string(lines_before) + "... creating listing file test.lst\n" + repair_line);
    EXPECT_EQ(on.err, "");
    const zxtest::FileMap want_on = {{"rec.raw", raw},
                                     {"rec.war", off.files.at("rec.war")},
                                     {"rec.bit", zxtest::bit_file_text(clean)},
                                     {"test.p", program_text},
                                     {"test.lst", listing}};
    EXPECT_EQ(on.files, want_on);

    // a later run from the bit file gives the same P file and repairs nothing
    const RunResult again = decode(raw, {"-a"}, {"rec.bit", "-p"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "pathbuf=[] ZxName=[test]\n... creating P file test.p\n");
    EXPECT_EQ(again.err, "");
    zxtest::FileMap want_again = again.before;
    EXPECT_EQ(again.files, want_again);
    EXPECT_EQ(again.files.at("test.p"), program_text);
}

TEST(DoubtRepair, OnASideTheProgramWithTheFadedBitIsRepairedInItsOwnSpan) {
    const size_t bit = zxtest::repair_side_bit_of(126, 1);
    const std::string raw = faded(zxtest::repair_side_recording(TAPEWRITER_PATH, program), bit);

    const RunResult off = decode(raw, {"-s", "--no-repair"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.files.at("one.p"), program_text);
    EXPECT_NE(off.files.at("two.p"), program_text);

    const RunResult on = decode(raw, {"-s"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.err, "");
    EXPECT_EQ(on.files.at("one.p"), program_text);
    EXPECT_EQ(on.files.at("two.p"), program_text);
    // ONE's bits and bytes, then TWO's, as tapewriter saves them
    EXPECT_EQ(on.files.at("rec.bit"), zxtest::bit_file_text(zxtest::repair_side_bits(program)));
    // the lines of program 2 end with its repair, before the table
    char line[300];
    snprintf(line, sizeof line,
             "*** repaired *** bit %zu of rec.bit (a doubtful 0, read as 1) at P-file byte 126 (0x007E): "
             "line 10 ends in NEWLINE where its length says\n",
             bit);
    const std::string before_table = on.out.substr(0, on.out.find("\nside: "));
    const std::string want = line;
    ASSERT_GE(before_table.size(), want.size());
    EXPECT_EQ(before_table.substr(before_table.size() - want.size()), want);
}
