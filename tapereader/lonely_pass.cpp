#include "tapereader/lonely_pass.h"

#include <algorithm>

#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

constexpr double lonely_s = 4e-3;  // a burst with this much silence on both sides is noise
constexpr double apart_s = 3e-3;   // ... or this much on one side and lonely_s on the other (two clicks)

}  // namespace

void lonely_pass_init(LonelyPass& p, int rate, uint32_t longest_burst) {
    p = LonelyPass();
    p.lonely_max = samples_of(lonely_s, rate, 2);
    p.apart_min = std::min(p.lonely_max, samples_of(apart_s, rate, 2));
    window_init(p.window, static_cast<uint64_t>(longest_burst) + p.lonely_max);
    p.silence = p.lonely_max;  // the recording starts in silence
    p.gap_before = p.lonely_max;
}

void LonelyPass::pass(const Runs& in, Runs& out) {
    for (const Run& r : in) {
        if (r.value) {
            if (silence > 0) {  // a burst begins
                gap_before = silence;
                burst = 0;
            }
            silence = 0;
            burst = add_held(burst, r.length);
            window_push(window, 1, r.length);
            continue;
        }
        // after lonely_max of silence before it, apart_min after it makes a burst
        // lonely, and the other way round: a pair of clicks in a silence goes too
        const uint32_t after = gap_before >= lonely_max ? apart_min : lonely_max;
        if (silence < after && silence + r.length >= after) {
            // the silence after the burst reaches what makes it lonely within this run
            const uint64_t before = after - 1 - silence;
            window_push(window, 0, before);
            if (burst > 0 && gap_before >= apart_min && burst + static_cast<uint64_t>(after) <= window.size)
                window_set(window, after - 1, burst, 0);
            window_push(window, 0, r.length - before);
        } else {
            window_push(window, 0, r.length);
        }
        silence = add_held(silence, r.length);
    }
    window_emit(window, out);
}

}  // namespace tapereader
