// Several recordings in one command are each decoded as if run alone (one that fails stops none of the others) and the run ends with their table and the worst status; -f is refused with a complaint, recordings that would share their war and bit files are refused before any is decoded, and other arguments are ignored as ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pfile_builder.h"
#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// returns a program as SAVE writes it, its lines printing text.
std::string program(const std::string& text, unsigned lines) {
    zxtest::PFile f;
    // Lines are numbered 10, 20, 30 and so on, each a PRINT of the quoted text, so the text and
    // the line count together set the program's size.
    for (unsigned n = 1; n <= lines; ++n)
        f.lines.push_back(zxtest::BasicLine(10 * n).kw(zxtest::tk_print).text("\"" + text + "\""));
    const zxtest::Bytes b = f.build();
    return std::string(b.begin(), b.end());
}

// returns the raw tape of the P file p saved as name.
std::string raw_tape(const std::string& p, const std::string& name) {
    return zxtest::raw_tape_of(writer, p, name);
}

// One recording of a batch: its file and what it holds.
struct Recording {
    std::string name;
    std::string data;
};

// returns the runs of each recording alone, each in its own fresh folder, with options.
std::vector<zxtest::RunResult> alone(const std::vector<Recording>& recordings,
                                     const std::vector<std::string>& options) {
    std::vector<zxtest::RunResult> runs;
    // A folder per recording keeps the runs apart: a P file left by one can't be reused by the
    // next, and each run's file map holds what that recording alone gives.
    for (const Recording& rec : recordings) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file(rec.name), rec.data);
        std::vector<std::string> args = {rec.name};
        args.insert(args.end(), options.begin(), options.end());
        runs.push_back(zxtest::run_in(dir.path(), reader, args));
    }
    return runs;
}

// returns the run of all recordings in one command, in a fresh folder.
zxtest::RunResult together(const zxtest::TempDir& dir, const std::vector<Recording>& recordings,
                           const std::vector<std::string>& options) {
    std::vector<std::string> args;
    // Arguments follow the order of the recordings, with the options after them as in alone(), so
    // the two can be compared run by run.
    for (const Recording& rec : recordings) {
        zxtest::write_file(dir.file(rec.name), rec.data);
        args.push_back(rec.name);
    }
    args.insert(args.end(), options.begin(), options.end());
    return zxtest::run_in(dir.path(), reader, args);
}

const std::string table_head = "  recording  P files    bytes  verdict\n";

}  // namespace

// The expected output is built from the runs alone, joined in command order, then changed where
// sharing a folder makes a difference: the last recording finds a P file that an earlier one made.
TEST(SeveralRecordings, EachIsDecodedAsIfAloneThenTheTable) {
    const std::string alpha = program("ALPHA", 10), beta = program("BETA", 14);
    const std::string beta_tape = raw_tape(beta, "BETA");
    // The order matters: d.raw holds the first six tenths of the tape in b.RAW, so it carries the
    // same saved name and must come after it. The checks below refer to it by its index, 3.
    const std::vector<Recording> recordings = {
        {"a.raw", raw_tape(alpha, "ALPHA")},
        {"b.RAW", beta_tape},
        {"c.raw", std::string(30000, '\x80')},  // no tape: the run fails
        {"d.raw", beta_tape.substr(0, beta_tape.size() * 6 / 10)},
    };
    struct Row {
        const char* what;
        std::vector<std::string> options;
        std::string d_p;  // where the cut recording's program goes
        int status;
    };
    // One failure among the four sets the status to 1 in both rows, with or without --strict.
    const Row rows[] = {
        {"plain", {}, "beta.p", 1},
        {"conditioned and strict", {"-a", "--strict"}, "beta.p", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::vector<zxtest::RunResult> runs = alone(recordings, row.options);
        zxtest::TempDir dir;
        const zxtest::RunResult r = together(dir, recordings, row.options);
        // the P file of d.raw has beta's name: alone it is made, after b.RAW it is reused
        std::string out, err;
        for (size_t i = 0; i < runs.size(); ++i) {
            std::string o = runs[i].out;
            if (i == 3) {
                const std::string made = "... creating P file beta.p\n";
                // Alone, d.raw must have printed the line that makes beta.p; if it were missing,
                // find would give npos and replace would throw std::out_of_range.
                o.replace(o.find(made), made.size(), "... using existing file beta.p\n");
                const size_t warning = o.find("*** warning *** beta.p may be damaged");
                // With the file reused, the damage warning is not expected. This erases from the
                // warning to the end of the output, so it relies on nothing after the warning
                // being wanted.
                if (warning != std::string::npos) o.erase(warning);
            }
            out += o;
            err += runs[i].err;
        }
        const std::string beta_bytes = std::to_string(beta.size());
        // The rows for b.RAW and d.raw show the same size and verdict, because both describe the
        // one beta.p on disk, the whole program b.RAW left, not what the cut tape would have
        // given.
        out += "\nrecordings: 4, 1 failed\n" + table_head +
               "  a.raw      alpha.p      " + std::to_string(alpha.size()) + "  whole\n"
               "  b.RAW      beta.p       " + beta_bytes + "  whole\n"
               "  c.raw      -              0  failed\n"
               "  d.raw      beta.p       " + beta_bytes + "  whole\n";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.status, row.status);
        // every file is the one its recording's run alone leaves
        zxtest::FileMap files;
        // The maps are merged with later entries replacing earlier ones, so the beta.p of d.raw
        // alone has to be skipped or it would take the place of the one from b.RAW.
        for (size_t i = 0; i < runs.size(); ++i)
            for (const auto& [name, bytes] : runs[i].files)
                if (i != 3 || name != "beta.p") files[name] = bytes;
        EXPECT_EQ(r.files, files);
    }
}

// Worst does not mean the highest number: a cut tape under --strict gives 2, yet the same cut tape
// beside a failed recording gives 1, so failure outranks damage.
TEST(SeveralRecordings, TheStatusIsTheWorstOfTheRuns) {
    const std::string p = program("GAMMA", 12);
    const std::string tape = raw_tape(p, "GAMMA"), other = raw_tape(program("DELTA", 12), "DELTA");
    const std::string cut = other.substr(0, other.size() / 2);
    struct Row {
        const char* what;
        std::vector<Recording> recordings;
        std::vector<std::string> options;
        int status;
        std::string last_verdict;
    };
    // The two damaged rows differ in --strict alone: without it damage shows in the verdict and
    // the status stays 0, with it the status is 2.
    const Row rows[] = {
        {"all whole", {{"g.raw", tape}, {"h.raw", other}}, {"-a"}, 0, "whole"},
        {"all whole, strict", {{"g.raw", tape}, {"h.raw", other}}, {"-a", "--strict"}, 0, "whole"},
        {"one damaged", {{"g.raw", tape}, {"h.raw", cut}}, {"-a"}, 0, "damaged"},
        {"one damaged, strict", {{"g.raw", tape}, {"h.raw", cut}}, {"-a", "--strict"}, 2, "damaged"},
        {"one failed, strict", {{"g.raw", cut}, {"h.raw", std::string(30000, '\x80')}}, {"-a", "--strict"}, 1,
         "failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zxtest::TempDir dir;
        const zxtest::RunResult r = together(dir, row.recordings, row.options);
        EXPECT_EQ(r.status, row.status);
        // The table ends the output and h.raw is its last row, so the last match, taken to the end
        // of the text, is that row. The assertion stops the test before substr could throw on
        // npos.
        const size_t last = r.out.rfind("  h.raw ");
        ASSERT_NE(last, std::string::npos);
        const std::string line = r.out.substr(last);
        // The verdict closes the row, so its length plus one for the newline is compared: for
        // "whole" the last 6 characters. The 8 characters searched for above are enough even for
        // "damaged" and its newline, so the subtraction can't wrap.
        EXPECT_EQ(line.substr(line.size() - row.last_verdict.size() - 1), row.last_verdict + "\n");
    }
}

TEST(SeveralRecordings, MinusFIsIgnoredWithAComplaint) {
    const std::vector<Recording> recordings = {{"a.raw", raw_tape(program("ONE", 8), "ONE")},
                                               {"b.raw", raw_tape(program("TWO", 8), "TWO")}};
    zxtest::TempDir dir;
    const zxtest::RunResult r = together(dir, recordings, {"-fmine.p"});
    // The reference runs are given no -f, since the batch must behave as if the option weren't
    // there.
    const std::vector<zxtest::RunResult> runs = alone(recordings, {});
    // This is the whole of stderr, so the complaint comes once for the command, not once per
    // recording.
    EXPECT_EQ(r.err, "option -fmine.p ignored: with several recordings each P file takes its saved name\n");
    // Just the part before the table is compared: as many characters as the two runs alone print.
    EXPECT_EQ(r.out.substr(0, runs[0].out.size() + runs[1].out.size()), runs[0].out + runs[1].out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.count("one.p") + r.files.count("two.p"), 2u);
    EXPECT_EQ(r.files.count("mine.p"), 0u);
}

TEST(SeveralRecordings, SharedWarAndBitFilesAreRefusedBeforeAnyDecoding) {
    const std::string tape = raw_tape(program("ONE", 8), "ONE");
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    // In the first row the clashing names have b.raw between them, so comparing neighbours would
    // not be enough. In the second the two paths lead to the same file, and the message quotes
    // both as they were typed.
    const Row rows[] = {
        {{"a.raw", "b.raw", "a.wav"},
         "*** error *** a.raw and a.wav have the same base name: their war and bit files would be the same; "
         "rename one or decode them one at a time\n"},
        {{"b.raw", "./sub/../b.raw"},
         "*** error *** b.raw and ./sub/../b.raw have the same base name: their war and bit files would be the "
         "same; rename one or decode them one at a time\n"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        for (const char* name : {"a.raw", "a.wav", "b.raw"}) zxtest::write_file(dir.file(name), tape);
        // The folder has to exist for ./sub/../b.raw to resolve to b.raw.
        mkdir(dir.file("sub").c_str(), 0700);
        const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, row.args);
        // Empty output and an unchanged folder together show that the refusal came before any war,
        // bit or P file was begun.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.files, r.before);
    }
}

TEST(SeveralRecordings, OtherArgumentsAreIgnoredAsEver) {
    const std::string tape = raw_tape(program("ONE", 8), "ONE");
    struct Row {
        const char* what;
        std::vector<std::string> args;
    };
    // In each row the first argument alone decides the result. The last row's a.bit is not written
    // to either folder, so its reference is whatever the run on that name gives, and b.raw must
    // not be decoded in its place.
    const Row rows[] = {
        {"a missing recording", {"a.raw", "missing.raw"}},
        {"a file of another kind", {"a.raw", "notes.txt"}},
        {"a folder named like a recording", {"a.raw", "folder.wav"}},
        {"a bit file first", {"a.bit", "b.raw"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zxtest::TempDir dir, single;
        // Both folders get the same contents, so the file maps can be compared whole and a war,
        // bit or P file made from a second argument would show as a difference.
        for (const zxtest::TempDir* d : {&dir, &single}) {
            zxtest::write_file(d->file("a.raw"), tape);
            zxtest::write_file(d->file("b.raw"), tape);
            zxtest::write_file(d->file("notes.txt"), "notes");
            // A directory with a recording's extension: the name alone must not make it count as a
            // second recording, which would bring in the table.
            mkdir(d->file("folder.wav").c_str(), 0700);
        }
        const zxtest::RunResult alone_run = zxtest::run_in(single.path(), reader, {row.args[0]});
        const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, row.args);
        EXPECT_EQ(r.out, alone_run.out);
        EXPECT_EQ(r.err, alone_run.err);
        EXPECT_EQ(r.status, alone_run.status);
        EXPECT_EQ(r.files, alone_run.files);
    }
}
