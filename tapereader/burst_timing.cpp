// Timing from bursts and gaps: the burst tally of a war stream and the
// measurement of the usual gap, nfill and the two bit periods from it.
#include "tapereader/burst_timing.h"

#include <algorithm>
#include <cstring>

#include "common/zx81.h"
#include "tapereader/normalizer.h"

namespace tapereader {

namespace {

// Gaps are counted up to this length (samples): 85 ms at 96,000 samples/s, far beyond any gap between bits.
constexpr uint32_t gap_bins = 8192;
// A gap cluster spans its centre plus or minus an eighth of it (and one sample).
constexpr int32_t cluster_width_divisor = 8;
// Gaps between bits lie from half to twice the usual gap.
constexpr int32_t gap_range_factor = 2;
// The longest gap between bits is this percentile of them (a few stretched by noise are left out).
constexpr uint64_t longest_gap_percentile = 99;
// A bin of the period histogram holding less than this share of its highest bin is noise.
constexpr int32_t period_noise_divisor = 200;

// returns the value at rank k (0-based) of the gaps counted in hist[lo, hi].
int32_t gap_at_rank(const std::vector<uint64_t>& hist, int32_t lo, int32_t hi, uint64_t k) {
    uint64_t seen = 0;
    for (int32_t g = lo; g <= hi; ++g) {
        seen += hist[static_cast<size_t>(g)];
        if (seen > k) return g;
    }
    return hi;
}

// returns the number of gaps counted in hist[lo, hi].
uint64_t gaps_in(const std::vector<uint64_t>& hist, int32_t lo, int32_t hi) {
    uint64_t n = 0;
    for (int32_t g = lo; g <= hi; ++g) n += hist[static_cast<size_t>(g)];
    return n;
}

// appends a finished burst (its gap still open) to t, keeping the one before it.
void burst_ended(BurstTally& t, uint64_t start, uint64_t length) {
    t.pending = true;
    t.last.start = start;
    t.last.length = length >= open_gap ? open_gap - 1 : static_cast<uint32_t>(length);
    t.last.gap = open_gap;
}

// keeps the waiting burst with its gap closed after gap samples.
void gap_closed(BurstTally& t, uint64_t gap) {
    if (!t.pending) return;
    t.last.gap = gap >= open_gap ? open_gap - 1 : static_cast<uint32_t>(gap);
    if (t.bursts.size() < t.max) t.bursts.push_back(t.last);
    t.pending = false;
}

}  // namespace

void tally_init(BurstTally& t, size_t max) {
    t = BurstTally();
    t.max = max;
    // room for the bursts a timing is measured from, at once: growing by
    // doubling would hold the old block and the new one together
    t.bursts.reserve(std::min(max, timing_bursts_max));
}

void tally_war_values(BurstTally& t, const unsigned char* values, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t j = i;
        if (t.in_burst) {
            const void* hit = memchr(values + i, zx81::war_silence, n - i);
            j = hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - values) : n;
        } else {
            while (j < n && values[j] == zx81::war_silence) ++j;
        }
        t.run += j - i;
        t.pos += j - i;
        i = j;
        if (i == n) break;
        // the run ends at values[i]
        if (t.in_burst) {
            burst_ended(t, t.pos - t.run, t.run);
        } else {
            gap_closed(t, t.run);
        }
        t.in_burst = !t.in_burst;
        t.run = 0;
    }
}

void tally_finish(BurstTally& t) {
    if (t.in_burst && t.run > 0) burst_ended(t, t.pos - t.run, t.run);
    if (t.pending && t.bursts.size() < t.max) t.bursts.push_back(t.last);
    t.pending = false;
    t.in_burst = false;
    t.run = 0;
}

void gap_counts_add(GapCounts& c, const Burst* bursts, size_t n) {
    if (c.hist.empty()) c.hist.assign(gap_bins, 0);
    for (size_t i = 0; i < n; ++i)
        if (bursts[i].gap < gap_bins) ++c.hist[bursts[i].gap];
}

GapMeasure gap_counts_measure(const GapCounts& c) {
    GapMeasure m;
    if (c.hist.empty()) return m;
    const std::vector<uint64_t>& hist = c.hist;
    // the densest cluster: the most gaps within an eighth of a centre
    std::vector<uint64_t> below(gap_bins + 1, 0);  // below[g]: gaps shorter than g
    for (uint32_t g = 0; g < gap_bins; ++g) below[g + 1] = below[g] + hist[g];
    uint64_t best = 0;
    int32_t centre = 0;
    for (int32_t c = 1; c < static_cast<int32_t>(gap_bins); ++c) {
        const int32_t w = c / cluster_width_divisor + 1;
        const int32_t lo = std::max(c - w, 0);
        const int32_t hi = std::min(c + w, static_cast<int32_t>(gap_bins) - 1);
        const uint64_t count = below[static_cast<size_t>(hi) + 1] - below[static_cast<size_t>(lo)];
        if (count > best) {
            best = count;
            centre = c;
        }
    }
    if (best == 0) return m;
    const int32_t w = centre / cluster_width_divisor + 1;
    const int32_t lo = std::max(centre - w, 0);
    const int32_t hi = std::min(centre + w, static_cast<int32_t>(gap_bins) - 1);
    m.usual = std::max(gap_at_rank(hist, lo, hi, (gaps_in(hist, lo, hi) - 1) / 2), 1);
    // the gaps between bits: from half to twice the usual one
    const int32_t range_lo = (m.usual + 1) / gap_range_factor;
    const int32_t range_hi = std::min(m.usual * gap_range_factor, static_cast<int32_t>(gap_bins) - 1);
    const uint64_t count = gaps_in(hist, range_lo, range_hi);
    m.longest = gap_at_rank(hist, range_lo, range_hi, (count - 1) * longest_gap_percentile / 100);
    return m;
}

GapMeasure measure_gaps(const Burst* bursts, size_t n) {
    GapCounts c;
    gap_counts_add(c, bursts, n);
    return gap_counts_measure(c);
}

bool is_pause(const GapMeasure& m, uint64_t gap) {
    return gap > static_cast<uint64_t>(m.usual) * gap_range_factor && gap > static_cast<uint64_t>(m.longest);
}

void period_counts_start(PeriodCounts& c, const GapMeasure& gm) {
    c = PeriodCounts();
    c.gaps = gm;
    // a bit's length is its burst and the usual gap: every gap of the
    // conditioned stream lies between bits, so nothing longer is needed to
    // join a bit's pulses, and a longer one would merge bits at a short gap
    c.timing.nfill = std::min(gm.longest, gm.usual);
    c.nplat = static_cast<uint64_t>(nplat_of(c.timing));
    c.hist.assign(period_bins, 0);
}

void period_counts_add(PeriodCounts& c, const Burst* bursts, size_t n) {
    if (c.gaps.usual == 0) return;
    size_t i = 0;
    if (!c.started && n > 0) {
        // the first burst begins the first bit, with nothing before it
        c.started = true;
        c.bit_start = bursts[0].start;
        c.bit_in_data = false;
        c.last_gap = bursts[0].gap;
        i = 1;
    }
    for (; i < n; ++i) {
        const uint64_t gap = c.last_gap;
        c.last_gap = bursts[i].gap;
        if (gap < c.nplat) continue;  // a hole inside the bit
        const bool in_data = gap != open_gap && !is_pause(c.gaps, gap);
        // a bit whose gap is longer than the longest between bits (stretched by noise) is not counted
        if (c.bit_in_data && in_data && gap <= static_cast<uint64_t>(c.gaps.longest)) {
            const uint64_t distance = bursts[i].start - c.bit_start;
            if (distance < static_cast<uint64_t>(period_bins)) ++c.hist[distance];
        }
        c.bit_start = bursts[i].start;
        c.bit_in_data = in_data;
    }
}

BitTiming period_counts_timing(PeriodCounts& c) {
    if (c.gaps.usual == 0) return BitTiming();
    BitTiming t = c.timing;
    int32_t* hist = c.hist.data();
    int32_t peak = 0;
    for (int32_t v : c.hist) peak = std::max(peak, v);
    const int32_t floor = std::max(1, peak / period_noise_divisor);
    for (int32_t& v : c.hist)
        if (v < floor) v = 0;
    t.n0 = search_n0(hist);
    t.n1 = search_n1(hist);
    return t;
}

BitTiming timing_from_bursts(const Burst* bursts, size_t n) {
    PeriodCounts c;
    period_counts_start(c, measure_gaps(bursts, n));
    period_counts_add(c, bursts, n);
    return period_counts_timing(c);
}

}  // namespace tapereader
