// The dropout tracker: follows the conditioned output's bursts and gaps, and
// finds the stretches where the signal was lost inside the data.
#ifndef ZX81_TAPEREADER_DROPOUT_TRACKER_H
#define ZX81_TAPEREADER_DROPOUT_TRACKER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tapereader {

// A stretch of lost signal inside the data: where it starts, how long it
// lasts (samples) and about how many bits it may have swallowed.
struct Dropout {
    uint64_t start = 0;
    uint64_t length = 0;
    int32_t bits = 0;
};

struct DropoutTracker {
    uint64_t position = 0;          // output decisions seen
    bool on = false;                // the decision now
    uint64_t run = 0;               // decisions since it last changed
    uint64_t last_burst_start = 0;  // where the last burst began
    double gap = 0;                 // usual silence between bursts (samples)
    double period = 0;              // usual bit period, start to start (samples)
    uint32_t dropout_min = 0;       // shortest silence that is lost signal (samples)
    uint32_t regular_bursts = 0;    // regular bursts in a row
    uint32_t resumed_bursts = 0;    // regular bursts since the pending dropout
    bool data_started = false;      // enough regular bursts came for the data to have begun
    bool pending = false;           // a dropout waits for the signal to resume for good
    Dropout pending_dropout;
    std::vector<Dropout> dropouts;  // found and not yet taken by the caller
};

// sets t up for a recording of rate samples per second.
void dropout_tracker_init(DropoutTracker& t, int rate);

// notes length output decisions of value on, in order.
void dropout_tracker_take(DropoutTracker& t, bool on, uint64_t length);

// returns about how many bits a silence of silence samples may have
// swallowed, given the usual gap and bit period in samples (at least 1).
int32_t bits_swallowed(double silence, double gap, double period);

// returns the warning line of a dropout, newline included.
std::string format_dropout(const Dropout& d, int rate);

}  // namespace tapereader

#endif
