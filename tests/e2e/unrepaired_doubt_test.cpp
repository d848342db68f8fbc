// A conditioned run with --no-repair says when doubtful decided bits break the program's rules: a first '0' lost and a '1' read as two doubtful '0's leave the count of bits right and every byte between them wrong, once a silently wrong P file, now one that "may be damaged" (also with -s), while repair reads both back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "support/repair_runs.h"
#include "support/run.h"

namespace {

using zxtest::RunResult;

const zxtest::Bytes program = zxtest::repair_program_bytes();
const std::string program_text(program.begin(), program.end());

// The '1' read as two '0's: bit 1 of the NEWLINE that ends line 10.
const size_t split_bit = zxtest::repair_bit_of(126, 1);
// Silence between the two '0' bursts put in its place: 18 samples (0.8 ms
// against the usual 1.4), where the search doubts them (at 16 it reads a
// '1' with a hole, from 20 on two clear '0's).
constexpr size_t split_gap = 18;

// returns raw (tapewriter's) with the first bit's burst silenced and the
// burst of bit k, a '1', replaced by two '0' bursts (copies of the first
// bit's, a '0') split_gap samples apart.
std::string damaged(std::string raw, size_t k) {
    size_t z0 = 0, z1 = 0, f = 0, l = 0;
    if (!zxtest::repair_burst_span(raw, 0, z0, z1) || !zxtest::repair_burst_span(raw, k, f, l)) return raw;
    EXPECT_GT(l - f, 50u) << "bit " << k << " is no '1'";
    const std::string zero = raw.substr(z0, z1 + 2 - z0);  // the burst and its closing rest sample
    const std::string two = zero + std::string(split_gap, static_cast<char>(128)) + zero;
    raw.replace(f, two.size(), two);
    for (size_t j = z0; j <= z1; ++j) raw[j] = static_cast<char>(128);
    return raw;
}

// returns the bytes of bits (whole bytes only) after the saved name (up to its byte with bit 7 set).
std::string p_file_of(const std::vector<char>& bits) {
    std::string bytes;
    bool in_name = true;
    for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
        unsigned char b = 0;
        for (size_t j = 0; j < 8; ++j) b = static_cast<unsigned char>(b << 1 | (bits[i + j] == '1'));
        if (!in_name) bytes += static_cast<char>(b);
        in_name = in_name && !(b & 0x80);
    }
    return bytes;
}

// returns the program's bits as read: the first '0' gone, the '1' at split_bit two '0's.
std::vector<char> misread_bits() {
    const std::vector<char> clean = zxtest::repair_tape_bits(program);
    std::vector<char> bits(clean.begin() + 1, clean.begin() + static_cast<long>(split_bit));
    bits.push_back('0');
    bits.push_back('0');
    bits.insert(bits.end(), clean.begin() + static_cast<long>(split_bit) + 1, clean.end());
    return bits;
}

const char* const lines_before =
    "... creating war file rec.war\n"
    "\n"
    "nplat = 18\n"
    "\n"
    "nplat = 18 n0=56 n1=88\n"
    "... creating bit file rec.bit\n";

}  // namespace

TEST(UnrepairedDoubt, ALostFirstZeroAndASplitOneAreSaidWithoutRepairAndReadBackWithIt) {
    const std::string raw = damaged(zxtest::repair_recording(TAPEWRITER_PATH, program), split_bit);
    const std::vector<char> clean = zxtest::repair_tape_bits(program);
    const std::vector<char> misread = misread_bits();

    const RunResult off = zxtest::repair_decode(TAPEREADER_PATH, raw, {"-a", "--no-repair"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, std::string(lines_before) +
                           "pathbuf=[] ZxName=[m_lm___i_]\n"
                           "... creating P file m_lm___i_.p\n"
                           "*** warning *** m_lm___i_.p may be damaged: its rules break at the doubtful bits 0 "
                           "and 1040 of rec.bit, which repair would read otherwise (off: --no-repair)\n");
    EXPECT_EQ(off.err, "");
    ASSERT_EQ(off.files.count("rec.war"), 1u);
    const zxtest::FileMap want_off = {{"rec.raw", raw},
                                      {"rec.war", off.files.at("rec.war")},
                                      {"rec.bit", zxtest::bit_file_text(misread)},
                                      {"m_lm___i_.p", p_file_of(misread)}};
    EXPECT_EQ(off.files, want_off);

    // with --strict the same run ends with the status of a damaged P file
    const RunResult strict = zxtest::repair_decode(TAPEREADER_PATH, raw, {"-a", "--no-repair", "--strict"});
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.out, off.out);

    const RunResult on = zxtest::repair_decode(TAPEREADER_PATH, raw, {"-a"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, std::string(lines_before) +
                          "pathbuf=[] ZxName=[test]\n"
                          "... creating P file test.p\n"
                          "*** repaired *** bit 0 of rec.bit (a lost bit before it, read as 0) in the saved name: "
                          "the saved name is letters and digits\n"
                          "*** repaired *** bit 1040 of rec.bit (the doubtful bits 00, read as 1) at P-file byte "
                          "126 (0x007E): the saved name is letters and digits\n");
    EXPECT_EQ(on.err, "");
    const zxtest::FileMap want_on = {{"rec.raw", raw},
                                     {"rec.war", off.files.at("rec.war")},
                                     {"rec.bit", zxtest::bit_file_text(clean)},
                                     {"test.p", program_text}};
    EXPECT_EQ(on.files, want_on);
}

TEST(UnrepairedDoubt, OnASideTheProgramIsSaidDamaged) {
    const std::string raw = damaged(zxtest::repair_recording(TAPEWRITER_PATH, program), split_bit);
    const RunResult off = zxtest::repair_decode(TAPEREADER_PATH, raw, {"-a", "-s", "--no-repair"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, std::string(lines_before) +
                           "pathbuf=[] ZxName=[m_lm___i_]\n"
                           "... creating P file m_lm___i_.p\n"
                           "*** warning *** m_lm___i_.p may be damaged: its rules break at the doubtful bits 0 "
                           "and 1040 of rec.bit, which repair would read otherwise (off: --no-repair)\n"
                           "\n"
                           "side: 1 program, 0 stray stretches\n"
                           "  #  saved name        start      sample   bytes  unknown  errors  repairs  verdict  "
                           "P file\n"
                           "  1  m_lm___i_        0:01.001       22083     201        0       0        0  cut off  "
                           "m_lm___i_.p\n");
    EXPECT_EQ(off.err, "");
    ASSERT_EQ(off.files.count("rec.war"), 1u);
    const std::vector<char> misread = misread_bits();
    const zxtest::FileMap want = {{"rec.raw", raw},
                                  {"rec.war", off.files.at("rec.war")},
                                  {"rec.bit", zxtest::bit_file_text(misread)},
                                  {"m_lm___i_.p", p_file_of(misread)}};
    EXPECT_EQ(off.files, want);
}
