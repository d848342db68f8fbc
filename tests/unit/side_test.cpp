// The programs of a side are plain records, and the table names each verdict in one word.
#include <gtest/gtest.h>

#include <cstring>

#include "tapereader/side.h"

using namespace tapereader;

TEST(Side, VerdictWords) {
    struct Row { ProgramVerdict v; const char* word; };
    const Row rows[] = {{verdict_whole, "whole"}, {verdict_damaged, "damaged"},
                        {verdict_cut_off, "cut off"}, {verdict_reused, "reused"}};
    for (const Row& r : rows) EXPECT_STREQ(verdict_word(r.v), r.word);
}
