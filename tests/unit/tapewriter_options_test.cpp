// tapewriter's option table, saved-name derivation and name codes behave as the command line promises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tapewriter/encoder.h"
#include "tapewriter/options.h"

using namespace tapewriter;

namespace {

// Runs option parsing, name derivation and name encoding over tables of inputs, comparing both the
// stored result and the exact error text. For parsing, fields_of copies the EncoderOptions into a
// Fields, which the two operators below let EXPECT_EQ compare and print. Expected values start
// from defaults, with one change made through with(). Each row works on new objects, so no row
// depends on an earlier one.
struct Fields {
    int32_t p, q, one, zero, i, o;
    std::string name;
};

// Values are matched to Fields by position. The first six are all int32_t, so a swapped pair would
// still compile and only show up as failing rows.
Fields fields_of(const EncoderOptions& e) {
    return {e.gap_before_one, e.gap_before_zero, e.extra_rate_one, e.extra_rate_zero,
            e.intro_silence,  e.outro_silence,   e.saved_name};
}

bool operator==(const Fields& a, const Fields& b) {
    return a.p == b.p && a.q == b.q && a.one == b.one && a.zero == b.zero && a.i == b.i &&
           a.o == b.o && a.name == b.name;
}

// EXPECT_EQ prints a mismatch through this operator. The brackets make an empty name or stray
// spaces visible.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "p=" << f.p << " q=" << f.q << " 1=" << f.one << " 0=" << f.zero
              << " i=" << f.i << " o=" << f.o << " name=[" << f.name << "]";
}

const Fields defaults = {29, 29, 76, 76, 22, 22, ""};

// returns defaults with one change applied.
Fields with(void (*change)(Fields&)) {
    Fields f = defaults;
    change(f);
    return f;
}

}  // namespace

TEST(ParseOptions, Table) {
    struct Row {
        const char* name;
        std::vector<std::string> options;  // argv[3] on
        Fields want;
        std::string err;
    };
    // Key letters match in either case, and a later option overrides an earlier one. Numbers skip
    // leading space and stop at the first character that doesn't fit, so "Q= 12x" gives 12 and
    // "i=abc" gives 0. A bare -f also clears a name set before it. Arguments with neither a
    // leading dash nor '=' as their second character are passed over silently, and a complaint
    // does not stop the parsing of what follows.
    const Row rows[] = {
        {"none", {}, defaults, ""},
        {"intro_upper", {"I=0"}, with([](Fields& f) { f.i = 0; }), ""},
        {"intro_lower", {"i=0"}, with([](Fields& f) { f.i = 0; }), ""},
        {"intro_no_digits", {"i=abc"}, with([](Fields& f) { f.i = 0; }), ""},
        {"outro", {"o=7"}, with([](Fields& f) { f.o = 7; }), ""},
        {"rate_one", {"1=50"}, with([](Fields& f) { f.one = 50; }), ""},
        {"rate_zero", {"0=-5"}, with([](Fields& f) { f.zero = -5; }), ""},
        {"gap_one_negative", {"p=-3"}, with([](Fields& f) { f.p = -3; }), ""},
        {"gap_zero_upper", {"Q= 12x"}, with([](Fields& f) { f.q = 12; }), ""},
        {"later_wins", {"i=1", "I=2"}, with([](Fields& f) { f.i = 2; }), ""},
        {"name", {"-fHello"}, with([](Fields& f) { f.name = "Hello"; }), ""},
        {"name_upper_letter", {"-F9"}, with([](Fields& f) { f.name = "9"; }), ""},
        {"lone_f", {"-f"}, defaults, "missing ZXNAME -f\n"},
        {"later_f_empties", {"-fABC", "-f"}, defaults, "missing ZXNAME -f\n"},
        {"later_f_replaces", {"-fABC", "-fD"}, with([](Fields& f) { f.name = "D"; }), ""},
        {"unknown_dash", {"-x"}, defaults, "unknown option -x\n"},
        {"lone_dash", {"-"}, defaults, "unknown option -\n"},
        {"unknown_letters", {"x=5", "2=5"}, defaults, "unknown option x=5\nunknown option 2=5\n"},
        {"ignored", {"hello", "", "i", "=5"}, defaults, ""},
        {"complaint_goes_on", {"-x", "o=3"}, with([](Fields& f) { f.o = 3; }),
         "unknown option -x\n"},
    };
    for (const Row& r : rows) {
        std::vector<const char*> argv = {"tapewriter", "in.p", "out.raw"};
        // The loop takes s by reference because argv keeps only pointers; a copy would be gone
        // before parse_options reads them.
        for (const std::string& s : r.options) argv.push_back(s.c_str());
        EncoderOptions options;
        const std::string err = parse_options(options, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(fields_of(options), r.want) << r.name;
        EXPECT_EQ(err, r.err) << r.name;
    }
}

TEST(DeriveSavedName, Table) {
    struct Row { const char* name; const char* path; const char* want; const char* err; };
    // The name starts after the last slash, backslash or colon and ends at the first dot after
    // that, so "c:\zx\games\my.prog.p" leaves "my.prog.p" and then "my". If nothing is left, the
    // name stays empty and the error points to -f.
    const Row rows[] = {
        {"plain", "prog.p", "prog", ""},
        {"backslashes", "c:\\zx\\games\\my.prog.p", "my", ""},
        {"relative", "../tapes/demo", "demo", ""},
        {"drive", "c:prog.p", "prog", ""},
        {"mixed", "c:\\zx/prog.p", "prog", ""},
        {"two_dots", "dir/my.game.p", "my", ""},
        {"dot_first", "dir/.p", "", "*** empty filename (use -f option)\n"},
        {"ends_in_separator", "dir/", "", "*** empty filename (use -f option)\n"},
    };
    for (const Row& r : rows) {
        EncoderOptions options;
        EXPECT_EQ(derive_saved_name(options, r.path), r.err) << r.name;
        EXPECT_EQ(options.saved_name, r.want) << r.name;
    }
}

TEST(EncodeSavedName, Table) {
    const std::string longest(max_saved_name, 'Z');
    struct Row { const char* name; std::string text; bool ok; std::string codes; std::string err; };
    // Both letter cases share a code: 'p' is the sixteenth letter, so it gives 38 + 15 = 53, or
    // 0x35. A name of exactly max_saved_name characters passes and one more fails. Only the first
    // bad character is reported.
    const Row rows[] = {
        {"prog", "prog", true, "\x35\x37\x34\x2c", ""},
        {"hello_mixed_case", "Hello", true, "\x2d\x2a\x31\x31\x34", ""},
        {"digits_and_ends", "09az", true, std::string("\x1c\x25\x26\x3f"), ""},
        {"empty", "", true, "", ""},
        {"longest", longest, true, std::string(max_saved_name, '\x3f'), ""},
        {"underscore", "A_B", false, "",
         "*** invalid character [_] in ZXNAME (use -f option)\n"},
        {"first_bad_only", "a-b.c", false, "",
         "*** invalid character [-] in ZXNAME (use -f option)\n"},
        {"too_long", longest + "Z", false, "",
         "*** ZXNAME longer than 79 characters (use -f option)\n"},
    };
    for (const Row& r : rows) {
        // Starting with old contents in codes and err shows that success clears the message and
        // that failure, or an empty name, leaves no codes behind.
        NameCodes codes{0x01};
        std::string err = "stale";
        bool ok = encode_saved_name(r.text, codes, err);
        EXPECT_EQ(err, r.err) << r.name;
        EXPECT_EQ(ok, r.ok) << r.name;
        EXPECT_EQ(codes, NameCodes(r.codes.begin(), r.codes.end())) << r.name;
    }
}
