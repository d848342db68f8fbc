/*
 * Holds decisions back in a window as long as the hole limit, so a short silence can still become
 * signal when the next burst arrives.
 */
#include "tapereader/hole_pass.h"

#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

constexpr double hole_max_s = 250e-6;  // holes inside a burst shorter than this are filled

}  // namespace

void hole_pass_init(HolePass& p, int rate) {
    p = HolePass();
    p.hole_max = samples_of(hole_max_s, rate, 1);
    window_init(p.window, p.hole_max);
}

void HolePass::pass(const Runs& in, Runs& out) {
    for (const Run& r : in) {
        if (r.value) {
            // Must come before the push, while the silence is the newest stretch in the window.
            if (seen_on && off_run > 0 && off_run < hole_max) window_set(window, 0, off_run, 1);
            seen_on = true;
            off_run = 0;
        } else {
            off_run = add_held(off_run, r.length);
        }
        window_push(window, r.value, r.length);
    }
    window_emit(window, out);
}

}  // namespace tapereader
