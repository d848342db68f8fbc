// The -l listing: P-file bytes -> the text the ZX81's LIST shows, in the
// backslash markup of ZX81 text listings, plus a summary of the file's health.
#include "tapereader/listing.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "common/checked_file.h"
#include "common/text.h"

namespace tapereader {

namespace {

// ---- P-file layout ----
constexpr unsigned p_origin = 0x4009;       // address of a P file's first byte (VERSN)
constexpr unsigned program_origin = 0x407D; // address of the first program line
constexpr size_t sysvars_size = program_origin - p_origin;  // 116 bytes before the program
constexpr size_t d_file_offset = 3;         // D_FILE, little-endian
constexpr size_t vars_offset = 7;           // VARS
constexpr size_t e_line_offset = 11;        // E_LINE
constexpr size_t line_header_size = 4;      // line number (big-endian), length (little-endian)
constexpr unsigned max_line_number = 16383; // a higher number ends the program for the ROM
constexpr size_t hidden_number_size = 5;    // the floating-point bytes after 0x7E
constexpr unsigned rom_lines_named = 8;     // lines a ZX81 lists differently, named in the summary
constexpr unsigned char rom_list_end = 0x40;  // a line's first byte from here on ends the ROM's LIST

// ---- ZX81 codes ----
constexpr unsigned char zx_space = 0;
constexpr unsigned char zx_quote = 11;
constexpr unsigned char zx_first_function = 64;  // RND, INKEY$, PI: 64..66
constexpr unsigned char zx_last_function = 66;
constexpr unsigned char zx_newline = 0x76;
constexpr unsigned char zx_number_mark = 0x7E;
constexpr unsigned char zx_end_marker = 0x80;
constexpr unsigned char zx_first_inverse = 128;
constexpr unsigned char zx_quote_image = 192;  // "" inside a string
constexpr unsigned char zx_unused_token = 195; // prints as "?"
constexpr unsigned char zx_first_spaced = 216; // tokens from here on may get a leading space
constexpr unsigned char zx_rem = 234;

// Characters 0..63 as they are written; block graphics and the pound sign in markup.
const char* const char_forms[64] = {
    " ",     "\\' ", "\\ '", "\\''", "\\. ", "\\: ", "\\.'", "\\:'",
    "\\!:",  "\\!.", "\\!'", "\"",   "\\\\", "$",    ":",    "?",
    "(",     ")",    ">",    "<",    "=",    "+",    "-",    "*",
    "/",     ";",    ",",    ".",    "0",    "1",    "2",    "3",
    "4",     "5",    "6",    "7",    "8",    "9",    "A",    "B",
    "C",     "D",    "E",    "F",    "G",    "H",    "I",    "J",
    "K",     "L",    "M",    "N",    "O",    "P",    "Q",    "R",
    "S",     "T",    "U",    "V",    "W",    "X",    "Y",    "Z"};

// The same characters in inverse video (codes 128..191).
const char* const inverse_forms[64] = {
    "\\::",  "\\.:", "\\:.", "\\..", "\\':", "\\ :", "\\'.", "\\ .",
    "\\|:",  "\\|.", "\\|'", "\\\"", "\\@",  "\\$",  "\\:",  "\\?",
    "\\(",   "\\)",  "\\>",  "\\<",  "\\=",  "\\+",  "\\-",  "\\*",
    "\\/",   "\\;",  "\\,",  "\\.",  "\\0",  "\\1",  "\\2",  "\\3",
    "\\4",   "\\5",  "\\6",  "\\7",  "\\8",  "\\9",  "a",    "b",
    "c",     "d",    "e",    "f",    "g",    "h",    "i",    "j",
    "k",     "l",    "m",    "n",    "o",    "p",    "q",    "r",
    "s",     "t",    "u",    "v",    "w",    "x",    "y",    "z"};

// Keyword tokens 192..255 as LIST spells them (without spaces).
const char* const token_words[64] = {
    "\"\"",   "AT",    "TAB",   "?",      "CODE",  "VAL",    "LEN",   "SIN",
    "COS",    "TAN",   "ASN",   "ACS",    "ATN",   "LN",     "EXP",   "INT",
    "SQR",    "SGN",   "ABS",   "PEEK",   "USR",   "STR$",   "CHR$",  "NOT",
    "**",     "OR",    "AND",   "<=",     ">=",    "<>",     "THEN",  "TO",
    "STEP",   "LPRINT", "LLIST", "STOP",  "SLOW",  "FAST",   "NEW",   "SCROLL",
    "CONT",   "DIM",   "REM",   "FOR",    "GOTO",  "GOSUB",  "INPUT", "LOAD",
    "LIST",   "LET",   "PAUSE", "NEXT",   "POKE",  "PRINT",  "PLOT",  "RUN",
    "SAVE",   "RAND",  "IF",    "CLS",    "UNPLOT", "CLEAR", "RETURN", "COPY"};

// The functions 64..66, spelled without spaces.
const char* const function_words[3] = {"RND", "INKEY$", "PI"};

// Where a byte of a line stands: in code, inside a string, or after REM.
enum class Context { code, string, rem };

// returns true for a letter A..Z or '$'.
bool ends_word(char c) { return (c >= 'A' && c <= 'Z') || c == '$'; }

// returns true when LIST writes a space after token b (it ends in a letter or '$').
bool has_trailing_space(unsigned char b) {
    if (b < zx_quote_image) return false;
    std::string w = token_words[b - zx_quote_image];
    return ends_word(w.back());
}

// returns true when LIST writes a space before token b unless the flag suppresses it.
bool has_leading_space(unsigned char b) {
    if (b < zx_first_spaced) return false;
    char c = token_words[b - zx_quote_image][0];
    return c >= 'A' && c <= 'Z';
}

// returns true for a byte that code shows as a spelled-out keyword.
bool is_spelled_token(unsigned char b) {
    if (b >= zx_first_function && b <= zx_last_function) return true;
    return b > zx_quote_image && b != zx_unused_token;
}

// returns the spelling of keyword b in code after the suppress-leading-space flag.
std::string token_spelling(unsigned char b, bool flag) {
    if (b <= zx_last_function) return function_words[b - zx_first_function];
    std::string s;
    if (has_leading_space(b) && !flag) s += ' ';
    s += token_words[b - zx_quote_image];
    if (has_trailing_space(b)) s += ' ';
    return s;
}

// returns the suppress-leading-space flag after byte b has been shown.
bool flag_after(bool flag, unsigned char b) {
    if (b == zx_space) return flag;
    return has_trailing_space(b);
}

// returns the context after byte b in context ctx.
Context context_after(Context ctx, unsigned char b) {
    if (ctx == Context::code && b == zx_quote) return Context::string;
    if (ctx == Context::code && b == zx_rem) return Context::rem;
    if (ctx == Context::string && b == zx_quote) return Context::code;
    return ctx;
}

// returns the markup of byte b as a character (no keyword spelling).
std::string byte_markup(unsigned char b) {
    if (b < zx_first_function) return char_forms[b];
    if (b >= zx_first_inverse && b < zx_quote_image) return inverse_forms[b - zx_first_inverse];
    if (b == zx_quote_image) return "`";
    return "\\{" + std::to_string(b) + "}";
}

// The character markup indexed for reading back: single characters and escapes.
struct MarkupIndex {
    int single[256];                          // byte of a one-character form, -1 if none
    std::map<std::string, unsigned char> escapes;  // backslash forms -> byte
};

// returns the index of every character form, built once.
const MarkupIndex& markup_index() {
    static const MarkupIndex index = [] {
        MarkupIndex m;
        for (int& s : m.single) s = -1;
        for (int b = 0; b < 256; ++b) {
            if (b >= zx_first_function && b < zx_first_inverse) continue;
            if (b > zx_quote_image) continue;
            std::string f = byte_markup(static_cast<unsigned char>(b));
            if (f.size() == 1)
                m.single[static_cast<unsigned char>(f[0])] = b;
            else
                m.escapes[f] = static_cast<unsigned char>(b);
        }
        return m;
    }();
    return index;
}

// The keyword spellings of code, by flag (0: a leading space is written,
// 1: it is suppressed) and byte; empty for a byte that is no spelled keyword.
struct Spellings {
    std::string of[2][256];
};

// returns every keyword spelling, built once.
const Spellings& spellings() {
    static const Spellings table = [] {
        Spellings t;
        for (int b = zx_first_function; b < 256; ++b) {
            unsigned char u = static_cast<unsigned char>(b);
            if (!is_spelled_token(u)) continue;
            t.of[0][b] = token_spelling(u, false);
            t.of[1][b] = token_spelling(u, true);
        }
        return t;
    }();
    return table;
}

// returns the length of the longest keyword spelling at text[pos] in code
// after flag, 0 if none; token receives its byte.
size_t match_keyword(const std::string& text, size_t pos, bool flag, unsigned char& token) {
    const std::string* row = spellings().of[flag ? 1 : 0];
    size_t best = 0;
    for (int b = zx_first_function; b < 256; ++b) {
        const std::string& s = row[b];
        if (s.size() > best && s[0] == text[pos] && text.compare(pos, s.size(), s) == 0) {
            best = s.size();
            token = static_cast<unsigned char>(b);
        }
    }
    return best;
}

// returns the length of the \{nnn} escape at text[pos] (0 if none); byte receives its value.
size_t read_decimal_escape(const std::string& text, size_t pos, unsigned char& byte) {
    if (text.compare(pos, 2, "\\{") != 0) return 0;
    size_t i = pos + 2;
    unsigned value = 0;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || value > 255 || i >= text.size() || text[i] != '}') return 0;
    byte = static_cast<unsigned char>(value);
    return i + 1 - pos;
}

// returns the number of characters of the one byte written at text[pos] in
// context ctx after flag, 0 when the text there is no valid markup.
size_t read_markup(const std::string& text, size_t pos, Context ctx, bool flag,
                   unsigned char& byte) {
    if (ctx == Context::code) {
        size_t n = match_keyword(text, pos, flag, byte);
        if (n > 0) return n;
    }
    const MarkupIndex& m = markup_index();
    if (text[pos] != '\\') {
        int b = m.single[static_cast<unsigned char>(text[pos])];
        if (b < 0) return 0;
        byte = static_cast<unsigned char>(b);
        return 1;
    }
    if (size_t n = read_decimal_escape(text, pos, byte)) return n;
    for (size_t len = 3; len >= 2; --len) {
        auto it = m.escapes.find(text.substr(pos, len));
        if (it != m.escapes.end()) {
            byte = it->second;
            return len;
        }
    }
    return 0;
}

// One byte of a line as listed.
struct Piece {
    std::string text;
    unsigned char byte;
    Context ctx;
    bool flag;  // the suppress-leading-space flag before the byte
};

// returns the end of a line's text: the body without its final NEWLINE.
size_t text_end(const unsigned char* body, size_t n) {
    return (n > 0 && body[n - 1] == zx_newline) ? n - 1 : n;
}

// returns true when a hidden number starts at body[i] in code before end.
bool hidden_number_at(const unsigned char* body, size_t i, size_t end, Context ctx) {
    return ctx == Context::code && body[i] == zx_number_mark && end - i > hidden_number_size;
}

using common::appendf;

// returns the little-endian word at p[off]; the caller checks the bounds.
unsigned word_at(const std::vector<unsigned char>& p, size_t off) {
    return p[off] | (p[off + 1] << 8);
}

// returns "byte" for a count of one, "bytes" otherwise.
const char* bytes_word(long count) { return count == 1 ? "byte" : "bytes"; }

// returns the summary's verdict line.
const char* verdict(bool whole) {
    return whole ? "verdict: the program looks whole\n" : "verdict: the program looks damaged\n";
}

// returns the saved name and length (E_LINE - 0x4009) of a program whose tape
// bytes begin p at from: a name of 1 to 39 bytes, the last with bit 7, then
// system variables whose E_LINE lies past them; false when none begins there.
bool program_at(const std::vector<unsigned char>& p, size_t from, std::string& name, long& length) {
    constexpr size_t longest_name = 39;
    name.clear();
    size_t at = from;
    for (;;) {
        if (at >= p.size() || name.size() == longest_name) return false;
        const unsigned char b = p[at++];
        const unsigned char code = b & 0x3F;
        name += code >= 38 ? static_cast<char>('A' + code - 38) : code >= 28 ? static_cast<char>('0' + code - 28) : '_';
        if (b & 0x80) break;
    }
    if (p.size() - at < sysvars_size) return false;
    length = static_cast<long>(p[at + e_line_offset] | (p[at + e_line_offset + 1] << 8)) - static_cast<long>(p_origin);
    return length > static_cast<long>(sysvars_size);
}

// returns what a ZX81's own LIST shows differently from the listing in the
// line of number whose n bytes after its length field begin at p[at]: a
// NEWLINE before its end ends the line there (the ROM takes what follows for
// the next line, and a first byte of 0x40 or more ends LIST), a 0x7E that is no
// hidden number of the listing makes the ROM skip it and the five bytes after
// it (past the line's own NEWLINE, if that lies among them). Empty when the two agree.
std::string rom_list_difference(const std::vector<unsigned char>& p, size_t at, size_t n, unsigned number) {
    const unsigned char* body = p.data() + at;
    const size_t end = text_end(body, n);
    size_t skips = 0, first_skip = 0, newline = end;
    bool runs_on = false;  // a skip takes the line's own NEWLINE
    Context ctx = Context::code;
    for (size_t i = 0; i < end; ++i) {
        if (hidden_number_at(body, i, end, ctx)) {
            i += hidden_number_size;
            continue;
        }
        if (body[i] == zx_newline) {
            newline = i;
            break;
        }
        if (body[i] == zx_number_mark) {
            if (skips++ == 0) first_skip = i;
            if (i + hidden_number_size >= end && end < n) {
                runs_on = true;
                break;
            }
            i += hidden_number_size;
            continue;
        }
        ctx = context_after(ctx, body[i]);
    }
    std::string out;
    if (skips > 0) {
        appendf(out, "line %u skips %zu 0x7E %s with the 5 bytes after %s (the first %zu %s into it)", number,
                skips, skips == 1 ? "byte" : "bytes", skips == 1 ? "it" : "each", first_skip,
                bytes_word(static_cast<long>(first_skip)));
        if (runs_on) out += " and its final NEWLINE with them: LIST runs on into the bytes after the line";
    }
    if (newline < end) {
        appendf(out, "%sline %u ends at a NEWLINE byte %zu %s into it", out.empty() ? "" : ", ", number, newline,
                bytes_word(static_cast<long>(newline)));
        const size_t next = at + newline + 1;  // inside p: the line's last byte follows
        if (p[next] >= rom_list_end)
            out += ", where LIST ends";
        else if (next + 1 < p.size())
            appendf(out, ", and LIST takes the bytes after it for a line %u", (p[next] << 8) | p[next + 1]);
    }
    return out;
}

}  // namespace

std::string list_line_text(const unsigned char* body, size_t n) {
    size_t end = text_end(body, n);
    std::vector<Piece> pieces;
    Context ctx = Context::code;
    bool flag = true;
    for (size_t i = 0; i < end; ++i) {
        if (hidden_number_at(body, i, end, ctx)) {
            i += hidden_number_size;
            continue;
        }
        unsigned char b = body[i];
        Piece pc{ctx == Context::code && is_spelled_token(b) ? token_spelling(b, flag)
                                                             : byte_markup(b),
                 b, ctx, flag};
        pieces.push_back(pc);
        ctx = context_after(ctx, b);
        flag = flag_after(flag, b);
    }
    // A piece whose natural form would read back as another byte, or with
    // the following text as a longer form, is written as \{nnn} instead. Any
    // such change starts with a backslash, which no other form reads into,
    // so reading the text back gives every byte again.
    std::string natural;
    for (const Piece& pc : pieces) natural += pc.text;
    std::string out;
    size_t pos = 0;
    for (const Piece& pc : pieces) {
        unsigned char got = 0;
        size_t len = read_markup(natural, pos, pc.ctx, pc.flag, got);
        if (len == pc.text.size() && got == pc.byte)
            out += pc.text;
        else
            out += "\\{" + std::to_string(pc.byte) + "}";
        pos += pc.text.size();
    }
    return out;
}

std::vector<unsigned char> shown_line_bytes(const unsigned char* body, size_t n) {
    size_t end = text_end(body, n);
    std::vector<unsigned char> shown;
    Context ctx = Context::code;
    for (size_t i = 0; i < end; ++i) {
        if (hidden_number_at(body, i, end, ctx)) {
            i += hidden_number_size;
            continue;
        }
        shown.push_back(body[i]);
        ctx = context_after(ctx, body[i]);
    }
    return shown;
}

bool markup_to_bytes(const std::string& text, std::vector<unsigned char>& bytes) {
    bytes.clear();
    Context ctx = Context::code;
    bool flag = true;
    size_t pos = 0;
    while (pos < text.size()) {
        unsigned char b = 0;
        size_t len = read_markup(text, pos, ctx, flag, b);
        if (len == 0) return false;
        bytes.push_back(b);
        ctx = context_after(ctx, b);
        flag = flag_after(flag, b);
        pos += len;
    }
    return true;
}

const char* not_a_program(const std::vector<unsigned char>& p) {
    // system variables out of order or out of range are listed anyway (a 1K
    // program may overlay them with code, a rescue may have damaged them)
    if (p.size() < sysvars_size) return "shorter than the system variables";
    return nullptr;
}

namespace {

// returns the listing as list_program does; without text, only its verdict
// in looks_whole matters, and the lines' text is not made.
std::string listing_of(const std::vector<unsigned char>& p, bool* looks_whole, const std::string& notes, bool text) {
    if (looks_whole) *looks_whole = false;
    std::string out;
    size_t size = p.size();
    if (size < sysvars_size) {
        appendf(out, "*** listing stopped at offset %zu (address 0x%04zX): "
                     "the file ends inside the system variables\n",
                size, p_origin + size);
        appendf(out, "\nfile length: %zu bytes, shorter than the %zu bytes of the system variables\n",
                size, sysvars_size);
        out += verdict(false);
        return out;
    }
    unsigned d_file = word_at(p, d_file_offset), vars = word_at(p, vars_offset),
             e_line = word_at(p, e_line_offset);

    // The program runs from its origin to D_FILE, else to E_LINE, or to the
    // file's end when neither lies between the two.
    size_t program_end = size;
    const char* end_name = "the end of the file";
    if (d_file >= program_origin && d_file - p_origin <= size) {
        program_end = d_file - p_origin;
        end_name = "D_FILE";
    } else if (e_line >= program_origin && e_line - p_origin <= size) {
        program_end = e_line - p_origin;
        end_name = "E_LINE";
    }
    std::string rom_differs;  // the lines a ZX81 lists differently
    unsigned rom_lines = 0;   // how many

    size_t pos = sysvars_size;
    unsigned lines = 0, open_lines = 0;
    bool stopped = false;
    while (pos < program_end) {
        size_t left = program_end - pos;
        unsigned address = static_cast<unsigned>(p_origin + pos);
        if (left < line_header_size) {
            appendf(out, "*** listing stopped at offset %zu (address 0x%04X): "
                         "a line header runs past %s\n", pos, address, end_name);
            stopped = true;
            break;
        }
        unsigned number = (p[pos] << 8) | p[pos + 1];
        unsigned length = p[pos + 2] | (p[pos + 3] << 8);
        if (number > max_line_number) {
            appendf(out, "*** listing stopped at offset %zu (address 0x%04X): "
                         "line number %u is above %u\n", pos, address, number, max_line_number);
            stopped = true;
            break;
        }
        if (length > left - line_header_size) {
            appendf(out, "*** listing stopped at offset %zu (address 0x%04X): "
                         "line %u runs past %s (its length is %u, %zu bytes are left)\n",
                    pos, address, number, end_name, length, left - line_header_size);
            stopped = true;
            break;
        }
        const unsigned char* body = p.data() + pos + line_header_size;
        if (text) {
            appendf(out, "%4u ", number);
            out += list_line_text(body, length);
            const std::string differs = rom_list_difference(p, pos + line_header_size, length, number);
            if (!differs.empty() && ++rom_lines <= rom_lines_named)
                rom_differs += (rom_differs.empty() ? "" : "; ") + differs;
            out += '\n';
        }
        ++lines;
        if (length == 0 || body[length - 1] != zx_newline) ++open_lines;
        pos += line_header_size + length;
    }

    long expected = static_cast<long>(e_line) - static_cast<long>(p_origin);
    long actual = static_cast<long>(size);
    bool in_order = program_origin <= d_file && d_file < vars && vars < e_line;
    bool inside = expected <= actual;
    bool marker = p.back() == zx_end_marker;
    // Bytes after E_LINE are not part of the program (LOAD stops there); a file
    // whose byte at E_LINE - 1 is the end marker is whole, whatever follows it.
    bool marker_before_extra = expected > 0 && expected < actual &&
                               p[static_cast<size_t>(expected) - 1] == zx_end_marker;

    appendf(out, "\nprogram size: %zu bytes\n", program_end - sysvars_size);
    appendf(out, "lines: %u\n", lines);
    appendf(out, "file length: %zu bytes, E_LINE - 0x4009 = %ld: ", size, expected);
    if (expected == actual)
        out += "the length matches\n";
    else if (expected > actual)
        appendf(out, "%ld %s short\n", expected - actual, bytes_word(expected - actual));
    else
        appendf(out, "%ld %s too long\n", actual - expected, bytes_word(actual - expected));
    appendf(out, "system variables: D_FILE 0x%04X, VARS 0x%04X, E_LINE 0x%04X: ", d_file, vars,
            e_line);
    if (!in_order) {
        std::string wrong;
        auto say = [&wrong](const char* what) { wrong += (wrong.empty() ? "" : ", ") + std::string(what); };
        if (d_file < program_origin) say("D_FILE lies below the program's origin 0x407D");
        else if (d_file - p_origin > size) say("D_FILE lies past the end of the file");
        if (d_file >= vars) say("D_FILE is not below VARS");
        if (vars < program_origin) say("VARS lies below the program's origin");
        if (vars >= e_line) say("VARS is not below E_LINE");
        appendf(out, "not in order (%s); the program is listed up to %s\n", wrong.c_str(), end_name);
    }
    else if (!inside)
        out += "in order, but E_LINE lies past the end of the file\n";
    else
        out += "in order inside the file\n";
    if (marker_before_extra)  // said first: the file's last byte may end another program
        appendf(out, "end marker: 0x80 at E_LINE - 1, followed by %ld extra %s\n",
                actual - expected, bytes_word(actual - expected));
    else if (marker)
        out += "end marker: the last byte is 0x80\n";
    else
        appendf(out, "end marker: the last byte is 0x%02X, not 0x80\n", p.back());
    if (open_lines == 0)
        out += "line ends: every line ends in NEWLINE\n";
    else
        appendf(out, "line ends: %u of %u lines do not end in NEWLINE\n", open_lines, lines);
    if (rom_lines > rom_lines_named)
        appendf(rom_differs, "; and %u more lines", rom_lines - rom_lines_named);
    if (!rom_differs.empty()) appendf(out, "a ZX81's LIST shows it differently: %s\n", rom_differs.c_str());
    bool ends_right = (expected == actual && marker) || marker_before_extra;
    const bool whole = !stopped && ends_right && in_order && open_lines == 0;
    if (looks_whole) *looks_whole = whole;
    out += notes;
    if (whole && marker_before_extra) {
        // the program is whole, yet the file holds more: say what
        const long extra = actual - expected;
        std::string name;
        long next = 0;
        if (program_at(p, static_cast<size_t>(expected), name, next))
            appendf(out, "verdict: the program looks whole, and %ld %s follow%s it: another program, %s "
                         "(%ld bytes; -s on the recording writes each to its own file)\n",
                    extra, bytes_word(extra), extra == 1 ? "s" : "", name.c_str(), next);
        else
            appendf(out, "verdict: the program looks whole, and %ld unknown %s follow%s it\n", extra,
                    bytes_word(extra), extra == 1 ? "s" : "");
        return out;
    }
    out += verdict(whole);
    return out;
}

}  // namespace

std::string list_program(const std::vector<unsigned char>& p, bool* looks_whole, const std::string& notes) {
    return listing_of(p, looks_whole, notes, true);
}

bool program_looks_whole(const std::vector<unsigned char>& p) {
    bool whole = false;
    listing_of(p, &whole, "", false);
    return whole;
}

std::string listing_path(const DecoderOptions& opt, const DecoderNames& names, bool p_input) {
    if (!p_input && opt.use_saved_name) return names.pathbuf + names.ZxName + ".lst";
    return names.base_name + ".lst";
}

namespace {

// reads the whole file at path into bytes, up to listing_max_bytes; returns
// false after the house error on standard error when it cannot be opened, a
// read fails, or it is longer than any ZX81 program can be (a device such as
// /dev/zero included, which is never read further than that).
bool read_whole_file(const std::string& path, std::vector<unsigned char>& bytes) {
    common::InputFile f;
    if (!f.open(path)) return false;
    unsigned char buf[65536];
    size_t n;
    while (bytes.size() <= listing_max_bytes &&
           (n = fread(buf, 1, std::min(sizeof buf, listing_max_bytes + 1 - bytes.size()), f.get())) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    if (f.read_failed()) {
        common::report_file(common::msg_cant_read, path);
        return false;
    }
    if (bytes.size() > listing_max_bytes) {
        fprintf(stderr, " *** error ***   P file %s is longer than any ZX81 program (over %zu bytes) \n",
                path.c_str(), listing_max_bytes);
        return false;
    }
    return true;
}

}  // namespace

bool listing_stage(const DecoderOptions& opt, const DecoderNames& names,
                   const std::string& input, bool p_input, const std::string& notes) {
    const std::string& p_path = p_input ? input : names.p_path;
    std::string lst_path = listing_path(opt, names, p_input);
    std::vector<unsigned char> p;
    if (!read_whole_file(p_path, p)) return false;
    if (p_input) {
        if (const char* why = not_a_program(p)) {
            fprintf(stderr, " *** error ***   Not a ZX81 program (%s): %s \n", why, p_path.c_str());
            return false;
        }
    }
    // the listing never replaces the P file, the recording or the run's other files
    std::vector<std::string> inputs = {p_path, input};
    if (!p_input) inputs.insert(inputs.end(), {names.bit_path, names.war_path});
    if (common::refuse_output(lst_path, inputs, common::msg_listing_over_input)) return false;
    printf("... creating listing file %s\n", lst_path.c_str());
    std::string text = list_program(p, nullptr, notes);
    common::OutputFile f;
    if (!f.open(lst_path, inputs, common::msg_listing_over_input)) return false;
    fwrite(text.data(), 1, text.size(), f.get());
    if (!f.commit()) {
        common::report_file(common::msg_cant_write, lst_path);
        return false;
    }
    return true;
}

}  // namespace tapereader
