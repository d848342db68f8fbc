// tapewriter's synthesis stage: the saved name and the P-file bytes become
// the tape signal, pulse trains framed by silence, written to the sample sink.
#ifndef ZX81_TAPEWRITER_SYNTHESIZER_H
#define ZX81_TAPEWRITER_SYNTHESIZER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapewriter/encoder.h"
#include "tapewriter/sample_sink.h"

namespace tapewriter {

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
// saved name's codes (the last one with bit 7 set), every P-file byte,
// lead-out. Returns false after its own message on standard error (none when
// the working buffer cannot be had); an output left incomplete by a failure is removed.
bool write_tape(const EncoderOptions& options, const NameCodes& name, const char* p_path,
                const char* out_path);

// One program of a tape: its P file and its saved name's codes.
struct TapeProgram {
    std::string p_path;
    NameCodes name;
};

// writes the programs one after another to out_path, each exactly as its own
// tape would carry it (the corrections start afresh), program_gap thousands of
// samples of silence between them, the lead-in before the first and the
// lead-out after the last. Every P file is opened before the output. Returns
// false as write_tape does.
bool write_programs(const EncoderOptions& options, const std::vector<TapeProgram>& programs,
                    const char* out_path);

}  // namespace tapewriter

#endif
