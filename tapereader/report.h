// The decode report (-v): one plain record of what a run measured and found,
// written as a self-contained XHTML page (inline SVG and CSS, no script,
// nothing loaded from elsewhere) and as a label track for a wave editor.
#ifndef ZX81_TAPEREADER_REPORT_H
#define ZX81_TAPEREADER_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace tapereader {

// Problems shown in full (close-up, bits, advice); the others are only marked.
constexpr size_t report_problems_shown = 50;
// Problems kept at all (marked in the strip and the labels); the rest are counted.
constexpr size_t report_problems_kept = 10000;

// What went wrong at one place of the recording.
enum ProblemKind { problem_unknown_bit, problem_dropout, problem_assembly_error, problem_repair };

// One bit of the bit file, where the recording holds it.
struct ReportBit {
    int64_t start = 0;   // first sample (war-file index)
    int64_t end = 0;     // the sample that closed it (the next bit's first)
    int64_t index = 0;   // characters of the bit file before it
    int64_t length = 0;  // the length the classifier measured (samples)
    char c = '0';
};

// The samples around a problem, each trace starting at sample first.
struct CloseUp {
    int64_t first = 0;
    std::vector<unsigned char> read;         // as read (8-bit, silence 128)
    std::vector<unsigned char> conditioned;  // after conditioning; empty when it was off
    std::vector<unsigned char> war;          // the war file's decision (0 silence)
};

struct ReportProblem {
    ProblemKind kind = problem_unknown_bit;
    int64_t sample = -1;     // war-file sample where it is reported; -1 when not known
    int64_t from = -1;       // where its stretch begins (a bad bit's first sample); -1: at sample
    int64_t length = 0;      // samples it lasts after sample (a dropout), 0 otherwise
    int64_t bit_index = -1;  // its character in the bit file, -1 when none
    int64_t p_offset = -1;   // the P-file byte it falls in, -1 when none
    bool in_name = false;    // it falls in the saved name's bytes
    std::string what;        // one line: what was measured there
    std::string place;       // where it falls in the program (BASIC line, display file ...)
    std::vector<ReportBit> bits;  // the bits decoded around it
    CloseUp close;                // empty when close-ups are left out
};

// One program of the recording.
struct ReportProgram {
    std::string saved_name;      // as the ZX81 shows it (as file-name characters where it cannot be read)
    int64_t start = 0, end = 0;  // first and after last sample of its bits
    int64_t bytes = 0;           // P-file bytes
    int64_t unknown_bits = 0, assembly_errors = 0, repairs = 0;
    std::string verdict;         // the listing's verdict line, without its line end
    std::string p_path;
    bool p_reused = false;       // an existing P file was used, not made
    // a whole side's program: its bits in the bit file, and its name's bytes
    int64_t first_bit = -1, end_bit = -1, name_bytes = 0;
};

// The envelope of a stretch of samples: the lowest and highest sample, and
// how much of it the war file holds as signal (0..255).
struct StripBucket {
    unsigned char low = 128, high = 128;
    unsigned char signal = 0;
};

struct ReportFacts {
    // the recording
    std::string file;         // as named on the command line
    std::string format;       // "raw", "WAV, 16-bit PCM, 2 channels" ...
    double rate = 0;          // samples per second of the decoded samples
    std::string rate_source;  // "as read", "measured from the pulses", "assumed"
    int factor = 1;           // recording frames per decoded sample
    int64_t samples = 0;      // decoded samples

    // the timing
    int32_t nfill = 0, n0 = 0, n1 = 0, nplat = 0, threshold = 0, k = 0;
    int32_t zero_low = 0, zero_high = 0, one_low = 0, one_high = 0;
    bool conditioning = false;

    std::string war_path, bit_path;
    bool bit_reused = false;  // an existing bit file was used, not made
    bool side = false;        // the run read a whole side (-s)

    std::vector<ReportProgram> programs;
    // in the order of the recording, at most report_problems_kept; only the
    // first report_problems_shown carry bits and a close-up
    std::vector<ReportProblem> problems;
    int64_t problems_total = 0;  // all problems, also those not kept

    // the bit lengths the classifier measured: bin i counts length i
    std::vector<int64_t> lengths;
    int64_t lengths_over = 0;  // lengths beyond the last bin

    // the whole recording, down-sampled: strip_step samples per bucket
    std::vector<StripBucket> strip;
    int64_t strip_step = 1;

    std::string closeup_note;  // what the close-ups leave out and why (a sentence), empty when nothing
};

// returns text with &, <, >, " and ' escaped for XML; bytes that are no
// valid UTF-8 and characters XML does not allow become U+FFFD.
std::string xml_escape(const std::string& text);

// returns the time of sample at rate as m:ss.sss (minutes unbounded).
std::string format_time(int64_t sample, double rate);

// returns the human name of a problem kind ("unknown bit", ...).
const char* problem_kind_name(ProblemKind kind);

// returns the advice of the user guide for a problem kind; bit_file names
// the bit file, for the hand correction, and side tells that it holds a whole side (-s).
std::string problem_advice(ProblemKind kind, const std::string& bit_file, bool side);

// returns the whole report page.
std::string report_xhtml(const ReportFacts& facts);

// returns the label track: one label per program (its saved name) and one
// per problem (its kind and number), "start\tend\tlabel\n", seconds with six decimals.
std::string report_labels(const ReportFacts& facts);

}  // namespace tapereader

#endif
