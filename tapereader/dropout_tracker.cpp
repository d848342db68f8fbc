/*
 * Learns the usual gap and bit period from regular bursts and judges longer silences against them.
 * Init comes first, since it seeds both averages with guesses. Runs are then fed in order, changes
 * of decision go to take_edge, and confirmed dropouts collect in the tracker for the caller.
 */
#include "tapereader/dropout_tracker.h"

#include <cmath>
#include <cstdio>

#include "tapereader/signal_timing.h"

namespace tapereader {

namespace {

constexpr uint32_t data_bursts = 8;    // regular bursts in a row that make the data begin
constexpr uint32_t resume_bursts = 3;  // regular bursts after a silence that make it a dropout

// notes that the decision changes to on at t.position.
void take_edge(DropoutTracker& t, bool on) {
    if (on && t.position > t.run) {  // a burst after a silence that followed one
        const uint64_t silence = t.run, start = t.position;
        const double limit = dropout_limit(t.dropout_min, t.gap);
        // A long silence leaves both averages alone, so a dropout cannot stretch the next limit.
        if (silence >= limit) {
            if (t.data_started) {
                // Another long silence before resume_bursts regular ones overwrites this entry,
                // and silence that lasts to the recording's end is not reported.
                t.pending = true;
                t.pending_dropout.start = start - silence;
                t.pending_dropout.length = silence;
                t.pending_dropout.bits = bits_swallowed(static_cast<double>(silence), t.gap, t.period);
                t.resumed_bursts = 0;
            }
            t.regular_bursts = 0;
        } else {
            t.gap += average_weight * (static_cast<double>(silence) - t.gap);
            t.period += average_weight * (static_cast<double>(start - t.last_burst_start) - t.period);
            if (++t.regular_bursts >= data_bursts) t.data_started = true;
            if (t.pending && ++t.resumed_bursts >= resume_bursts) {
                t.dropouts.push_back(t.pending_dropout);
                t.pending = false;
            }
        }
    }
    if (on) t.last_burst_start = t.position;
    t.on = on;
    t.run = 1;
}

}  // namespace

void dropout_tracker_init(DropoutTracker& t, int rate) {
    t = DropoutTracker();
    t.gap = gap_guess_s * static_cast<double>(rate);
    t.period = period_guess_s * static_cast<double>(rate);
    t.dropout_min = samples_of(dropout_min_s, rate, 1);
}

void dropout_tracker_take(DropoutTracker& t, bool on, uint64_t length) {
    if (length == 0) return;
    if (on != t.on) {
        take_edge(t, on);
        // take_edge has counted this decision in run but needs position at the edge itself, so
        // position moves only now and the rest of length is added below.
        ++t.position;
        --length;
    }
    t.run += length;
    t.position += length;
}

int32_t bits_swallowed(double silence, double gap, double period) {
    if (period <= 0) return 1;
    // The usual gap would be there anyway: with gap 100 and period 200, a silence of 900 gives
    // (900 - 100) / 200 = 4 bits.
    long bits = std::lround((silence - gap) / period);
    return bits < 1 ? 1 : static_cast<int32_t>(bits);
}

std::string format_dropout(const Dropout& d, int rate) {
    char line[200];
    snprintf(line, sizeof line, "*** warning *** signal lost at %.3f s for %.1f ms: about %d bit%s may be missing\n",
             static_cast<double>(d.start) / rate, 1000.0 * static_cast<double>(d.length) / rate, d.bits,
             d.bits == 1 ? "" : "s");
    return line;
}

}  // namespace tapereader
