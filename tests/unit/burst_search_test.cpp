// The search for burst boundaries gives only bursts a tape can have: a hole
// of noise does not split a '1', a click in a gap does not run two bursts
// together, a lone blip in a silence makes no burst, every decision comes
// out exactly its delay late, a bit longer than usual is taken only where the
// envelope clearly shows it, and memory stays bounded.
#include <gtest/gtest.h>

#include <cmath>

#include "tapereader/burst_search.h"

using namespace tapereader;

namespace {

constexpr int rate = 22050;
const double period = 300e-6 * rate;  // samples per pulse

// One stretch of the envelope: its length in pulse periods and its level.
struct Piece {
    double periods;
    float level;
};

// returns the envelope of pieces, each level held over its stretch.
std::vector<float> envelope(const std::vector<Piece>& pieces) {
    std::vector<float> e;
    for (const Piece& p : pieces) e.insert(e.end(), static_cast<size_t>(std::lround(p.periods * period)), p.level);
    return e;
}

// returns the lengths of the bursts the search decides for e (in samples), and checks its delay.
std::vector<uint64_t> bursts_of(const std::vector<float>& e) {
    BurstSearch s;
    burst_search_init(s, rate);
    std::vector<float> all = e;
    all.resize(e.size() + s.delay + 1000, 0.01f);  // flushed with silence
    std::vector<float> threshold(all.size(), 0.07f), floor(all.size(), 0.04f);
    std::vector<uint16_t> decisions;
    for (size_t i = 0; i < all.size(); i += 500) {
        const size_t n = std::min<size_t>(500, all.size() - i);
        burst_search_push(s, all.data() + i, threshold.data() + i, floor.data() + i, n);
        burst_search_pop(s, n, [&](uint16_t v, uint64_t count) { decisions.insert(decisions.end(), count, v); });
    }
    EXPECT_EQ(decisions.size(), all.size());
    std::vector<uint64_t> lengths;
    uint64_t run = 0;
    for (size_t i = s.delay; i < decisions.size(); ++i) {
        if (decisions[i]) {
            ++run;
        } else if (run) {
            lengths.push_back(run);
            run = 0;
        }
    }
    return lengths;
}

}  // namespace

TEST(BurstSearch, OnlyBurstsATapeCanHave) {
    const float gap = 0.01f, burst = 1.0f;
    // a '0', a '1' with a hole of half a period, a '0'
    std::vector<uint64_t> b = bursts_of(envelope({{20, gap}, {4, burst}, {4.3, gap}, {4, burst}, {0.5, gap},
                                                  {4.5, burst}, {4.3, gap}, {4, burst}, {20, gap}}));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_NEAR(static_cast<double>(b[0]), 4 * period, 1.5 * period);
    EXPECT_NEAR(static_cast<double>(b[1]), 9 * period, 1.5 * period);
    EXPECT_NEAR(static_cast<double>(b[2]), 4 * period, 1.5 * period);
    // two '0's with a click of a period in the gap between them stay two
    b = bursts_of(envelope({{20, gap}, {4, burst}, {1.6, gap}, {1, burst}, {1.7, gap}, {4, burst}, {20, gap}}));
    EXPECT_EQ(b.size(), 2u);
    // a blip of one period in a silence is no burst
    b = bursts_of(envelope({{30, gap}, {1, burst}, {30, gap}}));
    EXPECT_TRUE(b.empty());
}

TEST(BurstSearch, ALongerThanUsualZeroCostsMore) {
    // a '1' whose last pulses noise has weakened, behind a hole: read whole
    // as a '1', not as a '0' of 7 periods and a long gap
    const float gap = 0.01f, burst = 1.0f, hole = 0.03f, weak = 0.072f;
    std::vector<uint64_t> b = bursts_of(envelope({{20, gap}, {4, burst}, {4.3, gap}, {7, burst}, {1, hole},
                                                  {1, weak}, {4.3, gap}, {4, burst}, {20, gap}}));
    ASSERT_EQ(b.size(), 3u);
    EXPECT_NEAR(static_cast<double>(b[1]), 9 * period, 1.5 * period);
}

TEST(BurstSearch, MemoryIsBoundedWhateverTheLength) {
    BurstSearch s;
    burst_search_init(s, 96000);
    const size_t window = s.window;
    std::vector<float> e(4096), t(4096, 0.07f), f(4096, 0.04f);
    uint64_t out = 0;
    for (int block = 0; block < 2000; ++block) {
        for (size_t i = 0; i < e.size(); ++i) e[i] = ((block * 4096 + i) / 700) % 2 ? 1.0f : 0.01f;
        burst_search_push(s, e.data(), t.data(), f.data(), e.size());
        burst_search_pop(s, e.size(), [&](uint16_t, uint64_t count) { out += count; });
    }
    EXPECT_EQ(out, 2000u * 4096u);
    EXPECT_EQ(s.window, window);
    EXPECT_LT(s.out.size(), 64u);
}
