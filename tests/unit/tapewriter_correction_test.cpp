// The correction accumulators put extra samples after exactly the bits the rate calls for.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tapewriter/encoder.h"
#include "tapewriter/synthesizer.h"

using namespace tapewriter;

// Feeds each accumulator returned by correction_step into the next call, the only state carried
// from bit to bit. The cases cover rates below 0, at 0, from 1 to 99 and from 100 up, then the
// accumulator's floor. An accumulator above 100 does not by itself mean an extra sample: 104 + 76
// = 180 gives none, while 152 + 76 = 228 is stored as 128 and gives one.
TEST(CorrectionStep, DefaultRateSequence) {
    struct Row { int64_t accumulator; bool extra; };
    const Row want[] = {{76, false}, {152, true}, {128, true}, {104, true},
                        {180, false}, {156, true}, {132, true}, {108, true}};
    int64_t a = 0;
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        CorrectionStep s = correction_step(76, a);
        EXPECT_EQ(s.accumulator, want[i].accumulator) << "bit " << i;
        EXPECT_EQ(s.extra_sample, want[i].extra) << "bit " << i;
        a = s.accumulator;
    }
}

TEST(CorrectionStep, ZeroRateChangesNothing) {
    for (int64_t a : {int64_t{0}, int64_t{57}, int64_t{-3}}) {
        CorrectionStep s = correction_step(0, a);
        EXPECT_EQ(s.accumulator, a);
        EXPECT_FALSE(s.extra_sample);
    }
}

// For rates 1..99, after n bits exactly n * rate / 100 extra samples have been written.
TEST(CorrectionStep, RatesBelowHundredGiveTheirShare) {
    for (int32_t rate = 1; rate <= 99; ++rate) {
        int64_t a = 0, extras = 0;
        for (int64_t n = 1; n <= 400; ++n) {
            CorrectionStep s = correction_step(rate, a);
            a = s.accumulator;
            extras += s.extra_sample;
            // Integer division rounds down, so at rate 76 five bits are due 380 / 100 = 3 extras,
            // as in the sequence above.
            ASSERT_EQ(extras, n * rate / 100) << "rate " << rate << " after " << n << " bits";
        }
    }
}

TEST(CorrectionStep, RatesOfHundredOrMoreGiveOnePerBit) {
    const int32_t rates[] = {100, 101, 199, 250, 100000, std::numeric_limits<int32_t>::max()};
    for (int32_t rate : rates) {
        int64_t a = 0;
        for (int n = 0; n < 1000; ++n) {
            CorrectionStep s = correction_step(rate, a);
            ASSERT_TRUE(s.extra_sample) << "rate " << rate << " bit " << n;
            a = s.accumulator;
        }
    }
}

TEST(CorrectionStep, NegativeRatesOnlyFall) {
    const int32_t rates[] = {-1, -5, -100, std::numeric_limits<int32_t>::min()};
    for (int32_t rate : rates) {
        int64_t a = 0;
        for (int n = 0; n < 1000; ++n) {
            CorrectionStep s = correction_step(rate, a);
            ASSERT_FALSE(s.extra_sample) << "rate " << rate << " bit " << n;
            // The fall stays strict because 1000 steps of the lowest int32_t reach only about
            // -2.1e12, far above the floor tested below.
            ASSERT_LT(s.accumulator, a) << "rate " << rate << " bit " << n;
            a = s.accumulator;
        }
    }
}

// Held at its floor, a falling accumulator never overflows and still writes nothing.
TEST(CorrectionStep, NegativeRateAtTheFloor) {
    const int64_t floor_value = std::numeric_limits<int64_t>::min() / 2;
    // Plain addition would give floor_value - 2^31, which still fits in int64_t, so equality shows
    // that the floor itself holds.
    CorrectionStep s = correction_step(std::numeric_limits<int32_t>::min(), floor_value);
    EXPECT_EQ(s.accumulator, floor_value);
    EXPECT_FALSE(s.extra_sample);
}
