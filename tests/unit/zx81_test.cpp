// Proves the shared ZX81 facts against the ZX81's own character set and pulse trains.
#include <gtest/gtest.h>

#include "common/zx81.h"

namespace {

// Checks character codes, pulse train lengths and the samples of the pulse wave against literal
// values.
TEST(Zx81CharCode, Table) {
    struct Row { char c; int code; };
    // Lower case is not folded here, so 'a' gives -1. '\x80' is negative where char is signed, and
    // must still give -1.
    const Row rows[] = {
        {' ', 0},   {'"', 11},  {'$', 13},  {':', 14},  {'?', 15},  {'(', 16},  {')', 17},
        {'>', 18},  {'<', 19},  {'=', 20},  {'+', 21},  {'-', 22},  {'*', 23},  {'/', 24},
        {';', 25},  {',', 26},  {'.', 27},  {'0', 28},  {'9', 37},  {'A', 38},  {'Z', 63},
        {'a', -1},  {'!', -1},  {'\0', -1}, {'@', -1},  {'\x80', -1},
    };
    for (const Row& r : rows) EXPECT_EQ(zx81::char_code(r.c), r.code) << int(r.c);
}

TEST(Zx81PulseTrains, LengthsOfTheBits) {
    // Both lengths fit 13 samples for every two pulses, rounded down: 9 * 13 / 2 = 58.
    EXPECT_EQ(zx81::train_samples(9), 58);  // a '1'
    EXPECT_EQ(zx81::train_samples(4), 26);  // a '0'
    const unsigned char wave[13] = {128, 212, 224, 153, 60, 26, 81, 175, 230, 196, 103, 32, 44};
    for (size_t i = 0; i < sizeof wave; ++i) EXPECT_EQ(zx81::pulse_wave[i], wave[i]) << i;
}

}  // namespace
