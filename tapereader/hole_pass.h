// Clean-up pass: fills the short holes inside a burst, where the envelope
// dipped below the release level for a moment.
#ifndef ZX81_TAPEREADER_HOLE_PASS_H
#define ZX81_TAPEREADER_HOLE_PASS_H

#include <cstdint>

#include "tapereader/run_window.h"

namespace tapereader {

struct HolePass {
    RunWindow window;       // look-ahead: as long as the longest hole filled
    uint32_t hole_max = 0;  // holes shorter than this between bursts are filled (samples)
    bool seen_on = false;   // a burst has come in
    uint32_t off_run = 0;   // silence since the last burst decision

    // passes the runs in into out, filling holes shorter than hole_max between bursts.
    void pass(const Runs& in, Runs& out);
};

// sets p up for a recording of rate samples per second.
void hole_pass_init(HolePass& p, int rate);

}  // namespace tapereader

#endif
