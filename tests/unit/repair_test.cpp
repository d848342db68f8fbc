// Repair by structure reads an unknown bit (or bits run together) as its true value wherever a rule of the program's structure decides it, and leaves it unknown where none does, in a clean decode, past E_LINE and in a program whose structure cannot vouch for it; and names the rules a program still breaks once no unknown bit is left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "tapereader/repair.h"

using namespace tapereader;

namespace {

using namespace zxtest;  // the builder and its token names

// A fresh copy for each call, so a test can damage its own without changing what the next call
// gives.
Bytes program() { return repair_program_bytes(); }
std::vector<char> tape_bits(const Bytes& p) { return repair_tape_bits(p); }
// Gives the index in the tape's bits, where the saved name comes before the P file. Bit 0 is a
// byte's most significant bit: bit 7 is what separates A (0x26) from B (0x27).
size_t bit_of(size_t offset, int bit) { return repair_bit_of(offset, bit); }

TEST(StructureFaults, ABuiltProgramKeepsEveryRule) {
    EXPECT_TRUE(structure_faults(program()).empty());
}

TEST(StructureFaults, EachDamageBreaksItsRule) {
    struct Row { const char* name; size_t offset; unsigned char value; const char* rule; };
    const Row rows[] = {
        {"versn", 0, 1, "VERSN is 0"},
        {"line_number_order", 128, 5, "line numbers ascend after line 10"},
        {"line_end", 126, 0x26, "line 10 ends in NEWLINE where its length says"},
        {"statement_first", 131, 0x26, "line 20 begins with a statement"},
        {"no_character", 132, 0x50, "line 20 holds characters and keywords only"},
        {"hidden_form", 138, 0x08, "the hidden form of a number in line 20 matches its digits"},
        {"hidden_mark", 136, 0x00, "the number in line 20 has its hidden form after it"},
        {"end_marker", 205, 0x00, "the byte at E_LINE - 1 is 0x80"},
        {"variable_kind", 199, 0x06, "the variables are of the ZX81's kinds"},
    };
    for (const Row& r : rows) {
        Bytes p = program();
        ASSERT_LT(r.offset, p.size()) << r.name;
        p[r.offset] = r.value;
        const std::vector<StructureFault> faults = structure_faults(p);
        // Stops the test before front() is called on an empty vector, which would be undefined.
        ASSERT_FALSE(faults.empty()) << r.name;
        // Only the first fault is compared, because one damaged byte may break further rules after
        // it.
        EXPECT_EQ(faults.front().rule, r.rule) << r.name;
    }
}

TEST(RepairProgram, AnUnknownBitIsReadAsTheValueTheStructureNeeds) {
    struct Row { const char* name; size_t offset; int bit; const char* rule; };
    const Row rows[] = {
        {"newline", 126, 1, "line 10 ends in NEWLINE where its length says"},
        {"newline_zero_bit", 126, 0, "line 10 ends in NEWLINE where its length says"},
        {"hidden_number", 138, 1, "the hidden form of a number in line 20 matches its digits"},
        {"hidden_number_zero_byte", 140, 3, "the hidden form of a number in line 20 matches its digits"},
        {"line_number", 128, 3, "line numbers ascend after line 10"},
        {"versn", 0, 7, "VERSN is 0"},
        {"end_marker", 205, 0, "the byte at E_LINE - 1 is 0x80"},
        {"statement", 164, 0, "line 40 begins with a statement"},
    };
    const std::vector<char> clean = tape_bits(program());
    for (const Row& r : rows) {
        std::vector<char> bits = clean;
        const size_t at = bit_of(r.offset, r.bit);
        // Kept before the bit is overwritten, to compare with the reading that the repair reports.
        const char truth = bits[at];
        bits[at] = '?';
        // The 1000 is the number of the first bit given, so a repair's bit is 1000 plus its index
        // in the vector. p_offset does not move with it: it counts bytes of the P file.
        const std::vector<BitRepair> repairs = repair_program(bits, 1000);
        EXPECT_EQ(bits, clean) << r.name;
        ASSERT_EQ(repairs.size(), 1u) << r.name;
        EXPECT_EQ(repairs[0].bit, static_cast<int64_t>(1000 + at)) << r.name;
        EXPECT_EQ(repairs[0].as, std::string(1, truth)) << r.name;
        EXPECT_EQ(repairs[0].count, 1) << r.name;
        EXPECT_EQ(repairs[0].p_offset, static_cast<int64_t>(r.offset)) << r.name;
        EXPECT_EQ(repairs[0].rule, r.rule) << r.name;
    }
}

TEST(RepairProgram, NoRuleDecidesLeavesTheBitUnknown) {
    struct Row { const char* name; size_t offset; int bit; };
    // Both values of each bit satisfy the rules. In the fraction, the last of 32 mantissa bits
    // changes 3.5 by about one part in four billion, too little to contradict the digits.
    const Row rows[] = {
        {"inside_rem", 122, 7},        // a letter of HELLO: any code is as good
        {"last_bit_of_a_fraction", 158, 7},  // 3.5's hidden form, within the ROM's rounding
        {"letter_in_a_line", 132, 7},  // A or B: both are letters
    };
    for (const Row& r : rows) {
        std::vector<char> bits = tape_bits(program());
        bits[bit_of(r.offset, r.bit)] = '?';
        const std::vector<char> before = bits;
        EXPECT_TRUE(repair_program(bits, 0).empty()) << r.name;
        EXPECT_EQ(bits, before) << r.name;
    }
}

TEST(RepairProgram, SeveralUnknownBitsAreEachRepaired) {
    const std::vector<char> clean = tape_bits(program());
    std::vector<char> bits = clean;
    // Listed in ascending order, because the repairs are expected in the order of the tape and are
    // compared by position below.
    const size_t at[] = {bit_of(126, 1), bit_of(138, 1), bit_of(205, 0)};
    for (size_t a : at) bits[a] = '?';
    const std::vector<BitRepair> repairs = repair_program(bits, 0);
    EXPECT_EQ(bits, clean);
    ASSERT_EQ(repairs.size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(repairs[k].bit, static_cast<int64_t>(at[k]));
}

TEST(RepairProgram, ABurstThatIsNoBitIsLeftOut) {
    const std::vector<char> clean = tape_bits(program());
    std::vector<char> bits = clean;
    const size_t at = bit_of(150, 4);
    // Inserting moves each later bit one place on. Reading the extra '?' as 0 or 1 would keep that
    // shift, so only leaving it out brings back the clean bits.
    bits.insert(bits.begin() + static_cast<std::ptrdiff_t>(at), '?');
    const std::vector<BitRepair> repairs = repair_program(bits, 0);
    EXPECT_EQ(bits, clean);
    ASSERT_EQ(repairs.size(), 1u);
    // An empty reading means that the '?' was taken out, not that its value is unknown.
    EXPECT_EQ(repairs[0].as, "");
    EXPECT_EQ(repairs[0].p_offset, 150);
}

TEST(RepairProgram, TwoBitsRunTogetherAreReadAsTwo) {
    const std::vector<char> clean = tape_bits(program());
    std::vector<char> bits = clean;
    const size_t at = bit_of(150, 1);
    // Checks the fixture first: the reading expected at the end is right only if these two bits
    // are both 0.
    ASSERT_EQ(std::string(clean.begin() + static_cast<std::ptrdiff_t>(at),
                          clean.begin() + static_cast<std::ptrdiff_t>(at) + 2), "00");
    bits.erase(bits.begin() + static_cast<std::ptrdiff_t>(at));
    // After the erase, this index holds the second bit of the pair, so one '?' now stands for both
    // and the vector is one bit short. The repair has to put in a bit, which moves the later ones
    // back into place.
    bits[at] = '?';
    const std::vector<BitRepair> repairs = repair_program(bits, 0);
    EXPECT_EQ(bits, clean);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].as, "00");
}

TEST(RepairProgram, ACleanDecodeIsNeverChanged) {
    // a 1K program overlaying its system variables breaks rules on purpose
    Bytes p = program();
    // Covers bytes 3 to 10 with 0xCC to 0xD3 and stops short of E_LINE at bytes 11 and 12, so the
    // program's length can still be read.
    for (size_t i = 3; i < 11; ++i) p[i] = static_cast<unsigned char>(0xC9 + i);
    ASSERT_FALSE(structure_faults(p).empty());
    for (const Bytes& image : {program(), p}) {
        std::vector<char> bits = tape_bits(image);
        const std::vector<char> before = bits;
        // With no '?' in the bits there is nothing to decide, so broken rules alone must not lead
        // to a change.
        EXPECT_TRUE(repair_program(bits, 0).empty());
        EXPECT_EQ(bits, before);
    }
}

TEST(RepairProgram, AStructureThatCannotVouchRepairsNothing) {
    // the system variables overlaid by code: the rule that would decide is broken anyway
    Bytes p = program();
    // Fills the bytes from just after E_LINE up to the first BASIC line at 116, with values from
    // 0x5D to 0xC3. The lines themselves stay whole, so the NEWLINE rule by itself could still
    // decide the bit made unknown below.
    for (size_t i = 13; i < 116; ++i) p[i] = static_cast<unsigned char>(0x50 + i);
    // This is the low byte: D_FILE falls from 0x40B7 to 0x4010, below the program's start at
    // 0x407D.
    p[3] = 0x10;  // D_FILE out of order too
    std::vector<char> bits = tape_bits(p);
    bits[bit_of(126, 1)] = '?';
    const std::vector<char> before = bits;
    EXPECT_TRUE(repair_program(bits, 0).empty());
    EXPECT_EQ(bits, before);
}

TEST(RepairProgram, NothingAfterELineIsTouched) {
    Bytes p = program();
    const Bytes next = program();  // a second program follows in the same bits
    p.insert(p.end(), next.begin(), next.end());
    std::vector<char> bits = tape_bits(p);
    // Taken from a fresh program, since p now holds two.
    const size_t length = program().size();
    // The same NEWLINE bit that is repaired in the first program, here in the copy behind it. It
    // stays unknown because of where it lies, not because its rule is too weak.
    bits[bit_of(length + 126, 1)] = '?';
    const std::vector<char> before = bits;
    EXPECT_TRUE(repair_program(bits, 0).empty());
    EXPECT_EQ(bits, before);
}

TEST(RepairProgram, AnUnknownBitInTheNameThatNoRuleDecidesStays) {
    const std::vector<char> clean = tape_bits(program());
    std::vector<char> bits = clean;
    // The name comes first on the tape, so index 3 is bit 3 of its first letter: T is 0x39 and D
    // is 0x29.
    bits[3] = '?';  // T or D: both letters
    bits[bit_of(126, 1)] = '?';
    const std::vector<BitRepair> repairs = repair_program(bits, 0);
    // The undecided '?' does not hold back the one that has a rule, and it gets no entry of its
    // own.
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].bit, static_cast<int64_t>(bit_of(126, 1)));
    std::vector<char> want = clean;
    want[3] = '?';
    EXPECT_EQ(bits, want);
}

TEST(RepairProgram, BitsRunTogetherAtTheStartAreReadApart) {
    // the tape's first three bits (0, 0, 1) read as one burst
    const std::vector<char> clean = tape_bits(program());
    ASSERT_EQ(std::string(clean.begin(), clean.begin() + 3), "001");
    // Drops the first two bits and turns the third into '?', so the vector is two bits short and
    // the repair has to put in three for one.
    std::vector<char> bits(clean.begin() + 2, clean.end());
    bits[0] = '?';
    const std::vector<BitRepair> repairs = repair_program(bits, 0);
    EXPECT_EQ(bits, clean);
    ASSERT_EQ(repairs.size(), 1u);
    EXPECT_EQ(repairs[0].as, "001");
    // -1 marks a place in the saved name, which lies before the P file; the line below therefore
    // names no byte.
    EXPECT_EQ(repairs[0].p_offset, -1);
    EXPECT_EQ(repair_lines(repairs, "rec.bit"),
              "*** repaired *** bit 0 of rec.bit (a ?, read as the three bits 001) in the saved name: "
              "the saved name is letters and digits\n");
}

TEST(RepairLines, SayWhichBitWhyAndWhere) {
    // One row for each form of the text: a single '?' with a value, one left out, two '?' that
    // make one bit, and one '?' that holds two bits.
    std::vector<BitRepair> repairs = {{2257, 1, "1", 277, "line 10 ends in NEWLINE where its length says", ""},
                                      {3001, 1, "", 300, "the display file ends at VARS", ""},
                                      {3100, 2, "1", 310, "VERSN is 0", ""},
                                      {3200, 1, "00", 320, "VERSN is 0", ""}};
    EXPECT_EQ(repair_lines(repairs, "rec.bit"),
              "*** repaired *** bit 2257 of rec.bit (a ?, read as 1) at P-file byte 277 (0x0115): "
              "line 10 ends in NEWLINE where its length says\n"
              "*** repaired *** bit 3001 of rec.bit (a ?, left out (no bit)) at P-file byte 300 (0x012C): "
              "the display file ends at VARS\n"
              "*** repaired *** bit 3100 of rec.bit (two ?, read as 1) at P-file byte 310 (0x0136): VERSN is 0\n"
              "*** repaired *** bit 3200 of rec.bit (a ?, read as the two bits 00) at P-file byte 320 (0x0140): "
              "VERSN is 0\n");
    // repairs is not empty, so the summary gets a vector with its first entry alone and the count
    // reads 1 unknown bit.
    EXPECT_EQ(repair_summary(repairs.empty() ? repairs : std::vector<BitRepair>{repairs[0]}),
              "repairs: 1 unknown bit read by the program's structure\n"
              "  P-file byte 277 (0x0115): bit 2257 (a ?, read as 1), line 10 ends in NEWLINE where its length says\n");
    EXPECT_EQ(repair_summary({}), "");
}

}  // namespace

namespace {

TEST(RepairProgram, NoReadingWinsByHidingTheRestOfTheProgram) {
    // a '?' in line 20's length: read as 1 the line would run past D_FILE and
    // leave lines 30 and 40, whose NEWLINEs are unknown too, unchecked
    const std::vector<char> clean = tape_bits(program());
    std::vector<char> bits = clean;
    const size_t decided[] = {bit_of(130, 5), bit_of(159, 1), bit_of(173, 1)};
    for (size_t a : decided) bits[a] = '?';
    std::vector<size_t> in_rem;  // eleven more in the REM's text, which nothing decides
    // Spreads them over the first three bits of bytes 121 to 123 and two bits of 124. With the
    // three above that makes fourteen '?', or 16384 joint readings.
    for (size_t k = 0; k < 11; ++k) in_rem.push_back(bit_of(121 + k / 3, static_cast<int>(k % 3)));
    for (size_t a : in_rem) bits[a] = '?';
    const std::vector<BitRepair> repairs = repair_program(bits, 0);
    // The three bits must be decided although eleven others stay open, and those eleven must not
    // be reported.
    ASSERT_EQ(repairs.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(repairs[k].bit, static_cast<int64_t>(decided[k]));
        EXPECT_EQ(repairs[k].as, std::string(1, clean[decided[k]]));
    }
    std::vector<char> want = clean;
    for (size_t a : in_rem) want[a] = '?';
    EXPECT_EQ(bits, want);
}

}  // namespace

TEST(RulesBrokenAfterRepair, TheRulesAProgramStillBreaksWithNoUnknownBitLeftAreNamed) {
    const std::vector<char> clean = tape_bits(program());
    EXPECT_TRUE(rules_broken_after_repair(clean).empty());
    EXPECT_EQ(broken_sign({}), "");

    std::vector<char> misread = clean;  // the '1' of line 10's NEWLINE read as '0'
    // NEWLINE becomes 0x36. No '?' marks the place, so it can only be named, not repaired.
    misread[bit_of(126, 1)] = '0';
    const std::vector<StructureFault> broken = rules_broken_after_repair(misread);
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_EQ(broken[0].offset, 126);
    EXPECT_EQ(broken_sign(broken),
              "its rules still break after repair, at P-file byte 126 (0x007E): line 10 ends in NEWLINE where its "
              "length says");
    // Three faults show the joining: commas between them and "and" before the last. An offset of
    // -1 is again worded as the saved name.
    EXPECT_EQ(broken_sign({{-1, "the saved name ends within 39 characters"}, {7, "VARS lies after D_FILE"},
                           {126, "line 10 ends in NEWLINE where its length says"}}),
              "its rules still break after repair, in the saved name: the saved name ends within 39 characters, "
              "at P-file byte 7 (0x0007): VARS lies after D_FILE, and at P-file byte 126 (0x007E): line 10 ends in "
              "NEWLINE where its length says");

    // while a '?' stays, the unknown bit is the sign: nothing more is said
    misread[bit_of(130, 3)] = '?';
    EXPECT_TRUE(rules_broken_after_repair(misread).empty());
}

TEST(RepairProgram, ABurstBesideAZeroThatTogetherMakeAOneIsNotLeftOut) {
    // a '1' cut in two: a burst of no bit's length, then a '0'
    const std::vector<char> clean = tape_bits(program());
    const size_t at = bit_of(126, 1);
    // Copies up to the '1' and, after the two halves, goes on one bit past it, so the vector is
    // one bit longer than the clean one.
    std::vector<char> bits(clean.begin(), clean.begin() + static_cast<long>(at));
    bits.push_back('?');
    bits.push_back('0');
    bits.insert(bits.end(), clean.begin() + static_cast<long>(at) + 1, clean.end());
    const std::vector<char> before = bits;
    // Leaving out the '?' would give the right length but keep the '0', so the NEWLINE would read
    // 0x36 instead of 0x76. Reading it as 1 would leave one bit too many. Neither fits, so the
    // bits stay as they are.
    EXPECT_TRUE(repair_program(bits, 0).empty());
    EXPECT_EQ(bits, before);
}
