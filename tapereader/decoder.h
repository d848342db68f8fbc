// tapereader's shared records: the run's settings, the file names and the measured timing.
#ifndef ZX81_TAPEREADER_DECODER_H
#define ZX81_TAPEREADER_DECODER_H

#include <cstdint>
#include <string>

namespace tapereader {

// Where the pipeline starts, chosen from the input's extension.
enum StartStage { from_raw, from_bit, from_p };

struct ReportCollector;  // -v: the decode report's facts (report_collect.h)

// The run's settings: filled once by parse_options, then only read.
struct DecoderOptions {
    bool unknown_as_zero = false;  // -i: a '?' bit counts as 0
    bool unknown_as_one = false;   // -o: a '?' bit counts as 1
    bool use_saved_name = true;    // -z sets it, -f clears it
    bool use_given_name = false;   // -f
    bool restart = false;          // -r: never reuse a bit file or P file
    bool listing = false;          // -l: write a listing of the P file
    bool clean_up = false;         // -c: remove the war and bit file at the end
    bool more_info = false;        // -m: extra measurements
    int32_t threshold = 30;        // n=
    int32_t k = 3;                 // k=: tolerance divisor of the classifier
    bool overwrite_p = false;      // -p
    bool overwrite_bit = false;    // -b
    std::string given_p_name;      // -fNAME
    bool condition = false;        // -a: condition raw samples (always on for audio files)
    bool report = false;           // -v: write the decode report and the label track
    int32_t channel = 0;           // --channel=: a ChannelChoice (0: by what the channels carry)
    bool side = false;             // -s: every program of a whole side in its own P file
    bool no_repair = false;        // --no-repair: unknown bits stay unknown in conditioned runs
    bool strict = false;           // --strict: the exit status tells whole (0), damaged (2), failed (1)
};

// Timing measured by the normalizer, in samples; 0 means not measured.
struct BitTiming {
    int32_t nfill = 0;  // longest silent run closed by signal in the analysis window
    int32_t n0 = 0;     // period of a '0' bit
    int32_t n1 = 0;     // period of a '1' bit
    bool conditioned = false;  // the samples were conditioned (audio files, raw files with -a)
};

// returns the shortest silent run that ends a bit: (2 * nfill) / 3.
inline int32_t nplat_of(const BitTiming& t) { return (t.nfill * 2) / 3; }

// The file names derived from the input name.
struct DecoderNames {
    std::string base_name;  // input name without its extension
    std::string pathbuf;    // directory part (after the last '\' or ':'), or empty
    std::string ZxName;     // the saved name read from the tape
    std::string war_path;
    std::string bit_path;
    std::string p_path;
    StartStage start = from_raw;
    bool stream_input = false;  // a recording that is no file: stdin.war and stdin.bit, made afresh
    std::string recording;      // the input as given
};

}  // namespace tapereader

#endif
