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
const int usual_rates[] = {11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};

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
    size_t best = 0;
    for (size_t k = shortest_period; k + 1 < d.size(); ++k) {
        if (dn[k] < dip_max && dn[k] <= dn[k - 1] && dn[k] <= dn[k + 1]) {
            best = k;
            break;
        }
    }
    if (best == 0) return 0;
    // the dip's bottom between samples
    double period = static_cast<double>(best);
    const double den = dn[best - 1] - 2 * dn[best] + dn[best + 1];
    if (den > 0) period += 0.5 * (dn[best - 1] - dn[best + 1]) / den;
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
    return static_cast<int>(std::lround(rate / 100) * 100);
}

}  // namespace tapereader
