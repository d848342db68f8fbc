// Gathering the decode report's facts during a run (-v): the stages call the
// collector_add_* hooks through a pointer that is null when -v is off, and
// report_stage turns what they gathered into the report and the label track.
#ifndef ZX81_TAPEREADER_REPORT_COLLECT_H
#define ZX81_TAPEREADER_REPORT_COLLECT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tapereader/decoder.h"
#include "tapereader/report.h"

namespace tapereader {

struct SampleSource;
struct PAssembler;
struct BitWindows;
struct SideResult;

// Buckets of the strip at most; when they are full, pairs are merged and
// each bucket covers twice as many samples.
constexpr size_t strip_buckets_max = 2048;
// Bins of the bit-length histogram: lengths of 0 to 1023 samples.
constexpr size_t length_bins = 1024;
// Bits kept before a problem, and bits added after it.
constexpr size_t bits_before_problem = 4;
constexpr size_t bits_after_problem = 3;
// The longest close-up (samples).
constexpr int64_t close_up_max = 3000;

// A stretch of samples as read that a second reading keeps for a close-up.
struct CaptureWindow {
    int64_t first = 0, end = 0;
    std::vector<unsigned char>* into = nullptr;
};

// What one run gathers for its report.
struct ReportCollector {
    ReportFacts facts;

    // a second reading for the close-ups: samples as read go to these windows, not to the strip
    bool capturing = false;
    std::vector<CaptureWindow> capture;

    // the strip: samples as read, and the war file's signal samples
    int64_t read_count = 0, war_count = 0;
    std::vector<uint32_t> war_signal;  // signal samples per bucket
    int64_t first_signal = -1;         // the war file's first signal sample
    int64_t last_signal = -1;          // and its last

    // the bit stage
    bool classified = false;            // the bit file was made by this run
    int64_t bits = 0;                   // characters written to the bit file
    int64_t last_close = 0;             // the sample that closed the last bit
    int64_t last_train_end = 0;         // the sample after the last bit's train (and its credited silence)
    // a whole side's bits followed by a pause, where their train ends: those
    // from stretch_floor on (bit indices), and those a program may end with
    bool keep_stretch_ends = false;
    int64_t stretch_floor = 0;
    std::map<int64_t, int64_t> stretch_ends;
    std::set<int64_t> stretch_wanted;          // bits a program of the side ends with
    std::map<int64_t, int64_t> stretch_kept;   // the ends of those
    int64_t unknown_bits = 0;
    int64_t repairs = 0;                // '?' that repair by structure read as bits
    std::vector<ReportBit> recent;      // the last bits_before_problem bits
    std::vector<size_t> wanting;        // problems still taking the bits that follow
    std::vector<ReportProblem> dropouts, unknowns;
    size_t dropout_next = 0;            // the first dropout that may still take bits

    // the P stage
    bool assembled = false;             // the P file was made by this run
    int64_t p_chars = 0;                // bit characters the assembly has read
    int64_t p_unknowns = 0, p_dropped = 0;
    int64_t p_image_before = 0;         // P-file bytes before the last bit character
    std::vector<ReportProblem> dropped; // '?' left out, with their byte
    std::vector<int64_t> wanted_bits;   // bit indices whose byte is wanted, ascending
    std::vector<std::pair<int64_t, bool>> wanted_bytes;  // their P-file byte and whether in the name
    size_t wanted_next = 0;

    int64_t not_kept = 0;               // problems met beyond report_problems_kept
    bool side_given = false;            // the programs come from a whole side (-s)
    bool side_bits = false;             // a whole side's bits were given where the recording holds them
};

// notes the recording: its name, format and rate, and whether it is conditioned.
void collector_set_recording(ReportCollector& c, const std::string& file, const SampleSource& src);

// notes the timing and windows the bit stage uses, and whether it made the bit file.
void collector_set_timing(ReportCollector& c, const DecoderOptions& opt, const BitTiming& timing,
                          const BitWindows& w, bool made);

// adds n samples as read (before any conditioning) to the strip.
void collector_add_samples(ReportCollector& c, const unsigned char* s, size_t n);

// adds n samples as read that are values from -1 to 1 (an audio file's, or
// a conditioned raw file's) to the strip, as 8-bit samples.
void collector_add_values(ReportCollector& c, const float* v, size_t n);

// adds n war-file samples (0 silence) to the strip.
void collector_add_war(ReportCollector& c, const unsigned char* w, size_t n);

// adds a dropout the conditioning found: first sample, length, bits it may have swallowed.
void collector_add_dropout(ReportCollector& c, int64_t start, int64_t length, int32_t bits);

// adds one character of the bit file: c, the sample that closed the bit, its measured length.
void collector_add_bit(ReportCollector& c, char ch, int64_t close, int64_t length);

// adds one character of a whole side's bit file (-s), whose bits need not
// follow each other: c, its first sample, the sample that closed it, its measured length.
void collector_add_side_bit(ReportCollector& c, char ch, int64_t start, int64_t close, int64_t length);

// notes a repair by the program's structure: count '?' from bit-file character
// bit read as the bits as ("" for none), in P-file byte p_offset, so that rule
// holds. The unknown bit there becomes a problem of kind repair. was, when
// not empty, is the decided bits the conditioning was unsure of that as
// replaces (a count of 0: a lost bit put in before bit).
void collector_add_repair(ReportCollector& c, int64_t bit, int32_t count, const std::string& as,
                          int64_t p_offset, const std::string& rule, const std::string& was = "");

// notes that the P stage makes the P file (called once, before its first character).
void collector_start_assembly(ReportCollector& c);

// adds one bit-file byte the assembly has just fed to a; dropped tells
// whether it was a '?' left out.
void collector_add_p_char(ReportCollector& c, char ch, const PAssembler& a, bool dropped);

// starts keeping where a whole side's bits followed by a pause end their
// trains (-s), for the ends of its programs: only of bits from floor on,
// and of the bits given to collector_want_stretch_end.
void collector_keep_stretch_ends(ReportCollector& c, int64_t floor);

// notes that a program of the side ends with bit (its index among the bits given).
void collector_want_stretch_end(ReportCollector& c, int64_t bit);

// takes the programs of a whole side (-s) for the report, in place of the
// single program that a run without -s assembles (after the side's bits).
void collector_set_side(ReportCollector& c, const SideResult& side);

// returns where P-file byte offset falls in program p: the system variables,
// a BASIC line (number and listed text), the display file, the variables.
std::string program_place(const std::vector<unsigned char>& p, int64_t offset);

// returns the report's path (base_name + ".html") and the label track's (base_name + ".labels.txt").
std::string report_path(const DecoderNames& names);
std::string labels_path(const DecoderNames& names);

// completes the facts (programs, problems, close-ups re-read from the
// recording at input when it is a file) and writes the report and the label
// track; a path that is an input or the P file is refused. Prints one
// progress line per file; returns false after a message on standard error
// when a file was refused or could not be written.
bool report_stage(ReportCollector& c, const DecoderOptions& opt, const DecoderNames& names,
                  const std::string& input);

}  // namespace tapereader

#endif
