// The report's collector keeps a bounded strip of the whole recording, places a byte in its program, takes a whole side's programs and turns a repaired unknown bit into a repair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "tapereader/report_collect.h"
#include "tapereader/side.h"

using namespace tapereader;

TEST(ReportCollect, StripStaysBoundedAndKeepsTheExtremes) {
    ReportCollector c;
    std::vector<unsigned char> s(1000003, 128);
    s[10] = 3;        // in the first bucket
    s[999999] = 250;  // near the end
    for (size_t at = 0; at < s.size(); at += 4096)
        collector_add_samples(c, s.data() + at, std::min<size_t>(4096, s.size() - at));
    const ReportFacts& f = c.facts;
    EXPECT_LE(f.strip.size(), strip_buckets_max);
    EXPECT_GT(f.strip.size(), strip_buckets_max / 2);
    EXPECT_EQ(static_cast<int64_t>(f.strip.size() - 1) * f.strip_step < 1000003, true);
    EXPECT_GE(static_cast<int64_t>(f.strip.size()) * f.strip_step, 1000003);
    EXPECT_EQ(f.strip.front().low, 3);
    EXPECT_EQ(f.strip[999999 / f.strip_step].high, 250);
    EXPECT_EQ(f.strip[f.strip.size() / 2].low, 128);
    EXPECT_EQ(c.read_count, 1000003);
}

TEST(ReportCollect, ProgramPlaces) {
    using namespace zxtest;
    PFile pf;
    pf.lines = {BasicLine(10).kw(tk_rem).text("<A>B"), BasicLine(20).kw(tk_print).text("\"HI\"")};
    pf.variables = numeric_variable('A', 1);
    const Bytes p = pf.build();
    struct Row {
        int64_t offset;
        std::string place;
    };
    const size_t line2 = 116 + 4 + 6;   // line 10: REM, 4 characters and NEWLINE
    const size_t d_file = line2 + 4 + 6;  // line 20: PRINT, 4 characters, NEWLINE
    const Row rows[] = {
        {0, "in the system variables"},
        {115, "in the system variables"},
        {116, "in BASIC line 10: REM <A>B"},
        {static_cast<int64_t>(line2 - 1), "in BASIC line 10: REM <A>B"},
        {static_cast<int64_t>(line2), "in BASIC line 20: PRINT \"HI\""},
        {static_cast<int64_t>(d_file), "in the display file"},
        {static_cast<int64_t>(d_file + 25), "in the variables"},
        {static_cast<int64_t>(p.size() - 1), "in the variables"},  // the end marker
        {static_cast<int64_t>(p.size()), "past the end of the P file"},
    };
    for (const Row& r : rows) EXPECT_EQ(program_place(p, r.offset), r.place) << r.offset;

    // a long line (code in a REM) is shown by its first 64 bytes
    PFile code;
    code.lines = {BasicLine(1).kw(tk_rem).text(std::string(70, 'A') + "B")};
    const Bytes c = code.build();
    EXPECT_EQ(program_place(c, 150), "in BASIC line 1: REM " + std::string(63, 'A') + " ...");
    code.lines = {BasicLine(1).kw(tk_rem).text(std::string(63, 'A'))};
    EXPECT_EQ(program_place(code.build(), 150), "in BASIC line 1: REM " + std::string(63, 'A'));
}

TEST(ReportCollect, WholeSideGivesEveryProgram) {
    SideResult side;
    side.rate = 22050;
    SideProgram a, b;
    a.number = 1, a.saved_name = "one", a.start_sample = 100, a.end_sample = 5000, a.bytes = 300,
    a.p_path = "one.p", a.written = true;
    b.number = 2, b.saved_name = "two", b.start_sample = 9000, b.end_sample = 20000, b.bytes = 500,
    b.unknown_bits = 2, b.verdict = verdict_damaged, b.p_path = "two.p", b.written = false;
    side.programs = {a, b};
    ReportCollector c;
    c.side_bits = true;  // the side's bits lie where the recording holds them
    collector_set_side(c, side);
    ASSERT_EQ(c.facts.programs.size(), 2u);
    EXPECT_EQ(c.facts.programs[1].saved_name, "two");
    EXPECT_EQ(c.facts.programs[1].start, 9000);
    EXPECT_EQ(c.facts.programs[1].unknown_bits, 2);
    EXPECT_EQ(c.facts.programs[1].verdict, std::string("verdict: ") + verdict_word(verdict_damaged));
    EXPECT_TRUE(c.facts.programs[1].p_reused);
    EXPECT_FALSE(c.facts.programs[0].p_reused);
    EXPECT_EQ(report_labels(c.facts), "0.004535\t0.226757\tone\n0.408163\t0.907029\ttwo\n");
    EXPECT_EQ(c.facts.programs[1].first_bit, 0);
    // bits read from a bit file that holds other bits: no place in the recording
    ReportCollector elsewhere;
    collector_set_side(elsewhere, side);
    EXPECT_EQ(elsewhere.facts.programs[1].start, -1);
    EXPECT_EQ(report_labels(elsewhere.facts), "");
}

TEST(ReportCollect, ARepairTurnsItsUnknownBitIntoARepair) {
    ReportCollector c;
    collector_add_bit(c, '0', 100, 50);
    collector_add_bit(c, '?', 200, 70);
    collector_add_bit(c, '1', 300, 90);
    collector_add_repair(c, 1, 1, "1", 120, "line 20 ends in NEWLINE");
    ASSERT_EQ(c.unknowns.size(), 1u);
    const ReportProblem& p = c.unknowns[0];
    EXPECT_EQ(p.kind, problem_repair);
    EXPECT_EQ(p.sample, 200);
    EXPECT_EQ(p.bit_index, 1);
    EXPECT_EQ(p.p_offset, 120);
    const std::string tail = "; repaired: read as 1, so that line 20 ends in NEWLINE holds";
    ASSERT_GE(p.what.size(), tail.size());
    EXPECT_EQ(p.what.substr(p.what.size() - tail.size()), tail);
    // a repair of a bit the recording did not give (a reused bit file) is a problem of its own
    collector_add_repair(c, 7, 2, "", 130, "the variables end at E_LINE - 1");
    ASSERT_EQ(c.unknowns.size(), 2u);
    EXPECT_EQ(c.unknowns[1].kind, problem_repair);
    EXPECT_EQ(c.unknowns[1].sample, -1);
    EXPECT_EQ(c.unknowns[1].what, "repaired: the two ? read as no bit, so that the variables end at E_LINE - 1 holds");
    EXPECT_EQ(c.repairs, 2);
}
