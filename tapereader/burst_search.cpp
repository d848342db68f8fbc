#include "tapereader/burst_search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tapereader {

namespace {

// ---- timing (in pulse periods of 300 us) ----
constexpr double pulse_period_s = 300e-6;
constexpr double level_half_periods = 5;    // the level of the bursts around: a maximum over +-5 periods
constexpr double decimated_period = 2.2;    // the search works on at least this many samples per period
constexpr double zero_shortest = 3.5;       // a '0' burst (4 pulses, plus the envelope's tail)
constexpr double zero_longest = 7.5;
constexpr double one_shortest = 8.5;        // a '1' burst (9 pulses, plus the tail)
constexpr double one_longest = 14;
constexpr double zero_usual_longest = 6;    // a '0' longer than this, or
constexpr double one_usual_longest = 13;    // a '1' longer than this, is longer than usual
constexpr double gap_shortest = 1.5;        // a gap between bursts (about 4.3 periods on tape)
constexpr double gap_usual_longest = 6;     // a gap longer than this is longer than usual
constexpr double lag_periods = 48;          // decisions are fixed this late (about 3.5 bits)
constexpr double pause_periods = 800;       // a gap this long (0.24 s) ends a stretch of signal
constexpr size_t score_batch = 16;          // steps scored ahead of the programme (the rings hold them too)
constexpr size_t class_batch = 8;           // steps whose bursts' best starts are found together

// ---- scores ----
constexpr float level_share = 0.5f;         // a burst stands above this share of the level around
constexpr float score_low = -1.0f, score_high = 1.5f;  // one sample's score is held within these
constexpr double long_burst_cost = 0.5;     // per sample of a burst longer than any bit
constexpr double burst_cost_periods = 1;    // every burst costs the score of this many periods
constexpr double long_bit_cost_periods = 1; // a bit longer than usual costs this many more
constexpr double long_bit_least_period = 3; // ... where a period spans at least this many samples
constexpr double long_bit_cost_low = 0.1;   // ... and below that a tenth of a period: where two '0' bits
                                            // run together they make a long '1', and a near tie goes to the usual reading
constexpr double long_gap_cost_periods = 2; // a gap longer than usual costs this many
constexpr double gap_short_periods = 2.5;   // a gap shorter than this (every gap between bits is about 4.3
                                            // periods on tape: a hole that noise cuts in a '1' is shorter)
constexpr double short_gap_cost_periods = 0.3;  // ... costs this many more,
constexpr double short_gap_least_period = 3;    // ... where a period spans at least this many samples
constexpr double noisy_train_ratio = 6;         // inside a train whose bursts stand less than this far above its gaps,
constexpr double gap_short_noisy_periods = 3;   // ... a gap shorter than this
constexpr double short_gap_cost_noisy_periods = 1;  // ... costs this many more (heavy noise cuts holes more often
                                                    // than a filter's tail shortens the gaps there),
constexpr double long_bit_cost_noisy_periods = 2;   // ... and a bit longer than usual this many (noise that fills
                                                    // a gap runs two '0's together into a long '1')
constexpr double none = -1e300;             // no path
constexpr double learn_weight = 1.0 / 16;   // of a burst's length in the usual length of its bit
constexpr double zero_slack_periods = 1;    // a '0' up to this much longer than usual is usual,
constexpr double one_slack_periods = 1.5;   // ... and a '1' up to this much
constexpr double short_gap_periods = 0.6;   // a gap this much shorter than the usual gap between bits
                                            // (every gap on tape is as long) lies inside a bit
constexpr uint32_t gaps_learnt_least = 16;  // ... once the usual gap is learnt from this many
constexpr float split_confidence = 0.5f;    // the most confidence of a '0' after such a gap
constexpr float early_share = 0.45f;  // of the half peak: the least level before the signal level is known
constexpr float early_share_low = 0.25f;  // ... where a period spans under 3.5 samples (8,000 and 11,025): the
                                         // first bursts, cut short (at 8,000 split, where the band cuts their
                                         // bodies to a quarter of their edges) at 0.45 while the levels settle,
                                         // keep their lengths
constexpr double early_low_below = 3.5;  // a period under this many samples
constexpr float beside_share = 0.035f;  // of the stronger side's peak: the least peak of both sides beyond the nearest periods
constexpr float fade_share = 0.15f;     // of the weaker side's peak: the level beside a fade
constexpr double clear_inside = 1.4;    // a burst scoring this much a sample on average,
constexpr double clear_before = -0.5;   // ... after a gap scoring at most this over its shortest length
constexpr double clear_after = -0.25;   // ... and before one scoring at most this (the envelope's tail in it), is sure
constexpr uint32_t train_bits = 16;     // bits in a row after gaps of a usual length are a train of data
constexpr double train_weight = 1.0 / 16;  // of a bit's envelope in the train's levels
constexpr double train_share = 0.5;     // the data's level: this part of the way from its gaps to its bursts
constexpr double train_least_ratio = 1.6;  // ... where its bursts stand at least this far above its gaps
constexpr double train_break_periods = 40;  // a gap this long ends the data

// the ring index of step k.
inline size_t at(const BurstSearch& s, uint64_t k) { return static_cast<size_t>(k & (s.window - 1)); }

// returns the most the level may be beside a fade, with newest the peak of
// the values after the last block: where both sides beyond the nearest
// blocks carry signal, 0.15 of the weaker side's peak (low in the fade's
// bursts, as the threshold is in loud ones, so that bursts keep their
// lengths), so that a burst there is judged by the fade's level (and not by a
// threshold that has not yet sunk to it), while neither the tail of the last
// burst before a silence nor the rise of the first after it moves; elsewhere
// no bound.
inline __attribute__((always_inline)) float beside_fade(const BurstSearch& s, float newest) {
    const float after = std::max(s.after, newest), strong = std::max(s.before, after);
    if (std::min(s.before_far, std::max(s.after_far, newest)) < beside_share * strong) return HUGE_VALF;
    return fade_share * std::min(s.before, after);
}

// returns the smallest power of two of at least n.
size_t power_of_two(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// appends n input samples of decision v to the queue.
void queue(BurstSearch& s, uint16_t v, uint64_t n) {
    if (n == 0) return;
    if (!s.out.empty() && s.out.back().second == v)
        s.out.back().first += n;
    else
        s.out.emplace_back(n, v);
}

// returns the sample at which the boundary of decimated position b lies, to
// the sample: where the envelope crosses the level (starts a burst when
// rising, else ends one), within a decimated sample of it.
uint64_t refine(const BurstSearch& s, uint64_t b, bool rising, uint64_t lowest) {
    const uint64_t d = static_cast<uint64_t>(s.decimation), at_b = b * d;
    if (d == 1) return at_b;
    const uint64_t first = std::max(at_b >= d ? at_b - d : 0, lowest), end = at_b + d;
    const size_t mask = s.fine.size() - 1;
    uint64_t found = at_b;
    bool any = false;
    // the decimated sample of t, counted along rather than divided out
    uint64_t q = first / d, r = first % d;
    for (uint64_t t = first; t < end && t < s.centred; ++t) {
        const bool above = s.fine[t & mask] >= s.levels[at(s, q)];
        if (++r == d) {
            r = 0;
            ++q;
        }
        if (rising && above) return t;
        if (!rising && above) {
            found = t + 1;
            any = true;
        }
    }
    return rising || !any ? at_b : std::max(found, first);
}

// returns the value of the best start of a burst of class w (0: a '0', 1: a
// '1') ending at step k, and puts its step in top_at: the latest of the best
// gap ends in the window its lengths allow, a start that makes the burst
// longer than usual costing more, so that the latest of the best starts of a
// usual length wins where it is as good. None where k is shorter than the class.
double class_start(const BurstSearch& s, int w, uint64_t k, uint64_t& top_at) {
    const uint64_t lo = w ? s.one_min : s.zero_min, hi = w ? s.one_max : s.zero_max;
    top_at = 0;
    if (k < lo) return none;
    const uint64_t first = k > hi ? k - hi : 0, last = k - lo;
    const double* const x = s.gap_less_sum.data();
    const auto latest_top = [&](uint64_t from, uint64_t& where) {
        double top = x[at(s, last)];
        where = last;
        for (uint64_t j = last; j-- > from;) {
            if (x[at(s, j)] > top) {
                top = x[at(s, j)];
                where = j;
            }
        }
        return top;
    };
    double value = latest_top(first, top_at);
    const uint32_t usual = s.usual_at[w][at(s, k)];
    if (top_at + usual < k && s.long_cost > 0) {
        value -= s.long_cost;
        uint64_t near_at = 0;
        const double near = latest_top(k - usual, near_at);
        if (near >= value) {
            value = near;
            top_at = near_at;
        }
    }
    return value;
}

// returns the length of the best burst ending at step k: as kept, or where
// it was a '0' or a '1' (kept as 0 or 1), from the best start its class gave
// (then kept, as the trace backs come by it several times).
uint32_t burst_length(BurstSearch& s, uint64_t k) {
    uint32_t& len = s.burst_len[at(s, k)];
    if (len > 1) return len;
    uint64_t top_at = 0;
    // (a '0' only where it has a start at all, a '1' always)
    if (class_start(s, static_cast<int>(len), k, top_at) > none) len = static_cast<uint32_t>(k - top_at);
    return len > 1 ? len : 0;
}

// Two doubles side by side (the compiler's vector extension, which it lowers
// to whatever the processor has): the steps of a batch go two to a vector.
typedef double double2 __attribute__((vector_size(16)));

// returns the two values at p (no alignment needed).
inline double2 load2(const double* p) {
    double2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// returns, lane by lane, the larger of m and x, x where they are equal: what
// a comparison with > and a choice give.
inline double2 larger(double2 m, double2 x) { return m > x ? m : x; }

// puts in top[t] the value of the best start of a burst of one class (lengths
// lo to hi, usual up to usual) ending at step k + t, for t below
// class_batch, as class_start gives it, from the ring x of gap - sum (twice
// over) of size mask + 1: the windows of the batch's steps side by side, two
// to a vector, each maximum the latest of the best values (a later one
// replaces an equal one), as in class_start. Windows that reach past the
// steps taken give values of no use.
void class_tops(const double* x, uint64_t mask, uint64_t k, uint32_t lo, uint32_t hi, uint32_t usual,
                double long_cost, double* top) {
    static_assert(class_batch == 8, "a batch is four vectors of two steps");
    const double* const base = x + ((k - hi) & mask);  // the oldest start of the first step's window
    const size_t longer = hi - usual, count = hi - lo + 1;  // the first longer starts make it longer than usual
    const double2 nothing = {-HUGE_VAL, -HUGE_VAL};
    double2 f0 = nothing, f1 = nothing, f2 = nothing, f3 = nothing;
    for (size_t i = 0; i < longer; ++i) {
        const double* const p = base + i;
        f0 = larger(f0, load2(p));
        f1 = larger(f1, load2(p + 2));
        f2 = larger(f2, load2(p + 4));
        f3 = larger(f3, load2(p + 6));
    }
    const double* const u = base + longer;
    double2 n0 = load2(u), n1 = load2(u + 2), n2 = load2(u + 4), n3 = load2(u + 6);
    for (size_t i = longer + 1; i < count; ++i) {
        const double* const p = base + i;
        n0 = larger(n0, load2(p));
        n1 = larger(n1, load2(p + 2));
        n2 = larger(n2, load2(p + 4));
        n3 = larger(n3, load2(p + 6));
    }
    // the best start of a usual length wins where it is at least as good as
    // the best of all less the cost (without a cost, x - 0 is x)
    const double c = long_cost > 0 ? long_cost : 0.0;
    const double2 cost = {c, c};
    const auto choose = [&](double2 near, double2 far, double* out) {
        const double2 longest = far - cost;
        const double2 chosen = near >= longest ? near : longest;
        std::memcpy(out, &chosen, sizeof chosen);
    };
    choose(n0, f0, top);
    choose(n1, f1, top + 2);
    choose(n2, f2, top + 4);
    choose(n3, f3, top + 6);
}

// returns the length of the best gap ending at step k: as kept, or where a
// gap of a usual length was best, from the latest of the best burst ends its
// lengths allow.
uint32_t gap_length(const BurstSearch& s, uint64_t k) {
    const uint32_t len = s.gap_len[at(s, k)];
    if (len != 0 || k < s.gap_usual) return len;
    const uint64_t last = k - s.gap_min, first = k - s.gap_usual;
    double top = none;
    uint64_t top_at = last;
    for (uint64_t j = last + 1; j-- > first;) {
        // (a gap shorter than gap_short costs more, as in the programme)
        const double g = s.burst[at(s, j)] + s.sum[at(s, j)] - (k - j < s.gap_short ? s.short_gap_cost : 0.0);
        if (g > top) {
            top = g;
            top_at = j;
        }
    }
    return static_cast<uint32_t>(k - top_at);
}

// keeps doubt d among the least confident of the stretch under way.
// (a gap that may hide a lost '0' comes first: only the program can tell)
void keep_doubt(BurstSearch& s, const BurstDoubt& d) {
    std::vector<BurstDoubt>& kept = s.stretch_doubts;
    const auto rank = [](const BurstDoubt& x) { return x.kind == doubt_lost ? -1.0f : x.confidence; };
    if (kept.size() == doubts_per_stretch && rank(d) >= s.stretch_most) return;
    if (kept.size() == doubts_per_stretch) {
        size_t most = 0;
        for (size_t i = 1; i < kept.size(); ++i)
            if (rank(kept[i]) > rank(kept[most])) most = i;
        kept[most] = d;
    } else {
        kept.push_back(d);
    }
    if (kept.size() < doubts_per_stretch) return;
    s.stretch_most = rank(kept[0]);
    for (const BurstDoubt& k : kept) s.stretch_most = std::max(s.stretch_most, rank(k));
}

// ends the stretch under way: its doubts are kept when it holds a program's bursts.
void end_stretch(BurstSearch& s) {
    if (s.stretch_bursts >= stretch_least_bursts) s.doubts.insert(s.doubts.end(), s.stretch_doubts.begin(), s.stretch_doubts.end());
    s.stretch_doubts.clear();
    s.stretch_bursts = 0;
}

// puts in top[t], for t below 8, the largest of base[t, t + width) (width
// at least 1): the windows of eight steps side by side, two to a vector.
void window_tops(const double* base, size_t width, double* top) {
    double2 m0 = load2(base), m1 = load2(base + 2), m2 = load2(base + 4), m3 = load2(base + 6);
    for (size_t i = 1; i < width; ++i) {
        const double* const p = base + i;
        m0 = larger(m0, load2(p));
        m1 = larger(m1, load2(p + 2));
        m2 = larger(m2, load2(p + 4));
        m3 = larger(m3, load2(p + 6));
    }
    std::memcpy(top, &m0, sizeof m0);
    std::memcpy(top + 2, &m1, sizeof m1);
    std::memcpy(top + 4, &m2, sizeof m2);
    std::memcpy(top + 6, &m3, sizeof m3);
}

// returns true when the '0' burst g (fixed now) follows another '0' (the
// burst fixed before it) across a gap much shorter than the usual gap
// between bits, the two together as long as a '1': a '1' whose middle
// pulses were lost, however clear both halves are. Keeps it as a doubt (one
// '1' with the burst before it), the less confident the shorter the gap.
bool split_half(BurstSearch& s, const BurstSearch::Segment& g) {
    if (s.gaps_learnt < gaps_learnt_least || s.last_end == 0 || s.last_end > g.start) return false;
    const uint64_t gap_len = g.start - s.last_end, before_len = s.last_end - s.last_start;
    const uint64_t whole = g.end - s.last_start;
    if (before_len < s.zero_min || before_len > s.zero_max || whole < s.one_min || whole > s.one_max) return false;
    const double short_below = s.gap_mean - s.short_gap;
    if (static_cast<double>(gap_len) >= short_below) return false;
    BurstDoubt d;
    d.start = g.start * static_cast<uint64_t>(s.decimation);
    d.end = g.end * static_cast<uint64_t>(s.decimation);
    d.kind = doubt_merge;
    const double room = std::max(1.0, short_below - s.gap_min);
    d.confidence = static_cast<float>(split_confidence * std::max(0.0, static_cast<double>(gap_len) - s.gap_min) / room);
    keep_doubt(s, d);
    return true;
}

// weighs the burst path[b] (fixed now, the segment after it path[b - 1]) of
// the best path found at step k against the best path that reads it as the
// other bit, ending anywhere from inside it to the last place that leaves
// the gap after it its shortest length: the path up to that end as the
// programme found it, then a gap up to the next burst and the same path on.
// Keeps it as a doubt when that costs little.
void weigh_burst(BurstSearch& s, const std::vector<BurstSearch::Segment>& path, size_t b, uint64_t k) {
    const BurstSearch::Segment& g = path[b];
    const uint64_t len = g.end - g.start;
    if (len < s.zero_min || len > s.one_max) return;
    const int bit = len > s.zero_max ? 1 : 0, other = 1 - bit;
    ++s.stretch_bursts;
    if (bit == 0 && split_half(s, g)) return;
    const uint64_t next = path[b - 1].end;  // where the burst after it starts (or the path ends)
    if (next < s.gap_min + g.start + 1) return;
    const uint64_t last = next - s.gap_min;
    const uint64_t oldest = k + 2 > s.window ? k + 2 - s.window : 0;
    const uint64_t first = std::max(g.start + 1, oldest);
    // a clear burst between clear gaps is sure: no other reading comes near (the most of the time is saved here)
    if (g.start >= oldest + s.gap_min) {
        const double inside = (s.sum[at(s, g.end)] - s.sum[at(s, g.start)]) / static_cast<double>(len);
        const double before = (s.sum[at(s, g.start)] - s.sum[at(s, g.start - s.gap_min)]) / s.gap_min;
        const double after = (s.sum[at(s, g.end + s.gap_min)] - s.sum[at(s, g.end)]) / s.gap_min;
        if (inside >= clear_inside && before <= clear_before && after <= clear_after) return;
    }
    // (the gap after it costs more where it is longer than usual or shorter than gap_short, as in the programme)
    const auto gap_cost = [&s](uint64_t len) {
        return len > s.gap_usual ? s.long_gap_cost : len < s.gap_short ? s.short_gap_cost : 0.0;
    };
    const double here = s.burst[at(s, g.end)] + s.sum[at(s, g.end)] - gap_cost(next - g.end);
    // the best path ending at e in the other bit: the best gap end among its
    // starts (sliding maxima over e - longest .. e - shortest, those longer
    // than usual costing more, as in the programme), then the burst
    const uint64_t shortest = other ? s.one_min : s.zero_min, longest = other ? s.one_max : s.zero_max;
    const uint64_t usual = std::max<uint64_t>(shortest, s.usual[other]);
    if (first < oldest + longest) return;
    // the starts of a usual length lie in [e - usual, e - shortest], the
    // longer ones in [e - longest, e - usual); the tops of eight ends' windows
    // are found at once (values only), the first end whose reading is best
    // wins, and its start is the latest in its window that holds the top
    const double* const x = s.gap_less_sum.data();
    const size_t near_width = usual - shortest + 1, far_width = longest - usual;
    const bool far_on = far_width > 0 && s.long_cost > 0;
    double alternative = none, alternative_top = 0;
    uint64_t alternative_end = 0;
    bool alternative_far = false;
    for (uint64_t e0 = first; e0 <= last; e0 += 8) {
        double near_top[8], far_top[8] = {};
        window_tops(x + at(s, e0 - usual), near_width, near_top);
        if (far_on) window_tops(x + at(s, e0 - longest), far_width, far_top);
        const uint64_t end = std::min<uint64_t>(last, e0 + 7);
        for (uint64_t e = e0; e <= end; ++e) {
            const size_t t = static_cast<size_t>(e - e0);
            const double sum2 = 2 * s.sum[at(s, e)] - s.burst_cost - gap_cost(next - e);
            const double v = near_top[t] + sum2;
            if (v > alternative) {
                alternative = v;
                alternative_top = near_top[t];
                alternative_end = e;
                alternative_far = false;
            }
            if (far_on) {
                const double w = far_top[t] + sum2 - s.long_cost;
                if (w > alternative) {
                    alternative = w;
                    alternative_top = far_top[t];
                    alternative_end = e;
                    alternative_far = true;
                }
            }
        }
    }
    if (alternative <= none / 2) return;
    const uint64_t window_first = alternative_end - (alternative_far ? longest : usual);
    uint64_t alternative_start = alternative_end - (alternative_far ? usual + 1 : shortest);
    while (alternative_start > window_first && x[at(s, alternative_start)] != alternative_top) --alternative_start;
    const double margin = std::max(0.0, here - alternative) / s.doubt_scale;
    if (margin >= doubt_most) return;
    BurstDoubt d;
    d.start = g.start * static_cast<uint64_t>(s.decimation);
    d.end = g.end * static_cast<uint64_t>(s.decimation);
    d.confidence = static_cast<float>(margin);
    d.kind = doubt_value;
    const uint64_t alt_start = alternative_start;
    if (bit == 0) {
        // a '1' that begins before the burst ahead ends takes it in
        const bool burst_before = b + 2 < path.size() && path[b + 1].value == 0 && path[b + 2].value == 1;
        if (burst_before && alt_start < path[b + 1].start) d.kind = doubt_merge;
    } else if (alt_start >= g.start + s.zero_min + s.gap_min) {
        // a '0' at the end whose path has a burst before it, inside this one: two '0's
        const uint64_t gap_start = alt_start - std::min<uint64_t>(alt_start, gap_length(s, alt_start));
        if (gap_start > g.start) d.kind = doubt_split;
    }
    keep_doubt(s, d);
}

// weighs the gap path[b] (fixed now, between two bursts) against the same
// path with a '0' burst inside it, each side of it still a gap: a long gap
// where a '0' was lost. Keeps the burst after it as a doubt when that costs little.
void weigh_gap(BurstSearch& s, const std::vector<BurstSearch::Segment>& path, size_t b, uint64_t k) {
    const BurstSearch::Segment& g = path[b];
    if (g.start == 0) return;  // the recording's lead-in (every other gap follows a burst)
    const uint64_t len = g.end - g.start;
    if (len < 2 * s.gap_min + s.zero_min || len >= s.pause_len) return;
    BurstDoubt d;
    // placed on the burst after the gap
    d.start = g.end * static_cast<uint64_t>(s.decimation);
    d.end = (g.end + s.zero_min) * static_cast<uint64_t>(s.decimation);
    d.kind = doubt_lost;
    const uint64_t oldest = k + 2 > s.window ? k + 2 - s.window : 0;
    if (g.start < oldest) return;
    // the best '0' inside: the most its samples gain as a burst, less what a burst costs
    double gain = none;
    // (a gap on either side shorter than gap_short costs more, as in the programme)
    for (uint64_t x = g.start + s.gap_min; x + s.zero_min + s.gap_min <= g.end; ++x) {
        const double before = s.sum[at(s, x)];
        const double short_before = x - g.start < s.gap_short ? s.short_gap_cost : 0.0;
        for (uint64_t e = x + s.zero_min; e <= x + s.zero_max && e + s.gap_min <= g.end; ++e) {
            const double short_after = g.end - e < s.gap_short ? s.short_gap_cost : 0.0;
            gain = std::max(gain, 2 * (s.sum[at(s, e)] - before) - short_before - short_after);
        }
    }
    if (gain <= none / 2) return;
    // (kept however clear the gap is: where the signal was lost only the program can tell)
    // (a gap longer than usual costs more, two of a usual length do not)
    if (len > s.gap_usual) gain += s.long_gap_cost;
    const double margin = std::min<double>(doubt_most, std::max(0.0, s.burst_cost - gain) / s.doubt_scale);
    d.confidence = static_cast<float>(margin);
    keep_doubt(s, d);
}

// returns the mean envelope over the middle half of the decimated span [start, end).
double middle_mean(const BurstSearch& s, uint64_t start, uint64_t end) {
    const uint64_t d = static_cast<uint64_t>(s.decimation);
    const uint64_t first = start * d, last = end * d, quarter = (last - first) / 4;
    const size_t mask = s.fine.size() - 1;
    double sum = 0;
    for (uint64_t t = first + quarter; t < last - quarter; ++t) sum += s.fine[t & mask];
    return last - first > 2 * quarter ? sum / static_cast<double>(last - first - 2 * quarter) : 0;
}

// follows the train of data through the segments of path fixed now (up to
// decimated position to): bits after gaps of a usual length make a train,
// whose bursts and gaps set the data's level; a gap of train_break or a
// burst longer than any bit ends it.
void follow_train(BurstSearch& s, const std::vector<BurstSearch::Segment>& path, uint64_t to) {
    for (auto g = path.rbegin(); g != path.rend(); ++g) {
        // (a segment begun before the last trace back is left out: a gap that
        // long ends the data as it is under way, below)
        if (g->end <= s.fixed || g->end > to || g->start < s.fixed) continue;
        const uint64_t len = g->end - g->start;
        if (g->value == 0) {
            s.gap_usual_before = len <= s.gap_usual;
            if (!s.gap_usual_before) s.train = 0;
            if (len >= s.train_break) s.data_level = HUGE_VALF;
            if (s.gap_usual_before) s.last_gap = middle_mean(s, g->start, g->end);
            continue;
        }
        if (len > s.one_max) {
            s.train = 0;
            s.data_level = HUGE_VALF;
            continue;
        }
        if (!s.gap_usual_before) continue;
        const double mean = middle_mean(s, g->start, g->end);
        if (!s.train_seeded) {
            s.train_burst = mean;
            s.train_gap = s.last_gap;
            s.train_seeded = true;
        }
        s.train_burst += (mean - s.train_burst) * train_weight;
        s.train_gap += (s.last_gap - s.train_gap) * train_weight;
        if (s.train < UINT32_MAX) ++s.train;
        if (s.train >= train_bits && s.train_burst >= train_least_ratio * s.train_gap)
            s.data_level = static_cast<float>(s.train_gap + train_share * (s.train_burst - s.train_gap));
    }
    // a gap under way as long as train_break ends the data too
    if (!path.empty() && path.front().value == 0 && path.front().end - path.front().start >= s.train_break)
        s.data_level = HUGE_VALF;
    // inside a train in heavy noise a short gap costs more
    const bool noisy = s.data_level < HUGE_VALF && s.short_gap_cost_noisy > 0 &&
                       s.train_burst < noisy_train_ratio * s.train_gap;
    s.gap_short = noisy ? s.gap_short_noisy : s.gap_short_clear;
    s.short_gap_cost = noisy ? s.short_gap_cost_noisy : s.short_gap_cost_clear;
    s.long_cost = noisy ? s.long_cost_noisy : s.long_cost_clear;
}

// fixes the decisions up to decimated position to along the best path ending at step k.
void trace_back(BurstSearch& s, uint64_t k, uint64_t to) {
    std::vector<BurstSearch::Segment>& path = s.path;
    path.clear();
    uint16_t state = s.burst[at(s, k)] > s.gap[at(s, k)] ? 1 : 0;
    uint64_t j = k;
    for (;;) {
        const uint32_t len = state ? burst_length(s, j) : gap_length(s, j);
        const uint64_t start = len >= j ? 0 : j - len;
        path.emplace_back();
        BurstSearch::Segment& segment = path.back();
        segment.start = start;
        segment.end = j;
        segment.value = state;
        if (start <= s.fixed) break;
        j = start;
        state ^= 1;
    }
    const uint64_t to_sample = to * static_cast<uint64_t>(s.decimation);
    uint64_t from = s.fixed_sample;
    for (auto p = path.rbegin(); p != path.rend() && from < to_sample; ++p) {
        // the segment ends where the envelope crosses the level near its decimated end
        uint64_t end = p->end >= to ? to_sample : refine(s, p->end, p->value == 0, from);
        end = std::min(std::max(end, from), to_sample);
        queue(s, p->value, end - from);
        from = end;
    }
    if (from < to_sample) queue(s, state, to_sample - from);
    // the bursts whose ends are fixed now: how sure the search is of each,
    // and whether a long pause ends the stretch of signal
    for (size_t b = path.size(); b-- > 1;) {
        const BurstSearch::Segment& g = path[b];
        if (g.end <= s.fixed || g.end > to) continue;
        if (g.value == 1) {
            weigh_burst(s, path, b, k);
            s.last_start = g.start;
            s.last_end = g.end;
        }
        else if (g.end - g.start >= s.pause_len) end_stretch(s);
        else weigh_gap(s, path, b, k);
    }
    {
        // the bursts fixed now teach the usual lengths of a '0' and a '1';
        // a bit longer than usual costs more
        for (const BurstSearch::Segment& g : path) {
            if (g.end <= s.fixed || g.end > to || g.start < s.fixed) continue;
            const double len = static_cast<double>(g.end - g.start);
            if (g.value == 0) {
                // (and the gaps between bits of a usual length, the usual gap)
                if (g.end - g.start > s.gap_usual) continue;
                s.gap_mean = s.gaps_learnt == 0 ? len : s.gap_mean + (len - s.gap_mean) * learn_weight;
                if (s.gaps_learnt < UINT32_MAX) ++s.gaps_learnt;
                continue;
            }
            if (len <= s.zero_max) s.zero_mean += (len - s.zero_mean) * learn_weight;
            else if (len <= s.one_max) s.one_mean += (len - s.one_mean) * learn_weight;
        }
        const auto clamp_to = [](double v, uint32_t lo, uint32_t hi) {
            const long n = std::lround(v);
            return n < static_cast<long>(lo) ? lo : n > static_cast<long>(hi) ? hi : static_cast<uint32_t>(n);
        };
        s.usual[0] = clamp_to(s.zero_mean + s.zero_slack, s.zero_min, s.zero_max);
        s.usual[1] = clamp_to(s.one_mean + s.one_slack, s.one_min, s.one_max);
    }
    follow_train(s, path, to);
    s.fixed_sample = to_sample;
    s.fixed = to;
}

// takes the scores v[0, n) of the next decimated samples, each scored
// against its level (the state is worked on in locals and stored back at the
// end). The steps go in batches: the best starts of every burst ending in
// one are found first (their windows lie before it, and the usual lengths
// move only at a trace back, which ends a batch), then the steps in turn.
void run_steps(BurstSearch& s, const double* v, const float* level, size_t n) {
    const uint64_t mask = s.window - 1;
    double* const sums = s.sum.data();
    double* const burst = s.burst.data();
    double* const gap = s.gap.data();
    uint32_t* const burst_len = s.burst_len.data();
    uint32_t* const gap_len = s.gap_len.data();
    double* const gap_less_sum = s.gap_less_sum.data();
    float* const levels = s.levels.data();
    uint32_t* const usual_at[2] = {s.usual_at[0].data(), s.usual_at[1].data()};
    const uint32_t gap_min = s.gap_min, burst_long = s.burst_long;
    const double burst_cost = s.burst_cost, long_burst_cost = s.long_burst_cost;
    const double long_burst_whole = s.long_burst_cost * s.burst_long;
    const uint64_t trace_after = static_cast<uint64_t>(s.lag) + s.trace_every;
    const size_t batch_most = std::min<size_t>(class_batch, s.zero_min);
    uint64_t k = s.steps;
    double long_gap = s.long_gap, long_burst = s.long_burst;
    uint32_t long_gap_len = s.long_gap_len, long_burst_len = s.long_burst_len;
    double sum_before = sums[k & mask];
    const double long_gap_cost = s.long_gap_cost;
    const uint32_t gap_usual = s.gap_usual;
    const size_t window = s.window;
    for (size_t q = 0; q < n;) {
        // (a trace back, which ends a batch, may change what a short gap costs)
        const uint32_t gap_short = s.gap_short;
        const double short_gap_cost = s.short_gap_cost, long_cost = s.long_cost;
        // (a trace back comes when k - fixed reaches trace_after)
        const size_t batch = static_cast<size_t>(
            std::min<uint64_t>({batch_most, n - q, s.fixed + trace_after - k}));
        // (the usual lengths move only at a trace back, after the batch)
        const uint32_t usual0 = s.usual[0], usual1 = s.usual[1];
        double top0[class_batch], top1[class_batch];
        class_tops(gap_less_sum, mask, k + 1, s.zero_min, s.zero_max, usual0, long_cost, top0);
        class_tops(gap_less_sum, mask, k + 1, s.one_min, s.one_max, usual1, long_cost, top1);
        for (size_t t = 0; t < batch; ++t, ++q) {
            levels[k & mask] = level[q];
            ++k;
            const size_t r = static_cast<size_t>(k & mask);
            usual_at[0][r] = usual0;
            usual_at[1][r] = usual1;
            const double sum = sum_before + v[q];
            sum_before = sum;
            sums[r] = sum;
            // a gap ending here: a long one goes on, or one starts after a
            // burst (costing more until it is gap_short long: from then on
            // the same start, free of that cost, takes its place)
            long_gap -= v[q];
            if (long_gap_len < UINT32_MAX) ++long_gap_len;
            if (k >= gap_min) {
                const size_t j = static_cast<size_t>((k - gap_min) & mask);
                const double cand = burst[j] - (sum - sums[j]) - short_gap_cost;
                if (cand > long_gap) {
                    long_gap = cand;
                    long_gap_len = gap_min;
                }
            }
            if (gap_short > gap_min && k >= gap_short) {
                const size_t j = static_cast<size_t>((k - gap_short) & mask);
                const double cand = burst[j] - (sum - sums[j]);
                if (cand > long_gap) {
                    long_gap = cand;
                    long_gap_len = gap_short;
                }
            }
            double gap_best = long_gap;
            uint32_t gap_best_len = long_gap_len;
            if (long_gap_len > gap_usual) {
                // the best gap is longer than usual, so it costs more, and the best
                // of a usual length may win (its length is looked for only if the
                // trace back comes by)
                gap_best -= long_gap_cost;
                const uint64_t last = k - gap_min, first = k - gap_usual, plain_last = k - gap_short;
                double top = none;
                for (uint64_t j = first; j <= plain_last; ++j) top = std::max(top, burst[j & mask] + sums[j & mask]);
                for (uint64_t j = plain_last + 1; j <= last; ++j)
                    top = std::max(top, burst[j & mask] + sums[j & mask] - short_gap_cost);
                if (top - sum > gap_best) {
                    gap_best = top - sum;
                    gap_best_len = 0;
                }
            }
            gap[r] = gap_best;
            gap_len[r] = gap_best_len;
            gap_less_sum[r] = gap_best - sum;
            gap_less_sum[r + window] = gap_best - sum;
            // a burst ending here: a '0', a '1' (its start the best gap end in
            // the window its lengths allow, found for the batch), or one longer
            // than any bit; a '0' or a '1' keeps no length (the trace back finds
            // its start again)
            double best = none;
            uint32_t best_len = 0;  // (a '0', or none)
            if (top0[t] > best) best = top0[t];
            if (top1[t] > best) {
                best = top1[t];
                best_len = 1;  // (a '1')
            }
            if (best > none) best += sum - burst_cost;
            long_burst += v[q] - long_burst_cost;
            if (long_burst_len < UINT32_MAX) ++long_burst_len;
            if (k >= burst_long) {
                const size_t j = static_cast<size_t>((k - burst_long) & mask);
                const double cand = gap[j] + (sum - sums[j]) - long_burst_whole - burst_cost;
                if (cand > long_burst) {
                    long_burst = cand;
                    long_burst_len = burst_long;
                }
            }
            if (long_burst > best) {
                best = long_burst;
                best_len = long_burst_len;
            }
            burst[r] = best;
            burst_len[r] = best_len;
        }
        if (k - s.fixed >= trace_after) trace_back(s, k, k - s.lag);
    }
    s.steps = k;
    s.long_gap = long_gap;
    s.long_burst = long_burst;
    s.long_gap_len = long_gap_len;
    s.long_burst_len = long_burst_len;
}

// returns the number of samples in periods pulse periods of decimated samples (at least minimum).
uint32_t length_of(double periods, double period, uint32_t minimum) {
    const long n = std::lround(periods * period);
    return n < static_cast<long>(minimum) ? minimum : static_cast<uint32_t>(n);
}

}  // namespace

void burst_search_init(BurstSearch& s, int rate) {
    s = BurstSearch();
    const double period = pulse_period_s * (rate > 0 ? rate : 22050);
    s.half = length_of(level_half_periods, period, 2);
    s.decimation = std::max(1, static_cast<int>(period / decimated_period));
    const double p = period / s.decimation;
    s.zero_min = length_of(zero_shortest, p, 2);
    s.zero_max = std::max(s.zero_min, length_of(zero_longest, p, 2));
    s.one_min = std::max(s.zero_max + 1, length_of(one_shortest, p, 2));
    s.one_max = std::max(s.one_min, length_of(one_longest, p, 2));
    s.gap_min = length_of(gap_shortest, p, 1);
    s.burst_long = s.one_max + 1;
    s.long_burst_cost = long_burst_cost;
    s.burst_cost = burst_cost_periods * p;
    s.lag = length_of(lag_periods, p, 16);
    s.trace_every = std::max<uint32_t>(16, s.lag / 4);
    s.window = power_of_two(static_cast<size_t>(s.lag) + s.trace_every + s.burst_long + 16 + score_batch);
    s.sum.assign(s.window, 0.0);
    s.burst.assign(s.window, none);
    s.gap.assign(s.window, none);
    s.burst_len.assign(s.window, 0);
    s.gap_len.assign(s.window, 0);
    s.levels.assign(s.window, 0.0f);
    s.fine.assign(power_of_two(s.window * static_cast<size_t>(s.decimation)), 0.0f);
    s.gap[0] = 0;  // the recording starts in a gap
    s.long_gap = 0;
    s.long_burst = none;
    s.block = std::max<size_t>(1, (2 * s.half) / BurstSearch::peak_blocks);
    s.gap_less_sum.assign(2 * s.window, none);
    s.pause_len = length_of(pause_periods, p, 1);
    s.doubt_scale = p * score_high;
    // a '0' or a '1' longer than usual costs more: noise that cuts a '1' short
    // makes a long '0' of it only where the cut is clear
    const uint32_t zero_usual = std::min(s.zero_max, std::max(s.zero_min, length_of(zero_usual_longest, p, 2)));
    const uint32_t one_usual = std::min(s.one_max, std::max(s.one_min, length_of(one_usual_longest, p, 2)));
    s.usual[0] = zero_usual;
    s.usual[1] = one_usual;
    s.long_cost = (period >= long_bit_least_period ? long_bit_cost_periods : long_bit_cost_low) * p;
    s.early_share = period < early_low_below ? early_share_low : early_share;
    // a gap longer than usual costs more: inside the data every gap has about
    // the same length, so a weak burst is found rather than merged into a long gap
    s.gap_usual = std::max(s.gap_min + 1, length_of(gap_usual_longest, p, 2));
    s.long_gap_cost = long_gap_cost_periods * p;
    // a gap shorter than gap_short costs more: where noise cuts a hole in a
    // '1' it is read whole, not as two '0's with a short gap between them
    // (where a period spans under 3 samples gaps of a few samples are common)
    s.gap_short = s.gap_min;
    if (period >= short_gap_least_period) {
        s.gap_short = std::min(s.gap_usual, std::max(s.gap_min + 1, length_of(gap_short_periods, p, 2)));
        s.short_gap_cost = short_gap_cost_periods * p;
        s.gap_short_noisy = std::min(s.gap_usual, std::max(s.gap_min + 1, length_of(gap_short_noisy_periods, p, 2)));
        s.short_gap_cost_noisy = short_gap_cost_noisy_periods * p;
        s.long_cost_noisy = long_bit_cost_noisy_periods * p;
    }
    s.gap_short_clear = s.gap_short;
    s.long_cost_clear = s.long_cost;
    s.short_gap_cost_clear = s.short_gap_cost;
    s.train_break = length_of(train_break_periods, p, 2);
    s.usual_at[0].assign(s.window, zero_usual);
    s.usual_at[1].assign(s.window, one_usual);
    s.zero_mean = 0.5 * (s.zero_min + zero_usual);
    s.one_mean = 0.5 * (s.one_min + one_usual);
    s.zero_slack = zero_slack_periods * p;
    s.one_slack = one_slack_periods * p;
    s.short_gap = short_gap_periods * p;
    s.delay = s.half + (static_cast<uint64_t>(s.lag) + s.trace_every + 2) * static_cast<uint64_t>(s.decimation);
    queue(s, 0, s.delay);
}

std::vector<BurstDoubt> burst_search_doubts(const BurstSearch& s) {
    std::vector<BurstDoubt> all = s.doubts;
    if (s.stretch_bursts >= stretch_least_bursts) all.insert(all.end(), s.stretch_doubts.begin(), s.stretch_doubts.end());
    std::sort(all.begin(), all.end(), [](const BurstDoubt& a, const BurstDoubt& b) { return a.start < b.start; });
    return all;
}

void burst_search_push(BurstSearch& s, const float* e, const float* threshold, const float* floor, size_t n) {
    // the ring of every sample's envelope is also the delay to the centre of its window
    const size_t fine_mask = s.fine.size() - 1;
    float* const fine = s.fine.data();
    const uint64_t half = s.half;
    const size_t block = s.block;
    const int decimation = s.decimation;
    const float early = s.early_share;
    uint64_t i = s.pushed;
    float block_peak = s.block_peak, peak = s.peak, fade_level = s.fade_level;
    size_t block_fill = s.block_fill;
    double acc = s.acc;
    int acc_count = s.acc_count;
    double scores[score_batch];
    float score_levels[score_batch];
    size_t queued = 0;
    float after_far = s.after_far;
    for (size_t k = 0; k < n; ++k, ++i) {
        fine[i & fine_mask] = e[k];
        block_peak = std::max(block_peak, e[k]);
        if (++block_fill == block) {
            // the peaks of the last blocks (a ring, newest at peak_next - 1):
            // the older half lies before the centre, the newer half after it,
            // and beyond the block next to the centre on each side lie the far parts
            constexpr size_t count = BurstSearch::peak_blocks, newer = count / 2;
            s.peaks[s.peak_next++ & (count - 1)] = block_peak;
            float af = 0, bf = 0;
            for (size_t age = 0; age + 1 < newer; ++age) af = std::max(af, s.peaks[(s.peak_next - 1 - age) & (count - 1)]);
            for (size_t age = newer + 1; age < count; ++age) bf = std::max(bf, s.peaks[(s.peak_next - 1 - age) & (count - 1)]);
            s.after = std::max(af, s.peaks[(s.peak_next - newer) & (count - 1)]);
            s.before = std::max(bf, s.peaks[(s.peak_next - 1 - newer) & (count - 1)]);
            s.after_far = af;
            s.before_far = bf;
            after_far = af;
            peak = std::max(s.after, s.before);
            fade_level = beside_fade(s, 0);
            block_peak = 0;
            block_fill = 0;
        }
        if (i < half) continue;
        // the envelope is averaged over the decimated sample, then scored once
        acc += fine[(i - half) & fine_mask];
        if (++acc_count == decimation) {
            const float half_peak = level_share * std::max(peak, block_peak);
            // (the block being filled lies after the centre: it counts where it holds a new peak)
            const float fade = block_peak > after_far ? beside_fade(s, block_peak) : fade_level;
            const float thr = threshold[k] >= 0 ? std::min(threshold[k], fade)
                                                : std::max(-threshold[k], early * half_peak);
            const float level = std::min(std::max(std::min(half_peak, thr), floor[k]), s.data_level);
            const double mean = acc / decimation;
            double v = level > 0 ? (mean - level) / level : score_low;
            v = std::min<double>(score_high, std::max<double>(score_low, v));
            // the scores of a few steps are made before the programme takes
            // them, so that their divisions overlap
            scores[queued] = v;
            score_levels[queued] = level;
            if (++queued == score_batch) {
                s.centred = i + 1 - half;
                run_steps(s, scores, score_levels, queued);
                queued = 0;
            }
            acc = 0;
            acc_count = 0;
        }
    }
    s.centred = i > half ? i - half : 0;
    run_steps(s, scores, score_levels, queued);
    s.pushed = i;
    s.block_peak = block_peak;
    s.peak = peak;
    s.fade_level = fade_level;
    s.block_fill = block_fill;
    s.acc = acc;
    s.acc_count = acc_count;
}

}  // namespace tapereader
