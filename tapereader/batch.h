// Several recordings in one command: which further arguments are recordings,
// the check made before any of them is decoded, what each run comes to, and
// the table and status the command ends with.
#ifndef ZX81_TAPEREADER_BATCH_H
#define ZX81_TAPEREADER_BATCH_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapereader/decoder.h"

namespace tapereader {

// What became of one recording's run.
enum RunVerdict {
    run_whole,    // every program written whole (or reused, with no sign of damage)
    run_damaged,  // written, but with unknown bits, assembly errors or signs of damage
    run_failed,   // the run ended with a failure (status 1)
};

// The result of one recording's run, as the table shows it.
struct RunOutcome {
    int status = 0;                    // the exit status the run alone ends with
    RunVerdict verdict = run_whole;
    std::vector<std::string> p_files;  // the P files written or reused, in order
    int64_t bytes = 0;                 // their bytes together
};

// returns the status a run of outcome ends with: its own, except that with
// --strict a damaged run that did not fail ends with 2.
int run_status(const DecoderOptions& opt, const RunOutcome& outcome);

// returns true when path has an extension that names a recording: .raw or
// one of the audio formats read through libsndfile (any case).
bool has_recording_extension(const std::string& path);

// returns argv[1] followed by every later argument that is an existing file
// (no folder) with a recording's extension and in neither option form; only
// argv[1] when it is no recording (a bit or P file) or an option ("-" alone
// is standard input, a recording).
std::vector<std::string> recordings_of(int argc, char** argv);

// returns the error line (for standard error) when two recordings would
// share their war and bit files (the same base name in one folder), else empty.
std::string batch_names_clash(const std::vector<std::string>& recordings);

// makes each P file take its saved name when -f was given with several
// recordings; returns the complaint (for standard error), else empty.
std::string drop_given_name(DecoderOptions& opt);

// returns the table the command ends with: a line per recording with its
// P files, their bytes and the verdict.
std::string batch_table(const std::vector<std::string>& recordings, const std::vector<RunOutcome>& outcomes);

// returns the status of the whole command: 1 when any run failed, else 0;
// with --strict the worst of the runs (1, then 2, then 0).
int batch_status(const DecoderOptions& opt, const std::vector<RunOutcome>& outcomes);

}  // namespace tapereader

#endif
