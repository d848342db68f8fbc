// Repair by structure also mends a decided bit the conditioning was unsure of (read as the other bit, two '0's as one '1', a '1' as two '0's, a '0' lost in a long gap or before the first bit put back, two such changes together) where the rules then hold, and leaves the bits alone in a clean decode, where the structure cannot tell, for a confident bit and past E_LINE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "tapereader/repair.h"

using namespace tapereader;

namespace {

using namespace zxtest;

// How the tape's bits were misread at one place.
enum Damage { flipped, merged, split, lost };

// returns the bits of the repair fixture as misread by damage at index at
// (merged: the '0's at and after at read as one '1'; split: the '1' at read
// as two '0's; lost: the bit at gone).
std::vector<char> misread(const std::vector<char>& clean, Damage damage, size_t at) {
    std::vector<char> bits = clean;
    switch (damage) {
    case flipped: bits[at] = bits[at] == '0' ? '1' : '0'; break;
    case merged:
        bits[at] = '1';
        bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        break;
    case split:
        bits[at] = '0';
        bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at), '0');
        break;
    case lost: bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at)); break;
    }
    return bits;
}

TEST(RepairDoubts, ADoubtfulBitIsMendedWhereTheRulesThenHold) {
    const std::vector<char> clean = repair_tape_bits(repair_program_bytes());
    struct Row {
        const char* name;
        Damage damage;
        size_t offset;   // the P-file byte damaged
        int bit;         // ... at its bit (0: the most significant)
        size_t doubt;    // where the doubt lies, from that bit, among the bits as misread
        DoubtKind kind;  // what the search's other reading was
        const char* was;  // the repair: the characters it replaces ("" for a bit put in)
        const char* as;   // ... and what it reads them as
    };
    const Row rows[] = {
        {"flip_newline", flipped, 126, 1, 0, doubt_value, "0", "1"},
        {"flip_versn", flipped, 0, 7, 0, doubt_value, "1", "0"},
        {"flip_line_number", flipped, 128, 3, 0, doubt_value, "0", "1"},
        {"one_read_for_two_zeros", merged, 130, 0, 0, doubt_split, "1", "00"},
        {"two_zeros_read_for_a_one", split, 205, 0, 1, doubt_merge, "00", "1"},
        {"a_zero_lost", lost, 138, 0, 0, doubt_lost, "", "0"},
    };
    for (const Row& r : rows) {
        const size_t at = repair_bit_of(r.offset, r.bit);
        std::vector<char> bits = misread(clean, r.damage, at);
        ASSERT_NE(bits, clean) << r.name;
        const std::vector<DoubtfulBit> doubts = {{static_cast<int64_t>(at + r.doubt), 0.1f, r.kind}};
        std::vector<size_t> origin;
        const std::vector<BitRepair> repairs = repair_program(bits, 500, &origin, &doubts);
        EXPECT_EQ(bits, clean) << r.name;
        ASSERT_EQ(repairs.size(), 1u) << r.name;
        EXPECT_EQ(repairs[0].bit, static_cast<int64_t>(500 + at)) << r.name;
        EXPECT_EQ(repairs[0].was, r.was) << r.name;
        EXPECT_EQ(repairs[0].as, r.as) << r.name;
        EXPECT_EQ(repairs[0].count, static_cast<int32_t>(std::string(r.was).size())) << r.name;
        EXPECT_EQ(repairs[0].p_offset, static_cast<int64_t>(r.offset)) << r.name;
        EXPECT_FALSE(repairs[0].rule.empty()) << r.name;
        EXPECT_EQ(origin.size(), bits.size()) << r.name;
    }
}

TEST(RepairDoubts, NothingChangesWhereTheStructureCannotTellOrMayNot) {
    const std::vector<char> clean = repair_tape_bits(repair_program_bytes());
    const size_t newline = repair_bit_of(126, 1);
    std::vector<char> wrong_newline = misread(clean, flipped, newline);
    const size_t end = repair_bit_of(206, 0);  // the first bit after E_LINE
    std::vector<char> with_more = clean;
    with_more.insert(with_more.end(), {'1', '0', '1', '1', '0', '0', '1', '0'});
    struct Row {
        const char* name;
        std::vector<char> bits;
        std::vector<DoubtfulBit> doubts;
    };
    const Row rows[] = {
        // a clean decode stays as read, however unsure the search was
        {"clean", clean, {{static_cast<int64_t>(newline), 0.0f, doubt_value}}},
        // a flipped bit inside the REM's text breaks no rule
        {"inside_rem", misread(clean, flipped, repair_bit_of(122, 7)),
         {{static_cast<int64_t>(repair_bit_of(122, 7)), 0.0f, doubt_value}}},
        // the bit the structure needs is not among the doubtful ones
        {"not_doubtful", wrong_newline, {{static_cast<int64_t>(repair_bit_of(132, 7)), 0.0f, doubt_value}}},
        // a bit the search was sure enough of
        {"confident", wrong_newline, {{static_cast<int64_t>(newline), repair_doubt_least, doubt_value}}},
        // past E_LINE nothing is the program's
        {"after_e_line", with_more, {{static_cast<int64_t>(end + 2), 0.0f, doubt_value}}},
    };
    for (const Row& r : rows) {
        std::vector<char> bits = r.bits;
        EXPECT_TRUE(repair_program(bits, 0, nullptr, &r.doubts).empty()) << r.name;
        EXPECT_EQ(bits, r.bits) << r.name;
    }
}

TEST(RepairDoubts, AnUnknownBitAndADoubtfulOneAreBothRepaired) {
    const std::vector<char> clean = repair_tape_bits(repair_program_bytes());
    const size_t newline = repair_bit_of(126, 1);
    std::vector<char> bits = misread(clean, flipped, newline);
    const size_t unknown = repair_bit_of(205, 0);
    bits[unknown] = '?';
    const std::vector<DoubtfulBit> doubts = {{static_cast<int64_t>(newline), 0.2f, doubt_value}};
    const std::vector<BitRepair> repairs = repair_program(bits, 0, nullptr, &doubts);
    EXPECT_EQ(bits, clean);
    ASSERT_EQ(repairs.size(), 2u);
    EXPECT_EQ(repairs[0].bit, static_cast<int64_t>(newline));
    EXPECT_EQ(repairs[0].was, "0");
    EXPECT_EQ(repairs[1].bit, static_cast<int64_t>(unknown));
    EXPECT_EQ(repairs[1].was, "");
    EXPECT_EQ(repair_summary(repairs),
              "repairs: 1 unknown bit and 1 doubtful bit read by the program's structure\n"
              "  P-file byte 126 (0x007E): bit 1041 (a doubtful 0, read as 1), line 10 ends in NEWLINE where its "
              "length says\n"
              "  P-file byte 205 (0x00CD): bit 1672 (a ?, read as 1), the byte at E_LINE - 1 is 0x80\n");
}

TEST(RepairDoubts, ALostFirstBitAndASplitOneAreMendedTogether) {
    // the first '0' lost and the NEWLINE's '1' read as two '0's: the count is right, every byte between wrong
    const std::vector<char> clean = repair_tape_bits(repair_program_bytes());
    const size_t one = repair_bit_of(126, 1);
    std::vector<char> bits = misread(misread(clean, lost, 0), split, one - 1);
    ASSERT_EQ(bits.size(), clean.size());
    const std::vector<DoubtfulBit> doubts = {{static_cast<int64_t>(one), 0.3f, doubt_merge}};
    const std::vector<BitRepair> repairs = repair_program(bits, 0, nullptr, &doubts);
    EXPECT_EQ(bits, clean);
    ASSERT_EQ(repairs.size(), 2u);
    EXPECT_EQ(repairs[0].bit, 0);
    EXPECT_EQ(repairs[0].count, 0);
    EXPECT_EQ(repairs[0].as, "0");
    EXPECT_EQ(repairs[0].p_offset, -1);
    EXPECT_EQ(repairs[1].bit, static_cast<int64_t>(one - 1));
    EXPECT_EQ(repairs[1].was, "00");
    EXPECT_EQ(repairs[1].as, "1");
    EXPECT_EQ(repairs[1].p_offset, 126);
}

TEST(RepairDoubts, LinesSayWhatTheDoubtfulBitsWereReadAs) {
    const std::vector<BitRepair> repairs = {{100, 1, "1", 12, "VERSN is 0", "0"},
                                            {200, 2, "1", 20, "line 10 ends in NEWLINE where its length says", "00"},
                                            {300, 1, "00", 30, "the byte at E_LINE - 1 is 0x80", "1"},
                                            {400, 0, "0", 40, "the file holds E_LINE - 0x4009 bytes", ""}};
    EXPECT_EQ(repair_lines(repairs, "rec.bit"),
              "*** repaired *** bit 100 of rec.bit (a doubtful 0, read as 1) at P-file byte 12 (0x000C): VERSN is 0\n"
              "*** repaired *** bit 200 of rec.bit (the doubtful bits 00, read as 1) at P-file byte 20 (0x0014): "
              "line 10 ends in NEWLINE where its length says\n"
              "*** repaired *** bit 300 of rec.bit (a doubtful 1, read as the two bits 00) at P-file byte 30 "
              "(0x001E): the byte at E_LINE - 1 is 0x80\n"
              "*** repaired *** bit 400 of rec.bit (a lost bit before it, read as 0) at P-file byte 40 (0x0028): "
              "the file holds E_LINE - 0x4009 bytes\n");
    EXPECT_EQ(repair_summary({repairs[0]}),
              "repairs: 1 doubtful bit read by the program's structure\n"
              "  P-file byte 12 (0x000C): bit 100 (a doubtful 0, read as 1), VERSN is 0\n");
}

TEST(PlaceDoubts, EachDoubtGoesToTheBitWhoseBurstHoldsIt) {
    // bursts at 0, 100, 200, 300 (each bit closed by the next one's first byte)
    const std::vector<BurstDoubt> doubts = {{110, 130, 0.2f, doubt_value}, {205, 260, 0.1f, doubt_split},
                                            {290, 310, 0.3f, doubt_merge}, {900, 950, 0.0f, doubt_value}};
    DoubtPlacer p;
    p.doubts = &doubts;
    const char bits[] = {'0', '1', '?', '0', '1'};
    const int64_t closers[] = {100, 200, 300, 400, 500};
    for (size_t i = 0; i < 5; ++i) place_doubts(p, bits[i], closers[i]);
    // the one in the '?' is left to the unknown bits' repair; the last lies beyond every bit
    ASSERT_EQ(p.placed.size(), 2u);
    EXPECT_EQ(p.placed[0].bit, 1);
    EXPECT_EQ(p.placed[0].kind, doubt_value);
    EXPECT_EQ(p.placed[1].bit, 3);
    EXPECT_EQ(p.placed[1].kind, doubt_merge);
    EXPECT_EQ(p.bits, 5);
}

}  // namespace
