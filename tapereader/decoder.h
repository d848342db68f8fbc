// tapereader's shared settings, names, measured timing and stage routines.
#ifndef ZX81_TAPEREADER_DECODER_H
#define ZX81_TAPEREADER_DECODER_H

#include <cstdint>
#include <cstdio>
#include <string>

// Where the pipeline starts, chosen from the input's extension.
enum StartStage { from_raw, from_bit, from_p };

// The run's settings: filled once by parse_options, then only read.
struct DecoderOptions {
    int32_t unknown_as_zero = 0;  // -i: a '?' bit counts as 0
    int32_t unknown_as_one = 0;   // -o: a '?' bit counts as 1
    int32_t use_saved_name = 1;   // -z sets it, -f clears it
    int32_t use_given_name = 0;   // -f
    int32_t restart = 0;          // -r: never reuse a bit file or P file
    int32_t listing = 0;          // -l: write a listing of the P file
    int32_t clean_up = 0;         // -c: remove the war and bit file at the end
    int32_t more_info = 0;        // -m: extra measurements
    int32_t threshold = 30;       // n=
    int32_t k = 3;                // k=: tolerance divisor of the classifier
    int32_t overwrite_p = 0;      // -p
    int32_t overwrite_bit = 0;    // -b
    std::string given_p_name;     // -fNAME
    int32_t condition = 0;        // -a: condition raw samples (always on for audio files)
};

// Timing measured by the normalizer, in samples; 0 means not measured.
struct BitTiming {
    int32_t nfill = 0;  // longest silent run closed by signal in the analysis window
    int32_t n0 = 0;     // period of a '0' bit
    int32_t n1 = 0;     // period of a '1' bit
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
};

// ---- command line and pipeline (options.cpp, naming.cpp) ----

// writes the usage text with program (argv[0]) in its first line to standard output.
void print_usage(const char* program);

// reads argv[2..argc-1] into opt; complaints go to standard error, never stops.
void parse_options(int argc, char** argv, DecoderOptions& opt);

// returns the names and the start stage derived from the input name.
DecoderNames name_input(const std::string& input);

// Base name of the war and bit files of a recording read as a stream.
constexpr const char* stream_base_name = "stdin";

// returns the names of a recording read as a stream (standard input, a device,
// a FIFO): stdin.war and stdin.bit in the current folder, the bit file never reused.
DecoderNames name_stream_input();

// returns true when path names a device, a FIFO or a socket, or is reached
// through a file-descriptor link (/dev/stdin, /dev/fd/N): no folder of its own
// can take the war and bit files. A regular file, a folder or a missing path gives false.
bool is_stream_input(const std::string& path);

// returns the names for the input at path: name_input's, except that a
// recording that is a stream (is_stream_input) is named by name_stream_input.
DecoderNames name_input_path(const std::string& path);

// returns base, then middle and extension where they are given (may be null).
std::string join_path(const std::string& base, const char* middle, const char* extension);

// returns 1 when path may be reused instead of made again, 0 otherwise.
int can_reuse(const DecoderOptions& opt, const std::string& path);

// writes message and a newline to standard error and ends the process with status 1.
[[noreturn]] void fatal(const char* message);

// ---- war stage (normalizer.cpp) ----

// writes the war file from the recording at raw_path and measures timing;
// returns false after writing its message to standard error on failure.
bool make_war_file(const DecoderOptions& opt, const std::string& raw_path,
                   const std::string& war_path, BitTiming& timing);

// rewrites one chunk of bread samples in place into war values and updates timing.
void normalize_chunk(const DecoderOptions& opt, unsigned char* buf, uint32_t bread,
                     BitTiming& timing);

// ---- bit stage (classifier.cpp) ----

// runs the bit stage: reuse an existing bit file or make it; returns false on failure.
bool bit_stage(const DecoderOptions& opt, const DecoderNames& names, const BitTiming& timing);

// writes the bit file from the war file; returns false after its message on failure.
bool make_bit_file(const DecoderOptions& opt, const BitTiming& timing,
                   const std::string& war_path, const std::string& bit_path);

// ---- saved name and P file (assembly.cpp) ----

// fills names.ZxName from the bit file; returns false after its message on failure.
bool read_saved_name(const std::string& bit_path, std::string& ZxName);

// chooses names.p_path (printing the pathbuf line when the saved name is used).
void choose_p_path(const DecoderOptions& opt, DecoderNames& names);

// runs the P stage: reuse an existing P file or make it; returns false on failure.
bool p_stage(const DecoderOptions& opt, const DecoderNames& names, const std::string& input);

// assembles the P file from the bit file, leaving out skip bytes of the name;
// returns false after its message on failure.
bool make_p_file(const DecoderOptions& opt, const std::string& bit_path,
                 const std::string& p_path, int32_t skip);

// removes the war and bit file, printing a line for each.
void clean_up_files(const DecoderNames& names);

#endif
