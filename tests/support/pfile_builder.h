// Test support: ZX81 P files built from BASIC lines, with the system
// variables, display file and variables a ZX81 would have saved.
#ifndef ZX81_TESTS_SUPPORT_PFILE_BUILDER_H
#define ZX81_TESTS_SUPPORT_PFILE_BUILDER_H

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zxtest {

using Bytes = std::vector<unsigned char>;

// Some keyword tokens by name, for readable test lines.
enum Token : unsigned char {
    tk_rnd = 64, tk_inkey = 65, tk_pi = 66,
    tk_quote_image = 192, tk_at = 193, tk_tab = 194, tk_code = 196, tk_val = 197, tk_len = 198,
    tk_sin = 199, tk_int = 207, tk_peek = 211, tk_usr = 212, tk_str = 213, tk_chr = 214,
    tk_not = 215, tk_power = 216, tk_or = 217, tk_and = 218, tk_le = 219, tk_ge = 220,
    tk_ne = 221, tk_then = 222, tk_to = 223, tk_step = 224, tk_stop = 227, tk_dim = 233,
    tk_rem = 234, tk_for = 235, tk_goto = 236, tk_gosub = 237, tk_let = 241, tk_next = 243,
    tk_poke = 244, tk_print = 245, tk_rand = 249, tk_if = 250, tk_cls = 251, tk_return = 254,
};

constexpr unsigned char zx_newline = 0x76;
constexpr unsigned char zx_number_mark = 0x7E;
constexpr unsigned p_origin = 0x4009;        // address of a P file's first byte
constexpr unsigned program_origin = 0x407D;  // address of the first program line

// returns the ZX81 code of one plain character: A-Z, 0-9, space and "$:?()><=+-*/;,.
inline unsigned char zx_code(char c) {
    static const std::string punct = "\"$:?()><=+-*/;,.";  // codes 11, 13..27 (12 is the pound)
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(28 + (c - '0'));
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(38 + (c - 'A'));
    size_t at = punct.find(c);
    if (c == '\0' || at == std::string::npos)
        throw std::invalid_argument(std::string("no ZX81 code for ") + c);
    return static_cast<unsigned char>(at == 0 ? 11 : 12 + at);
}

// returns the ZX81 codes of plain text.
inline Bytes zx_text(const std::string& text) {
    Bytes b;
    for (char c : text) b.push_back(zx_code(c));
    return b;
}

// returns the five bytes of a ZX81 floating-point number: exponent + 128 (0
// for the value 0), then the mantissa, most significant byte first, its top
// bit replaced by the sign.
inline std::array<unsigned char, 5> zx_float(double value) {
    std::array<unsigned char, 5> f{};
    if (value == 0) return f;
    int exponent = 0;
    double m = std::frexp(std::fabs(value), &exponent);  // 0.5 <= m < 1
    uint64_t mantissa = static_cast<uint64_t>(std::llround(std::ldexp(m, 32)));
    if (mantissa >> 32) {  // rounded up to 1.0
        mantissa >>= 1;
        ++exponent;
    }
    f[0] = static_cast<unsigned char>(exponent + 128);
    uint32_t bits = static_cast<uint32_t>(mantissa) & 0x7FFFFFFFu;
    if (value < 0) bits |= 0x80000000u;
    for (int i = 0; i < 4; ++i) f[1 + i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
    return f;
}

// One BASIC line, built piece by piece in the order typed.
class BasicLine {
public:
    explicit BasicLine(unsigned number) : number_(number) {}
    // a keyword token
    BasicLine& kw(unsigned char token) { body_.push_back(token); return *this; }
    // plain characters
    BasicLine& text(const std::string& t) { append(zx_text(t)); return *this; }
    // a number as typed: its digits, then 0x7E and its five hidden bytes
    BasicLine& num(const std::string& digits) {
        text(digits);
        body_.push_back(zx_number_mark);
        auto f = zx_float(std::stod(digits));
        body_.insert(body_.end(), f.begin(), f.end());
        return *this;
    }
    // any bytes (machine code, inverse characters, graphics)
    BasicLine& raw(const Bytes& b) { append(b); return *this; }
    // leaves out the final NEWLINE (a damaged line)
    BasicLine& without_newline() { newline_ = false; return *this; }

    // returns the line as stored: number (big-endian), length (little-endian), text, NEWLINE.
    Bytes bytes() const {
        Bytes b = body();
        size_t n = b.size();
        Bytes out = {static_cast<unsigned char>(number_ >> 8), static_cast<unsigned char>(number_),
                     static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    // returns what follows the length field: the text and its NEWLINE.
    Bytes body() const {
        Bytes b = body_;
        if (newline_) b.push_back(zx_newline);
        return b;
    }

private:
    void append(const Bytes& b) { body_.insert(body_.end(), b.begin(), b.end()); }
    unsigned number_;
    Bytes body_;
    bool newline_ = true;
};

// returns a numeric variable with a one-letter name (A..Z) and its value.
inline Bytes numeric_variable(char letter, double value) {
    Bytes b = {static_cast<unsigned char>(0x60 | (zx_code(letter) & 0x1F))};
    auto f = zx_float(value);
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

// A whole program as SAVE writes it.
struct PFile {
    std::vector<BasicLine> lines;
    bool full_display = false;  // 24 lines of 32 blanks, else the collapsed 25 NEWLINEs
    Bytes variables;            // before the 0x80 end marker

    // returns the P file: system variables from 0x4009, program, display file,
    // variables and the end marker; the file is E_LINE - 0x4009 bytes long.
    Bytes build() const {
        Bytes program;
        for (const BasicLine& l : lines) {
            Bytes b = l.bytes();
            program.insert(program.end(), b.begin(), b.end());
        }
        Bytes display = {zx_newline};
        for (int row = 0; row < 24; ++row) {
            if (full_display) display.insert(display.end(), 32, 0);
            display.push_back(zx_newline);
        }
        unsigned d_file = program_origin + static_cast<unsigned>(program.size());
        unsigned vars = d_file + static_cast<unsigned>(display.size());
        unsigned e_line = vars + static_cast<unsigned>(variables.size()) + 1;

        Bytes p(program_origin - p_origin, 0);
        auto put = [&p](unsigned address, unsigned value) {
            p[address - p_origin] = static_cast<unsigned char>(value);
            p[address - p_origin + 1] = static_cast<unsigned char>(value >> 8);
        };
        put(0x400C, d_file);          // D_FILE
        put(0x400E, d_file + 1);      // DF_CC
        put(0x4010, vars);            // VARS
        put(0x4014, e_line);          // E_LINE
        put(0x4016, e_line + 4);      // CH_ADD
        put(0x401A, e_line + 5);      // STKBOT
        put(0x401C, e_line + 5);      // STKEND
        put(0x401F, 0x405D);          // MEM: the calculator's memory area
        p[0x4022 - p_origin] = 2;     // DF_SZ: lines of the lower screen
        put(0x4025, 0xFFFF);          // LAST_K: no key
        p[0x4027 - p_origin] = 0xFF;  // DEBOUNCE
        p[0x4028 - p_origin] = 55;    // MARGIN: 50 Hz
        put(0x4029, d_file);          // NXTLIN: no line to run on loading
        p[0x4038 - p_origin] = 0xBC;  // PR_CC
        put(0x4039, 0x1821);          // S_POSN: top left
        p[0x403B - p_origin] = 0x40;  // CDFLAG: SLOW
        p[0x405C - p_origin] = zx_newline;  // end of the printer buffer
        if (!lines.empty()) {         // E_PPC: the first line
            Bytes first = lines.front().bytes();
            put(0x400A, (first[0] << 8) | first[1]);
        }
        p.insert(p.end(), program.begin(), program.end());
        p.insert(p.end(), display.begin(), display.end());
        p.insert(p.end(), variables.begin(), variables.end());
        p.push_back(0x80);
        return p;
    }
};

}  // namespace zxtest

#endif
