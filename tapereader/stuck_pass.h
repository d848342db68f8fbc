// Clean-up pass: drops "bursts" so long that they are no tape signal (a
// stuck decision: hum, a click's ringing, a level that never falls back).
#ifndef ZX81_TAPEREADER_STUCK_PASS_H
#define ZX81_TAPEREADER_STUCK_PASS_H

#include <cstdint>

#include "tapereader/run_window.h"

namespace tapereader {

struct StuckPass {
    RunWindow window;        // look-ahead: as long as the longest burst kept
    uint32_t stuck_max = 0;  // bursts this long or longer are dropped (samples)
    uint32_t burst = 0;      // length of the burst coming in
    bool stuck = false;      // the burst coming in is being dropped

    // passes the runs in into out, dropping bursts of stuck_max or longer.
    void pass(const Runs& in, Runs& out);
};

// sets p up for a recording of rate samples per second.
void stuck_pass_init(StuckPass& p, int rate);

}  // namespace tapereader

#endif
