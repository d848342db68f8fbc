// The burst search weighs every burst it fixes against the best reading that decides it otherwise (the other bit, one '1' for two '0's, two '0's for a '1', a '0' lost in a long gap) and keeps the least confident of each program's stretch: none on a clean envelope, the doubtful burst where one is, and none in a stretch too short to be a program.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tapereader/burst_search.h"

using namespace tapereader;

namespace {

constexpr int rate = 22050;
const double period = 300e-6 * rate;  // samples per pulse
const float gap = 0.01f, burst = 1.0f;

// One stretch of the envelope: its length in pulse periods and its level.
struct Piece {
    double periods;
    float level;
};

// appends the envelope of pieces to e, each level held over its stretch.
void add(std::vector<float>& e, const std::vector<Piece>& pieces) {
    for (const Piece& p : pieces) e.insert(e.end(), static_cast<size_t>(std::lround(p.periods * period)), p.level);
}

// appends n clean bits to e (a '1' every third bit), each a burst and a gap.
void add_bits(std::vector<float>& e, int n) {
    for (int i = 0; i < n; ++i) add(e, {{i % 3 == 2 ? 9.0 : 4.0, burst}, {4.3, gap}});
}

// returns the doubts the search keeps for e (after a lead-in and with a lead-out of silence).
std::vector<BurstDoubt> doubts_of(const std::vector<float>& e) {
    BurstSearch s;
    burst_search_init(s, rate);
    std::vector<float> all(static_cast<size_t>(20 * period), gap);
    all.insert(all.end(), e.begin(), e.end());
    all.resize(all.size() + s.delay + 1000, gap);
    std::vector<float> threshold(all.size(), 0.07f), floor(all.size(), 0.04f);
    for (size_t i = 0; i < all.size(); i += 500) {
        const size_t n = std::min<size_t>(500, all.size() - i);
        burst_search_push(s, all.data() + i, threshold.data() + i, floor.data() + i, n);
        burst_search_pop(s, n, [](uint16_t, uint64_t) {});
    }
    return burst_search_doubts(s);
}

}  // namespace

TEST(BurstDoubts, TheDoubtfulBurstIsFoundAndWhatItMightBe) {
    struct Row {
        const char* name;
        std::vector<Piece> odd;  // the pieces put between the clean bits
        DoubtKind kind;
        double at;               // where the doubtful burst starts among the odd pieces (periods)
    };
    // (the search judges the envelope by a level of 0.07 here: a burst's samples near it say little)
    const Row rows[] = {
        {"a_one_fading_out_read_as_a_zero", {{4, burst}, {5, 0.045f}, {4.3, gap}}, doubt_value, 0},
        {"two_zeros_that_may_be_one", {{4, burst}, {3, 0.062f}, {4, burst}, {4.3, gap}}, doubt_merge, 7},
        {"a_one_that_may_be_two_zeros", {{4, burst}, {1.6, 0.05f}, {4, burst}, {4.3, gap}}, doubt_split, 0},
        {"a_zero_lost_in_a_gap", {{4, burst}, {12.6, gap}}, doubt_lost, 16.6},
    };
    for (const Row& r : rows) {
        std::vector<float> e;
        add_bits(e, 300);
        const double odd_at = static_cast<double>(e.size()) + 20 * period;
        add(e, r.odd);
        add_bits(e, 300);
        const std::vector<BurstDoubt> doubts = doubts_of(e);
        ASSERT_FALSE(doubts.empty()) << r.name;
        const BurstDoubt* least = &doubts[0];
        for (const BurstDoubt& d : doubts)
            if (d.confidence < least->confidence || (d.kind == doubt_lost && least->kind != doubt_lost)) least = &d;
        EXPECT_EQ(least->kind, r.kind) << r.name;
        EXPECT_NEAR(static_cast<double>(least->start), odd_at + r.at * period, 2 * period) << r.name;
        if (r.kind != doubt_lost) {
            EXPECT_LT(least->confidence, 0.5f) << r.name;
        }
    }
}

TEST(BurstDoubts, NoneOnACleanEnvelopeNorInAShortStretch) {
    std::vector<float> clean;
    add_bits(clean, 600);
    EXPECT_TRUE(doubts_of(clean).empty());
    // a stretch of 100 bits is no program: its doubtful burst is not kept
    std::vector<float> short_one;
    add_bits(short_one, 50);
    add(short_one, {{4, burst}, {5, 0.07f}, {4.3, gap}});
    add_bits(short_one, 50);
    EXPECT_TRUE(doubts_of(short_one).empty());
}

TEST(BurstDoubts, EachStretchKeepsABoundedNumber) {
    // three programs' stretches apart, each with more doubtful bursts than are kept
    std::vector<float> e;
    for (int stretch = 0; stretch < 3; ++stretch) {
        for (int i = 0; i < 600; ++i) add(e, {{4, burst}, {i % 10 == 0 ? 5.0 : 0.0, 0.07f}, {4.3, gap}});
        add(e, {{1000, gap}});
    }
    const std::vector<BurstDoubt> doubts = doubts_of(e);
    EXPECT_EQ(doubts.size(), 3 * doubts_per_stretch);
    for (size_t i = 1; i < doubts.size(); ++i) EXPECT_LT(doubts[i - 1].start, doubts[i].start);
}
