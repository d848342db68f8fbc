// The tape signal's timing as the conditioning units share it, and the two
// conversions every unit makes from seconds to its own rate.
#ifndef ZX81_TAPEREADER_SIGNAL_TIMING_H
#define ZX81_TAPEREADER_SIGNAL_TIMING_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tapereader {

constexpr double gap_guess_s = 1.1e-3;      // usual silence between bursts, before any is measured
constexpr double period_guess_s = 3.3e-3;   // usual bit period (start to start), before any is measured
constexpr double dropout_min_s = 2.0e-3;    // shortest silence reported as lost signal
constexpr double dropout_gap_factor = 1.6;  // a dropout is also this many usual gaps long
constexpr double average_weight = 1.0 / 16;  // weight of a new gap or period in its running mean

// returns the number of samples that last seconds at rate, at least minimum.
inline uint32_t samples_of(double seconds, int rate, uint32_t minimum) {
    long n = std::lround(seconds * rate);
    return n < static_cast<long>(minimum) ? minimum : static_cast<uint32_t>(n);
}

// returns the per-sample weight of a one-pole follower with time constant seconds.
inline float follower_rate(double seconds, int rate) {
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * rate)));
}

// returns the shortest silence (samples) that counts as lost signal, given
// the shortest one at the rate and the usual gap between bursts.
inline double dropout_limit(uint32_t dropout_min, double gap) {
    return std::max(static_cast<double>(dropout_min), dropout_gap_factor * gap);
}

}  // namespace tapereader

#endif
