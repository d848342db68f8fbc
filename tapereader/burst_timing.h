// Timing of a conditioned recording, measured from its bursts and the gaps
// between them: the usual gap between bits, the longest gap that still lies
// between bits (nfill), and the '0' and '1' periods. A silence much longer
// than the usual gap (a leader, a pause, a dropout) is never taken for one,
// so that a recording reads the same with seconds of silence or hiss around
// or inside its program as trimmed.
#ifndef ZX81_TAPEREADER_BURST_TIMING_H
#define ZX81_TAPEREADER_BURST_TIMING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tapereader/decoder.h"

namespace tapereader {

// The gap after a burst that no later burst closes (the end of the recording).
constexpr uint32_t open_gap = UINT32_MAX;

// Bursts a war stage keeps for measuring its timing (about 8,000 bytes of program).
constexpr size_t timing_bursts_max = size_t{1} << 16;

// One unbroken run of signal in the war stream and the silence after it (samples).
struct Burst {
    uint64_t start = 0;   // index of its first sample in the war stream
    uint32_t length = 0;  // its signal samples
    uint32_t gap = open_gap;  // silent samples up to the next burst, open_gap if none follows
};

// Collects the bursts of a war stream fed in pieces.
struct BurstTally {
    std::vector<Burst> bursts;  // in stream order, at most max
    size_t max = timing_bursts_max;
    uint64_t pos = 0;           // samples fed so far
    uint64_t run = 0;           // length of the run open at pos
    bool in_burst = false;      // the open run is signal
    bool pending = false;       // a burst has ended and waits for its gap to close
    Burst last;                 // that burst
};

// starts t afresh, keeping at most max bursts (room for up to timing_bursts_max taken at once).
void tally_init(BurstTally& t, size_t max);

// feeds n war values (0 silence, anything else signal) to t.
void tally_war_values(BurstTally& t, const unsigned char* values, size_t n);

// ends the stream: keeps the burst still open or waiting, its gap open.
void tally_finish(BurstTally& t);

// Gap statistics of a stretch of bursts (samples).
struct GapMeasure {
    int32_t usual = 0;    // the most common gap between bits (0: none measured)
    int32_t longest = 0;  // the longest gap that still lies between bits (99th percentile)
};

// returns the usual and the longest gap between bits of bursts[0, n): the
// centre of the densest cluster of closed gaps, and the 99th percentile of
// the gaps from half to twice it.
GapMeasure measure_gaps(const Burst* bursts, size_t n);

// The gaps of a stretch of bursts counted as they come, so that a stretch
// too long to hold is measured in pieces exactly as measure_gaps measures it whole.
struct GapCounts {
    std::vector<uint64_t> hist;  // closed gaps of each length, up to the longest counted
};

// adds the gaps of bursts[0, n) to c.
void gap_counts_add(GapCounts& c, const Burst* bursts, size_t n);

// returns the usual and the longest gap between bits of the gaps counted in c.
GapMeasure gap_counts_measure(const GapCounts& c);

// returns true when gap (samples) is a pause: longer than any gap between bits.
bool is_pause(const GapMeasure& m, uint64_t gap);

// returns the timing of bursts[0, n): nfill the longest gap between bits,
// n0 and n1 the peaks of the lowest and highest cluster of the distances
// between bit starts (a bit ends at a silence of nplat or more), counted only
// inside the data (no pause on either side, its own gap no longer than nfill).
// All 0 when nothing was measured.
BitTiming timing_from_bursts(const Burst* bursts, size_t n);

// The distances between bit starts of a stretch of bursts counted as they
// come, once its gaps are measured: timing_from_bursts in pieces.
struct PeriodCounts {
    GapMeasure gaps;
    BitTiming timing;            // nfill, and n0 and n1 once finished
    uint64_t nplat = 0;
    bool started = false;        // a burst was seen
    uint32_t last_gap = 0;       // the gap after the burst seen last
    uint64_t bit_start = 0;      // the first sample of the bit under way
    bool bit_in_data = false;    // that bit has data before it
    std::vector<int32_t> hist;   // distances between bit starts
};

// starts counting the periods of a stretch whose gaps measure gm.
void period_counts_start(PeriodCounts& c, const GapMeasure& gm);

// adds the bursts bursts[0, n) that follow those added before.
void period_counts_add(PeriodCounts& c, const Burst* bursts, size_t n);

// returns the timing of the bursts added (all 0 when the gaps measured none).
BitTiming period_counts_timing(PeriodCounts& c);

}  // namespace tapereader

#endif
