// tapewriter's settings record and its stages: the command line, the saved
// name, and the synthesis of the tape signal.
#ifndef ZX81_TAPEWRITER_ENCODER_H
#define ZX81_TAPEWRITER_ENCODER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapewriter/sample_sink.h"

struct EncoderOptions {
    int32_t gap_before_one = 29;   // p=: silence samples before each '1' bit
    int32_t gap_before_zero = 29;  // q=: silence samples before each '0' bit
    int32_t extra_rate_one = 76;   // 1=: extra samples per hundred '1' bits
    int32_t extra_rate_zero = 76;  // 0=: extra samples per hundred '0' bits
    int32_t intro_silence = 22;    // i=: thousands of silence samples before the signal
    int32_t outro_silence = 22;    // o=: thousands of silence samples after the signal
    std::string saved_name;        // -fZXNAME, else from the P-file path; ZX81 codes once encoded
};

// The longest saved name the tape format carries, in characters.
constexpr size_t max_saved_name = 79;

// The characters a saved name may hold; the one at position k has ZX81 code 28 + k.
constexpr const char name_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ---- options.cpp ----

// writes the usage text, with program as the invoked name, to standard output.
void print_usage(const char* program);

// applies argv[3..argc-1] to options; complaints go to standard error, the run goes on.
void parse_options(EncoderOptions& options, int argc, const char* const* argv);

// fills saved_name from the file-name part of p_path, cut at its first '.';
// reports an empty result on standard error (the run goes on).
void derive_saved_name(EncoderOptions& options, const char* p_path);

// returns the ZX81 code of c (either case) in the name alphabet, -1 if it has none.
int name_code(char c);

// converts saved_name in place into ZX81 codes; returns false after reporting
// a name that is too long or the first character outside the name alphabet.
bool encode_saved_name(EncoderOptions& options);

// ---- synthesizer.cpp ----

// The running state of the tape: the correction accumulators of each bit value
// (wider than the rates, so that no rate can overflow them), and each bit
// value's gap and pulse train prepared as one block (empty: not prepared).
struct TapeState {
    int64_t extra_accumulator_one = 0;
    int64_t extra_accumulator_zero = 0;
    std::vector<unsigned char> one_block;
    std::vector<unsigned char> zero_block;
};

// One step of the correction: the accumulator after a bit, and whether the
// bit is followed by one extra sample of silence.
struct CorrectionStep {
    int64_t accumulator;
    bool extra_sample;
};

// returns the correction after one bit sent at rate with the accumulator as it
// stood before that bit.
CorrectionStep correction_step(int32_t rate, int64_t accumulator);

// prepares in state the block of each bit value (its gap, then its pulse
// train) when the gap is short enough to be worth holding.
void prepare_bit_blocks(const EncoderOptions& options, TapeState& state);

// writes one bit (non-zero: '1'): its gap, its pulse train and its correction sample.
void write_bit(SampleSink& sink, const EncoderOptions& options, TapeState& state, int bit);

// writes one byte as 8 bits, most significant first.
void write_byte(SampleSink& sink, const EncoderOptions& options, TapeState& state,
                unsigned char byte);

// writes the whole tape of the P file at p_path to out_path: lead-in, the
// saved name (last code with bit 7 set), every P-file byte, lead-out. Returns
// false after its own message on standard error (none when the working buffer
// cannot be had); an output left incomplete by a failure is removed.
bool write_tape(EncoderOptions& options, const char* p_path, const char* out_path);

#endif
