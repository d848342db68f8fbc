// Clean-up pass: drops a lonely burst, one with long silence on both sides
// (a click or a crackle between programs, never a bit of the data), or with
// long silence on one side and nearly as long on the other (two clicks a few
// milliseconds apart: every bit of the data has a neighbour a gap away).
#ifndef ZX81_TAPEREADER_LONELY_PASS_H
#define ZX81_TAPEREADER_LONELY_PASS_H

#include <cstdint>

#include "tapereader/run_window.h"

namespace tapereader {

struct LonelyPass {
    RunWindow window;          // look-ahead: the longest burst and the silence after it
    uint32_t lonely_max = 0;   // silence on both sides that makes a burst lonely (samples)
    uint32_t apart_min = 0;    // ... or on one side, with lonely_max on the other
    uint32_t silence = 0;      // silence coming in
    uint32_t burst = 0;        // length of the last burst
    uint32_t gap_before = 0;   // silence before it

    // passes the runs in into out, dropping bursts with at least lonely_max
    // of silence on one side and at least apart_min on the other.
    void pass(const Runs& in, Runs& out);
};

// sets p up for a recording of rate samples per second in which no burst is
// longer than longest_burst samples (the stuck pass drops longer ones).
void lonely_pass_init(LonelyPass& p, int rate, uint32_t longest_burst);

}  // namespace tapereader

#endif
