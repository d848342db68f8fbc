// With -v tapereader also writes the decode report and the label track of a recording, tied to the run's own messages, and leaves everything else as a run without -v does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "support/repair_fixture.h"
#include "support/report_fixture.h"
#include "support/run.h"
#include "support/xml.h"

namespace {

using namespace zxtest;

const std::string reader = TAPEREADER_PATH;

// returns the golden file of the report tests named name.
std::string golden(const std::string& name) { return read_file(std::string(ZX_TESTS_DIR) + "/golden/" + name); }

// returns the number after "key" in text, -1 when it is not there.
long number_after(const std::string& text, const std::string& key) {
    // Only the first occurrence counts, so a key found more than once gives the number after the
    // earliest one in the text.
    size_t at = text.find(key);
    // std::stol stops at the first character that cannot belong to the number: "error at cnt=" in
    // "error at cnt=131 (0x0083)" gives 131. It throws when no digits follow the key. The -1 would
    // otherwise flow on into the time and sample texts, which is why callers assert the result
    // before they use it.
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

// returns text without the lines the report adds to a run's output.
std::string without_report_lines(const std::string& out) {
    // Kept lines are copied with their newlines, so the result can be compared byte for byte with
    // the output of a run without -v.
    std::string kept;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        // end moves past the newline, so the line keeps it and the next search starts on a new
        // line. A last line without a newline runs to the end of the text, which also ends the
        // loop.
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(at, end - at);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test:
        // a line that merely contains the words further on is kept.
        if (line.rfind("... creating report file ", 0) != 0 && line.rfind("... creating label file ", 0) != 0)
            kept += line;
        at = end;
    }
    return kept;
}

// returns the files of a run without the report and the label track.
FileMap without_report_files(FileMap files) {
    // The map is taken by value, so the caller's own map still holds both files for the checks
    // that follow. Erasing a name that is absent does nothing.
    files.erase(report_base + ".html");
    files.erase(report_base + ".labels.txt");
    return files;
}

// Runs the same damaged signal twice, with and without -v, each in its own directory so that
// neither run finds files left by the other. The first half shows that -v only adds two files and
// two lines. The second half takes the sample and byte numbers the run printed and looks for the
// same numbers in the page, in the bit file and in the label track.
TEST(Report, DamagedBitIsMarkedWhereTheRunReportsIt) {
    TempDir with, without;
    const std::string raw = tape_signal(report_tape_bytes(), damaged_bit);
    write_file(with.file(report_recording), raw);
    write_file(without.file(report_recording), raw);
    RunResult plain = run_in(without.path(), reader, {report_recording});
    RunResult r = run_in(with.path(), reader, {report_recording, "-v"});

    // the run is the run without -v, plus the report's two files and lines
    EXPECT_EQ(r.status, 0);
    // Even the error output must match, since the damaged bit makes both runs complain alike.
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(without_report_lines(r.out), plain.out);
    EXPECT_NE(r.out.find("... creating report file " + report_base + ".html\n... creating label file " + report_base +
                         ".labels.txt\n"),
              std::string::npos);
    EXPECT_EQ(without_report_files(r.files), plain.files);

    // The expected sample is read from the run's own message rather than written here, so the test
    // holds the report to what the run said.
    const long nsample = number_after(r.out, "unknown bit, nsample=");
    const long cnt = number_after(r.out, "error at cnt=");
    // A missing message gives -1, and going on would build a meaningless time from it, so the test
    // stops here.
    ASSERT_GT(nsample, 0) << r.out;
    ASSERT_GE(cnt, 0);
    char time[32];
    // Minutes, seconds and milliseconds at 22050 samples per second. Adding 11025, half of the
    // divisor, rounds to the nearest millisecond instead of cutting off. Sample 60002 is 2 whole
    // seconds and 15902 samples; (15902000 + 11025) / 22050 is 721, so the text is 0:02.721.
    snprintf(time, sizeof time, "%ld:%02ld.%03ld", nsample / (22050 * 60), nsample / 22050 % 60,
             (nsample % 22050 * 1000 + 11025) / 22050);

    const std::string page = r.files.at(report_base + ".html");
    XmlDoc doc(page);
    ASSERT_TRUE(doc.ok());
    // local-name() ignores the namespace, so a script element would be found in the HTML and in
    // the embedded SVG alike.
    EXPECT_EQ(doc.count("//*[local-name()='script']"), 0u);
    EXPECT_EQ(doc.one("/h:html/h:head/h:title"), "tapereader report: " + report_recording);
    // the saved name as the ZX81 shows it, as text; nothing of the tape is markup in the page
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[2]/h:td[2]"), "<SCRIPT>\"");
    // The parsed cell above gives the name with its entities already resolved, so it cannot tell
    // how the page spells them. These two checks look at the raw bytes: no unescaped tag, and the
    // escaped form present.
    EXPECT_EQ(page.find("<SCRIPT"), std::string::npos);
    EXPECT_NE(page.find("<code>&lt;SCRIPT&gt;&quot;</code>"), std::string::npos);
    // marker 1 at the time and sample the run printed, linked to its close-up
    EXPECT_EQ(doc.one("//s:g[@id='marker-1']/s:a/s:title"),
              "1: unknown bit at " + std::string(time) + " (sample " + std::to_string(nsample) + ")");
    // One damaged bit must give exactly one marker, although the run prints both an unknown bit
    // and an assembly error for it.
    EXPECT_EQ(doc.count("//s:g[starts-with(@id, 'marker-')]"), 1u);
    const std::string problem = doc.one("//h:section[@id='problem-1']");
    EXPECT_NE(problem.find(std::string(time) + " (sample " + std::to_string(nsample) + ")"), std::string::npos);
    EXPECT_EQ(doc.count("//h:section[@id='problem-1']/s:svg[@class='close-up']"), 1u);
    // its place in the bit file, the byte of the P file and the BASIC line it falls in
    EXPECT_NE(problem.find("line " + std::to_string(damaged_bit / 64 + 1) + ", column " +
                           std::to_string(damaged_bit % 64 + 1)),
              std::string::npos);
    // Pins the byte that the fixed texts below rely on: 131 is 0x0083, and the page must name it
    // in both forms.
    EXPECT_EQ(cnt, 131);
    EXPECT_NE(problem.find("byte 131 (0x0083), in BASIC line 10: REM <SCRIPT>\"A"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find("error at cnt=131"), std::string::npos);
    // the bit file holds its ? where the report says
    const std::string bits = r.files.at(report_base + ".bit");
    // Each full line of 64 bits before the bit adds one newline, so the offset in the file is the
    // bit number plus the number of lines before it. Bit 130 is at offset 130 + 2 = 132.
    EXPECT_EQ(bits[static_cast<size_t>(damaged_bit + damaged_bit / 64)], '?');

    // the label track, byte for byte
    EXPECT_EQ(r.files.at(report_base + ".labels.txt"), golden("damaged.labels.txt"));
}

// returns the value of the summary's row named name.
std::string summary_row(const XmlDoc& doc, const std::string& name) {
    // The row is found by the text of its th cell, not by position, so reordering the summary does
    // not break the tests. The name goes between single quotes in the XPath, so it must not
    // contain one itself.
    return doc.one("//h:table[@class='facts']/h:tr[h:th='" + name + "']/h:td");
}

// returns raw 8-bit samples as a WAV file (PCM, mono, 22050 Hz).
std::string as_wav(const std::string& raw) {
    // WAV numbers are little-endian whatever the host's byte order, so the bytes are taken by
    // shifting, lowest first: 22050 is 0x5622 and gives 22 56 00 00.
    auto word = [](uint32_t v, int bytes) {
        std::string w;
        for (int i = 0; i < bytes; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return w;
    };
    const uint32_t n = static_cast<uint32_t>(raw.size());
    // The RIFF size leaves out its own 8-byte header: 4 bytes of "WAVE", 24 of the fmt chunk, 8 of
    // the data chunk's header and n samples make 36 + n. With one channel of 8 bits a sample is
    // one byte, so the byte rate equals the sample rate and the block size is 1.
    return "RIFF" + word(36 + n, 4) + "WAVEfmt " + word(16, 4) + word(1, 2) + word(1, 2) + word(22050, 4) +
           word(22050, 4) + word(1, 2) + word(8, 2) + "data" + word(n, 4) + raw;
}

// Feeds one signal in as a plain raw file, as a raw file with -a and as a WAV file, and checks the
// summary row by row. The samples are the same each time, so length and P file name stay fixed,
// while format, the source of the rate and conditioning differ. Note that conditioning is on for
// the WAV file without -a.
TEST(Report, SummaryShowsTheRecordingAsReadAndTheTimingTheRunMeasured) {
    struct Row {
        const char* file;
        std::vector<std::string> args;
        const char* format;
        const char* rate;
        const char* conditioning;
    };
    const Row rows[] = {
        {"rec.raw", {}, "raw, 8-bit unsigned, 1 channel",
         "22050 samples per second (a raw file states no rate: taken as 22050)", "off"},
        {"rec.raw", {"-a"}, "raw, 8-bit unsigned, 1 channel", "22050 samples per second (measured from the pulses)",
         "on"},
        {"rec.wav", {}, "WAV, 8-bit unsigned PCM, 1 channel", "22050 samples per second (as read)", "on"},
    };
    const std::string raw = tape_signal(report_tape_bytes());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + std::string(" ") + (row.args.empty() ? "" : row.args[0]));
        // Without the sound file library in the build the WAV row is skipped, and the two raw rows
        // still run.
        if (std::string(row.file) == "rec.wav" && !ZX_HAVE_SNDFILE) continue;
        TempDir dir;
        write_file(dir.file(row.file), std::string(row.file) == "rec.wav" ? as_wav(raw) : raw);
        std::vector<std::string> args = {row.file, "-v"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        RunResult r = run_in(dir.path(), reader, args);
        ASSERT_EQ(r.status, 0) << r.err;
        XmlDoc doc(r.files.at("rec.html"));
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(summary_row(doc, "recording"), row.file);
        EXPECT_EQ(summary_row(doc, "format"), row.format);
        EXPECT_EQ(summary_row(doc, "rate"), row.rate);
        EXPECT_EQ(summary_row(doc, "length"), "0:04.449 (" + std::to_string(raw.size()) + " samples)");
        // The keys start with a newline or a blank so that they match a whole word of the run's
        // output and not the tail of a longer one.
        EXPECT_EQ(summary_row(doc, "conditioning"), row.conditioning);
        // the timing the run printed
        const long nplat = number_after(r.out, "\nnplat = "), n0 = number_after(r.out, " n0="),
                   n1 = number_after(r.out, " n1=");
        ASSERT_GT(n0, 0) << r.out;
        const std::string timing = "n0=" + std::to_string(n0) + " n1=" + std::to_string(n1) +
                                   " nplat=" + std::to_string(nplat) + " nfill=";
        // Only the part up to "nfill=" is compared; the value after it is left open. The next
        // check likewise fixes just the first ten characters, the settings n and k.
        EXPECT_EQ(summary_row(doc, "timing").substr(0, timing.size()), timing);
        EXPECT_EQ(summary_row(doc, "threshold and k").substr(0, 10), "n=30 k=3: ");
        EXPECT_EQ(summary_row(doc, "war file"), "rec.war, made by this run");
        EXPECT_EQ(summary_row(doc, "bit file"), "rec.bit, made by this run");
        // The P file is named after the saved name: letters become lower case and the other
        // characters of <SCRIPT>" become underscores, hence _script__.
        EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[2]/h:td[9]"), "_script__.p written");
    }
}

// The same dropout is read once from a file and once from standard input. Message, marker and
// label track must agree in both; what differs is the close-up, since a stream cannot be read a
// second time for its samples.
TEST(Report, DropoutIsMarkedWhereTheWarningPutsIt) {
    // 300 samples of the signal lost, inside the REM line
    std::string raw = tape_signal(report_tape_bytes());
    // The lost samples are overwritten with 128, the silence level of unsigned 8-bit samples, and
    // not removed, so every later sample keeps its place. The silence starts at 60000, and the run
    // reports it from sample 60002 for 308 samples: 308 / 22050 is 13.97 ms, printed as 14.0.
    raw.replace(60000, 300, 300, static_cast<char>(128));
    struct Row {
        const char* how;
        bool close_up;  // the close-up has the samples as read
    };
    for (const Row& row : {Row{"rec.raw -a -v", true}, Row{"- -a -v < rec.raw", false}}) {
        SCOPED_TRACE(row.how);
        TempDir dir;
        write_file(dir.file("rec.raw"), raw);
        // The shell is there for the redirection in the second row. exec replaces it with
        // tapereader, so the status checked below is tapereader's own, and the inner quotes keep a
        // path with blanks in one piece.
        RunResult r = run_in(dir.path(), "/bin/sh", {"-c", std::string("exec '") + TAPEREADER_PATH + "' " + row.how});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("*** warning *** signal lost at 2.721 s for 14.0 ms: about 5 bits may be missing\n"),
                  std::string::npos)
            << r.out;
        const std::string base = row.close_up ? "rec" : "stdin";
        XmlDoc doc(r.files.at(base + ".html"));
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(summary_row(doc, "recording"), row.close_up ? "rec.raw" : "standard input (-)");
        EXPECT_EQ(doc.one("//s:g[@id='marker-1']/s:a/s:title"), "1: dropout at 0:02.721 (sample 60002)");
        EXPECT_EQ(doc.one("//h:section[@id='problem-1']/h:h3"), "1. dropout at 0:02.721 (sample 60002)");
        EXPECT_EQ(doc.one("//h:section[@id='problem-1']/h:p[1]"),
                  "the signal was lost for 308 samples: about 5 bits may be missing");
        // from a stream, the close-up shows the war file's decisions only, and says so
        const std::string svg = "//h:section[@id='problem-1']/s:svg[@class='close-up']";
        EXPECT_EQ(doc.count(svg), 1u);
        std::vector<std::string> traces = {"conditioned (burst or silence)", "war file: signal or silence"};
        // "as read" goes to the front because the captions are compared in order and this trace is
        // drawn first.
        if (row.close_up) traces.insert(traces.begin(), "as read");
        EXPECT_EQ(doc.all(svg + "/s:text[@class='caption']"), traces);
        EXPECT_EQ(doc.count("//h:section[@id='problem-1']/h:p[@class='note']"), row.close_up ? 0u : 1u);
        if (!row.close_up) {
            EXPECT_EQ(doc.one("//h:section[@id='problem-1']/h:p[@class='note']"),
                      "The samples as read are left out: the recording was read from a stream, which cannot be "
                      "read again.");
        }
        // One golden file serves both rows: the labels must not depend on where the recording came
        // from.
        EXPECT_EQ(r.files.at(base + ".labels.txt"), golden("dropout.labels.txt"));
    }
}

// Covers a ? that this run did not decode itself. A first run leaves a good bit file, one bit of
// it is then overwritten, and the second run assembles from that file. The report must call this
// an assembly error, not an unknown bit, and can place it in the bit file and the P file but not
// on the signal's time line.
TEST(Report, AQuestionMarkLeftInTheBitFileIsAnAssemblyError) {
    TempDir dir;
    write_file(dir.file("rec.raw"), tape_signal(report_tape_bytes()));
    ASSERT_EQ(run_in(dir.path(), reader, {"rec.raw"}).status, 0);
    // the bit file mended by hand, wrongly: one bit made a ?
    std::string bits = read_file(dir.file("rec.bit"));
    bits[static_cast<size_t>(damaged_bit + damaged_bit / 64)] = '?';
    write_file(dir.file("rec.bit"), bits);
    // The existing bit file is used as it stands, with its ?, while -p has the P file made again
    // from it. Without -p the existing P file would be kept.
    RunResult r = run_in(dir.path(), reader, {"rec.raw", "-v", "-p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("error at cnt=131 (0x0083)\n"), std::string::npos) << r.out;
    XmlDoc doc(r.files.at("rec.html"));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[2]/h:td[6]"), "1");  // assembly errors
    EXPECT_EQ(doc.one("//h:section[@id='problem-1']/h:h3"), "1. assembly error");
    EXPECT_EQ(doc.one("//h:section[@id='problem-1']/h:p[1]"),
              "a ? left out while assembling (error at cnt=131 (0x0083))");
    const std::string problem = doc.one("//h:section[@id='problem-1']");
    EXPECT_NE(problem.find("In the bit file rec.bit: line " + std::to_string(damaged_bit / 64 + 1) + ", column " +
                           std::to_string(damaged_bit % 64 + 1) + "."),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find("In the P file: byte 131 (0x0083), in BASIC line 10: REM <SCRIPT>\"A"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find("and run tapereader rec.bit -p."), std::string::npos);
    // the bit file was not made by this run: the strip has no place for it, the label track no label
    EXPECT_EQ(doc.count("//s:g[starts-with(@id, 'marker-')]"), 0u);
    // The program itself still gets its label: start and end in seconds, then the saved name,
    // separated by tabs. At 22050 samples per second the two times are samples 1030 and 97104.
    EXPECT_EQ(r.files.at("rec.labels.txt"), "0.046712\t4.403810\t<SCRIPT>\"\n");
}

// Two copies of one program on a side, the first whole and the second damaged. This shows that
// numbers meant for the side (sample, marker, line and column of the bit file) count from its
// start, while the assembly's cnt and the byte of the P file start again with each program.
TEST(Report, WholeSideShowsEveryProgramAndItsProblemsWhereTheRunPutsThem) {
    TempDir dir;
    // The 10000 silent samples, about 0.45 s, stand between the two programs so that they are told
    // apart.
    write_file(dir.file("side.raw"), tape_signal(report_tape_bytes()) + std::string(10000, static_cast<char>(128)) +
                                         tape_signal(report_tape_bytes(), damaged_bit));
    RunResult r = run_in(dir.path(), reader, {"side.raw", "-s", "-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    const long nsample = number_after(r.out, "unknown bit, nsample=");
    ASSERT_GT(nsample, 0) << r.out;
    EXPECT_NE(r.out.find("error at cnt=131 (0x0083)\n"), std::string::npos) << r.out;
    // the table first, then the report's lines
    EXPECT_NE(r.out.find("_script__-2.p\n... creating report file side.html\n... creating label file side.labels.txt\n"),
              std::string::npos)
        << r.out;
    XmlDoc doc(r.files.at("side.html"));
    ASSERT_TRUE(doc.ok());
    // The first row is the heading, so two programs make three rows and the second program is
    // tr[3].
    EXPECT_EQ(doc.count("//h:table[@class='programs']/h:tr"), 3u);
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[3]/h:td[2]"), "<SCRIPT>\"");
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[3]/h:td[5]"), "1");
    EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[3]/h:td[9]"), "_script__-2.p written");
    EXPECT_EQ(doc.count("//s:svg[@class='strip']/s:rect[@class='program']"), 2u);
    char time[32];
    snprintf(time, sizeof time, "%ld:%02ld.%03ld", nsample / (22050 * 60), nsample / 22050 % 60,
             (nsample % 22050 * 1000 + 11025) / 22050);
    EXPECT_EQ(doc.one("//s:g[@id='marker-1']/s:a/s:title"),
              "1: unknown bit at " + std::string(time) + " (sample " + std::to_string(nsample) + ")");
    // its place in the side's bit file, after every bit of the first program
    const long bit = static_cast<long>(report_tape_bytes().size()) * 8 + damaged_bit;
    const std::string bits = r.files.at("side.bit");
    EXPECT_EQ(bits[static_cast<size_t>(bit + bit / 64)], '?');
    const std::string problem = doc.one("//h:section[@id='problem-1']");
    EXPECT_NE(problem.find("In the bit file side.bit: line " + std::to_string(bit / 64 + 1) + ", column " +
                           std::to_string(bit % 64 + 1) + "."),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find("error at cnt=131"), std::string::npos) << problem;
    EXPECT_NE(problem.find("In the P file: byte 131 (0x0083), in BASIC line 10: REM <SCRIPT>\"A"), std::string::npos)
        << problem;
    EXPECT_NE(problem.find("and run tapereader side.bit -s -p."), std::string::npos);
    EXPECT_EQ(r.files.at("side.labels.txt"), golden("side.labels.txt"));
}

// returns raw with the burst of bit k (a '1') cut to 42 samples, which no window takes.
std::string cut_burst(std::string raw, size_t k) {
    // silent starts above the limit of 20, so a burst at the very first sample counts as burst 0.
    size_t silent = 1000, seen = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const bool quiet = static_cast<unsigned char>(raw[i]) == 128;
        // A burst starts at a sample off the silence level after at least 20 silent ones; shorter
        // silences belong to the burst. seen is raised only when the tests before it hold, so it
        // counts bursts, not samples.
        if (!quiet && silent >= 20 && seen++ == k) {
            // Starts 42 samples into the burst and silences the rest, until 20 silent samples in a
            // row show that the burst was over. The next burst is therefore left alone.
            for (size_t j = i + 42, gap = 0; j < raw.size() && gap < 20; ++j) {
                // The sample must be looked at before it is overwritten: afterwards each one would
                // read as silent, and the loop would end after 20 samples, perhaps in the middle
                // of the burst.
                gap = static_cast<unsigned char>(raw[j]) == 128 ? gap + 1 : 0;
                raw[j] = static_cast<char>(128);
            }
            return raw;
        }
        silent = quiet ? silent + 1 : 0;
    }
    // A k past the last burst marks the test as failed and returns the signal uncut; the caller
    // runs on.
    ADD_FAILURE() << "no burst " << k;
    return raw;
}

// returns the numbers after every "key" in text, in order.
std::vector<long> numbers_after(const std::string& text, const std::string& key) {
    std::vector<long> found;
    // The search goes on one character past the last match, so each occurrence is found once and
    // the loop ends when none is left.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        found.push_back(std::stol(text.substr(at + key.size())));
    return found;
}

// Uses a tape made by tapewriter, with two of its bits cut, and reads it with and without -s. The
// repaired bit must be listed as a repair and no longer as an assembly error; the other stays an
// unknown bit and carries the cnt that the assembly printed.
TEST(Report, RepairsAreProblemsAndTheBytesAfterThemAreTheAssemblysOwn) {
    // two bits of the tape cut: the first repaired by the program's structure
    // (a line number), the second, in the variables, left unknown (each cut bit reads as one ?)
    TempDir writer_dir;
    const Bytes program = repair_program_bytes();
    write_file(writer_dir.file("test.p"), std::string(program.begin(), program.end()));
    ASSERT_EQ(run_in(writer_dir.path(), TAPEWRITER_PATH, {"test.p", "t.raw"}).status, 0);
    // The order of the two cuts does not matter: a cut burst keeps its start and the silence after
    // it, so the count of bursts, and with it the index of the other one, stays the same.
    const std::string raw = cut_burst(cut_burst(read_file(writer_dir.file("t.raw")), repair_bit_of(128, 3)),
                                      repair_bit_of(200, 0));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"rec.raw", "-a", "-v"},
                                                 std::vector<std::string>{"rec.raw", "-a", "-s", "-v"}}) {
        SCOPED_TRACE(args.size());
        TempDir dir;
        write_file(dir.file("rec.raw"), raw);
        RunResult r = run_in(dir.path(), reader, args);
        EXPECT_EQ(r.status, 0);
        const std::vector<long> repaired = numbers_after(r.out, ") at P-file byte ");
        ASSERT_EQ(repaired, std::vector<long>{128}) << r.out;
        const std::vector<long> errors = numbers_after(r.out, "error at cnt=");
        // Two bits were cut but just one error is left, as the repaired bit reaches the assembly
        // with a value.
        ASSERT_EQ(errors.size(), 1u) << r.out;
        XmlDoc doc(r.files.at("rec.html"));
        ASSERT_TRUE(doc.ok());
        EXPECT_EQ(doc.one("//h:table[@class='programs']/h:tr[2]/h:td[7]"), "1");  // repairs
        EXPECT_EQ(doc.one("//h:section[@id='problem-1']/h:h3").substr(0, 10), "1. repair ");
        EXPECT_NE(doc.one("//h:section[@id='problem-1']/h:p[1]").find("; repaired: read as 1, so that line "
                                                                      "numbers ascend after line 10 holds"),
                  std::string::npos);
        EXPECT_NE(doc.one("//h:section[@id='problem-1']").find("In the P file: byte 128 (0x0080)"), std::string::npos);
        // each ? left out where the assembly left it out
        for (size_t i = 0; i < errors.size(); ++i) {
            // Problem 1 is the repair, so the first error (i = 0) is problem 2.
            const std::string what = doc.one("//h:section[@id='problem-" + std::to_string(i + 2) + "']/h:p[1]");
            EXPECT_EQ(numbers_after(what, "error at cnt="), std::vector<long>{errors[i]}) << what;
        }
        // the labels: the program, then each problem by its number and kind
        std::vector<std::string> labels;
        const std::string track = r.files.at("rec.labels.txt");
        for (size_t at = 0; at < track.size();) {
            const size_t end = track.find('\n', at);
            const std::string line = track.substr(at, end - at);
            // The label is the text after the last tab; the times before it are not compared here.
            labels.push_back(line.substr(line.rfind('\t') + 1));
            at = end + 1;
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"TEST", "1 repair", "2 unknown bit"}));
    }
}

// The opposite case to the damaged tapes: the strip and the histogram are drawn even when there is
// nothing to mark, and the page states that no problem was found.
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
    EXPECT_EQ(r.files.at(report_base + ".labels.txt"), golden("clean.labels.txt"));
}

// The first run leaves the war, bit and P files behind, and the second finds them and uses them.
// The report has to say so and name the options that make them again, and it has no bit lengths to
// show because no bit was measured.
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
    EXPECT_EQ(doc.one("//h:p[@id='no-lengths']"),
              "The bit file was used as it was, so this run measured no bit: -r measures them again.");
}

// The report's file names follow from the recording's, so they can collide with the P file named
// by -f or, through a link, with the recording. In each row one of the two files is refused and
// the status is 1, yet the rest of the work is done.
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
            // rec.html is made a link to the recording, so writing the report there would
            // overwrite rec.raw, although the two names differ.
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
            // Compares the recording with its content before the run, which shows that nothing was
            // written through the link.
            EXPECT_EQ(r.files.at("rec.raw"), r.before.at("rec.raw"));
            EXPECT_TRUE(r.files.count("_script__.p"));
        } else {
            EXPECT_EQ(r.files.at(row.refused).substr(0, 1), std::string(1, '\0')) << row.name;  // the P file, VERSN 0
        }
    }
}

// A bit file or a P file holds no samples, so -v has nothing to draw. The option is dropped with a
// message on the error output, the run still ends with status 0, and no page is made.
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
