// The spill buffer gives back every byte it took, in order, on either side of its memory bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tapereader/spill_buffer.h"

using namespace tapereader;

namespace {

// returns what buffer replays, read back from an anonymous file.
std::string replayed(SpillBuffer& buffer, bool& ok) {
    FILE* out = tmpfile();
    if (!out) throw std::runtime_error("tmpfile failed");
    ok = spill_replay(buffer, out);
    std::string text;
    rewind(out);
    int c;
    while ((c = fgetc(out)) != EOF) text += static_cast<char>(c);
    fclose(out);
    return text;
}

// returns n bytes of every value, in a fixed order.
std::string content(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST(SpillBuffer, EveryByteBackInOrder) {
    for (size_t limit : {size_t{1}, size_t{7}, size_t{64}, size_t{65536}}) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{1000}, size_t{100000}}) {
            const std::string want = content(size);
            SpillBuffer buffer;
            ASSERT_TRUE(spill_init(buffer, limit));
            // single bytes and pieces of several lengths, in turn
            size_t at = 0, piece = 0;
            while (at < want.size()) {
                const size_t n = std::min(want.size() - at, piece % 3 == 0 ? size_t{1} : piece % 50);
                if (n == 1)
                    EXPECT_TRUE(spill_put(buffer, want[at]));
                else
                    EXPECT_TRUE(spill_append(buffer, want.data() + at, n));
                at += n;
                ++piece;
            }
            EXPECT_EQ(buffer.spill != nullptr, size > limit) << limit << " " << size;
            bool ok = false;
            EXPECT_TRUE(replayed(buffer, ok) == want) << limit << " " << size;
            EXPECT_TRUE(ok);
        }
    }
}

TEST(SpillBuffer, ALostByteFailsTheReplay) {
    SpillBuffer buffer;
    ASSERT_TRUE(spill_init(buffer, 4));
    EXPECT_TRUE(spill_append(buffer, "abc", 3));
    buffer.failed = true;  // as when the temporary file cannot be written
    EXPECT_FALSE(spill_put(buffer, 'd'));
    EXPECT_FALSE(spill_append(buffer, "efgh", 4));
    bool ok = true;
    replayed(buffer, ok);
    EXPECT_FALSE(ok);
}
