// The burst detector: band-limits the input, follows the burst envelope,
// keeps the noise and signal levels it measures from the recording itself,
// and decides burst or silence for every sample against them (with
// hysteresis). Its decisions come out as runs, as the clean-up passes take them.
#ifndef ZX81_TAPEREADER_BURST_DETECTOR_H
#define ZX81_TAPEREADER_BURST_DETECTOR_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tapereader/band_filter.h"
#include "tapereader/burst_search.h"
#include "tapereader/run_window.h"
#include "tapereader/tone_envelope.h"

namespace tapereader {

// Levels (full scale 1).
constexpr float noise_floor = 0.5f / 128;    // half a step of an 8-bit sample
constexpr float established_ratio = 3.2f;    // a signal level this far above the noise is trusted
constexpr float noise_factor_alone = 4.0f;   // without it, a burst is this far above the noise
constexpr float noise_factor_early = 3.0f;   // before the signal level is known, the search's bursts stand this far above it
constexpr float noise_factor_min = 2.0f;     // with it, a burst is always this far above the noise
constexpr float noise_factor = 5.0f;         // ... and, when the signal allows, this far
constexpr float signal_factor = 0.07f;       // ... or this fraction of the signal level
constexpr float signal_factor_low = 0.078f;  // ... where a pulse spans under 3.5 samples (the band's tail is longer there)
constexpr float stuck_share = 1 / 2.5f;      // a stuck burst raises the noise level towards this share of it
constexpr float release_factor = 0.6f;       // a burst ends below this fraction of the threshold
constexpr float clear_signal_ratio = 4.0f;   // start of the recording: signal if p90 > this * p10
constexpr float clear_signal_ratio_low = 8.0f;  // ... where a pulse spans under 3 samples (noise alone passes 4)
constexpr float silence_mean_factor = 2.75f;  // ... and there a burst is always this far above the mean of the silences
                                              // (under 3.5 samples, in a long silence)

// returns the envelope level at which a burst begins, from the noise level
// and the signal level measured so far (all in full-scale units), with
// share the fraction of the signal level a burst may sink to.
inline float detection_threshold(float noise, float signal, float share) {
    if (signal < established_ratio * noise) return noise * noise_factor_alone;
    float t = std::max(noise * noise_factor, signal * share);
    t = std::min(t, 0.5f * (signal + noise));
    return std::max(t, noise * noise_factor_min);
}

// The detector's levels, one value: noise and signal as measured so far, and
// the threshold they give (full scale 1).
struct BurstLevels {
    float noise = noise_floor;
    float signal = 0;
    float threshold = noise_floor * noise_factor_alone;
};

// How fast the levels follow the envelope (per-sample weights) and when they
// may (samples), fixed for the rate.
struct LevelRates {
    float noise_fall = 0, noise_rise = 0;    // the noise level in silence
    float signal_attack = 0, signal_release = 0;  // the signal level in a burst
    float stuck_rise = 0;                    // the noise level in a burst that lasts too long
    float signal_sink = 0;                   // the signal level in a long silence
    uint32_t holdoff = 0;      // after a decision changes, the levels wait this long
    uint32_t stuck_after = 0;  // a burst this long raises the noise level
    uint32_t quiet_after = 0;  // a silence this long lowers the signal level
    float noise_rise_early = 0;  // the noise level's rise until the signal level has seen early_until burst samples
    uint64_t early_until = 0;
};

// What the detector has measured for the -m line, as sums.
struct DetectorStats {
    double silence_sum = 0, silence_sq = 0, signal_sq = 0;
    uint64_t silence_count = 0, signal_count = 0;
};

struct BurstDetector {
    float floor = noise_floor;  // lowest noise level: half a step of the input's samples
    float floor_least = noise_floor;  // ... which a known signal level may lower to this
    float floor_start = noise_floor;  // ... and the floor until then
    float signal_share = signal_factor;  // the share of the signal level a burst may sink to
    float clear_ratio = clear_signal_ratio;  // the start is a clear signal where p90 passes this times p10
    // where a pulse spans under 3.5 samples: the mean of the envelope in the
    // silences (the noise level follows its troughs there), and how far above
    // it a burst stands (0: not kept): under 3 samples everywhere, else only
    // in a silence longer than a gap (a lead-out, a pause)
    float silence_mean = 0;
    float silence_mean_rate = 0;
    float silence_factor = 0;
    bool silence_mean_inside = false;
    float signal_high = 0;            // the highest signal level in a burst so far
    BandFilter band;
    // where a pulse spans under 3 samples (with the search on) the search's
    // input fills the holes of the envelope inside a burst from the tone envelope
    bool fill = false;
    ToneEnvelope tone;
    float fill_scale = 1;                   // the tone envelope scaled to a little more than the band's share of the pulses
    static constexpr size_t fill_span = 16;  // the rings of the last values of both envelopes (a power of two)
    std::vector<float> tone_block;          // ... for one block of input
    std::array<float, fill_span> fill_ring{};
    std::array<float, fill_span> tone_ring{};
    uint64_t fill_at = 0;                   // values put into the rings
    size_t box_len = 0;      // rectified values averaged by the envelope
    float box_scale = 1;
    std::vector<float> box;  // the last box_len of them, then the block's
    double box_sum = 0;
    uint32_t delay = 0;               // how late the envelope describes the input (samples)
    size_t lag_len = 0;               // samples the statistics lag behind: delay, at least 1
    std::vector<float> lag_x, lag_y;  // input and band-limited samples: the last lag_len, then the block's
    BurstLevels levels;
    LevelRates rates;
    bool on = false;          // the decision now
    uint32_t since_edge = 0;  // samples since the decision last changed
    DetectorStats stats;
    bool keep_stats = true;   // the sums of the -m line are kept (the signal count always is)
    // the decisions come from the search for the best burst boundaries (on),
    // or straight from the hysteresis; the levels are the hysteresis's either way
    bool search_on = false;
    uint64_t floor_after = 0;    // burst samples after which the signal level may lower the floor
    uint64_t settled_after = 0;  // burst samples after which the signal level is trusted
    uint64_t trusted_after = 0;  // ... and after which the search takes the threshold as it is (at least settled_after)
    BurstSearch search;
    // one block of the search's inputs: the threshold and the floor are
    // written only where the search reads them, at the last sample of each
    // of its decimated samples (the others keep what they held)
    std::vector<float> block_e, block_threshold, block_floor;
    uint32_t level_in = 0;     // samples before the next one the search reads them at
    uint32_t level_every = 0;  // ... and between those
};

// sets d up for a recording of rate samples per second, taking at most block
// samples per run.
void burst_detector_init(BurstDetector& d, int rate, size_t block);

// switches the search for the best burst boundaries on (after burst_detector_init);
// the decisions then come out search.delay samples later.
void burst_detector_use_search(BurstDetector& d, int rate, size_t block);

// sets the lowest noise level of d (full scale 1) and the levels to it; a
// start that stays under it, or a burst's signal level, lowers it as far as least.
void burst_detector_set_floor(BurstDetector& d, float floor, float least);

// sets the first levels of d from the envelope of x[0, count), the start of
// the recording, before any sample is run.
void burst_detector_prime(BurstDetector& d, const float* x, size_t count);

// settles d on the first sample it will run, as if it had always been its input.
void burst_detector_start(BurstDetector& d, float first);

// appends to runs the burst decisions for x[0, n) (n at most the block).
void burst_detector_run(BurstDetector& d, const float* x, size_t n, Runs& runs);

// with the search on, burst_detector_run in two halves that may run on two
// threads in turn: this one follows the envelope and the levels over x[0, n)
// and writes the search's inputs for those samples to e, threshold and floor
// [0, n) (threshold and floor only at the samples the search reads them at:
// the others keep what they held).
void burst_detector_measure(BurstDetector& d, const float* x, size_t n, float* e, float* threshold, float* floor);

// ... and this one takes those inputs of n samples into the search s (the
// detector's own) and appends its decisions for n samples to runs.
void burst_detector_search(BurstSearch& s, const float* e, const float* threshold, const float* floor, size_t n,
                           Runs& runs);

}  // namespace tapereader

#endif
