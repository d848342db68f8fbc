#include "tapereader/raw_rate.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tapereader {

namespace {

constexpr double measured_pulse_s = 315e-6;  // pulse period taken for the tape's pulses (they are 300 to 360 us)
constexpr size_t activity_block = 256;       // samples per block when looking for the loud parts
constexpr double loud_share = 0.25;          // a block is loud above this share of the 90th percentile of block variance
constexpr size_t longest_period = 48;        // longest pulse period looked for, in samples
constexpr size_t shortest_period = 2;        // shortest
constexpr double dip_max = 0.7;              // a pulse period's normalized difference is below this
constexpr double snap_ratio = 1.15;          // a usual rate this near the measured one is taken
const int usual_rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
// A period of a few samples falls between whole lags: when the whole lags
// find one shorter than fine_below - 1 samples, the difference function is
// taken again on the samples interpolated to fine_steps a sample.
constexpr size_t fine_below = 7;
constexpr int fine_steps = 4;
constexpr size_t fine_blocks = 32;  // loud blocks looked at again, at most
constexpr double fine_dip_max = 0.75;  // the interpolation takes a little off every dip
// Where the pulses are all but flattened (a smoothed shape at a low rate) the
// first dip can be a '0' bit's period (4 pulses and a gap) instead: taken as
// one when a '1' bit's (9 pulses and a gap) dips too, and it gives a usual rate.
constexpr double zero_bit_s = 4 * measured_pulse_s + 1300e-6;
constexpr double one_bit_s = 9 * measured_pulse_s + 1300e-6;
constexpr double bit_lag_slack = 1;  // lags between the '1' bit's dip and where it should be
// A first dip of at least octave_shortest samples is half the period where
// the dip at twice its lag is below octave_share of it.
constexpr double octave_shortest = 3.5;
constexpr double octave_share = 0.5;

// returns the first dip of the normalized difference function dn (lags in
// steps of 1 / steps from lag first on, each entry k at lag first + k / steps)
// below below, with its bottom found between entries; 0 when there is none.
double first_dip(const std::vector<double>& dn, double first, int steps, double below) {
    for (size_t k = 1; k + 1 < dn.size(); ++k) {
        if (!(dn[k] < below && dn[k] <= dn[k - 1] && dn[k] <= dn[k + 1])) continue;
        double at = static_cast<double>(k);
        const double den = dn[k - 1] - 2 * dn[k] + dn[k + 1];
        if (den > 0) at += 0.5 * (dn[k - 1] - dn[k + 1]) / den;
        return first + at / steps;
    }
    return 0;
}

// returns period, or twice it where the normalized difference dn (one entry
// a whole lag) dips far deeper there: the first dip of a signal with an edge
// in the middle of every pulse (a differentiated recording) is half its period.
double whole_period(const std::vector<double>& dn, double period) {
    if (period < octave_shortest) return period;
    const double first = dn[std::min(dn.size() - 1, static_cast<size_t>(std::lround(period)))];
    const double twice = 2 * period;
    const size_t lo = static_cast<size_t>(std::floor(twice)) - 1, hi = static_cast<size_t>(std::ceil(twice)) + 1;
    if (hi + 1 >= dn.size()) return period;
    size_t best = lo;
    for (size_t k = lo; k <= hi; ++k)
        if (dn[k] < dn[best]) best = k;
    if (!(dn[best] < octave_share * first) || best == lo || best == hi) return period;
    double bottom = static_cast<double>(best);
    const double den = dn[best - 1] - 2 * dn[best] + dn[best + 1];
    if (den > 0) bottom += 0.5 * (dn[best - 1] - dn[best + 1]) / den;
    return bottom;
}

// returns the usual rate nearest to rate when it is within snap_ratio, else 0.
int usual_rate_near(double rate) {
    for (int r : usual_rates)
        if ((rate > r ? rate / r : r / rate) <= snap_ratio) return r;
    return 0;
}

// returns the rate at which the tape's pulses last period samples, rounded to
// a usual rate when one is near, else to 100.
int snap_rate(double period) {
    const double rate = period / measured_pulse_s;
    int nearest = 0;
    double nearest_ratio = 0;
    for (int r : usual_rates) {
        const double ratio = rate > r ? rate / r : r / rate;
        if (nearest == 0 || ratio < nearest_ratio) {
            nearest = r;
            nearest_ratio = ratio;
        }
    }
    if (nearest_ratio <= snap_ratio) return nearest;
    // the lowest usual rate has under three samples a pulse, too few to tell
    // the 300 us pulses from the 360 us ones: it is taken up to halfway to the next
    if (rate > usual_rates[0] && rate < std::sqrt(static_cast<double>(usual_rates[0]) * usual_rates[1]))
        return usual_rates[0];
    return static_cast<int>(std::lround(rate / 100) * 100);
}

}  // namespace

int estimate_raw_rate(const unsigned char* s, size_t n) {
    if (n < 4 * activity_block) return 0;
    // the loud blocks: their variance well above that of silence
    const size_t blocks = n / activity_block;
    std::vector<double> var(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const unsigned char* p = s + b * activity_block;
        double sum = 0, sq = 0;
        for (size_t i = 0; i < activity_block; ++i) {
            sum += p[i];
            sq += static_cast<double>(p[i]) * p[i];
        }
        var[b] = sq / activity_block - (sum / activity_block) * (sum / activity_block);
    }
    std::vector<double> sorted = var;
    const size_t k90 = blocks * 9 / 10;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(k90), sorted.end());
    const double loud = loud_share * sorted[k90];
    if (!(loud > 0)) return 0;

    // the difference function over the loud blocks: d[k] = sum of (s[i] - s[i + k])^2
    std::vector<double> d(longest_period + 2, 0.0);
    for (size_t b = 0; b + 1 < blocks; ++b) {
        if (var[b] < loud) continue;
        const unsigned char* p = s + b * activity_block;
        for (size_t k = 1; k < d.size(); ++k) {
            int32_t acc = 0;  // at most 255^2 * activity_block
            for (size_t i = 0; i < activity_block; ++i) {
                const int32_t diff = static_cast<int32_t>(p[i]) - p[i + k];
                acc += diff * diff;
            }
            d[k] += acc;
        }
    }
    static_assert(255 * 255 * activity_block < INT32_MAX, "a block's sum fits in 32 bits");
    // normalized by its running mean, a period shows as a dip well below 1
    std::vector<double> dn(d.size(), 1.0);
    double running = 0;
    for (size_t k = 1; k < d.size(); ++k) {
        running += d[k];
        dn[k] = running > 0 ? d[k] * static_cast<double>(k) / running : 1.0;
    }
    // from lag shortest_period - 1 on, so that a dip at the shortest has an entry before it
    double period = first_dip(std::vector<double>(dn.begin() + shortest_period - 1, dn.end()),
                              static_cast<double>(shortest_period - 1), 1, dip_max);
    if (period == 0) return 0;
    period = whole_period(dn, period);
    if (period >= static_cast<double>(fine_below) - 1) {
        const int rate = snap_rate(period);
        if (usual_rate_near(rate) == rate) return rate;
        // a '0' bit's period? the '1' bit's lag must show a dip too
        const double one_lag = period * one_bit_s / zero_bit_s;
        const int by_bits = usual_rate_near(period / zero_bit_s);
        for (size_t k = 2; by_bits > 0 && k + 1 < dn.size(); ++k)
            if (std::fabs(static_cast<double>(k) - one_lag) <= bit_lag_slack && dn[k] < dip_max &&
                dn[k] <= dn[k - 1] && dn[k] <= dn[k + 1])
                return by_bits;
        return rate;
    }
    // a short period (a low rate): the difference function of the samples
    // interpolated to fine_steps a sample, at every fine lag, normalized by its
    // running mean as above
    const size_t lags = fine_below * fine_steps + 2;
    const size_t span = activity_block * fine_steps;
    std::vector<double> fine(lags, 0.0), up(span + lags);
    size_t looked = 0;
    for (size_t b = 0; b + 1 < blocks && looked < fine_blocks; ++b) {
        if (var[b] < loud) continue;
        ++looked;
        const unsigned char* p = s + b * activity_block;
        for (size_t m = 0; m < up.size(); ++m) {
            const size_t i = m / fine_steps;
            const double part = static_cast<double>(m % fine_steps) / fine_steps;
            up[m] = p[i] + part * (p[i + 1] - p[i]);
        }
        for (size_t j = 1; j < lags; ++j) {
            double acc = 0;
            for (size_t m = 0; m < span; ++m) {
                const double diff = up[m] - up[m + j];
                acc += diff * diff;
            }
            fine[j] += acc;
        }
    }
    // (the running mean from a lag of one sample on, as for the whole lags)
    double fine_running = 0;
    for (size_t j = 0; j < lags; ++j) {
        if (j < static_cast<size_t>(fine_steps)) {
            fine[j] = 1.0;
            continue;
        }
        fine_running += fine[j];
        fine[j] = fine_running > 0 ? fine[j] * static_cast<double>(j - fine_steps + 1) / fine_running : 1.0;
    }
    // from a lag of shortest_period on, as above
    const std::vector<double> from(fine.begin() + (shortest_period * fine_steps - 1), fine.end());
    const double short_period =
        first_dip(from, static_cast<double>(shortest_period) - 1.0 / fine_steps, fine_steps, fine_dip_max);
    return snap_rate(short_period > 0 ? short_period : period);
}

}  // namespace tapereader
