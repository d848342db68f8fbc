// The decimal option reader reads blanks, a sign and digits up to the first other character.
#include <gtest/gtest.h>

#include "common/decimal.h"

TEST(ReadDecimal, Table) {
    struct Row { const char* name; const char* text; int32_t value; bool digits; };
    const Row rows[] = {
        {"plain", "40", 40, true},
        {"empty", "", 0, false},
        {"letters", "abc", 0, false},
        {"trailing_text", "5x", 5, true},
        {"negative", "-3", -3, true},
        {"plus", "+7", 7, true},
        {"blanks", "  \t12", 12, true},
        {"sign_only", "-", 0, false},
        {"blank_after_sign", "- 3", 0, false},
        {"wraps", "4294967297", 1, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(common::read_decimal(r.text), r.value) << r.name;
        EXPECT_EQ(common::has_decimal_digits(r.text), r.digits) << r.name;
    }
}
