// The search for the best burst boundaries: the bursts and gaps of a tape
// as the segments of a chain, whose lengths are only those a tape can have
// (a '0' burst of about 4 pulses, a '1' burst of about 9, a gap of at least
// one and a half pulses, or a long stretch of either), laid over the burst
// envelope so that the envelope stands high in the bursts and low in the
// gaps. A dynamic programme over segment lengths finds the best such
// segmentation; its decisions are fixed after a bounded lag (a windowed
// search), so memory stays flat. A burst split by a hole of noise, or two
// bursts run together, cannot come out of it.
#ifndef ZX81_TAPEREADER_BURST_SEARCH_H
#define ZX81_TAPEREADER_BURST_SEARCH_H

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tapereader {

// What a doubtful burst might be instead of what the search decided.
enum DoubtKind : uint8_t {
    doubt_value = 0,  // the other bit ('0' for a '1', '1' for a '0')
    doubt_merge = 1,  // one '1' with the burst before it
    doubt_split = 2,  // two '0's
    doubt_lost = 3,   // a gap long enough to hide a '0' before it (the doubt lies at the burst after it)
};

// A burst the search decided with little to spare: where it lies (samples of
// the search, end excluded), how sure the search was (what the best other
// reading of it costs, in periods of a clear burst: 0 is a tie) and what that
// other reading is.
struct BurstDoubt {
    uint64_t start = 0, end = 0;
    float confidence = 0;
    DoubtKind kind = doubt_value;
};

// Doubtful bursts kept for each stretch of signal between long pauses (the
// least confident); a stretch with fewer bursts than a program keeps none.
constexpr size_t doubts_per_stretch = 32;
// Bursts a stretch must hold to be a program.
constexpr uint64_t stretch_least_bursts = 512;
// Bursts more confident than this are never doubtful (a clear one is about 2.5).
constexpr float doubt_most = 1.0f;

struct BurstSearch {
    // the envelope's running maximum over a centred window, for the level of the bursts around
    size_t half = 0;                       // samples on each side
    size_t block = 1;                      // the maxima are kept per block of this many values
    float block_peak = 0;                  // of the block being filled
    size_t block_fill = 0;
    static constexpr size_t peak_blocks = 8;
    std::array<float, peak_blocks> peaks{};  // of the last blocks (ring), covering about 2 half values
    uint64_t peak_next = 0;
    float peak = 0;                        // the largest of them
    float before = 0, after = 0;           // the largest of the older half of them, of the newer half
    float before_far = 0, after_far = 0;   // ... without the block next to the centre
    float fade_level = HUGE_VALF;          // the most the level may be beside a fade, from the blocks alone
    uint64_t pushed = 0;                   // envelope values taken

    // the score of every sample, averaged over decimation samples
    int decimation = 1;
    double acc = 0;
    int acc_count = 0;

    // segment lengths, in decimated samples
    uint32_t zero_min = 0, zero_max = 0, one_min = 0, one_max = 0;
    uint32_t gap_min = 0, gap_long = 0, burst_long = 0;
    double long_burst_cost = 0;  // per decimated sample of a burst longer than any bit
    double burst_cost = 0;       // for every burst: a few samples of noise above the level make none

    // the programme over the last window decimated samples (rings)
    size_t window = 0;
    std::vector<double> sum;              // prefix sums of the scores
    std::vector<double> burst, gap;       // best score of a path ending here in a burst, a gap
    // the length of that last segment (a burst's 0 or 1: a '0' or a '1',
    // whose start is found again when the trace back comes by)
    std::vector<uint32_t> burst_len, gap_len;
    std::vector<double> gap_less_sum;     // gap - sum of every step (the ring twice over, so that a window is in one piece)
    // a '0' or a '1' longer than its usual length costs more
    uint32_t usual[2] = {0, 0};            // the longest usual length of a '0' and of a '1'
    double long_cost = 0;                  // what a longer one costs
    float early_share = 0;                 // of the half peak: the least level before the signal level is known
    double zero_mean = 0, one_mean = 0;    // the usual lengths of a '0' and a '1' burst, as learnt
    double zero_slack = 0, one_slack = 0;  // how much longer one may be and still be usual
    double gap_mean = 0;                   // the usual gap between bits, as learnt
    uint32_t gaps_learnt = 0;              // ... from this many gaps
    double short_gap = 0;                  // a gap this much shorter than usual is no gap between bits
    uint64_t last_start = 0, last_end = 0; // the burst fixed last (decimated samples)
    uint32_t gap_usual = 0;                // the longest usual gap
    double long_gap_cost = 0;              // what a longer one costs
    uint32_t gap_short = 0;                // a gap shorter than this costs more (gap_min: none does)
    double short_gap_cost = 0;             // ... this much
    uint32_t gap_short_clear = 0, gap_short_noisy = 0;   // ... outside a train in heavy noise, inside one
    double short_gap_cost_clear = 0, short_gap_cost_noisy = 0;
    double long_cost_clear = 0, long_cost_noisy = 0;  // what a bit longer than usual costs outside, inside
    std::vector<uint32_t> usual_at[2];     // the usual lengths each step was taken with (ring)
    struct Segment { uint64_t start, end; uint16_t value; };
    std::vector<Segment> path;            // the segments of the last trace back
    std::vector<float> block_e, block_threshold, block_floor;  // one block of inputs, for the caller
    double long_gap = 0, long_burst = 0;
    uint32_t long_gap_len = 0, long_burst_len = 0;
    uint64_t steps = 0;                   // decimated samples taken
    uint64_t fixed = 0;                   // decimated samples whose decision is out
    uint64_t fixed_sample = 0;            // samples whose decision is out
    std::vector<float> levels;            // the level each decimated sample was scored against (ring)
    std::vector<float> fine;              // the envelope of every sample, for boundaries to the sample (ring)
    uint64_t centred = 0;                 // samples whose window's centre has been taken (half behind those pushed)
    uint32_t lag = 0;                     // decisions are fixed this many decimated samples late
    uint32_t trace_every = 0;

    // the confidence of the bursts fixed: the least confident of the stretch
    // under way, and those of the stretches that ended
    uint32_t pause_len = 0;               // a gap this long ends a stretch (decimated samples)
    double doubt_scale = 1;               // one period of a clear burst, in scores
    std::vector<BurstDoubt> stretch_doubts;
    float stretch_most = 0;               // the rank of its most confident, once it is full
    uint64_t stretch_bursts = 0;
    std::vector<BurstDoubt> doubts;

    // the level of the data, from the bursts and gaps of a steady train the
    // search has fixed (the bits' own rhythm, not a multiple of the noise):
    // inside it the level is at most part of the way from its gaps' envelope
    // to its bursts' (in heavy noise the detector's levels lose the bursts)
    uint32_t train = 0;                   // bits in a row, each after a gap of a usual length
    bool gap_usual_before = false;        // the last gap fixed was of a usual length
    double train_burst = 0, train_gap = 0;  // the envelope in the middles of its bursts, of its gaps
    double last_gap = 0;                  // ... in the middle of the last gap of a usual length
    bool train_seeded = false;            // those have a first value
    uint32_t train_break = 0;             // a gap this long ends the data (decimated samples)
    float data_level = HUGE_VALF;         // the most the level may be (no bound outside the data)

    // decisions on their way out, one per input sample (runs: length, value)
    std::deque<std::pair<uint64_t, uint16_t>> out;
    uint64_t delay = 0;  // input samples between an envelope value and its decision
};

// sets s up for a recording of rate samples per second; it starts with its
// delay of silent decisions queued.
void burst_search_init(BurstSearch& s, int rate);

// takes the next n envelope values e[0, n), each with threshold the level at
// which a burst begins as the levels around give it (negative while the
// signal level is not yet known: its size is then only a least level beside
// a share of the bursts around), and floor the lowest level a burst may have.
void burst_search_push(BurstSearch& s, const float* e, const float* threshold, const float* floor, size_t n);

// returns the least confident bursts of every stretch of signal so far,
// the one under way included, in the order of the recording.
std::vector<BurstDoubt> burst_search_doubts(const BurstSearch& s);

// moves the next n decisions (one per envelope value, delay late) to the end
// of runs as (length, value) pairs through append.
template <typename Append>
void burst_search_pop(BurstSearch& s, uint64_t n, Append append) {
    while (n > 0 && !s.out.empty()) {
        auto& front = s.out.front();
        const uint64_t take = front.first < n ? front.first : n;
        append(front.second, take);
        front.first -= take;
        n -= take;
        if (front.first == 0) s.out.pop_front();
    }
    if (n > 0) append(0, n);  // never: the queue starts a delay ahead
}

}  // namespace tapereader

#endif
