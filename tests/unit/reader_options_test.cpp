// parse_options reads each option into the settings record and complains about the rest without stopping.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tapereader/decoder.h"
#include "tapereader/options.h"

using namespace tapereader;

namespace {

// opt starts out with the defaults, so a field that differs from them after the call was set by
// parse_options. err is the text that parse_options returns.
struct ParseResult {
    DecoderOptions opt;
    std::string err;
};

// returns the settings and standard error of parsing "tapereader rec.raw" plus args.
ParseResult parse(const std::vector<std::string>& args, const std::string& input = "rec.raw") {
    // These stand for argv[0] and argv[1], so the options under test begin at index 2.
    std::vector<std::string> all = {"tapereader", input};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so they are taken only after the last insert: a
    // growing vector may move its strings and leave earlier pointers dangling. all lives until
    // parse returns, which outlasts the call below.
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ParseResult r;
    // The count leaves out the closing null pointer, as argc does for main: with one option it is
    // 3, while argv holds 4 pointers.
    r.err = parse_options(static_cast<int>(all.size()), argv.data(), r.opt);
    return r;
}

// returns true when every field of a and b is equal.
bool same_options(const DecoderOptions& a, const DecoderOptions& b) {
    // The comparison names each field by hand, so a field added to DecoderOptions must be added
    // here as well, or the tables below would pass while that field is wrong.
    return a.unknown_as_zero == b.unknown_as_zero && a.unknown_as_one == b.unknown_as_one &&
           a.use_saved_name == b.use_saved_name && a.use_given_name == b.use_given_name &&
           a.restart == b.restart && a.listing == b.listing && a.clean_up == b.clean_up &&
           a.more_info == b.more_info && a.threshold == b.threshold && a.k == b.k &&
           a.overwrite_p == b.overwrite_p && a.overwrite_bit == b.overwrite_bit &&
           a.given_p_name == b.given_p_name && a.condition == b.condition && a.no_repair == b.no_repair;
}

}  // namespace

TEST(ReaderParseOptions, Defaults) {
    // The other tests start their expected records from these same defaults, so a changed default
    // would go unnoticed there; the literal values here are what pins it down.
    DecoderOptions d;
    EXPECT_EQ(d.unknown_as_zero, 0);
    EXPECT_EQ(d.unknown_as_one, 0);
    EXPECT_EQ(d.use_saved_name, 1);
    EXPECT_EQ(d.use_given_name, 0);
    EXPECT_EQ(d.restart, 0);
    EXPECT_EQ(d.listing, 0);
    EXPECT_EQ(d.clean_up, 0);
    EXPECT_EQ(d.more_info, 0);
    EXPECT_EQ(d.threshold, 30);
    EXPECT_EQ(d.k, 3);
    EXPECT_EQ(d.overwrite_p, 0);
    EXPECT_EQ(d.overwrite_bit, 0);
    EXPECT_EQ(d.given_p_name, "");
    EXPECT_EQ(d.condition, 0);
}

TEST(ReaderParseOptions, Table) {
    using Change = std::function<void(DecoderOptions&)>;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        // Applied to a fresh default record, so a row states only what its arguments alter; an
        // empty function means that nothing changes.
        Change change;
        std::string err;
    };
    // Declared before the rows because the f_long_name row captures it by reference and reads it
    // when the row is run.
    const std::string long_name(300, 'x');
    // Several rows depend on order. A refused k leaves the earlier value standing: k=6 then k=0
    // ends with 6 and one complaint. -f turns use_saved_name off and -z turns it on again without
    // touching the given name, so -f then -z ends with both flags set, while -z then -f ends with
    // the given name alone.
    const Row rows[] = {
        {"none", {}, [](DecoderOptions&) {}, ""},
        {"each_flag", {"-i", "-o", "-r", "-l", "-c", "-m", "-p", "-b", "-a"},
         [](DecoderOptions& o) {
             o.unknown_as_zero = o.unknown_as_one = o.restart = o.listing = 1;
             o.clean_up = o.more_info = o.overwrite_p = o.overwrite_bit = o.condition = 1;
         }, ""},
        {"upper_case_R", {"-R"}, [](DecoderOptions& o) { o.restart = 1; }, ""},
        {"rest_ignored_rc", {"-rc"}, [](DecoderOptions& o) { o.restart = 1; }, ""},
        {"N_upper", {"N=40"}, [](DecoderOptions& o) { o.threshold = 40; }, ""},
        {"n_no_digits", {"n="}, [](DecoderOptions& o) { o.threshold = 0; }, ""},
        {"n_negative", {"n=-5"}, [](DecoderOptions& o) { o.threshold = -5; }, ""},
        {"n_later_wins", {"n=10", "n=50"}, [](DecoderOptions& o) { o.threshold = 50; }, ""},
        {"k_trailing_text", {"k=5x"}, [](DecoderOptions& o) { o.k = 5; }, ""},
        {"K_upper", {"K=7"}, [](DecoderOptions& o) { o.k = 7; }, ""},
        {"k_negative_kept", {"k=-2"}, [](DecoderOptions& o) { o.k = -2; }, ""},
        {"k_zero_refused", {"k=6", "k=0"}, [](DecoderOptions& o) { o.k = 6; },
         "tolerance divisor must not be 0 k=0\n"},
        {"k_empty_refused", {"k="}, [](DecoderOptions&) {}, "tolerance divisor must not be 0 k=\n"},
        {"k_letters_refused", {"k=abc"}, [](DecoderOptions&) {},
         "tolerance divisor must not be 0 k=abc\n"},
        {"e_has_no_entry", {"-e"}, [](DecoderOptions&) {}, "unknown option -e\n"},
        {"x_unknown", {"-x"}, [](DecoderOptions&) {}, "unknown option -x\n"},
        {"dash_alone", {"-"}, [](DecoderOptions&) {}, "unknown option -\n"},
        {"q_number", {"q=5"}, [](DecoderOptions&) {}, "unknown option q=5\n"},
        {"bare_name_ignored", {"out.p"}, [](DecoderOptions&) {}, ""},
        {"empty_ignored", {""}, [](DecoderOptions&) {}, ""},
        {"f_alone", {"-f"},
         [](DecoderOptions& o) { o.use_given_name = 1; o.use_saved_name = 0; },
         "missing p-filename -f\n"},
        {"f_name", {"-Fgame.p"},
         [](DecoderOptions& o) { o.use_given_name = 1; o.use_saved_name = 0; o.given_p_name = "game.p"; },
         ""},
        {"f_then_z", {"-fgame.p", "-z"},
         [](DecoderOptions& o) { o.use_given_name = 1; o.given_p_name = "game.p"; }, ""},
        {"z_then_f", {"-z", "-fgame.p"},
         [](DecoderOptions& o) { o.use_given_name = 1; o.use_saved_name = 0; o.given_p_name = "game.p"; },
         ""},
        {"later_f_wins", {"-fa.p", "-fb.p"},
         [](DecoderOptions& o) { o.use_given_name = 1; o.use_saved_name = 0; o.given_p_name = "b.p"; },
         ""},
        {"f_long_name", {"-f" + long_name},
         [&](DecoderOptions& o) { o.use_given_name = 1; o.use_saved_name = 0; o.given_p_name = long_name; },
         ""},
        {"no_repair", {"--no-repair"}, [](DecoderOptions& o) { o.no_repair = 1; }, ""},
        {"no_repair_whole_word_only", {"--no-repairs", "--no-rep", "-no-repair"},
         [](DecoderOptions&) {},
         "unknown option --no-repairs\nunknown option --no-rep\nunknown option -no-repair\n"},
        {"complaints_in_order", {"-e", "-m", "q=5"}, [](DecoderOptions& o) { o.more_info = true; },
         "unknown option -e\nunknown option q=5\n"},
    };
    for (const Row& row : rows) {
        DecoderOptions want;
        row.change(want);
        ParseResult got = parse(row.args);
        // The settings are checked even in rows that expect a complaint, which shows that a
        // refused argument alters nothing and that the arguments after it are still read.
        EXPECT_TRUE(same_options(got.opt, want)) << row.name;
        EXPECT_EQ(got.err, row.err) << row.name;
    }
}

TEST(ReaderParseOptions, OptionGivenAsInputNameIsNotRead) {
    // "tapereader -r rec.raw": -r is the input name, rec.raw an ignored argument
    ParseResult got = parse({"rec.raw"}, "-r");
    // Had -r been taken as an option, restart would be 1 and the records would differ.
    EXPECT_TRUE(same_options(got.opt, DecoderOptions()));
    EXPECT_EQ(got.err, "");
}
