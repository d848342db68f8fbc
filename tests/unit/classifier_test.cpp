// The bit classifier cuts war bytes into bits, judges each by its windows and writes 64-character lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "tapereader/classifier.h"

using namespace tapereader;

namespace {

// The timing of a recording at 22 kHz: 29 silent samples between bits,
// '0' bits 55 and '1' bits 87 samples apart.
BitTiming worked_timing() {
    BitTiming t;
    // The 29 silent samples plus one. A bit's signal bytes plus this value give the distance from
    // one bit to the next, which is what n0 and n1 hold.
    t.nfill = 30;
    t.n0 = 55;
    t.n1 = 87;
    return t;
}

// returns war bytes from a plan of "S<n>" (n silence bytes), "X<n>" (n signal
// bytes) and "E" (the end byte), separated by blanks.
std::string war_bytes(const std::string& plan) {
    std::istringstream in(plan);
    std::string word, war;
    while (in >> word) {
        // The end byte has no count, so it must be taken before stoul, which throws on the empty
        // rest of the word.
        if (word == "E") {
            war += '\xff';
            continue;
        }
        const size_t n = std::stoul(word.substr(1));
        war.append(n, word[0] == 'S' ? '\0' : '\xf0');
    }
    return war;
}

struct Walk {
    std::string bits;                 // the characters written
    std::vector<int64_t> unknown_at;  // index of the byte that closed each '?'
};

// returns what the classifier makes of war with the windows w.
Walk walk(const BitWindows& w, const std::string& war) {
    Walk r;
    ClassifierState s;
    for (char byte : war) {
        // Taken before the call moves nsample on, so it is the index of the byte now being
        // classified, counted from 0.
        const int64_t at = s.nsample;
        // Where char is signed, 0xf0 and 0xff are negative; the cast makes them 240 and 255.
        const char c = classify_war_byte(w, s, static_cast<unsigned char>(byte));
        // 0 means that this byte closed no bit. In the plans below a bit closes at the first
        // signal byte after a long enough silence, or at the end byte.
        if (c == 0) continue;
        r.bits += c;
        if (c == bit_unknown) r.unknown_at.push_back(at);
    }
    return r;
}

}  // namespace

TEST(Windows, Table) {
    struct Row { const char* name; int32_t k; int32_t tol, z_lo, z_hi, o_lo, o_hi; };
    const Row rows[] = {
        {"worked_example", 3, 10, 45, 65, 77, 97},
        {"k1_overlap", 1, 32, 23, 87, 55, 119},
        {"negative_k_empty", -3, -10, 65, 45, 97, 77},
        {"zero_k_exact", 0, 0, 55, 55, 87, 87},
        {"truncates_toward_zero", 5, 6, 49, 61, 81, 93},
        {"negative_truncates_toward_zero", -5, -6, 61, 49, 93, 81},
    };
    for (const Row& r : rows) {
        // The tolerance is (n1 - n0) / k = 32 / k, cut toward zero: k = 5 gives 6, so the zero
        // window runs from 55 - 6 = 49 to 55 + 6 = 61. A negative k puts each low end above its
        // high end, and k = 0 must give tolerance 0.
        const BitWindows w = make_windows(worked_timing(), r.k);
        EXPECT_EQ(w.nplat, 20) << r.name;
        EXPECT_EQ(w.nfill, 30) << r.name;
        EXPECT_EQ(w.tolerance, r.tol) << r.name;
        EXPECT_EQ(w.zero_low, r.z_lo) << r.name;
        EXPECT_EQ(w.zero_high, r.z_hi) << r.name;
        EXPECT_EQ(w.one_low, r.o_lo) << r.name;
        EXPECT_EQ(w.one_high, r.o_hi) << r.name;
    }
}

TEST(ClassifyLength, Table) {
    struct Row { const char* name; int32_t k; int64_t length; char bit; };
    const Row rows[] = {
        {"below_zero_window", 3, 44, '?'},
        {"zero_low_end_included", 3, 45, '0'},
        {"zero_centre", 3, 55, '0'},
        {"zero_high_end_included", 3, 65, '0'},
        {"between_windows", 3, 66, '?'},
        {"just_below_one_window", 3, 76, '?'},
        {"one_low_end_included", 3, 77, '1'},
        {"one_high_end_included", 3, 97, '1'},
        {"above_one_window", 3, 98, '?'},
        {"k1_overlap_low_reads_zero", 1, 55, '0'},
        {"k1_overlap_high_reads_zero", 1, 87, '0'},
        {"k1_above_overlap_reads_one", 1, 88, '1'},
        {"negative_k_zero_length", -3, 55, '?'},
        {"negative_k_one_length", -3, 87, '?'},
        {"negative_k_between", -3, 70, '?'},
    };
    // With k = 1 both windows hold the lengths 55 to 87, and '0' must win there. With k = -3 a '0'
    // would have to be at least 65 and at most 45 long, so no length fits.
    for (const Row& r : rows)
        EXPECT_EQ(classify_length(make_windows(worked_timing(), r.k), r.length), r.bit) << r.name;
}

// A silence ends a bit from 20 bytes (nplat) on; a shorter one is measured as part of the bit. X19
// S19 X19 is one bit of 19 + 19 + 19 + 30 = 87, a '1', while with S20 between them each train is a
// bit of 19 + 30 = 49, a '0'. Likewise S15 X40 at the start measures 15 + 40 + 30 = 85.
TEST(ClassifyWar, Table) {
    struct Row { const char* name; const char* plan; const char* bits; std::vector<int64_t> unknown_at; };
    const Row rows[] = {
        // 25 signal bytes measure 25 + 30 = 55, 57 measure 87, 40 measure 70
        {"worked_example", "S30 X25 S30 X57 S30 X40 S30 E", "01?", {242}},
        {"leading_silence_of_nplat_not_counted", "S20 X40 S30 E", "?", {90}},
        {"short_leading_silence_lengthens_first_bit", "S15 X40 S30 E", "1", {}},
        {"no_leading_silence", "X25 S30 X25 S20 E", "00", {}},
        {"silent_run_of_nplat_ends_bit", "S30 X19 S20 X19 S30 E", "00", {}},
        {"silent_run_of_nplat_minus_1_does_not", "S30 X19 S19 X19 S30 E", "1", {}},
        {"cut_after_last_train_loses_last_bit", "S30 X25 S30 X57 E", "0", {}},
        {"nplat_minus_1_before_end_loses_last_bit", "S30 X25 S30 X57 S19 E", "0", {}},
        {"nplat_before_end_keeps_last_bit", "S30 X25 S30 X57 S20 E", "01", {}},
        {"long_trailing_silence_does_not_lengthen", "S30 X25 S500 X25 S30 E", "00", {}},
        {"unknown_last_bit_reported_at_end_byte", "S30 X10 S30 E", "?", {70}},
        {"empty_war_file", "E", "", {}},
        {"silence_only", "S100 E", "", {}},
    };
    const BitWindows w = make_windows(worked_timing(), 3);
    for (const Row& r : rows) {
        const Walk got = walk(w, war_bytes(r.plan));
        EXPECT_EQ(got.bits, r.bits) << r.name;
        EXPECT_EQ(got.unknown_at, r.unknown_at) << r.name;
    }
}

TEST(ClassifyWar, NegativeKGivesOnlyUnknownBits) {
    const Walk got = walk(make_windows(worked_timing(), -3), war_bytes("S30 X25 S30 X57 S30 E"));
    EXPECT_EQ(got.bits, "??");
    // The first '?' closes at 30 + 25 + 30 = 85, where the second train starts, the other at 85 +
    // 57 + 30 = 172, the end byte.
    EXPECT_EQ(got.unknown_at, (std::vector<int64_t>{85, 172}));
}

// The line break comes before the 65th character, not after the 64th, so a full last line stays
// without one.
TEST(PutBitChar, LinesOf64) {
    struct Row { const char* name; size_t count; std::string want; };
    const std::string line(64, '1');
    const Row rows[] = {
        {"one", 1, "1"},
        {"exactly_64_no_line_break", 64, line},
        {"65th_after_first_line_break", 65, line + "\n1"},
        {"128_two_lines", 128, line + "\n" + line},
        {"129_third_line", 129, line + "\n" + line + "\n1"},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        BitWriter w;
        w.file = fopen(dir.file("out.bit").c_str(), "w");
        // fclose must not be given a null pointer, so a failed fopen has to end the test here.
        ASSERT_NE(w.file, nullptr);
        for (size_t i = 0; i < r.count; i++) put_bit_char(w, '1');
        // Closing writes out what stdio still buffers; read earlier, the file could be short.
        fclose(w.file);
        EXPECT_EQ(zxtest::read_file(dir.file("out.bit")), r.want) << r.name;
    }
}

TEST(MakeBitFile, WritesBitsAndReportsUnknownOnes) {
    zxtest::TempDir dir;
    // 70 bits: 0, 1, ? and 67 more 1 bits, so the file has a line break
    std::string plan = "S30 X25 S30 X57 S30 X40 S30";
    // Each round adds one bit of 57 + 30 = 87, a '1'; the S30 already ending the plan parts the
    // first of them from the '?'.
    for (int i = 0; i < 67; i++) plan += " X57 S30";
    zxtest::write_file(dir.file("rec.war"), war_bytes(plan + " E"));
    DecoderOptions opt;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = make_bit_file(opt, worked_timing(), dir.file("rec.war"), dir.file("rec.bit"));
    // Here the '?' is closed by the first byte of the fourth train, not by the end byte, yet the
    // index is the same 242.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown bit, nsample=242 in war file\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ok);
    const std::string bits = "01?" + std::string(67, '1');
    EXPECT_EQ(zxtest::read_file(dir.file("rec.bit")), bits.substr(0, 64) + "\n" + bits.substr(64));
}

