// Clean-up pass: drops blips (bursts too short to be a bit), trims the
// envelope's tail off the other bursts, and evens out the gaps between
// bursts: a gap much shorter than usual takes the end of the burst before it,
// a gap much longer than usual (yet no dropout) gives its end to the burst after it.
#ifndef ZX81_TAPEREADER_BLIP_PASS_H
#define ZX81_TAPEREADER_BLIP_PASS_H

#include <cstdint>

#include "tapereader/run_window.h"

namespace tapereader {

struct BlipPass {
    RunWindow window;          // look-ahead: the longest blip, or the most a gap is evened by
    uint32_t blip_max = 0;     // bursts shorter than this are dropped (samples)
    uint32_t tail_trim = 0;    // taken off the end of every other burst (samples)
    uint32_t even_max = 0;     // gaps are evened out by at most this much (samples)
    uint32_t dropout_min = 0;  // shortest silence that is lost signal (samples)
    bool burst_seen = false;   // a burst that is no blip has come in
    uint32_t gap = 0;          // silence since that burst ended (tail included), 0 while none
    uint32_t burst = 0;        // length of the burst coming in
    double usual_gap = 0;      // usual gap between bursts, measured before any evening out
    uint32_t gaps_seen = 0;    // gaps measured so far

    // passes the runs in into out: blips dropped, tails trimmed, gaps evened out.
    void pass(const Runs& in, Runs& out);
};

// sets p up for a recording of rate samples per second.
void blip_pass_init(BlipPass& p, int rate);

}  // namespace tapereader

#endif
