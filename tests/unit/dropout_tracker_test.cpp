// The dropout tracker reports a long silence inside the data once the signal has resumed for good,
// and nothing before the data has begun, for a short silence, or when the signal never comes back.
#include <gtest/gtest.h>

#include "tapereader/dropout_tracker.h"

using namespace tapereader;

TEST(DropoutTracker, Table) {
    // at 20000 samples/s the usual gap starts at 22 and a dropout is at least 36 long
    constexpr int rate = 20000;
    struct Row { const char* name; int before; uint64_t silence; int after; size_t want; };
    const Row rows[] = {
        {"dropout_found", 12, 300, 4, 1},
        {"before_the_data", 5, 300, 4, 0},
        {"signal_not_back_for_good", 12, 300, 2, 0},
        {"short_silence", 12, 30, 4, 0},
    };
    for (const Row& r : rows) {
        DropoutTracker t;
        dropout_tracker_init(t, rate);
        dropout_tracker_take(t, false, 100);
        uint64_t at = 100;
        for (int i = 0; i < r.before; ++i) {
            dropout_tracker_take(t, true, 40);
            dropout_tracker_take(t, false, i + 1 < r.before ? 22 : r.silence);
            at += 40 + (i + 1 < r.before ? 22 : 0);
        }
        for (int i = 0; i < r.after; ++i) {
            dropout_tracker_take(t, true, 40);
            dropout_tracker_take(t, false, 22);
        }
        ASSERT_EQ(t.dropouts.size(), r.want) << r.name;
        if (r.want == 0) continue;
        EXPECT_EQ(t.dropouts[0].start, at) << r.name;
        EXPECT_EQ(t.dropouts[0].length, r.silence) << r.name;
        EXPECT_EQ(t.dropouts[0].bits, 4) << r.name;
    }
}
