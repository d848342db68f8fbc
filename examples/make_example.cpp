// make_example: writes the bundled example program, a short ZX81 BASIC
// program, as a P file (the ZX81's memory from VERSN up to E_LINE).
//
//   10 REM ZX81 TAPE DEMO
//   20 FOR I=1 TO 3
//   30 PRINT "HELLO FROM TAPE ";I
//   40 NEXT I
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/zx81.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned image_start = 0x4009;    // address of VERSN, the first byte of a P file
constexpr unsigned program_start = 0x407D;  // address of the first BASIC line
constexpr unsigned membot = 0x405D;         // the calculator's memory area
constexpr unsigned char newline = 0x76;
constexpr unsigned char number_mark = 0x7E;  // a hidden number follows
constexpr unsigned char variables_end = 0x80;
constexpr unsigned char token_rem = 234, token_for = 235, token_to = 223, token_print = 245,
                        token_next = 243;

// returns the ZX81 code of an ASCII character of the example's text, 15 ('?') for one the ZX81 does not have.
unsigned char zx_code(char c) {
    const int code = zx81::char_code(c);
    return static_cast<unsigned char>(code < 0 ? 15 : code);
}

// appends text as ZX81 codes.
void put_text(Bytes& out, const char* text) {
    for (const char* p = text; *p; ++p) out.push_back(zx_code(*p));
}

// returns the five-byte ZX81 floating-point form of a whole number 0..65535:
// exponent + 128 (0 for zero), then the mantissa with its top bit as the sign.
Bytes zx_float(unsigned value) {
    Bytes f(5, 0);
    if (value == 0) return f;
    unsigned exponent = 0;
    while ((value >> exponent) != 0) ++exponent;
    uint32_t mantissa = static_cast<uint32_t>(value) << (32 - exponent);
    mantissa &= 0x7FFFFFFFu;  // the leading 1 is implied; a clear top bit means positive
    f[0] = static_cast<unsigned char>(128 + exponent);
    for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<unsigned char>(mantissa >> (24 - 8 * i));
    return f;
}

// appends a number as typed: its digits, then the hidden number LIST does not show.
void put_number(Bytes& out, unsigned value) {
    char digits[8];
    snprintf(digits, sizeof digits, "%u", value);
    put_text(out, digits);
    out.push_back(number_mark);
    Bytes f = zx_float(value);
    out.insert(out.end(), f.begin(), f.end());
}

// appends a BASIC line: number (big-endian), length of text and NEWLINE (little-endian), text, NEWLINE.
void put_line(Bytes& out, unsigned number, const Bytes& text) {
    size_t length = text.size() + 1;
    out.push_back(static_cast<unsigned char>(number >> 8));
    out.push_back(static_cast<unsigned char>(number & 0xFF));
    out.push_back(static_cast<unsigned char>(length & 0xFF));
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(newline);
}

// returns the example's BASIC lines as they lie in memory.
Bytes example_program() {
    Bytes program, text;
    text = {token_rem};
    put_text(text, "ZX81 TAPE DEMO");
    put_line(program, 10, text);

    text = {token_for};
    put_text(text, "I=");
    put_number(text, 1);
    text.push_back(token_to);
    put_number(text, 3);
    put_line(program, 20, text);

    text = {token_print};
    put_text(text, "\"HELLO FROM TAPE \";I");
    put_line(program, 30, text);

    text = {token_next};
    put_text(text, "I");
    put_line(program, 40, text);
    return program;
}

void put_byte(Bytes& out, unsigned value) { out.push_back(static_cast<unsigned char>(value)); }

void put_word(Bytes& out, unsigned value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// returns the whole P file: system variables, the program, a collapsed display
// file (25 NEWLINEs), an empty variables area and its end marker.
Bytes example_p_file() {
    const Bytes program = example_program();
    const unsigned d_file = program_start + static_cast<unsigned>(program.size());
    const unsigned display_bytes = 25;
    const unsigned vars = d_file + display_bytes;
    const unsigned e_line = vars + 1;

    Bytes p;
    put_byte(p, 0);            // VERSN
    put_word(p, 40);           // E_PPC: the last line entered
    put_word(p, d_file);       // D_FILE
    put_word(p, d_file + 1);   // DF_CC: top left of the screen
    put_word(p, vars);         // VARS
    put_word(p, 0);            // DEST
    put_word(p, e_line);       // E_LINE: the end of the image
    put_word(p, e_line + 4);   // CH_ADD   } edit-line workspace just past the image;
    put_word(p, 0);            // X_PTR    } the ZX81 sets it up again once loaded
    put_word(p, e_line + 5);   // STKBOT   }
    put_word(p, e_line + 5);   // STKEND   }
    put_byte(p, 0);            // BERG
    put_word(p, membot);       // MEM
    put_byte(p, 0);            // unused
    put_byte(p, 2);            // DF_SZ: lines of the lower screen
    put_word(p, 0);            // S_TOP
    put_word(p, 0xFFFF);       // LAST_K: no key
    put_byte(p, 0xFF);         // DB_ST
    put_byte(p, 55);           // MARGIN: blank lines above the picture (50 Hz)
    put_word(p, d_file);       // NXTLIN: no line to run once loaded
    put_word(p, 0);            // OLDPPC
    put_byte(p, 0);            // FLAGX
    put_word(p, 0);            // STRLEN
    put_word(p, 0x0C8D);       // T_ADDR
    put_word(p, 0);            // SEED
    put_word(p, 0xFFFF);       // FRAMES
    put_word(p, 0);            // COORDS
    put_byte(p, 0xBC);         // PR_CC
    put_byte(p, 33);           // S_POSN: column
    put_byte(p, 24);           // S_POSN: line
    put_byte(p, 0x40);         // CDFLAG: SLOW mode
    for (int i = 0; i < 32; ++i) put_byte(p, 0);  // PRBUFF: 32 spaces
    put_byte(p, newline);                          //         and its NEWLINE
    for (int i = 0; i < 30; ++i) put_byte(p, 0);  // MEMBOT
    put_word(p, 0);                                // unused
    if (p.size() != program_start - image_start) return Bytes();

    p.insert(p.end(), program.begin(), program.end());
    for (unsigned i = 0; i < display_bytes; ++i) put_byte(p, newline);
    put_byte(p, variables_end);
    if (p.size() != e_line - image_start) return Bytes();
    return p;
}

}  // namespace

// writes the example P file to the path given; status 1 when it cannot be written.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s output.p\n", argc > 0 ? argv[0] : "make_example");
        return 1;
    }
    const Bytes p = example_p_file();
    if (p.empty()) {
        fputs(" *** error ***   the example's system variables are misplaced \n", stderr);
        return 1;
    }
    FILE* f = fopen(argv[1], "wb");
    bool ok = f != nullptr;
    if (ok) ok = fwrite(p.data(), 1, p.size(), f) == p.size();
    if (f && fclose(f) != 0) ok = false;
    if (!ok) {
        fprintf(stderr, " *** error ***   Can't write file %s \n", argv[1]);
        return 1;
    }
    return 0;
}
