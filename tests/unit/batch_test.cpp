// Proves that the table of several recordings fits its columns to the longest entries and lists every P file, and that the command's status is the worst of its runs as --strict counts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tapereader/batch.h"

namespace {

using tapereader::RunOutcome;

// returns an outcome with status, verdict, P files and bytes.
RunOutcome outcome(int status, tapereader::RunVerdict v, std::vector<std::string> files, int64_t bytes) {
    RunOutcome o;
    o.status = status;
    o.verdict = v;
    o.p_files = std::move(files);
    o.bytes = bytes;
    return o;
}

}  // namespace

TEST(Batch, TheTableFitsItsColumns) {
    const std::vector<std::string> recordings = {"tapes/a-long-name.wav", "b.raw", "c.flac"};
    // The longest entries set the widths: 21 characters for the first name and 19 for the three P
    // files joined by spaces. A run without P files shows a dash, and a damaged run is not counted
    // as failed.
    const std::vector<RunOutcome> outcomes = {
        outcome(0, tapereader::run_whole, {"prog.p"}, 967),
        outcome(0, tapereader::run_damaged, {"one.p", "two.p", "one-2.p"}, 12345),
        outcome(1, tapereader::run_failed, {}, 0),
    };
    EXPECT_EQ(tapereader::batch_table(recordings, outcomes),
              "\nrecordings: 3, 1 failed\n"
              "  recording              P files                bytes  verdict\n"
              "  tapes/a-long-name.wav  prog.p                   967  whole\n"
              "  b.raw                  one.p two.p one-2.p    12345  damaged\n"
              "  c.flac                 -                          0  failed\n");
}

TEST(Batch, TheStatusIsTheWorstOfTheRuns) {
    tapereader::DecoderOptions plain, strict;
    strict.strict = true;
    const RunOutcome whole = outcome(0, tapereader::run_whole, {"a.p"}, 1);
    // A damaged run carries status 0 itself; only the verdict lets --strict tell it from a whole
    // one.
    const RunOutcome damaged = outcome(0, tapereader::run_damaged, {"b.p"}, 1);
    const RunOutcome failed = outcome(1, tapereader::run_failed, {}, 0);
    struct Row {
        std::vector<RunOutcome> runs;
        int plain, strict;
    };
    // The worst is not the largest number: under strict, damage counts as 2, but a failed run
    // beside it brings the result to 1. Without strict, damage leaves the status at 0.
    const Row rows[] = {
        {{whole, whole}, 0, 0},
        {{whole, damaged}, 0, 2},
        {{damaged, failed, whole}, 1, 1},
        {{failed}, 1, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(tapereader::batch_status(plain, row.runs), row.plain);
        EXPECT_EQ(tapereader::batch_status(strict, row.runs), row.strict);
    }
    EXPECT_EQ(tapereader::run_status(plain, damaged), 0);
    EXPECT_EQ(tapereader::run_status(strict, damaged), 2);
    // A failure keeps its own status 1 under strict instead of being raised to 2.
    EXPECT_EQ(tapereader::run_status(strict, failed), 1);
}

TEST(Batch, RecordingExtensionsInAnyCase) {
    for (const char* yes : {"a.raw", "a.RAW", "b.Wav", "c.flac", "d.mp3", "e.OPUS", "dir.x/f.aiff"})
        EXPECT_TRUE(tapereader::has_recording_extension(yes)) << yes;
    // The ending must follow a dot in the file's own name: "raw" has no dot, and in "dir.raw/file"
    // the ending belongs to the directory.
    for (const char* no : {"a.bit", "a.p", "a.pcm", "a.bin", "notes.txt", "raw", "dir.raw/file"})
        EXPECT_FALSE(tapereader::has_recording_extension(no)) << no;
}
