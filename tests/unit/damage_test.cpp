// Proves that the damage check names a lost saved name, a P file shorter than its E_LINE and bits that end inside a byte, and stays quiet for whole programs, noise after them and layouts that are no ordinary program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "tapereader/damage.h"

namespace {

using tapereader::BitCounts;

// returns a small whole program as SAVE writes it.
std::vector<unsigned char> whole_program() {
    zxtest::PFile f;
    f.lines.push_back(zxtest::BasicLine(10).kw(zxtest::tk_print).text("\"HELLO\""));
    f.lines.push_back(zxtest::BasicLine(20).kw(zxtest::tk_goto).num("10"));
    return f.build();
}

// returns the counts of a bit file that holds the name's and the program's bytes and extra bits.
BitCounts bits_for(size_t name_bytes, size_t p_bytes, int64_t extra) {
    BitCounts c;
    c.bits = static_cast<int64_t>(8 * (name_bytes + p_bytes)) + extra;
    return c;
}

}  // namespace

TEST(Damage, SignsOfDamageAreNamedAndLegalLayoutsPass) {
    const std::vector<unsigned char> whole = whole_program();
    const long e_line = static_cast<long>(whole.size());
    std::vector<unsigned char> cut(whole.begin(), whole.end() - 20);
    // a 1K program that overlays the system variables: VERSN and D_FILE hold code
    std::vector<unsigned char> overlay = cut;
    overlay[0] = 0xCD;
    overlay[3] = 0x10;
    struct Row {
        const char* what;
        std::vector<unsigned char> p;
        std::string name;
        int64_t extra_bits;
        std::string signs;
    };
    const Row rows[] = {
        {"whole", whole, "prog", 0, ""},
        {"noise after a whole program", whole, "prog", 5, ""},
        {"name lost", whole, "___", 0, "the saved name was lost (no letter or digit in it)"},
        {"cut at a byte", cut, "prog", 0, "20 bytes fewer than E_LINE says (" + std::to_string(e_line) + ")"},
        {"cut inside a byte", cut, "prog", 3,
         "20 bytes fewer than E_LINE says (" + std::to_string(e_line) +
             "); the recording ends inside a byte (3 bits left over)"},
        {"one bit over", cut, "prog", 1,
         "20 bytes fewer than E_LINE says (" + std::to_string(e_line) +
             "); the recording ends inside a byte (1 bit left over)"},
        {"overlaid system variables", overlay, "prog", 0, ""},
        {"no program at all", {1, 2, 3}, "prog", 0, ""},
        {"everything at once", cut, "__", 7,
         "the saved name was lost (no letter or digit in it); 20 bytes fewer than E_LINE says (" +
             std::to_string(e_line) + "); the recording ends inside a byte (7 bits left over)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(tapereader::damage_signs(row.p, row.name, bits_for(row.name.size(), row.p.size(), row.extra_bits)),
                  row.signs);
    }
}

TEST(Damage, CountBitsCountsOnlyBitCharacters) {
    const BitCounts c = tapereader::count_bits("0101?\n11?0\r\nxyz");
    EXPECT_EQ(c.bits, 9);
    EXPECT_EQ(c.unknown, 2);
}
