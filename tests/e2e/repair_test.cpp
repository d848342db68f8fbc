// A conditioned run reads an unknown bit that the program's structure decides as its true value (the P file identical to the original), says so after its other lines and in the listing, keeps the repair in the bit file, and leaves the bit unknown with --no-repair, in a plain run and where no rule decides it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "support/repair_runs.h"
#include "support/run.h"

namespace {

using zxtest::RunResult;

const zxtest::Bytes program = zxtest::repair_program_bytes();
const std::string program_text(program.begin(), program.end());

// returns tapewriter's recording of the program saved as TEST.
std::string recording() { return zxtest::repair_recording(TAPEWRITER_PATH, program); }

// returns raw with the burst of bit k (a '1') cut to 42 samples: halfway
// between a '0' and a '1', a bit no window takes.
std::string cut_burst(std::string raw, size_t k) {
    size_t i = 0, end = 0;
    if (!zxtest::repair_burst_span(raw, k, i, end)) return raw;
    EXPECT_GT(end - i, 50u) << "bit " << k << " is no '1'";
    for (size_t j = i + 42; j <= end; ++j) raw[j] = static_cast<char>(128);
    return raw;
}

// decodes data saved as rec.raw with args in a fresh folder; with then, runs those args afterwards too.
RunResult decode(const std::string& data, const std::vector<std::string>& args,
                 const std::vector<std::string>& then = {}) {
    return zxtest::repair_decode(TAPEREADER_PATH, data, args, then);
}

// returns text without the lines that begin with prefix.
std::string without_lines(const std::string& text, const std::string& prefix) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, prefix.size(), prefix) != 0) out += text.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

// returns how many lines of text begin with prefix.
size_t lines_with(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, prefix.size(), prefix) == 0) ++n;
        size_t end = text.find('\n', pos);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

// returns the bit characters of bit-file text.
std::vector<char> bits_of(const std::string& text) {
    std::vector<char> bits;
    for (char c : text)
        if (c == '0' || c == '1' || c == '?') bits.push_back(c);
    return bits;
}

// returns the run's repair lines for every '?' of unknown that clean has
// as a 0 or 1 in its place, each kept by rule; summary: the listing's lines instead.
std::string repair_lines_for(const std::vector<char>& unknown, const std::vector<char>& clean,
                             const std::string& rule, bool summary = false) {
    std::string out;
    size_t count = 0;
    char line[300];
    for (size_t i = 0; i < unknown.size() && i < clean.size(); ++i) {
        if (unknown[i] != '?') continue;
        ++count;
        const size_t byte = (i - zxtest::repair_name_bits) / 8;
        if (summary)
            snprintf(line, sizeof line, "  P-file byte %zu (0x%04zX): bit %zu (a ?, read as %c), %s\n", byte, byte,
                     i, clean[i], rule.c_str());
        else
            snprintf(line, sizeof line, "*** repaired *** bit %zu of rec.bit (a ?, read as %c) at P-file byte %zu "
                     "(0x%04zX): %s\n", i, clean[i], byte, byte, rule.c_str());
        out += line;
    }
    if (!summary) return out;
    snprintf(line, sizeof line, "repairs: %zu unknown bit%s read by the program's structure\n", count,
             count == 1 ? "" : "s");
    return line + out;
}

}  // namespace

TEST(Repair, AnUnknownBitDecidedByTheStructureIsRepaired) {
    const size_t bit = zxtest::repair_bit_of(126, 1);  // a '1' of the NEWLINE that ends line 10
    const std::string raw = cut_burst(recording(), bit);
    const std::vector<char> clean = zxtest::repair_tape_bits(program);

    // without repair: the bit is unknown, the P stage leaves it out
    const RunResult off = decode(raw, {"-a", "--no-repair"});
    EXPECT_EQ(off.status, 0);
    const std::vector<char> unknown = bits_of(off.files.at("rec.bit"));
    ASSERT_EQ(unknown.size(), clean.size());
    ASSERT_EQ(unknown[bit], '?');
    const size_t count = lines_with(off.out, "unknown bit, nsample=");
    EXPECT_EQ(lines_with(off.out, "error at cnt=126 (0x007E)"), count);
    EXPECT_EQ(lines_with(off.out, "*** repaired ***"), 0u);
    EXPECT_EQ(off.err, "** aborted because of " + std::to_string(count) +
                           " error(s) !! (use -i or -o to try again)\n");
    EXPECT_NE(off.files.at("test.p"), program_text);

    // with it: the same lines, each unknown bit read as its value and said so last
    const RunResult on = decode(raw, {"-a"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.out, without_lines(off.out, "error at cnt=") +
                          repair_lines_for(unknown, clean, "line 10 ends in NEWLINE where its length says"));
    EXPECT_EQ(on.err, "");
    zxtest::FileMap want = {{"rec.raw", raw},
                            {"rec.war", off.files.at("rec.war")},
                            {"rec.bit", zxtest::bit_file_text(clean)},
                            {"test.p", program_text}};
    EXPECT_EQ(on.files, want);
}

TEST(Repair, TheBitFileHoldsTheRepairAndTheListingShowsIt) {
    const size_t bit = zxtest::repair_bit_of(138, 1);  // in 25's hidden form
    const std::string raw = cut_burst(recording(), bit);
    const RunResult off = decode(raw, {"-a", "--no-repair"});
    const std::vector<char> unknown = bits_of(off.files.at("rec.bit"));
    ASSERT_GT(unknown.size(), bit);
    ASSERT_EQ(unknown[bit], '?');

    const RunResult listed = decode(raw, {"-a", "-l"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.files.at("test.p"), program_text);
    const std::string lst = listed.files.at("test.lst");
    const std::string summary =
        repair_lines_for(unknown, zxtest::repair_tape_bits(program),
                         "the hidden form of a number in line 20 matches its digits", true) +
        "verdict: the program looks whole\n";
    ASSERT_GE(lst.size(), summary.size());
    EXPECT_EQ(lst.substr(lst.size() - summary.size()), summary);

    // a later run from the bit file gives the same P file and repairs nothing
    const RunResult again = decode(raw, {"-a"}, {"rec.bit", "-p"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "pathbuf=[] ZxName=[test]\n... creating P file test.p\n");
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.files.at("test.p"), program_text);
    EXPECT_EQ(again.files.at("rec.bit"), again.before.at("rec.bit"));
}

TEST(Repair, NoRepairWhereItMustNotAct) {
    struct Row {
        const char* name;
        size_t bit;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"plain_raw_run", zxtest::repair_bit_of(126, 1), {}},
        {"inside_a_rem", zxtest::repair_bit_of(121, 7), {"-a"}},  // H: any letter is as good
    };
    for (const Row& r : rows) {
        const std::string raw = cut_burst(recording(), r.bit);
        const RunResult res = decode(raw, r.args);
        std::vector<std::string> off_args = r.args;
        off_args.push_back("--no-repair");
        const RunResult off = decode(raw, off_args);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, off.out) << r.name;
        EXPECT_EQ(res.err, off.err) << r.name;
        EXPECT_EQ(res.files, off.files) << r.name;
        const std::vector<char> bits = bits_of(res.files.at("rec.bit"));
        // an unknown bit left as it is (the plain classifier may put it one bit further)
        ASSERT_GT(bits.size(), r.bit + 1) << r.name;
        EXPECT_TRUE(bits[r.bit] == '?' || bits[r.bit + 1] == '?') << r.name;
    }
}

TEST(Repair, EachProgramOfASideIsRepairedInItsOwnSpan) {
    const size_t bit = zxtest::repair_side_bit_of(126, 1);
    const std::string raw = cut_burst(zxtest::repair_side_recording(TAPEWRITER_PATH, program), bit);

    const RunResult off = decode(raw, {"-s", "--no-repair"});
    const std::vector<char> unknown = bits_of(off.files.at("rec.bit"));
    ASSERT_GT(unknown.size(), bit);
    ASSERT_EQ(unknown[bit], '?');
    EXPECT_NE(off.files.at("two.p"), program_text);

    const RunResult on = decode(raw, {"-s"});
    EXPECT_EQ(on.status, 0);
    EXPECT_EQ(on.err, "");
    EXPECT_EQ(on.files.at("one.p"), program_text);
    EXPECT_EQ(on.files.at("two.p"), program_text);
    // ONE's bits and bytes, then TWO's, as tapewriter saves them
    const std::vector<char> side = zxtest::repair_side_bits(program);
    EXPECT_EQ(on.files.at("rec.bit"), zxtest::bit_file_text(side));
    // the lines of program 2 end with its repairs; the table counts them
    std::string want;
    for (size_t i = 0; i < unknown.size(); ++i) {
        if (unknown[i] != '?') continue;
        const size_t byte = (i - zxtest::repair_side_bit_of(0, 0)) / 8;  // the second program's P-file byte
        char line[300];
        snprintf(line, sizeof line,
                 "*** repaired *** bit %zu of rec.bit (a ?, read as %c) at P-file byte %zu (0x%04zX): "
                 "line 10 ends in NEWLINE where its length says\n",
                 i, side[i], byte, byte);
        want += line;
    }
    const std::string before_table = on.out.substr(0, on.out.find("\nside: "));  // the table follows a blank line
    ASSERT_GE(before_table.size(), want.size());
    EXPECT_EQ(before_table.substr(before_table.size() - want.size()), want);
    // the table's row of program 2, after its name, start and sample
    const size_t row = on.out.find("\n  2  two");
    ASSERT_NE(row, std::string::npos);
    std::vector<std::string> fields;
    size_t pos = row + 1;
    const size_t row_end = on.out.find('\n', pos);
    while (pos < row_end) {
        while (pos < row_end && on.out[pos] == ' ') ++pos;
        const size_t end = std::min(on.out.find(' ', pos), row_end);
        if (end > pos) fields.push_back(on.out.substr(pos, end - pos));
        pos = end;
    }
    const std::vector<std::string> tail = {std::to_string(program.size()), "0", "0",
                                           std::to_string(lines_with(want, "*** repaired ***")), "whole", "two.p"};
    ASSERT_EQ(fields.size(), 4 + tail.size());
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 4, fields.end()), tail);
}

TEST(Repair, TheReportShowsEachRepairAsAProblem) {
    const std::string raw = cut_burst(recording(), zxtest::repair_bit_of(126, 1));
    const RunResult off = decode(raw, {"-a", "-v", "--no-repair"});
    const std::vector<char> unknown = bits_of(off.files.at("rec.bit"));
    const size_t count = static_cast<size_t>(std::count(unknown.begin(), unknown.end(), '?'));
    ASSERT_GT(count, 0u);
    const RunResult on = decode(raw, {"-a", "-v"});
    EXPECT_EQ(on.status, 0);
    // a label per problem: "start\tend\tnumber kind"; the unknown bits are now repairs
    for (const RunResult* r : {&off, &on}) {
        const std::string labels = r->files.at("rec.labels.txt");
        size_t repairs = 0, unknowns = 0;
        for (size_t pos = 0; pos < labels.size();) {
            const size_t end = labels.find('\n', pos);
            const std::string line = labels.substr(pos, end - pos);
            const std::string kind = line.substr(line.rfind('\t') + 1);
            repairs += kind.size() > 7 && kind.compare(kind.size() - 7, 7, " repair") == 0;
            unknowns += kind.size() > 12 && kind.compare(kind.size() - 12, 12, " unknown bit") == 0;
            pos = end + 1;
        }
        EXPECT_EQ(repairs, r == &on ? count : 0u);
        EXPECT_EQ(unknowns, r == &on ? 0u : count);
    }
}

TEST(Repair, MinusIAndMinusOStillReadTheBitsLeftUnknown) {
    // a 1 in the REM's text, which no rule decides: -o reads it as 1, -i as 0
    const size_t bit = zxtest::repair_bit_of(121, 7);
    const std::string raw = cut_burst(recording(), bit);
    const RunResult off = decode(raw, {"-a", "--no-repair"});
    const std::vector<char> unknown = bits_of(off.files.at("rec.bit"));
    ASSERT_GT(unknown.size(), bit);
    ASSERT_EQ(unknown[bit], '?');
    for (const char* option : {"-i", "-o"}) {
        const RunResult r = decode(raw, {"-a", option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "") << option;
        EXPECT_EQ(lines_with(r.out, "*** repaired ***"), 0u) << option;
        EXPECT_EQ(r.files.at("rec.bit"), off.files.at("rec.bit")) << option;
        // every unknown bit as the option reads it
        std::vector<char> read = unknown;
        for (char& c : read)
            if (c == '?') c = option[1] == 'o' ? '1' : '0';
        std::string want;
        for (size_t i = zxtest::repair_name_bits; i + 8 <= read.size(); i += 8) {
            int byte = 0;
            for (size_t k = 0; k < 8; ++k) byte = byte * 2 + (read[i + k] == '1');
            want += static_cast<char>(byte);
        }
        EXPECT_EQ(r.files.at("test.p"), want) << option;
    }
}
