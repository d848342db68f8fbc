#include "tapereader/blip_pass.h"

#include <algorithm>

#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

constexpr double blip_max_s = 750e-6;   // bursts shorter than this are dropped (noise)
constexpr double tail_trim_s = 250e-6;  // the envelope outlasts a burst by about this much
constexpr double even_max_s = 2e-3;     // gaps are evened out by at most this much
constexpr double gap_floor_share = 0.9;     // a gap is at least this share of the usual gap
constexpr double gap_ceiling_share = 1.15;  // ... and at most this share, when it is no dropout
constexpr uint32_t even_after = 24;         // gaps measured before gaps are evened out

}  // namespace

void blip_pass_init(BlipPass& p, int rate) {
    p = BlipPass();
    p.blip_max = samples_of(blip_max_s, rate, 1);
    p.tail_trim = std::min(samples_of(tail_trim_s, rate, 0), p.blip_max - 1);
    p.even_max = samples_of(even_max_s, rate, 2);
    p.dropout_min = samples_of(dropout_min_s, rate, 1);
    window_init(p.window, std::max(p.blip_max, p.even_max + 1));
    p.usual_gap = gap_guess_s * static_cast<double>(rate);
}

void BlipPass::pass(const Runs& in, Runs& out) {
    for (const Run& r : in) {
        if (r.value) {
            if (gap > 0 && burst_seen) {
                // the usual gap, measured here before any evening out
                const double usual = usual_gap;
                const double limit = dropout_limit(dropout_min, usual);
                if (gap < limit) {
                    usual_gap += average_weight * (static_cast<double>(gap) - usual_gap);
                    if (gaps_seen < UINT32_MAX) ++gaps_seen;
                }
                const uint32_t floor = std::min(static_cast<uint32_t>(gap_floor_share * usual), even_max);
                const uint32_t ceiling = static_cast<uint32_t>(gap_ceiling_share * usual);
                if (gaps_seen < even_after) {
                    // not yet known well enough to even anything out
                } else if (gap < floor) {
                    window_set(window, 0, floor, 0);
                } else if (gap > ceiling && gap < limit && gap - ceiling < even_max) {
                    window_set(window, 0, gap - ceiling, 1);
                }
            }
            gap = 0;
            burst = add_held(burst, r.length);
        } else {
            if (burst > 0 && burst < blip_max) {
                window_set(window, 0, burst, 0);
            } else if (burst > 0) {
                window_set(window, 0, tail_trim, 0);
                burst_seen = true;
                gap = tail_trim;
            }
            burst = 0;
            if (gap > 0 || burst_seen) gap = add_held(gap, r.length);
        }
        window_push(window, r.value, r.length);
    }
    window_emit(window, out);
}

}  // namespace tapereader
