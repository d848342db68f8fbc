// The report page is well-formed XML with its policy, escapes every outside text, and shows its facts; the label track is exact.
#include <gtest/gtest.h>

#include <string>

#include "support/xml.h"
#include "tapereader/report.h"

using namespace tapereader;

namespace {

// returns a small report of one program with one unknown bit.
ReportFacts sample_facts() {
    // The values agree with one another, since the tests below check times, places and counts
    // worked out from them. The names and paths hold &, <, > and quotes so that a missed escape
    // shows.
    ReportFacts f;
    f.file = "tapes/a&b <\"x\">.wav";
    f.format = "WAV, 16-bit PCM, 2 channels";
    f.rate = 22050;
    f.rate_source = "as read";
    // At 22050 samples a second this is a recording of 20 seconds.
    f.samples = 441000;
    f.nfill = 30;
    f.n0 = 55;
    f.n1 = 87;
    f.nplat = 20;
    f.threshold = 30;
    f.k = 3;
    // Each range reaches 10 samples to either side of n0 or n1, which is (87 - 55) / 3 in whole
    // numbers. The unknown bit's 70 samples fall in the gap between 65 and 77.
    f.zero_low = 45, f.zero_high = 65, f.one_low = 77, f.one_high = 97;
    f.conditioning = true;
    f.war_path = "tapes/a&b <\"x\">.war";
    f.bit_path = "tapes/a&b <\"x\">.bit";
    ReportProgram p;
    p.saved_name = "<script>alert('&')</script>";
    p.start = 5512;
    p.end = 400000;
    p.bytes = 1234;
    p.unknown_bits = 1;
    p.assembly_errors = 1;
    p.verdict = "verdict: the program looks damaged";
    p.p_path = "x.p";
    f.programs.push_back(p);
    ReportProblem u;
    u.kind = problem_unknown_bit;
    u.sample = 57863;
    u.from = 57790;
    u.bit_index = 130;
    u.p_offset = 10;
    u.what = "measured 70 samples";
    u.place = "in BASIC line 10: REM <script>\"&\"</script>";
    ReportBit b;
    b.start = 57790, b.end = 57863, b.index = 130, b.length = 70, b.c = '?';
    u.bits.push_back(b);
    // 300 samples from here reach 57999, so the close-up takes in the whole bit from 57790 to
    // 57863.
    u.close.first = 57700;
    u.close.read.assign(300, 128);
    u.close.conditioned.assign(300, 240);
    u.close.war.assign(300, 240);
    f.problems.push_back(u);
    ReportProblem d;
    d.kind = problem_dropout;
    d.sample = 220500;
    d.length = 331;
    f.problems.push_back(d);
    // Held apart from the list, because more problems may be counted than are kept.
    f.problems_total = 2;
    f.lengths.assign(512, 0);
    // The index is a length in samples and the value is how many bits had it: two peaks at n0 and
    // n1, and the unknown bit between them.
    f.lengths[55] = 400, f.lengths[87] = 500, f.lengths[70] = 1;
    f.strip.assign(100, StripBucket{20, 230, 100});
    // 100 buckets of 4410 samples cover the 441000 exactly.
    f.strip_step = 4410;
    return f;
}

}  // namespace

TEST(ReportEscape, Table) {
    struct Row {
        std::string in, out;
    };
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. A sequence cut short gives
    // one of them, while the overlong pair gives one for each of its two bytes. Tab and newline
    // stay, since XML allows them.
    const Row rows[] = {
        {"plain", "plain"},
        {"a&b<c>\"d\"'e'", "a&amp;b&lt;c&gt;&quot;d&quot;&#39;e&#39;"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                    // valid UTF-8 stays
        {"x\xFFy", "x\xEF\xBF\xBDy"},                      // a stray byte
        {"\xC3", "\xEF\xBF\xBD"},                          // a cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // an overlong form
        {std::string("a\x01\x1F", 3) + "\tb\n", "a\xEF\xBF\xBD\xEF\xBF\xBD\tb\n"},  // controls XML forbids
    };
    for (const Row& r : rows) EXPECT_EQ(xml_escape(r.in), r.out) << r.in;
}

TEST(ReportTime, Table) {
    EXPECT_EQ(format_time(0, 22050), "0:00.000");
    EXPECT_EQ(format_time(57863, 22050), "0:02.624");
    EXPECT_EQ(format_time(22050 * 61 + 11025, 22050), "1:01.500");
    // Minutes run on past 59 instead of turning into hours.
    EXPECT_EQ(format_time(int64_t{44100} * 3600, 44100), "60:00.000");
}

TEST(ReportPage, WellFormedWithPolicyAndNoMarkupFromOutside) {
    const ReportFacts f = sample_facts();
    const std::string page = report_xhtml(f);
    zxtest::XmlDoc doc(page);
    // The queries below mean something only on a page that parsed, so the test stops here if it
    // did not and shows the start of the page.
    ASSERT_TRUE(doc.ok()) << page.substr(0, 400);
    const std::string policy =
        doc.one("//h:meta[@http-equiv='Content-Security-Policy']/@content");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'none'"), std::string::npos);
    // no element but the page's own: no script, no load of anything
    EXPECT_EQ(doc.count("//*[local-name()='script']"), 0u);
    EXPECT_EQ(doc.count("//*[local-name()='img' or local-name()='link' or local-name()='iframe' or "
                        "local-name()='object' or local-name()='embed']"),
              0u);
    EXPECT_EQ(doc.count("//@*[starts-with(local-name(), 'on')]"), 0u);
    // the outside texts arrive as text, byte for byte
    EXPECT_EQ(doc.one("/h:html/h:head/h:title"), "tapereader report: " + f.file);
    // The first row holds the headings, so program 0 is in the second. The parser undoes the
    // escaping, so the cell has to equal the raw name.
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[2]/h:td[2]"), f.programs[0].saved_name);
    EXPECT_NE(doc.one("//h:section[@id='problem-1']").find(f.problems[0].place), std::string::npos);
}

TEST(ReportPage, ShowsTheFacts) {
    const ReportFacts f = sample_facts();
    zxtest::XmlDoc doc(report_xhtml(f));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.count("//s:svg"), 3u);  // the strip, the histogram, one close-up
    EXPECT_EQ(doc.one("//s:g[@id='marker-1']/s:a/s:title"), "1: unknown bit at 0:02.624 (sample 57863)");
    EXPECT_EQ(doc.one("//s:g[@id='marker-2']/s:a/s:title"), "2: dropout at 0:10.000 (sample 220500)");
    EXPECT_EQ(doc.one("//s:g[@id='marker-1']/s:a/@href"), "#problem-1");
    EXPECT_NE(doc.one("//h:section[@id='problem-1']/h:h3").find("0:02.624 (sample 57863)"),
              std::string::npos);
    EXPECT_NE(doc.one("//h:section[@id='problem-1']").find("line 3, column 3"), std::string::npos);
    EXPECT_EQ(doc.count("//h:section[@id='problem-1']/s:svg[@class='close-up']"), 1u);
    // The dropout was given no close-up samples, so its section has no picture.
    EXPECT_EQ(doc.count("//h:section[@id='problem-2']/s:svg"), 0u);
    EXPECT_NE(doc.one("//h:p[@id='verdict']").find("2 problems found"), std::string::npos);
    EXPECT_NE(doc.one("//h:section[@id='summary']").find("n0=55 n1=87 nplat=20"), std::string::npos);
}

TEST(ReportPage, CleanRecordingSaysNoProblems) {
    ReportFacts f = sample_facts();
    f.problems.clear();
    // The total must be cleared along with the list, as the page counts problems by it.
    f.problems_total = 0;
    zxtest::XmlDoc doc(report_xhtml(f));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.one("//h:p[@id='verdict']"), "no problems found");
    EXPECT_EQ(doc.count("//s:svg[@class='strip']"), 1u);
    EXPECT_EQ(doc.count("//s:svg[@class='histogram']"), 1u);
    EXPECT_EQ(doc.count("//h:section[@class='problem']"), 0u);
}

TEST(ReportPage, ManyProblemsShowTheFirstAndCountTheRest) {
    ReportFacts f = sample_facts();
    // Cuts the list from two to one, which drops the dropout; the loop then brings it to 70.
    f.problems.resize(1, f.problems[0]);
    for (int i = 1; i < 70; ++i) {
        ReportProblem p;
        p.sample = 60000 + i * 1000;
        f.problems.push_back(p);
    }
    // The page shows 50 sections, so 75 - 50 = 25 are left over, although only 70 problems are in
    // the list to be marked.
    f.problems_total = 75;
    zxtest::XmlDoc doc(report_xhtml(f));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.count("//h:section[@class='problem']"), report_problems_shown);
    EXPECT_EQ(doc.count("//s:g[starts-with(@id, 'marker-')]"), 70u);
    EXPECT_EQ(doc.one("//h:p[@id='more']"),
              "25 more problems not shown here; the strip and the label track mark the first 70.");
}

TEST(ReportLabels, Exact) {
    const ReportFacts f = sample_facts();
    // Times are samples divided by the rate: the unknown bit runs from 57790 to 57863, and the
    // dropout from 220500 to 220500 + 331. The label track is plain text, so the name keeps its <
    // and &. Problems carry their number on the page; the program has none.
    EXPECT_EQ(report_labels(f),
              "0.249977\t18.140590\t<script>alert('&')</script>\n"
              "2.620862\t2.624172\t1 unknown bit\n"
              "10.000000\t10.015011\t2 dropout\n");
}
