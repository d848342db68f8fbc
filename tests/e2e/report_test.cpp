// With -v tapereader also writes the decode report and the label track of a recording, tied to the run's own messages, and leaves everything else as a run without -v does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "support/report_fixture.h"
#include "support/run.h"
#include "support/xml.h"

namespace {

using namespace zxtest;

const std::string reader = TAPEREADER_PATH;

// returns the number after "key" in text, -1 when it is not there.
long number_after(const std::string& text, const std::string& key) {
    size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

// returns text without the lines the report adds to a run's output.
std::string without_report_lines(const std::string& out) {
    std::string kept;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        if (line.rfind("... creating report file ", 0) != 0 && line.rfind("... creating label file ", 0) != 0)
            kept += line;
        at = end;
    }
    return kept;
}

// returns the files of a run without the report and the label track.
FileMap without_report_files(FileMap files) {
    files.erase(report_base + ".html");
    files.erase(report_base + ".labels.txt");
    return files;
}

TEST(Report, DamagedBitIsMarkedWhereTheRunReportsIt) {
    TempDir with, without;
    const std::string raw = tape_signal(report_tape_bytes(), damaged_bit);
    write_file(with.file(report_recording), raw);
    write_file(without.file(report_recording), raw);
    RunResult plain = run_in(without.path(), reader, {report_recording});
    RunResult r = run_in(with.path(), reader, {report_recording, "-v"});

    // the run is the run without -v, plus the report's two files and lines
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(without_report_lines(r.out), plain.out);
    EXPECT_NE(r.out.find("... creating report file " + report_base + ".html\n... creating label file " + report_base +
                         ".labels.txt\n"),
              std::string::npos);
    EXPECT_EQ(without_report_files(r.files), plain.files);

    const long nsample = number_after(r.out, "unknown bit, nsample=");
    const long cnt = number_after(r.out, "error at cnt=");
    ASSERT_GT(nsample, 0) << r.out;
    ASSERT_GE(cnt, 0);
    char time[32];
    snprintf(time, sizeof time, "%ld:%02ld.%03ld", nsample / (22050 * 60), nsample / 22050 % 60,
             (nsample % 22050 * 1000 + 11025) / 22050);

    const std::string page = r.files.at(report_base + ".html");
    XmlDoc doc(page);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.count("//*[local-name()='script']"), 0u);
    EXPECT_EQ(doc.one("/h:html/h:head/h:title"), "tapereader report: " + report_recording);
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[2]/h:td[2]"), "_script__");
    // marker 1 at the time and sample the run printed, linked to its close-up
    EXPECT_EQ(doc.one("//s:g[@id='marker-1']/s:a/s:title"),
              "1: unknown bit at " + std::string(time) + " (sample " + std::to_string(nsample) + ")");
    EXPECT_EQ(doc.count("//s:g[starts-with(@id, 'marker-')]"), 1u);
    const std::string problem = doc.one("//h:section[@id='problem-1']");
    EXPECT_NE(problem.find(std::string(time) + " (sample " + std::to_string(nsample) + ")"), std::string::npos);
    EXPECT_EQ(doc.count("//h:section[@id='problem-1']/s:svg[@class='close-up']"), 1u);
    // its place in the bit file, the byte of the P file and the BASIC line it falls in
    EXPECT_NE(problem.find("line " + std::to_string(damaged_bit / 64 + 1) + ", column " +
                           std::to_string(damaged_bit % 64 + 1)),
              std::string::npos);
    EXPECT_EQ(cnt, 131);
    EXPECT_NE(problem.find("byte 131 (0x0083), in BASIC line 10: REM <SCRIPT>\"A"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find("error at cnt=131"), std::string::npos);
    // the bit file holds its ? where the report says
    const std::string bits = r.files.at(report_base + ".bit");
    EXPECT_EQ(bits[static_cast<size_t>(damaged_bit + damaged_bit / 64)], '?');

    // the label track, byte for byte
    EXPECT_EQ(r.files.at(report_base + ".labels.txt"),
              "0.046712\t4.404399\t_script__\n"
              "3.092063\t3.095193\t1 unknown bit\n");
}

TEST(Report, CleanRecordingSaysNoProblems) {
    TempDir dir;
    write_file(dir.file(report_recording), tape_signal(report_tape_bytes()));
    RunResult r = run_in(dir.path(), reader, {report_recording, "-v"});
    EXPECT_EQ(r.status, 0);
    XmlDoc doc(r.files.at(report_base + ".html"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.one("//h:p[@id='verdict']"), "no problems found");
    EXPECT_EQ(doc.count("//s:svg[@class='strip']"), 1u);
    EXPECT_EQ(doc.count("//s:svg[@class='histogram']"), 1u);
    EXPECT_EQ(doc.count("//h:section[@class='problem']"), 0u);
    EXPECT_NE(doc.one("//h:table[@class='programs']/h:tr[2]").find("verdict: the program looks whole"),
              std::string::npos);
    EXPECT_EQ(r.files.at(report_base + ".labels.txt"), "0.046712\t4.405170\t_script__\n");
}

TEST(Report, ReusedFilesAreNamedAsSuch) {
    TempDir dir;
    write_file(dir.file("rec.raw"), tape_signal(report_tape_bytes()));
    ASSERT_EQ(run_in(dir.path(), reader, {"rec.raw"}).status, 0);
    RunResult r = run_in(dir.path(), reader, {"rec.raw", "-v"});
    EXPECT_EQ(r.status, 0);
    XmlDoc doc(r.files.at("rec.html"));
    ASSERT_TRUE(doc.ok());
    EXPECT_NE(doc.one("//h:section[@id='summary']").find("the existing file was used, not made again"),
              std::string::npos);
    EXPECT_NE(doc.one("//h:section[@id='summary']").find("-r measures again"), std::string::npos);
    EXPECT_NE(doc.one("//h:table[@class='programs']").find("-p or -r makes it again"), std::string::npos);
}

TEST(Report, RefusesToWriteOverThePFileOrAnInput) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* refused;
    };
    const Row rows[] = {
        {"p_file", {"rec.raw", "-v", "-frec.html"}, "rec.html"},
        {"p_file_labels", {"rec.raw", "-v", "-frec.labels.txt"}, "rec.labels.txt"},
        {"input_link", {"rec.raw", "-v"}, "rec.html"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        write_file(dir.file("rec.raw"), tape_signal(report_tape_bytes()));
        if (std::string(row.name) == "input_link") {
            ASSERT_EQ(symlink("rec.raw", dir.file("rec.html").c_str()), 0);
        }
        RunResult r = run_unaudited(RunAs(), dir.path(), reader, row.args);
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(r.err, std::string(" *** error ***   Report file ") + row.refused +
                             " is an input or the P file: not written \n")
            << row.name;
        // the rest of the run went on: the P file, and the other of the two files
        const std::string other = std::string(row.refused) == "rec.html" ? "rec.labels.txt" : "rec.html";
        EXPECT_TRUE(r.files.count(other)) << row.name;
        if (std::string(row.name) == "input_link") {
            EXPECT_EQ(r.files.at("rec.html"), "<other>");  // still the link
            EXPECT_EQ(r.files.at("rec.raw"), r.before.at("rec.raw"));
            EXPECT_TRUE(r.files.count("_script__.p"));
        } else {
            EXPECT_EQ(r.files.at(row.refused).substr(0, 1), std::string(1, '\0')) << row.name;  // the P file, VERSN 0
        }
    }
}

TEST(Report, BitOrPFileInputDrawsAComplaint) {
    TempDir dir;
    write_file(dir.file("rec.raw"), tape_signal(report_tape_bytes()));
    ASSERT_EQ(run_in(dir.path(), reader, {"rec.raw"}).status, 0);
    for (const std::string input : {"rec.bit", "_script__.p"}) {
        RunResult r = run_in(dir.path(), reader, {input, "-v"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "option -v ignored: " + input + " is no recording, there is no signal to show\n");
        EXPECT_FALSE(r.files.count("rec.html"));
    }
}

}  // namespace
