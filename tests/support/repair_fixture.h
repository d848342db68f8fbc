// Test support: the program that the repair tests damage, its bits on tape
// behind the saved name TEST, and the places of its bytes.
#ifndef ZX81_TESTS_SUPPORT_REPAIR_FIXTURE_H
#define ZX81_TESTS_SUPPORT_REPAIR_FIXTURE_H

#include <string>
#include <vector>

#include "support/pfile_builder.h"

namespace zxtest {

// returns the program: a REM, numbers typed in lines and a variable. Its
// bytes: line 10 at offsets 116..126 (HELLO at 121..125, NEWLINE at 126),
// line 20 at 127..142 (25's hidden form at 137..141), line 30 at 143..159
// (3.5's at 154..158), line 40 at 160..173, the display file at 174..198,
// the variable A at 199..204 and the end marker at 205.
inline Bytes repair_program_bytes() {
    PFile f;
    f.lines = {BasicLine(10).kw(tk_rem).text("HELLO"), BasicLine(20).kw(tk_let).text("A=").num("25"),
               BasicLine(30).kw(tk_print).text("A*").num("3.5"), BasicLine(40).kw(tk_goto).num("20")};
    f.variables = numeric_variable('A', 25);
    return f.build();
}

// Bit characters of the saved name TEST before the program's.
constexpr size_t repair_name_bits = 32;

// returns the bit characters of the saved name (TEST unless given) followed by the bytes p.
inline std::vector<char> repair_tape_bits(const Bytes& p, const std::string& name = "TEST") {
    Bytes all = zx_text(name);
    all.back() |= 0x80;
    all.insert(all.end(), p.begin(), p.end());
    std::vector<char> bits;
    for (unsigned char b : all)
        for (int m = 0x80; m; m >>= 1) bits.push_back((b & m) ? '1' : '0');
    return bits;
}

// returns the index among the bit characters of bit (0: the most
// significant) of P-file byte offset.
inline size_t repair_bit_of(size_t offset, int bit) {
    return repair_name_bits + 8 * offset + static_cast<size_t>(bit);
}

// returns the bit characters of a side holding p under the saved name ONE, then under TWO.
inline std::vector<char> repair_side_bits(const Bytes& p) {
    std::vector<char> side = repair_tape_bits(p, "ONE");
    const std::vector<char> two = repair_tape_bits(p, "TWO");
    side.insert(side.end(), two.begin(), two.end());
    return side;
}

// returns bits as a bit file writes them: lines of 64 characters.
inline std::string bit_file_text(const std::vector<char>& bits) {
    std::string text;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i > 0 && i % 64 == 0) text += '\n';
        text += bits[i];
    }
    return text;
}

}  // namespace zxtest

#endif
