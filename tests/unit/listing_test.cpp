// The listing shows P files exactly as LIST spaces them, every listed byte reads back, and damage stops it cleanly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "tapereader/listing.h"

using namespace tapereader;

namespace {

using namespace zxtest;  // the builder and its token names

// returns the text a line body is listed as.
std::string listed(const Bytes& body) { return list_line_text(body.data(), body.size()); }

// returns true when the listed text of body reads back to the bytes it shows.
bool reads_back(const Bytes& body) {
    // Starts out empty and is filled by markup_to_bytes. The comparison is with shown_line_bytes
    // and not with body, because a listing leaves out hidden numbers and the final NEWLINE, so
    // those bytes cannot come back from the text.
    std::vector<unsigned char> back;
    std::string text = listed(body);
    // The parse result is tested first, so text the reader rejects counts as a failure whatever it
    // had already put in back.
    return markup_to_bytes(text, back) && back == shown_line_bytes(body.data(), body.size());
}

// returns the text with every character a printable ASCII character.
bool printable(const std::string& text) {
    // Bytes of 128 and up fail whether char is signed or not: they are either negative, so below
    // 32, or above 126.
    for (char c : text)
        if (c < 32 || c > 126) return false;
    return true;
}

// returns the bytes of a list of values.
Bytes bytes(std::initializer_list<int> list) {
    // Taking int lets the tables mix decimal, hex and token constants in one list. The cast keeps
    // the low eight bits, so callers should stay within 0 to 255.
    Bytes b;
    for (int v : list) b.push_back(static_cast<unsigned char>(v));
    return b;
}

// Checks the test builder itself, since the hidden numbers in the programs below rest on it. The
// first byte is the exponent plus 128, and the mantissa's top bit is replaced by the sign. For 10
// = 0.625 * 2^4 the exponent is 0x84 and the mantissa 0xA0, stored as 0x20. For -1 the sign bit
// stays set, giving 0x80. Zero is the special case of five zero bytes.
TEST(ZxFloat, KnownValues) {
    struct Row { const char* name; double value; std::array<unsigned char, 5> bytes; };
    const Row rows[] = {
        {"zero", 0, {0, 0, 0, 0, 0}},
        {"one", 1, {0x81, 0, 0, 0, 0}},
        {"ten", 10, {0x84, 0x20, 0, 0, 0}},
        {"minus_one", -1, {0x81, 0x80, 0, 0, 0}},
        {"half", 0.5, {0x80, 0, 0, 0, 0}},
        {"16514", 16514, {0x8F, 0x01, 0x04, 0, 0}},
    };
    for (const Row& r : rows) EXPECT_EQ(zxtest::zx_float(r.value), r.bytes) << r.name;
}

// Pins down the exact spelling of a line and, with the same rows, that the spelling is
// unambiguous. A change to the escaping rules has to satisfy both checks: a nicer text that reads
// back as other bytes is no use.
TEST(ListLine, Table) {
    struct Row { const char* name; Bytes body; const char* text; };
    const Row rows[] = {
        {"keyword_alone", BasicLine(1).kw(tk_print).body(), "PRINT "},
        {"hidden_number_left_out", BasicLine(1).kw(tk_print).num("1").body(), "PRINT 1"},
        {"leading_space_after_letter", BasicLine(1).text("A").kw(tk_or).text("B").body(), "A OR B"},
        {"space_keeps_flag_clear", BasicLine(1).text("A ").kw(tk_or).text("B").body(), "A  OR B"},
        {"if_then_goto",
         BasicLine(1).kw(tk_if).text("A").kw(tk_ne).num("1").kw(tk_then).kw(tk_goto).num("20").body(),
         "IF A<>1 THEN GOTO 20"},
        {"functions_no_spaces", BasicLine(1).text("A=").kw(tk_rnd).text("*").kw(tk_pi).body(), "A=RND*PI"},
        {"quote_image_in_code", bytes({192}), "`"},
        {"unused_token", bytes({195, 0x76}), "\\{195}"},
        {"letters_spelling_a_keyword", BasicLine(1).text("PRINT A").body(), "\\{53}R\\{46}NT A"},
        {"letters_spelling_pi", BasicLine(1).text("PIG").body(), "\\{53}IG"},
        {"space_and_letters_spelling_or", BasicLine(1).text("A OR B").body(), "A\\{0}OR B"},
        {"letters_or_without_space", BasicLine(1).text("A ORB").body(), "A ORB"},
        {"chars_spelling_ne", BasicLine(1).text("A<>B").body(), "A\\{19}>B"},
        {"chars_spelling_power", BasicLine(1).text("2**3").body(), "2\\{23}*3"},
        {"short_number_mark_kept", bytes({0x7E, 28, 29, 30, 0x76}), "\\{126}012"},
        {"number_mark_in_string_kept", bytes({11, 0x7E, 0x81, 0, 0, 0, 0, 11}), "\"\\{126}\\.:    \""},
        {"tokens_in_string_escaped", BasicLine(1).text("\"").kw(tk_print).text("A\"").body(), "\"\\{245}A\""},
        {"letters_in_string_plain", BasicLine(1).text("\"PRINT PI\"").body(), "\"PRINT PI\""},
        {"quote_image_in_string", BasicLine(1).text("\"SAY ").kw(192).text("HI").kw(192).text("\"").body(),
         "\"SAY `HI`\""},
        {"rem_letters_plain_tokens_escaped",
         BasicLine(1).kw(tk_rem).text("PI ").kw(tk_rnd).raw({0x76}).body(), "REM PI \\{64}\\{118}"},
        {"quote_in_rem_opens_no_string", BasicLine(1).kw(tk_rem).text("\"").kw(tk_print).body(), "REM \"\\{245}"},
        {"inverse_colon_and_period_before_graphic_followers",
         bytes({11, 142, 0, 155, 27, 142, 38, 155, 11, 0x76}), "\"\\{142} \\{155}.\\:A\\.\""},
        {"inverse_period_before_spaced_keyword", bytes({155, tk_or, 0x76}), "\\{155} OR "},
        {"pound_before_inverse_quote", bytes({11, 12, 139, 11, 0x76}), "\"\\\\\\\"\""},
        {"empty_body", bytes({}), ""},
        {"newline_only", bytes({0x76}), ""},
        {"no_final_newline", bytes({38}), "A"},
        {"newline_inside", bytes({38, 0x76, 39, 0x76}), "A\\{118}B"},
        {"cursor_and_unprintable", bytes({127, 67, 125, 0x76}), "\\{127}\\{67}\\{125}"},
    };
    // The escape of an inverse colon or period depends on what comes next. \: before A is the
    // short form of 142, but before a space it would read as graphic 5, so \{142} is written.
    // Likewise 155 before a period would become \.., which is graphic 131. A following keyword
    // that starts with a space, such as OR, has the same effect.
    for (const Row& r : rows) {
        EXPECT_EQ(listed(r.body), r.text) << r.name;
        // Catches a row whose expected text is itself ambiguous, which the comparison above cannot
        // notice.
        EXPECT_TRUE(reads_back(r.body)) << r.name;
    }
}

// Fixes what a listing may leave out: a 0x7E with its five bytes, in code alone, and one NEWLINE
// at the very end. Within a string or after REM the 0x7E is ordinary data and stays. reads_back
// uses this function as its yardstick, so a mistake here would hide one in the listing.
TEST(ShownBytes, Table) {
    struct Row { const char* name; Bytes body; Bytes shown; };
    // Two quotes close the string again, so the number after them is dropped. With four bytes
    // between the mark and the NEWLINE there is no complete number, and the mark stays along with
    // those bytes.
    const Row rows[] = {
        {"hidden_number_and_newline_dropped", bytes({29, 0x7E, 0x81, 0, 0, 0, 0, 0x76}), bytes({29})},
        {"number_mark_in_string_kept", bytes({11, 0x7E, 1, 2, 3, 4, 5}), bytes({11, 0x7E, 1, 2, 3, 4, 5})},
        {"number_mark_in_rem_kept", bytes({tk_rem, 0x7E, 1, 2, 3, 4, 5, 0x76}), bytes({tk_rem, 0x7E, 1, 2, 3, 4, 5})},
        {"number_after_string_dropped", bytes({11, 11, 0x7E, 1, 2, 3, 4, 5, 0x76}), bytes({11, 11})},
        {"short_number_kept", bytes({0x7E, 1, 2, 3, 4, 0x76}), bytes({0x7E, 1, 2, 3, 4})},
        {"missing_newline_keeps_last_byte", bytes({38, 39}), bytes({38, 39})},
    };
    for (const Row& r : rows) EXPECT_EQ(shown_line_bytes(r.body.data(), r.body.size()), r.shown) << r.name;
}

// Tests the reader on its own, without list_line_text, so that an error shared by writer and
// reader cannot cancel out.
TEST(MarkupToBytes, EveryFormReadsBack) {
    struct Row { const char* name; const char* text; Bytes bytes; };
    const Row rows[] = {
        {"graphics", "\\' \\ '\\''\\. \\: \\.'\\:'\\!:\\!.\\!'", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"inverse_graphics", "\\::\\.:\\:.\\..\\':\\ :\\'.\\ .\\|:\\|.\\|'",
         bytes({128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138})},
        {"pound_and_inverse_pound", "\\\\\\@", bytes({12, 140})},
        {"inverse_letters_and_digit", "az\\5", bytes({166, 191, 161})},
        {"keyword_with_spaces", "PRINT AT 1", bytes({tk_print, tk_at, 29})},
        {"decimal_escapes", "\\{0}\\{255}", bytes({0, 255})},
    };
    for (const Row& r : rows) {
        // A new vector for each row keeps the result independent of whether the reader clears its
        // output or appends to it.
        std::vector<unsigned char> back;
        EXPECT_TRUE(markup_to_bytes(r.text, back)) << r.name;
        EXPECT_EQ(back, r.bytes) << r.name;
    }
    // Escapes that break off, hold no digits, exceed 255 or are unknown must be refused, and so
    // must characters that stand for no byte when written alone. Guessing a byte would let damaged
    // text pass as a good line. What back holds after a refusal is not tested.
    const char* bad[] = {"\\", "\\{", "\\{256}", "\\{12", "\\{}", "\\x", "!", "#", "\t", "\\{1234}"};
    for (const char* text : bad) {
        std::vector<unsigned char> back;
        EXPECT_FALSE(markup_to_bytes(text, back)) << text;
    }
}

// Every pair of bytes, in code, in a string and after REM, lists as printable
// text that reads back to exactly those bytes.
TEST(ListLine, EveryPairOfBytesReadsBack) {
    // The three prefixes put the pair into the three states the spelling depends on: code, an open
    // string and the text after REM. Pairs matter because the escape chosen for a byte can depend
    // on the one after it. That makes 3 * 65536 lines.
    const Bytes prefixes[] = {bytes({}), bytes({11}), bytes({tk_rem})};
    for (const Bytes& prefix : prefixes) {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                Bytes body = prefix;
                body.push_back(static_cast<unsigned char>(a));
                body.push_back(static_cast<unsigned char>(b));
                // Ends the body as a real line ends. Should b itself be 0x76, the last one alone
                // is dropped and b has to show as \{118}. A 0x7E in either place is followed by
                // too few bytes to be a hidden number, so complete numbers are left to the other
                // tests.
                body.push_back(0x76);
                // ASSERT stops at the first failing pair, whose values are printed, instead of
                // flooding the log with thousands of similar ones.
                ASSERT_TRUE(reads_back(body)) << prefix.size() << " " << a << " " << b;
                ASSERT_TRUE(printable(listed(body))) << a << " " << b;
            }
        }
    }
}

// Random lines, drawn mostly from letters, spaces, quotes and keywords so that
// spellings collide often, read back byte for byte (fixed seed).
TEST(ListLine, RandomLinesReadBack) {
    // The standard fixes the sequence mt19937 yields for a seed, but not what its distributions
    // make of it. Drawing with % therefore repeats the same lines with any library, and the index
    // i in a failure message identifies the line.
    std::mt19937 rng(81);
    // 0 stands here twice to make spaces more likely, since many keyword texts contain one. 0x7E
    // is included so that complete and cut-off hidden numbers turn up within random lines.
    const Bytes common = bytes({0, 0, 11, 38, 40, 42, 46, 49, 52, 53, 55, 57, 51, 41, 56, 13, 19, 20, 18, 23, 14, 27,
                                tk_or, tk_and, tk_to, tk_print, tk_rem, tk_pi, tk_rnd, 0x7E, 142, 155, 12, 192});
    for (int i = 0; i < 20000; ++i) {
        Bytes body;
        size_t n = rng() % 24;
        // About two bytes in three come from common and the rest are arbitrary. No NEWLINE is
        // added, so bodies of 0 to 23 bytes may end in any byte, which covers lines whose final
        // NEWLINE is lost.
        for (size_t j = 0; j < n; ++j)
            body.push_back(rng() % 3 ? common[rng() % common.size()] : static_cast<unsigned char>(rng()));
        ASSERT_TRUE(reads_back(body)) << i;
    }
}

// Random text never makes the reader fail other than by returning false.
TEST(MarkupToBytes, RandomTextIsSafe) {
    std::mt19937 rng(7);
    // Rich in backslashes, braces, digits and the characters of graphic escapes, so that random
    // text often starts an escape and then breaks it off or garbles it.
    const std::string alphabet = "\\{}0123456789 '.:!|@\"`$ABCDEFGHIJKLMNOPRSTUVWXYZaz()<>=*+-/;,?";
    size_t accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        size_t n = rng() % 16;
        for (size_t j = 0; j < n; ++j) text += alphabet[rng() % alphabet.size()];
        std::vector<unsigned char> back;
        if (markup_to_bytes(text, back)) ++accepted;
    }
    // Without this the test would also pass with a reader that refuses everything. It shows that
    // some of the texts went all the way through the parser.
    EXPECT_GT(accepted, 0u);
}

// The program of the listing tests: every keyword token once, numbers with
// their hidden floats, strings, inverse and graphic characters, machine code.
PFile every_token_program() {
    // The order and number of these lines are tied to every_token_lines and to the count of 22
    // lines in the summary, so a line added here needs a change in both places.
    PFile f;
    f.lines = {
        BasicLine(1).kw(tk_rem).raw({0x2A, 0x0C, 0x40, 0x3E, 0x7E, 0x11, 0x00, 0x00, 0x19, 0x76, 0xC9}),
        BasicLine(10).kw(tk_let).text("A=").kw(tk_int).text("(").kw(tk_rnd).text("*").num("10").text(")+").kw(tk_pi),
        BasicLine(20).kw(tk_print).kw(tk_at).num("1").text(",").num("2").text(";").kw(tk_tab).num("3").text(";")
            .kw(tk_code).text("\"A\";").kw(tk_val).text("\"1\";").kw(tk_len).text("\"AB\";").kw(tk_chr).num("38")
            .text(";").kw(tk_str).num("5").text(";").kw(tk_inkey),
        BasicLine(30).kw(tk_let).text("B=").kw(199).num("1").text("+").kw(200).num("1").text("+").kw(201).num("1")
            .text("+").kw(202).num("0").text("+").kw(203).num("0").text("+").kw(204).num("1").text("+").kw(205)
            .num("2").text("+").kw(206).num("1").text("+").kw(208).num("4").text("+").kw(209).text("B+").kw(210)
            .text("B"),
        BasicLine(40).kw(tk_if).kw(tk_not).kw(tk_peek).num("16396").kw(tk_le).kw(tk_usr).num("16514").kw(tk_or)
            .text("A").kw(tk_ge).text("B").kw(tk_and).text("A").kw(tk_ne).text("B").kw(tk_then).kw(tk_goto)
            .num("100"),
        BasicLine(50).kw(tk_for).text("I=").num("1").kw(tk_to).num("2").kw(tk_power).num("3").kw(tk_step).num("1"),
        BasicLine(60).kw(tk_next).text("I"),
        BasicLine(70).kw(tk_gosub).num("200"),
        BasicLine(80).kw(tk_dim).text("C(").num("5").text(")"),
        BasicLine(90).kw(238).text("A$"),
        BasicLine(100).kw(tk_poke).num("16418").text(",").num("0"),
        BasicLine(110).kw(246).num("1").text(",").num("2"),
        BasicLine(120).kw(252).num("1").text(",").num("2"),
        BasicLine(130).kw(tk_print).text("\"SAY ").kw(tk_quote_image).text("HI").kw(tk_quote_image).text("\""),
        BasicLine(140).kw(tk_print).text("\"").raw({173, 170, 177, 177, 180}).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})
            .raw({128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138}).raw({140, 161, 12, 139}).text("\""),
        BasicLine(150).kw(225).text("\"X\""),
        BasicLine(160).kw(242).num("50"),
        BasicLine(170).kw(tk_rand).num("0"),
        BasicLine(180).kw(240),
        BasicLine(190).kw(231),
        BasicLine(200).kw(tk_return),
        BasicLine(300).raw({226, 227, 228, 229, 230, 232, 239, 247, 248, 251, 253, 255}),
    };
    // The variable moves E_LINE away from VARS: six bytes for it and one for the 0x80 end marker
    // make the 7 that the expected summary adds.
    f.variables = zxtest::numeric_variable('A', 7);
    return f;
}

const char* const every_token_lines =
    "   1 REM E\\\\\\{64}Y\\{126})  ;\\{118}\\{201}\n"
    "  10 LET A=INT (RND*10)+PI\n"
    "  20 PRINT AT 1,2;TAB 3;CODE \"A\";VAL \"1\";LEN \"AB\";CHR$ 38;STR$ 5;INKEY$\n"
    "  30 LET B=SIN 1+COS 1+TAN 1+ASN 0+ACS 0+ATN 1+LN 2+EXP 1+SQR 4+SGN B+ABS B\n"
    "  40 IF NOT PEEK 16396<=USR 16514 OR A>=B AND A<>B THEN GOTO 100\n"
    "  50 FOR I=1 TO 2**3 STEP 1\n"
    "  60 NEXT I\n"
    "  70 GOSUB 200\n"
    "  80 DIM C(5)\n"
    "  90 INPUT A$\n"
    " 100 POKE 16418,0\n"
    " 110 PLOT 1,2\n"
    " 120 UNPLOT 1,2\n"
    " 130 PRINT \"SAY `HI`\"\n"
    " 140 PRINT \"hello\\' \\ '\\''\\. \\: \\.'\\:'\\!:\\!.\\!'\\::\\.:\\:.\\..\\':\\ :\\'.\\ .\\|:\\|.\\|'\\@\\5\\\\\\\"\"\n"
    " 150 LPRINT \"X\"\n"
    " 160 PAUSE 50\n"
    " 170 RAND 0\n"
    " 180 LIST \n"
    " 190 SCROLL \n"
    " 200 RETURN \n"
    " 300 LLIST STOP SLOW FAST NEW CONT LOAD RUN SAVE CLS CLEAR COPY \n";

TEST(ListProgram, EveryTokenProgram) {
    PFile f = every_token_program();
    Bytes p = f.build();
    // Adds up the lines as stored, header included, so the expected addresses come from the
    // builder's input and not from the file under test.
    size_t program = 0;
    for (const BasicLine& l : f.lines) program += l.bytes().size();
    // 0x407D is where the first line lies, 116 bytes after the file's start at 0x4009. The display
    // file follows the program directly and takes 25 bytes here, so VARS is D_FILE + 25.
    unsigned d_file = 0x407D + static_cast<unsigned>(program);
    char summary[512];
    // snprintf cuts off what does not fit, so a summary that outgrew the buffer would show up as a
    // failed comparison and not as an overrun.
    snprintf(summary, sizeof summary,
             "\nprogram size: %zu bytes\n"
             "lines: 22\n"
             "file length: %zu bytes, E_LINE - 0x4009 = %zu: the length matches\n"
             "system variables: D_FILE 0x%04X, VARS 0x%04X, E_LINE 0x%04X: in order inside the file\n"
             "end marker: the last byte is 0x80\n"
             "line ends: every line ends in NEWLINE\n"
             "a ZX81's LIST shows it differently: line 1 skips 1 0x7E byte with the 5 bytes after it (the first 5 "
             "bytes into it)\n"
             "verdict: the program looks whole\n",
             program, p.size(), p.size(), d_file, d_file + 25, d_file + 25 + 7);
    EXPECT_EQ(list_program(p), std::string(every_token_lines) + summary);

    // every keyword token 192..255 and 64..66 stands in the program
    std::vector<bool> seen(256, false);
    // Proves that the program above lives up to its name. If a token were removed from it, the
    // listing comparison could be adjusted to match and nobody would notice the lost coverage.
    for (const BasicLine& l : f.lines)
        for (unsigned char b : l.body()) seen[b] = true;
    for (int t = 193; t < 256; ++t) {
        // 195 has no keyword: the ListLine table shows it as \{195}.
        if (t == 195) continue;
        EXPECT_TRUE(seen[t]) << t;
    }
    for (int t = 64; t <= 66; ++t) EXPECT_TRUE(seen[t]) << t;

    // each listed line reads back to the bytes it shows
    for (const BasicLine& l : f.lines) EXPECT_TRUE(reads_back(l.body()));
}

// The two-line program of the damage tests: 10 PRINT 1, 20 GOTO 10.
Bytes small_program() {
    PFile f;
    f.lines = {BasicLine(10).kw(tk_print).num("1"), BasicLine(20).kw(tk_goto).num("10")};
    return f.build();
}

TEST(ListProgram, WholeAndDamagedFiles) {
    Bytes whole = small_program();  // 169 bytes: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2
    // Stops here if the builder's layout changes, because the offsets used below would then hit
    // other bytes and the failures would mislead.
    ASSERT_EQ(whole.size(), 169u);
    Bytes truncated(whole.begin(), whole.begin() + 135);
    Bytes header_cut(whole.begin(), whole.begin() + 131);
    Bytes too_short(whole.begin(), whole.begin() + 50);
    Bytes long_length = whole;
    // The length follows the two bytes of the line number, low byte first. 0xFFFF is 65535, while
    // 143 - 133 = 10 bytes are left before D_FILE, the limit as long as the addresses are in
    // order.
    long_length[129 + 2] = 0xFF;
    long_length[129 + 3] = 0xFF;
    Bytes bad_number = whole;
    bad_number[129] = 0xC0;
    Bytes open_line = whole;
    // The new '0' comes after the hidden number of 10, which the listing drops, so it joins the
    // visible digits and the line shows as GOTO 100. The length still fits, hence the listing runs
    // to the end and the loss appears under line ends.
    open_line[142] = 28;  // line 20's NEWLINE became a '0'
    open_line.insert(open_line.end(), {1, 2, 3});
    Bytes one_extra = whole;
    one_extra.push_back(0x0B);  // a stray byte after the end, as some saved files carry
    Bytes bad_d_file = whole;
    // D_FILE becomes 0x4000, below the program's origin, and cannot serve as the end of the
    // program. The listing then goes on up to E_LINE and reaches the display file at offset 143,
    // where two NEWLINE bytes read as line number 0x7676 = 30326.
    bad_d_file[3] = 0x00;
    bad_d_file[4] = 0x40;

    // p is a reference, so it has to name a vector that outlives the table, as the locals above
    // do.
    struct Row { const char* name; const Bytes& p; std::string listing; };
    // Program size counts the bytes really there: 135 - 116 = 19 for the first cut. Bytes after
    // E_LINE do not make a program damaged by themselves, as one_extra shows; open_line is judged
    // damaged because of its missing NEWLINE.
    const Row rows[] = {
        {"whole", whole,
         "  10 PRINT 1\n"
         "  20 GOTO 10\n"
         "\n"
         "program size: 27 bytes\n"
         "lines: 2\n"
         "file length: 169 bytes, E_LINE - 0x4009 = 169: the length matches\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order inside the file\n"
         "end marker: the last byte is 0x80\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks whole\n"},
        {"one_extra_byte_after_the_end", one_extra,
         "  10 PRINT 1\n"
         "  20 GOTO 10\n"
         "\n"
         "program size: 27 bytes\n"
         "lines: 2\n"
         "file length: 170 bytes, E_LINE - 0x4009 = 169: 1 byte too long\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order inside the file\n"
         "end marker: 0x80 at E_LINE - 1, followed by 1 extra byte\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks whole, and 1 unknown byte follows it\n"},
        {"truncated_in_a_line", truncated,
         "  10 PRINT 1\n"
         "*** listing stopped at offset 129 (address 0x408A): line 20 runs past the end of the file "
         "(its length is 10, 2 bytes are left)\n"
         "\n"
         "program size: 19 bytes\n"
         "lines: 1\n"
         "file length: 135 bytes, E_LINE - 0x4009 = 169: 34 bytes short\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order, but E_LINE lies past "
         "the end of the file\n"
         "end marker: the last byte is 0x1D, not 0x80\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks damaged\n"},
        {"truncated_in_a_header", header_cut,
         "  10 PRINT 1\n"
         "*** listing stopped at offset 129 (address 0x408A): a line header runs past the end of the file\n"
         "\n"
         "program size: 15 bytes\n"
         "lines: 1\n"
         "file length: 131 bytes, E_LINE - 0x4009 = 169: 38 bytes short\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order, but E_LINE lies past "
         "the end of the file\n"
         "end marker: the last byte is 0x14, not 0x80\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks damaged\n"},
        {"too_short", too_short,
         "*** listing stopped at offset 50 (address 0x403B): the file ends inside the system variables\n"
         "\n"
         "file length: 50 bytes, shorter than the 116 bytes of the system variables\n"
         "verdict: the program looks damaged\n"},
        {"length_past_d_file", long_length,
         "  10 PRINT 1\n"
         "*** listing stopped at offset 129 (address 0x408A): line 20 runs past D_FILE "
         "(its length is 65535, 10 bytes are left)\n"
         "\n"
         "program size: 27 bytes\n"
         "lines: 1\n"
         "file length: 169 bytes, E_LINE - 0x4009 = 169: the length matches\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order inside the file\n"
         "end marker: the last byte is 0x80\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks damaged\n"},
        {"line_number_out_of_range", bad_number,
         "  10 PRINT 1\n"
         "*** listing stopped at offset 129 (address 0x408A): line number 49172 is above 16383\n"
         "\n"
         "program size: 27 bytes\n"
         "lines: 1\n"
         "file length: 169 bytes, E_LINE - 0x4009 = 169: the length matches\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order inside the file\n"
         "end marker: the last byte is 0x80\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks damaged\n"},
        {"open_line_and_extra_bytes", open_line,
         "  10 PRINT 1\n"
         "  20 GOTO 100\n"
         "\n"
         "program size: 27 bytes\n"
         "lines: 2\n"
         "file length: 172 bytes, E_LINE - 0x4009 = 169: 3 bytes too long\n"
         "system variables: D_FILE 0x4098, VARS 0x40B1, E_LINE 0x40B2: in order inside the file\n"
         "end marker: 0x80 at E_LINE - 1, followed by 3 extra bytes\n"
         "line ends: 1 of 2 lines do not end in NEWLINE\n"
         "verdict: the program looks damaged\n"},
        {"d_file_below_the_program", bad_d_file,
         "  10 PRINT 1\n"
         "  20 GOTO 10\n"
         "*** listing stopped at offset 143 (address 0x4098): line number 30326 is above 16383\n"
         "\n"
         "program size: 53 bytes\n"
         "lines: 2\n"
         "file length: 169 bytes, E_LINE - 0x4009 = 169: the length matches\n"
         "system variables: D_FILE 0x4000, VARS 0x40B1, E_LINE 0x40B2: not in order (D_FILE lies below the "
         "program's origin 0x407D); the program is listed up to E_LINE\n"
         "end marker: the last byte is 0x80\n"
         "line ends: every line ends in NEWLINE\n"
         "verdict: the program looks damaged\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(list_program(r.p), r.listing) << r.name;
}

// Draws the line between a file that is refused and one that is listed with a bad verdict. Being
// shorter than the system variables is the one reason for refusal tested here; cut programs and
// addresses out of order still get a listing, as it may help to rescue them.
TEST(NotAProgram, Table) {
    Bytes whole = small_program();
    Bytes out_of_order = whole;
    out_of_order[7] = 0x00;  // VARS 0x4000
    out_of_order[8] = 0x40;
    // p is held by value here, unlike in the table before, because several rows build their bytes
    // in place.
    struct Row { const char* name; Bytes p; const char* why; };
    // 115 bytes is the largest size refused, one below the 116 of the system variables.
    const Row rows[] = {
        {"whole", whole, nullptr},
        {"truncated_is_still_listed", Bytes(whole.begin(), whole.begin() + 135), nullptr},
        {"shorter_than_system_variables", Bytes(whole.begin(), whole.begin() + 115),
         "shorter than the system variables"},
        {"empty", Bytes(), "shorter than the system variables"},
        // listed anyway: the summary says what is wrong
        {"addresses_out_of_order", out_of_order, nullptr},
    };
    for (const Row& r : rows) {
        const char* why = not_a_program(r.p);
        // A null result means the file can be listed. It is turned into "-" because a std::string
        // must not be built from a null pointer, and strings are compared because EXPECT_EQ on two
        // char pointers would compare addresses.
        EXPECT_EQ(std::string(why ? why : "-"), std::string(r.why ? r.why : "-")) << r.name;
    }
}

// Cut, garbled and random files list without reading outside the buffer (the
// sanitizer build watches) and always end with the verdict (fixed seed).
TEST(ListProgram, GarbledFilesAreSafe) {
    std::mt19937 rng(1981);
    // Starts from the program with the most varied content, so that damage falls on headers,
    // hidden numbers, strings and machine code alike.
    Bytes base = every_token_program().build();
    for (int i = 0; i < 3000; ++i) {
        Bytes p = base;
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < flips; ++k) p[rng() % p.size()] = static_cast<unsigned char>(rng());
        // The new size lies between 0 and the present one, so this cuts and never grows the file.
        // Half of the files keep their length and test damaged contents alone.
        if (rng() % 2) p.resize(rng() % (p.size() + 1));
        std::string text = list_program(p);
        // The text searched for stops before the verdict's wording, since some of these files may
        // still look whole. What counts is that list_program got to its last line.
        ASSERT_NE(text.find("verdict: the program looks "), std::string::npos) << i;
    }
    // Purely random files of 0 to 399 bytes. Those below 116 bytes end inside the system
    // variables, the others have addresses that hardly ever fit.
    for (int i = 0; i < 1000; ++i) {
        Bytes p(rng() % 400);
        for (unsigned char& b : p) b = static_cast<unsigned char>(rng());
        // Byte 4 is the high byte of D_FILE, so the address falls in 0x4000 to 0x40FF, which is
        // offset -9 to 246. Without this nearly all random addresses would lie far outside. The
        // size check keeps the index inside the buffer.
        if (p.size() > 16) p[4] = 0x40;  // D_FILE now and then inside the file
        std::string text = list_program(p);
        ASSERT_NE(text.find("verdict: the program looks "), std::string::npos) << i;
    }
}

TEST(ListingPath, Table) {
    // base_name already includes the folder, while ZxName is a bare name that needs pathbuf in
    // front. Expecting tapes\rec.lst therefore also proves that the folder is not added twice.
    DecoderNames names;
    names.base_name = "tapes\\rec";
    names.pathbuf = "tapes\\";
    names.ZxName = "prog";
    // saved keeps the default options, under which the listing takes the name saved on the tape.
    // With given, or with true as the last argument whatever the options say, it takes base_name.
    DecoderOptions saved, given;
    given.use_saved_name = 0;
    given.use_given_name = 1;
    EXPECT_EQ(listing_path(saved, names, false), "tapes\\prog.lst");
    EXPECT_EQ(listing_path(given, names, false), "tapes\\rec.lst");
    EXPECT_EQ(listing_path(saved, names, true), "tapes\\rec.lst");
}

// The summary says what follows a whole program, and which lines a ZX81's own LIST shows differently.
TEST(ListProgram, SummaryTellsTheTruth) {
    const Bytes whole = small_program();
    // the tape bytes of another program after it: its name GAME, then its own system variables
    Bytes two_programs = whole;
    // On tape a name comes before the program, and bit 7 set in its last character marks its end.
    // Without it the system variables that follow would be read as more of the name. The 4 bytes
    // of GAME and the 169 of the program make the 173 extra bytes expected below.
    const Bytes name = {44, 38, 50, 42 | 0x80};
    two_programs.insert(two_programs.end(), name.begin(), name.end());
    two_programs.insert(two_programs.end(), whole.begin(), whole.end());

    // machine code in a REM: a 0x7E makes the ROM skip six bytes, a NEWLINE ends its line
    // (here followed by 0x00 0xC9, which it takes for a line 201); line 10's hidden number is no difference
    PFile code;
    // Positions count from the REM token as 0, so the 0x7E is 2 bytes in and the NEWLINE 9. The
    // bytes 0x00 0xC9 behind it, read high byte first, are the line number 201.
    code.lines.push_back(BasicLine(1).kw(tk_rem).raw({0x3E, 0x7E, 1, 2, 3, 4, 5, 0xC9, 0x76, 0x00, 0xC9}));
    code.lines.push_back(BasicLine(10).kw(tk_print).num("1"));
    // a NEWLINE followed by a byte of 0x40 or more ends LIST; a 0x7E just before the
    // line's end skips its NEWLINE too
    PFile ends;
    ends.lines.push_back(BasicLine(2).kw(tk_rem).raw({0x76, 0x40, 0xC9}));
    // After the 0x7E come just 0x02 and the line's NEWLINE, so three of the five skipped bytes lie
    // beyond the line.
    ends.lines.push_back(BasicLine(3).kw(tk_rem).raw({0x01, 0x7E, 0x02}));
    const Bytes code_p = code.build(), ends_p = ends.build();

    // The parts common to all three summaries. The first %s takes the end marker's text and the
    // last whatever follows the line ends, so a row spells out just what sets it apart.
    const std::string tail = "system variables: D_FILE 0x%04X, VARS 0x%04X, E_LINE 0x%04X: in order inside the file\n"
                             "end marker: %s\nline ends: every line ends in NEWLINE\n%s";
    auto summary = [&tail](const Bytes& p, const char* marker, const std::string& rest) {
        // Addresses are stored low byte first, and << binds tighter than |, so no brackets are
        // needed. Reading them from the file is enough here, as ListProgram's other tests check
        // the addresses against fixed values.
        const unsigned d_file = p[3] | p[4] << 8, vars = p[7] | p[8] << 8, e_line = p[11] | p[12] << 8;
        char text[1000];
        snprintf(text, sizeof text, tail.c_str(), d_file, vars, e_line, marker, rest.c_str());
        return std::string(text);
    };
    struct Row { const char* name; const Bytes& p; std::string listing; };
    const Row rows[] = {
        {"another_program_follows", two_programs,
         "  10 PRINT 1\n  20 GOTO 10\n\nprogram size: 27 bytes\nlines: 2\n"
         "file length: 342 bytes, E_LINE - 0x4009 = 169: 173 bytes too long\n" +
             summary(two_programs, "0x80 at E_LINE - 1, followed by 173 extra bytes",
                     "verdict: the program looks whole, and 173 bytes follow it: another program, GAME "
                     "(169 bytes; -s on the recording writes each to its own file)\n")},
        {"machine_code_in_a_rem", code_p,
         "   1 REM Y\\{126}\\' \\ '\\''\\. \\: \\{201}\\{118} \\{201}\n  10 PRINT 1\n\n"
         "program size: 30 bytes\nlines: 2\nfile length: 172 bytes, E_LINE - 0x4009 = 172: the length matches\n" +
             summary(code_p, "the last byte is 0x80",
                     "a ZX81's LIST shows it differently: line 1 skips 1 0x7E byte with the 5 bytes after it (the "
                     "first 2 bytes into it), line 1 ends at a NEWLINE byte 9 bytes into it, and LIST takes the "
                     "bytes after it for a line 201\nverdict: the program looks whole\n")},
        {"list_ends_and_runs_on", ends_p,
         "   2 REM \\{118}\\{64}\\{201}\n   3 REM \\' \\{126}\\ '\n\n"
         "program size: 18 bytes\nlines: 2\nfile length: 160 bytes, E_LINE - 0x4009 = 160: the length matches\n" +
             summary(ends_p, "the last byte is 0x80",
                     "a ZX81's LIST shows it differently: line 2 ends at a NEWLINE byte 1 byte into it, where LIST "
                     "ends; line 3 skips 1 0x7E byte with the 5 bytes after it (the first 2 bytes into it) and its "
                     "final NEWLINE with them: LIST runs on into the bytes after the line\n"
                     "verdict: the program looks whole\n")},
    };
    for (const Row& r : rows) EXPECT_EQ(list_program(r.p), r.listing) << r.name;
}

// The verdict as a value agrees with the summary's last line, bytes after E_LINE included.
TEST(ProgramLooksWhole, AgreesWithTheSummary) {
    Bytes followed = small_program();
    // One byte after E_LINE must leave the verdict whole, so that callers do not reject a good
    // program for the noise behind it.
    followed.push_back(0x0B);
    Bytes damaged = small_program();
    // Removes the 0x80 end marker, which also leaves the file one byte shorter than E_LINE says.
    // It is the smallest cut possible, and it already has to count as damage.
    damaged.pop_back();
    struct Row { const char* name; Bytes p; bool whole; };
    const Row rows[] = {{"whole", small_program(), true}, {"bytes_follow", followed, true}, {"cut", damaged, false}};
    for (const Row& r : rows) {
        EXPECT_EQ(program_looks_whole(r.p), r.whole) << r.name;
        // Starts as the opposite of the expected value, so a list_program that never writes
        // through the pointer fails the check.
        bool whole = !r.whole;
        list_program(r.p, &whole);
        EXPECT_EQ(whole, r.whole) << r.name;
    }
}

}  // namespace
