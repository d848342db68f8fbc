// The bursts of a war file read again from any burst's sample, and the bits of a stretch made from them, are those the war stage's tally and the whole-stretch classifier give.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/run.h"
#include "tapereader/side_war.h"

namespace {

using namespace tapereader;
using zxtest::TempDir;
using zxtest::write_file;

// returns war values of random bursts and gaps, with silence at both ends
// when asked, from seed.
std::string random_war(uint32_t seed, bool silent_ends) {
    std::mt19937 rng(seed);
    std::string v(silent_ends ? 300 : 0, '\0');
    for (int i = 0; i < 3000; ++i) {
        v.append(1 + rng() % 70, static_cast<char>(240));
        // mostly gaps between bits, some long silences, a few of eight values and more
        const uint32_t pick = rng() % 100;
        v.append(pick < 90 ? 20 + rng() % 15 : pick < 97 ? 8 + rng() % 9 : 200 + rng() % 20000, '\0');
    }
    if (!silent_ends) v.back() = static_cast<char>(240);
    return v;
}

// returns the bursts of war values as the war stage tallies them.
std::vector<Burst> tallied(const std::string& v) {
    BurstTally t;
    tally_init(t, SIZE_MAX);
    tally_war_values(t, reinterpret_cast<const unsigned char*>(v.data()), v.size());
    tally_finish(t);
    return t.bursts;
}

}  // namespace

TEST(SideWar, BurstsReadAgainFromAnySample) {
    TempDir dir;
    for (bool silent_ends : {true, false}) {
        const std::string v = random_war(silent_ends ? 5 : 6, silent_ends);
        const std::string path = dir.file("side.war");
        write_file(path, v + std::string(1, '\x01'));  // the end byte is no sample
        const std::vector<Burst> want = tallied(v);
        ASSERT_GT(want.size(), 2000u);
        WarBurstReader r;
        ASSERT_TRUE(war_reader_open(r, path));
        EXPECT_EQ(r.samples, v.size());
        for (size_t from : {size_t{0}, size_t{1}, want.size() / 3, want.size() - 1}) {
            war_reader_seek(r, from == 0 ? 0 : want[from].start);
            Burst b;
            size_t i = from;
            while (war_reader_next(r, b)) {
                ASSERT_LT(i, want.size());
                EXPECT_EQ(b.start, want[i].start) << from << " " << i;
                EXPECT_EQ(b.length, want[i].length) << from << " " << i;
                EXPECT_EQ(b.gap, want[i].gap) << from << " " << i;
                ++i;
            }
            EXPECT_EQ(i, want.size());
        }
        EXPECT_TRUE(war_reader_close(r, path));
    }
}

TEST(SideWar, StretchBitsAsTheClassifierReadsThem) {
    TempDir dir;
    const std::string v = random_war(7, true);
    const std::string path = dir.file("side.war");
    write_file(path, v + std::string(1, '\x01'));
    const std::vector<Burst> bursts = tallied(v);
    BitTiming t;
    t.nfill = 27;
    t.n0 = 40;
    t.n1 = 70;
    const BitWindows w = make_windows(t, 0);
    // a stretch inside the recording and one that runs to its end, held and read again
    const size_t first = 100, end = 1700;
    for (size_t last : {end, bursts.size()}) {
        std::vector<SideBit> want;
        classify_bursts(bursts.data(), first, last, w, v.size(), want);
        ASSERT_GT(want.size(), 100u);
        for (bool held : {true, false}) {
            WarStretch s;
            s.start = bursts[first].start;
            s.bursts = last - first;
            s.held = held;
            if (held) s.kept.assign(bursts.begin() + static_cast<long>(first), bursts.begin() + static_cast<long>(last));
            WarBurstReader r;
            ASSERT_TRUE(war_reader_open(r, path));
            StretchBits b;
            stretch_bits_start(b, r, s, w);
            SideBit bit;
            size_t i = 0;
            while (stretch_bits_next(b, bit)) {
                ASSERT_LT(i, want.size());
                EXPECT_EQ(bit.c, want[i].c) << i;
                EXPECT_EQ(bit.sample, want[i].sample) << i;
                EXPECT_EQ(bit.closer, want[i].closer) << i;
                EXPECT_EQ(bit.length, want[i].length) << i;
                ++i;
            }
            EXPECT_EQ(i, want.size()) << held;
            EXPECT_TRUE(war_reader_close(r, path));
        }
    }
}
