// tapewriter writes several P files onto one tape, each exactly as its own tape carries it, with g= thousands of samples between them, and never writes over an existing P file named last.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string writer = TAPEWRITER_PATH;

// returns n bytes drawn with a fixed seed.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string silence(long thousands) { return thousands > 0 ? std::string(1000 * static_cast<size_t>(thousands), '\x80') : ""; }

// returns the tape tapewriter writes for the single P file name holding p,
// with args after the two names (no lead-in or lead-out).
std::string single_tape(const std::string& name, const std::string& p, std::vector<std::string> args) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file(name), p);
    std::vector<std::string> all = {name, "t.raw", "i=0", "o=0"};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(zxtest::run_in(dir.path(), writer, all).status, 0);
    return zxtest::read_file(dir.file("t.raw"));
}

const std::string p1 = random_bytes(300, 1), p2 = random_bytes(1, 2), p3 = random_bytes(2000, 3);

// returns the folder's files: the three programs.
zxtest::FileMap programs() { return {{"clock.p", p1}, {"b2.P", p2}, {"tetris.p", p3}}; }

// runs tapewriter with args in a fresh folder holding the three programs.
zxtest::RunResult run_with_programs(const std::vector<std::string>& args) {
    zxtest::TempDir dir;
    for (const auto& [name, bytes] : programs()) zxtest::write_file(dir.file(name), bytes);
    return zxtest::run_in(dir.path(), writer, args);
}

}  // namespace

TEST(Compilation, EachProgramAsItsOwnTapeWithPausesBetween) {
    struct Row {
        const char* name;
        std::vector<std::string> options;  // after the names
        long lead_in, gap, lead_out;
        std::vector<std::string> single_options;
    };
    const Row rows[] = {
        {"defaults", {}, 22, 66, 22, {}},
        {"g_i_o", {"g=5", "i=1", "O=2"}, 1, 5, 2, {}},
        {"no_gap", {"G=0", "i=0", "o=-1"}, 0, 0, 0, {}},
        {"bit_options_apply_to_each", {"p=40", "q=20", "1=50", "0=0"}, 22, 66, 22, {"p=40", "q=20", "1=50", "0=0"}},
    };
    for (const Row& r : rows) {
        std::vector<std::string> args = {"clock.p", "b2.P", "tetris.p", "side.raw"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        const zxtest::RunResult res = run_with_programs(args);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, "") << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        const std::string want = silence(r.lead_in) + single_tape("clock.p", p1, r.single_options) + silence(r.gap) +
                                 single_tape("b2.P", p2, r.single_options) + silence(r.gap) +
                                 single_tape("tetris.p", p3, r.single_options) + silence(r.lead_out);
        zxtest::FileMap files = programs();
        files["side.raw"] = want;
        EXPECT_EQ(res.files, files) << r.name;
    }
}

TEST(Compilation, MinusFIsIgnoredWithAComplaint) {
    const zxtest::RunResult res = run_with_programs({"clock.p", "tetris.p", "side.raw", "-fGAME", "i=0", "o=0", "g=0"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "option -fGAME ignored: with several P files each is saved under its own file name\n");
    EXPECT_EQ(res.files.at("side.raw"), single_tape("clock.p", p1, {}) + single_tape("tetris.p", p3, {}));
}

TEST(Compilation, AnExistingPFileNamedLastIsRefused) {
    // a forgotten tape name: the last program would be overwritten
    for (const char* last : {"tetris.p", "B2.P"}) {
        zxtest::TempDir dir;
        zxtest::FileMap files = programs();
        files["B2.P"] = p2;
        for (const auto& [name, bytes] : files) zxtest::write_file(dir.file(name), bytes);
        const zxtest::RunResult res = zxtest::run_in(dir.path(), writer, {"clock.p", "b2.P", last});
        EXPECT_EQ(res.status, 1) << last;
        EXPECT_EQ(res.out, "") << last;
        EXPECT_EQ(res.err, std::string(" *** error ***   Output file ") + last +
                               " is an existing P file (was the tape's name forgotten?) \n")
            << last;
        EXPECT_EQ(res.files, files) << last;
    }
}

TEST(Compilation, ABadFileNameWritesNothing) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("clock.p"), p1);
    zxtest::write_file(dir.file("my_game.p"), p2);
    const zxtest::RunResult res = zxtest::run_in(dir.path(), writer, {"clock.p", "my_game.p", "side.raw"});
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.err, "*** invalid character [_] in ZXNAME (use -f option)\n");
    EXPECT_EQ(res.files, (zxtest::FileMap{{"clock.p", p1}, {"my_game.p", p2}}));
}

TEST(Compilation, OtherCommandLinesKeepTheirMeaning) {
    // a third name that is no option is ignored when the second is no existing .p file
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* tape;  // the file the single tape goes to
    };
    const Row rows[] = {
        {"junk_after_the_tape", {"clock.p", "out.raw", "junk"}, "out.raw"},
        {"second_p_file_missing", {"clock.p", "new.p", "out.raw"}, "new.p"},
        {"option_before_the_third_name", {"clock.p", "out.raw", "i=22", "tetris.p"}, "out.raw"},
    };
    for (const Row& r : rows) {
        const zxtest::RunResult res = run_with_programs(r.args);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        zxtest::FileMap files = programs();
        files[r.tape] = silence(22) + single_tape("clock.p", p1, {}) + silence(22);
        EXPECT_EQ(res.files, files) << r.name;
    }
}
