// Signal conditioning: a one-pass, bounded-memory clean-up of an imperfect
// recording into clean 8-bit samples before the normalizer thresholds them.
//
// The ZX81 signal is a burst of pulses at about 3.3 kHz per bit with about
// 1.3 ms of silence between bursts. The conditioner band-limits the input
// around the pulse frequency (which also removes the silence level, DC and
// hum), follows the burst envelope, decides burst or silence against levels
// it measures from the recording itself (with hysteresis), cleans the
// decisions of holes, blips and stuck stretches with a fixed look-ahead, and
// writes 128 for silence and conditioned_burst for every burst sample: exactly
// one output sample per input sample, aligned with the input.
#ifndef ZX81_TAPEREADER_CONDITIONER_H
#define ZX81_TAPEREADER_CONDITIONER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tapereader {

// The rate taken for a raw sample file whose pulses show no clear period (samples per second).
constexpr int raw_assumed_rate = 22050;

// A raw recording's rate is measured from the pulses in its first samples, at most this many.
constexpr size_t rate_look_ahead = size_t{1} << 18;

// returns the sample rate of the raw 8-bit samples s[0, n), measured from
// the period of the tape's pulses in their loud parts and rounded to a usual
// rate when one is near; 0 when they show no clear pulse period.
int estimate_raw_rate(const unsigned char* s, size_t n);

// Output values: silence, and a burst sample (signal for every threshold up to 224).
constexpr unsigned char conditioned_silence = 128;
constexpr unsigned char conditioned_burst = 240;

// One second-order section, transposed direct form II.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float s1 = 0, s2 = 0;
};

// returns a Butterworth high-pass section with its corner at cutoff_hz.
Biquad biquad_highpass(double cutoff_hz, double rate);

// returns a Butterworth low-pass section with its corner at cutoff_hz.
Biquad biquad_lowpass(double cutoff_hz, double rate);

// sets the state of f as if x had been its input forever.
void biquad_settle(Biquad& f, float x);

// returns the filtered value of x and advances the state of f.
inline float biquad_step(Biquad& f, float x) {
    float y = f.b0 * x + f.s1;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
    f.s2 = f.b2 * x - f.a2 * y;
    return y;
}

// Levels (full scale 1).
constexpr float noise_floor = 0.5f / 128;    // half a step of an 8-bit sample
constexpr float established_ratio = 3.2f;    // a signal level this far above the noise is trusted
constexpr float noise_factor_alone = 4.0f;   // without it, a burst is this far above the noise
constexpr float noise_factor_min = 2.0f;     // with it, a burst is always this far above the noise
constexpr float noise_factor = 5.0f;         // ... and, when the signal allows, this far
constexpr float signal_factor = 0.07f;       // ... or this fraction of the signal level
constexpr float stuck_share = 1 / 2.5f;     // a stuck burst raises the noise level towards this share of it
constexpr float release_factor = 0.6f;       // a burst ends below this fraction of the threshold
constexpr float clear_signal_ratio = 4.0f;   // start of the recording: signal if p90 > this * p10

// returns the envelope level at which a burst begins, from the noise level
// and the signal level measured so far (all in full-scale units).
inline float detection_threshold(float noise, float signal) {
    if (signal < established_ratio * noise) return noise * noise_factor_alone;
    float t = std::max(noise * noise_factor, signal * signal_factor);
    t = std::min(t, 0.5f * (signal + noise));
    return std::max(t, noise * noise_factor_min);
}

// returns about how many bits a silence of silence samples may have
// swallowed, given the usual gap and bit period in samples (at least 1).
int32_t bits_swallowed(double silence, double gap, double period);

// A burst decision, 0 or 1.
using Decision = uint16_t;

// A run of equal decisions.
struct Run {
    uint64_t length = 0;
    Decision value = 0;
};

// A fixed delay of decisions, held as runs, whose newest values can still be
// changed: it always holds the last size decisions pushed (zeros at first).
struct RunWindow {
    std::vector<Run> runs;  // oldest first, from index first on
    size_t first = 0;
    uint64_t total = 0;  // decisions held
    uint64_t size = 0;   // the delay
};

// A stretch of lost signal inside the data: where it starts, how long it
// lasts (samples) and about how many bits it may have swallowed.
struct Dropout {
    uint64_t start = 0;
    uint64_t length = 0;
    int32_t bits = 0;
};

// What the conditioning measured, in 8-bit sample steps.
struct ConditionerLevels {
    double silence = 128;  // mean input level in the silences
    double signal = 0;     // RMS of the band-limited signal in the bursts
    double noise = 0;      // RMS of the band-limited signal in the silences
};

struct Conditioner {
    int rate = raw_assumed_rate;
    float floor = noise_floor;  // lowest noise level: half a step of the input's samples

    // band limiting and envelope
    Biquad highpass, lowpass;
    size_t box_len = 0;       // rectified values averaged by the envelope
    std::vector<float> box;   // the last box_len of them, then the block's
    double box_sum = 0;
    float box_scale = 1;
    size_t lag_len = 0;               // how late the envelope describes the input
    std::vector<float> lag_x, lag_y;  // input and band-limited samples: the last lag_len, then the block's

    // levels and the burst decision
    float noise = 0, signal = 0, threshold = 0;
    bool on = false;
    uint32_t since_edge = 0;  // samples since the decision last changed
    float noise_rate = 0, noise_rise_rate = 0, stuck_rate = 0, attack_rate = 0, release_rate = 0;
    float sink_rate = 0;
    uint32_t holdoff = 0, stuck_after = 0, quiet_after = 0;

    // decision clean-up, each with its own look-ahead
    RunWindow holes, blips, stuck, lonely;
    std::vector<Run> runs_a, runs_b;  // one block's decisions between two stages
    uint32_t hole_max = 0, blip_max = 0, tail_trim = 0, even_max = 0, blip_off = 0;
    bool blip_seen = false;
    double even_gap = 0;      // usual gap between bursts as they come in
    uint32_t even_count = 0;  // gaps measured so far
    uint32_t stuck_max = 0, lonely_max = 0;
    uint32_t lonely_off = 0, lonely_burst = 0, lonely_gap_before = 0;
    uint32_t off_run = 0, on_run = 0, stuck_run = 0;
    bool seen_on = false, stuck_now = false;

    // the start of the recording, held back to set the first levels, then a plain delay
    std::vector<float> prime;
    std::vector<float> prime_env;  // its envelope, used once
    size_t prime_pos = 0;
    bool primed = false;

    // alignment
    uint64_t chain_latency = 0;  // chain steps before the first output is due
    uint64_t chain_steps = 0;    // samples that went into the decision chain
    uint64_t chain_out = 0;      // decisions that came out of it
    uint64_t pushed = 0;   // samples fed in (flush included)
    uint64_t inputs = 0;   // input samples taken
    uint64_t outputs = 0;  // output samples written
    float last_input = 0;

    // the output stream: runs, usual gap and period, dropouts
    bool out_on = false;
    uint64_t out_run = 0, last_burst_start = 0;
    double gap_est = 0, period_est = 0;
    uint32_t dropout_min = 0, regular_bursts = 0, resumed_bursts = 0;
    bool data_started = false, pending = false;
    Dropout pending_dropout;
    std::vector<Dropout> dropouts;  // found and not yet taken by the caller

    // statistics for the measurement line
    double silence_sum = 0, silence_sq = 0, signal_sq = 0;
    uint64_t silence_count = 0, signal_count = 0;
};

// sets c up for a recording of rate samples per second (the only allocation).
void conditioner_init(Conditioner& c, int rate);

// sets the lowest noise level of c to half a step of samples of bits bits (after conditioner_init).
void conditioner_set_precision(Conditioner& c, int bits);

// conditions n input samples (full scale -1..1, silence near 0); writes at
// most n outputs to out and returns how many: fewer while the look-ahead fills.
size_t conditioner_run(Conditioner& c, const float* in, size_t n, unsigned char* out);

// ends the input: writes up to max of the outputs still held back; returns how many.
size_t conditioner_finish(Conditioner& c, unsigned char* out, size_t max);

// returns the number of outputs still held back behind the inputs.
uint64_t conditioner_pending(const Conditioner& c);

// returns the input value of a raw 8-bit sample (128 is 0, full scale -1..1).
inline float raw_sample_value(unsigned char b) { return (static_cast<int>(b) - 128) / 128.0f; }

// returns what the conditioning has measured so far.
ConditionerLevels conditioner_levels(const Conditioner& c);

// returns the measurement line printed with -m, newline included.
std::string format_levels(const ConditionerLevels& l, int rate);

// returns the warning line of a dropout, newline included.
std::string format_dropout(const Dropout& d, int rate);

}  // namespace tapereader

#endif
