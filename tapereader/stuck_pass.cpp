#include "tapereader/stuck_pass.h"

#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

constexpr double stuck_max_s = 20e-3;  // "bursts" this long are no tape signal and are dropped

}  // namespace

void stuck_pass_init(StuckPass& p, int rate) {
    p = StuckPass();
    p.stuck_max = samples_of(stuck_max_s, rate, 2);
    window_init(p.window, p.stuck_max);
}

void StuckPass::pass(const Runs& in, Runs& out) {
    for (const Run& r : in) {
        if (!r.value) {
            burst = 0;
            stuck = false;
            window_push(window, 0, r.length);
            continue;
        }
        if (stuck) {
            window_push(window, 0, r.length);
        } else if (burst < stuck_max && burst + r.length >= stuck_max) {
            // the burst becomes stuck within this run: it is dropped from its start
            const uint64_t before = stuck_max - 1 - burst;
            window_push(window, 1, before);
            window_set(window, 0, stuck_max - 1, 0);
            window_push(window, 0, r.length - before);
            stuck = true;
        } else {
            window_push(window, 1, r.length);
        }
        burst = add_held(burst, r.length);
    }
    window_emit(window, out);
}

}  // namespace tapereader
