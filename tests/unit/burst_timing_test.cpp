// The timing of a conditioned recording comes from its bursts and gaps, and no silence longer than a gap between bits changes it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tapereader/burst_timing.h"

using namespace tapereader;

namespace {

// A stretch of tape: bits of the given pattern ('0', '1'), each a burst of
// zero or one samples followed by gap samples of silence.
struct BitStretch {
    std::string bits;
    uint32_t zero = 26, one = 58, gap = 29;
};

// returns the war values of silence before, the stretches with pause samples
// of silence between them, and silence after.
std::vector<unsigned char> war_of(const std::vector<BitStretch>& parts, size_t before, size_t pause,
                                  size_t after) {
    std::vector<unsigned char> v(before, 0);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) v.insert(v.end(), pause, 0);
        const BitStretch& p = parts[k];
        for (size_t i = 0; i < p.bits.size(); ++i) {
            v.insert(v.end(), p.bits[i] == '1' ? p.one : p.zero, 240);
            if (i + 1 < p.bits.size()) v.insert(v.end(), p.gap, 0);
        }
    }
    v.insert(v.end(), after, 0);
    return v;
}

// returns the bursts of war values fed in pieces of piece samples.
std::vector<Burst> bursts_of(const std::vector<unsigned char>& v, size_t piece = 1000) {
    BurstTally t;
    tally_init(t, timing_bursts_max);
    for (size_t i = 0; i < v.size(); i += piece) tally_war_values(t, v.data() + i, std::min(piece, v.size() - i));
    tally_finish(t);
    return t.bursts;
}

// returns a bit pattern of n bits drawn with a fixed seed.
std::string random_bits(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (rng() >> 31) ? '1' : '0';
    return s;
}

}  // namespace

TEST(BurstTally, BurstsAndGapsAcrossPieces) {
    const std::vector<unsigned char> v = war_of({{"0110", 26, 58, 29}}, 5, 0, 7);
    for (size_t piece : {1, 3, 64, 100000}) {
        const std::vector<Burst> b = bursts_of(v, piece);
        ASSERT_EQ(b.size(), 4u) << piece;
        EXPECT_EQ(b[0].start, 5u);
        EXPECT_EQ(b[0].length, 26u);
        EXPECT_EQ(b[0].gap, 29u);
        EXPECT_EQ(b[1].start, 5u + 26 + 29);
        EXPECT_EQ(b[2].length, 58u);
        EXPECT_EQ(b[3].length, 26u);
        EXPECT_EQ(b[3].gap, open_gap) << "the silence at the end closes no gap";
    }
}

TEST(BurstTally, KeepsAtMostItsLimit) {
    BurstTally t;
    tally_init(t, 3);
    const std::vector<unsigned char> v = war_of({{"000000"}}, 0, 0, 0);
    tally_war_values(t, v.data(), v.size());
    tally_finish(t);
    EXPECT_EQ(t.bursts.size(), 3u);
}

TEST(BurstTiming, SilenceAroundAndInsideChangesNothing) {
    const std::string bits = random_bits(2000, 5);
    const BitStretch whole{bits};
    const BitStretch first{bits.substr(0, 700)}, second{bits.substr(700)};
    struct Row {
        const char* name;
        std::vector<unsigned char> war;
    };
    const Row rows[] = {
        {"trimmed", war_of({whole}, 0, 0, 40)},
        {"seconds_before", war_of({whole}, 3 * 22050, 0, 40)},
        {"seconds_after", war_of({whole}, 30, 0, 5 * 22050)},
        {"a_pause_inside", war_of({first, second}, 30, 2 * 22050, 40)},
        {"a_short_pause_inside", war_of({first, second}, 30, 200, 40)},
    };
    for (const Row& r : rows) {
        const std::vector<Burst> b = bursts_of(r.war);
        const BitTiming t = timing_from_bursts(b.data(), b.size());
        EXPECT_EQ(t.nfill, 29) << r.name;
        EXPECT_EQ(t.n0, 55) << r.name;
        EXPECT_EQ(t.n1, 87) << r.name;
    }
}

TEST(BurstTiming, StrayBurstsInTheSilenceAreNoBits) {
    // a few bursts of hiss in the leader, at random lengths and distances
    std::mt19937 rng(11);
    std::vector<unsigned char> v;
    for (int i = 0; i < 40; ++i) {
        v.insert(v.end(), 200 + rng() % 3000, 0);
        v.insert(v.end(), 5 + rng() % 80, 240);
    }
    v.insert(v.end(), 22050, 0);
    const std::vector<unsigned char> data = war_of({{random_bits(3000, 9)}}, 0, 0, 100);
    v.insert(v.end(), data.begin(), data.end());
    const std::vector<Burst> b = bursts_of(v);
    const BitTiming t = timing_from_bursts(b.data(), b.size());
    EXPECT_EQ(t.nfill, 29);
    EXPECT_EQ(t.n0, 55);
    EXPECT_EQ(t.n1, 87);
}

TEST(BurstTiming, GapsVaryingAndAFewStretched) {
    // gaps of 28 to 31 samples, one in every 300 stretched to 45 by noise:
    // the longest gap between bits is 31; nfill is the usual gap, so that a
    // bit's burst and nfill make its period, and bits 28 apart split at 2/3 of it
    std::mt19937 rng(3);
    std::vector<unsigned char> v(100, 0);
    const std::string bits = random_bits(6000, 4);
    for (size_t i = 0; i < bits.size(); ++i) {
        v.insert(v.end(), bits[i] == '1' ? 58 : 26, 240);
        v.insert(v.end(), i % 300 == 299 ? 45 : 28 + rng() % 4, 0);
    }
    const std::vector<Burst> b = bursts_of(v);
    const GapMeasure g = measure_gaps(b.data(), b.size());
    EXPECT_GE(g.usual, 29);
    EXPECT_LE(g.usual, 30);
    EXPECT_EQ(g.longest, 31);
    EXPECT_TRUE(is_pause(g, 22050));
    EXPECT_FALSE(is_pause(g, 45));
    const BitTiming t = timing_from_bursts(b.data(), b.size());
    EXPECT_EQ(t.nfill, g.usual);
    EXPECT_GE(t.n0, 54);
    EXPECT_LE(t.n0, 57);
    EXPECT_GE(t.n1, 86);
    EXPECT_LE(t.n1, 89);
}

TEST(BurstTiming, NothingToMeasure) {
    struct Row {
        const char* name;
        std::vector<unsigned char> war;
    };
    const Row rows[] = {
        {"empty", {}},
        {"all_silence", std::vector<unsigned char>(5000, 0)},
        {"all_signal", std::vector<unsigned char>(5000, 240)},
        {"one_burst", war_of({{"1"}}, 100, 0, 100)},
    };
    for (const Row& r : rows) {
        const std::vector<Burst> b = bursts_of(r.war);
        const BitTiming t = timing_from_bursts(b.data(), b.size());
        EXPECT_EQ(t.nfill, 0) << r.name;
        EXPECT_EQ(t.n0, 0) << r.name;
        EXPECT_EQ(t.n1, 0) << r.name;
    }
}

TEST(BurstTiming, MeasuredInPiecesAsWhole) {
    // a stretch too long to hold is measured piece by piece: every way of
    // cutting its bursts gives the timing of the whole
    std::mt19937 rng(21);
    std::vector<unsigned char> v(3000, 0);
    for (int k = 0; k < 3; ++k) {
        const std::string bits = random_bits(2000, 30 + static_cast<uint32_t>(k));
        for (size_t i = 0; i < bits.size(); ++i) {
            v.insert(v.end(), bits[i] == '1' ? 58 + rng() % 3 : 26 + rng() % 3, 240);
            v.insert(v.end(), i % 250 == 249 ? 40 : 28 + rng() % 4, 0);
        }
        v.insert(v.end(), 5000 + rng() % 20000, 0);  // a pause, then hiss
        for (int i = 0; i < 20; ++i) {
            v.insert(v.end(), 3 + rng() % 90, 240);
            v.insert(v.end(), 50 + rng() % 2000, 0);
        }
    }
    const std::vector<Burst> b = bursts_of(v);
    const GapMeasure whole_gaps = measure_gaps(b.data(), b.size());
    const BitTiming whole = timing_from_bursts(b.data(), b.size());
    ASSERT_NE(whole.n0, 0);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{1000}, b.size()}) {
        GapCounts gaps;
        for (size_t i = 0; i < b.size(); i += piece) gap_counts_add(gaps, b.data() + i, std::min(piece, b.size() - i));
        const GapMeasure g = gap_counts_measure(gaps);
        EXPECT_EQ(g.usual, whole_gaps.usual) << piece;
        EXPECT_EQ(g.longest, whole_gaps.longest) << piece;
        PeriodCounts periods;
        period_counts_start(periods, g);
        for (size_t i = 0; i < b.size(); i += piece)
            period_counts_add(periods, b.data() + i, std::min(piece, b.size() - i));
        const BitTiming t = period_counts_timing(periods);
        EXPECT_EQ(t.nfill, whole.nfill) << piece;
        EXPECT_EQ(t.n0, whole.n0) << piece;
        EXPECT_EQ(t.n1, whole.n1) << piece;
    }
}
