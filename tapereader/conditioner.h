// Signal conditioning: a one-pass, bounded-memory clean-up of an imperfect
// recording into clean 8-bit samples before the normalizer thresholds them.
//
// The ZX81 signal is a burst of pulses at about 3.3 kHz per bit with about
// 1.3 ms of silence between bursts. The conditioner is a pipeline of small
// units, each with its own state:
//   prime delay -> burst detector (band filter, envelope, levels, decision)
//     -> hole pass -> blip pass -> stuck pass -> lonely pass -> output
//        (and the dropout tracker watching the output)
// It writes 128 for silence and conditioned_burst for every burst sample:
// exactly one output sample per input sample, aligned with the input.
#ifndef ZX81_TAPEREADER_CONDITIONER_H
#define ZX81_TAPEREADER_CONDITIONER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tapereader/blip_pass.h"
#include "tapereader/burst_detector.h"
#include "tapereader/dropout_tracker.h"
#include "tapereader/hole_pass.h"
#include "tapereader/lonely_pass.h"
#include "tapereader/raw_rate.h"
#include "tapereader/run_window.h"
#include "tapereader/stuck_pass.h"

namespace tapereader {

// Output values: silence, and a burst sample (signal for every threshold up to 224).
constexpr unsigned char conditioned_silence = 128;
constexpr unsigned char conditioned_burst = 240;

// What the conditioning measured, in 8-bit sample steps.
struct ConditionerLevels {
    double silence = 128;  // mean input level in the silences
    double signal = 0;     // RMS of the band-limited signal in the bursts
    double noise = 0;      // RMS of the band-limited signal in the silences
};

// The start of the recording, held back to set the first levels, then a plain delay.
struct PrimeDelay {
    std::vector<float> samples;
    size_t pos = 0;
    bool primed = false;  // the first levels are set
};

struct Conditioner {
    int rate = raw_assumed_rate;
    PrimeDelay prime;
    BurstDetector detector;
    HolePass holes;
    BlipPass blips;
    StuckPass stuck;
    LonelyPass lonely;
    DropoutTracker tracker;
    Runs runs_a, runs_b;  // one block's decisions between two units

    // alignment
    uint64_t chain_latency = 0;  // chain steps before the first output is due
    uint64_t chain_steps = 0;    // samples that went into the decision chain
    uint64_t chain_out = 0;      // decisions that came out of it
    uint64_t pushed = 0;         // samples fed in (flush included)
    uint64_t inputs = 0;         // input samples taken
    uint64_t outputs = 0;        // output samples written
    float last_input = 0;
};

// sets c up for a recording of rate samples per second (the only allocation).
void conditioner_init(Conditioner& c, int rate);

// sets the lowest noise level of c to half a step of samples of bits bits (after conditioner_init).
void conditioner_set_precision(Conditioner& c, int bits);

// keeps (keep) or leaves out what conditioner_levels reports (after conditioner_init; kept by default).
void conditioner_keep_levels(Conditioner& c, bool keep);

// conditions n input samples (full scale -1..1, silence near 0); writes at
// most n outputs to out and returns how many: fewer while the look-ahead fills.
size_t conditioner_run(Conditioner& c, const float* in, size_t n, unsigned char* out);

// ends the input: writes up to max of the outputs still held back; returns how many.
size_t conditioner_finish(Conditioner& c, unsigned char* out, size_t max);

// returns the number of outputs still held back behind the inputs.
uint64_t conditioner_pending(const Conditioner& c);

// returns the bursts the search was least sure of, placed at the output
// samples that hold them, in the order of the recording.
std::vector<BurstDoubt> conditioner_doubts(const Conditioner& c);

// ---- the same in stages, as conditioner_run and conditioner_finish compose
// them, for a caller that runs the search on a thread of its own (one block
// after another in order) ----

// Samples a stage takes at a time, at most.
constexpr size_t conditioner_block = 2048;

// detecting: puts x[0, n) (n at most conditioner_block) through the prime
// delay and the burst detector; returns the samples m that went into the
// chain and writes their search inputs to e, threshold and floor [0, m). The
// caller counts c.inputs and c.last_input.
size_t conditioner_detect(Conditioner& c, const float* x, size_t n, float* e, float* threshold, float* floor);

// detecting: ends the input (a recording shorter than the prime stretch sets
// the first levels from what it has); the flush samples follow.
void conditioner_end_input(Conditioner& c);

// returns the outputs that inputs samples bring out before any flush.
uint64_t conditioner_outputs_of(const Conditioner& c, uint64_t inputs);

// returns the flush samples (each the last input) that bring out every output
// once inputs samples were taken.
uint64_t conditioner_flush_length(const Conditioner& c, uint64_t inputs);

// cleaning: puts the search's decisions through the clean-up passes; they
// then hold what came out.
void conditioner_clean(Conditioner& c, Runs& decisions);

// searching (a thread of its own may run it, touching nothing else of c):
// appends the search's decisions for the m samples whose search inputs are
// e, threshold and floor [0, m) to decisions.
void conditioner_search(Conditioner& c, const float* e, const float* threshold, const float* floor, size_t m,
                        Runs& decisions);

// writing: writes the cleaned decisions[at, ...) as output samples to out, up
// to max of them, feeding the dropout tracker; moves at past what was written
// (a run cut at max keeps its rest) and returns how many.
size_t conditioner_write(Conditioner& c, Runs& decisions, size_t& at, unsigned char* out, size_t max);

// returns the input value of a raw 8-bit sample (128 is 0, full scale -1..1).
inline float raw_sample_value(unsigned char b) { return (static_cast<int>(b) - 128) / 128.0f; }

// returns what the conditioning has measured so far.
ConditionerLevels conditioner_levels(const Conditioner& c);

// returns the measurement line printed with -m, newline included.
std::string format_levels(const ConditionerLevels& l, int rate);

}  // namespace tapereader

#endif
