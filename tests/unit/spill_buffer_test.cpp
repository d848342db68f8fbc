// The spill buffer and the spill queue give back every byte they took, in order, on either side of their memory bound (the queue also where its file refuses them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// returns everything queue gives back, read in pieces of the given lengths in turn.
std::string read_back(SpillQueue& queue, const std::vector<size_t>& pieces) {
    std::string text;
    for (size_t k = 0;; ++k) {
        std::vector<char> piece(pieces[k % pieces.size()]);
        const size_t got = spill_queue_read(queue, piece.data(), piece.size());
        text.append(piece.data(), got);
        if (got < piece.size()) return text;
    }
}

// appends want to queue in pieces of 1 to 49 bytes.
void append_in_pieces(SpillQueue& queue, const std::string& want) {
    size_t at = 0, piece = 0;
    while (at < want.size()) {
        const size_t n = std::min(want.size() - at, 1 + piece++ % 49);
        spill_queue_append(queue, want.data() + at, n);
        at += n;
    }
}

}  // namespace

TEST(SpillQueue, EveryByteBackInOrderInPieces) {
    for (size_t limit : {size_t{0}, size_t{7}, size_t{65536}}) {
        for (size_t size : {size_t{0}, size_t{1}, size_t{8}, size_t{1000}, size_t{100000}}) {
            const std::string want = content(size);
            SpillQueue queue;
            spill_queue_init(queue, limit);
            append_in_pieces(queue, want);
            EXPECT_EQ(queue.file != nullptr, size > limit) << limit << " " << size;
            EXPECT_EQ(spill_queue_left(queue), size);
            EXPECT_TRUE(read_back(queue, {1, 4096, 7, 65536}) == want) << limit << " " << size;
            EXPECT_EQ(spill_queue_left(queue), 0u);
            EXPECT_FALSE(queue.failed);
        }
    }
}

TEST(SpillQueue, WhatNoFileTakesStaysInMemory) {
    const std::string want = content(100000);
    // no file may be made
    SpillQueue none;
    spill_queue_init(none, 16);
    none.memory_only = true;
    append_in_pieces(none, want);
    EXPECT_EQ(none.file, nullptr);
    EXPECT_TRUE(read_back(none, {4096}) == want);
    // the file takes a part, then refuses the rest (it is open for reading only)
    SpillQueue part;
    spill_queue_init(part, 16);
    append_in_pieces(part, want.substr(0, 30000));
    ASSERT_NE(part.file, nullptr);
    const std::string self = "/proc/self/fd/" + std::to_string(fileno(part.file));
    FILE* read_only = fopen(self.c_str(), "rb");
    ASSERT_NE(read_only, nullptr);
    fclose(part.file);
    part.file = read_only;
    append_in_pieces(part, want.substr(30000));
    EXPECT_TRUE(part.memory_only);
    EXPECT_EQ(part.file_bytes, 30000u);
    EXPECT_TRUE(read_back(part, {7, 65536}) == want);
    EXPECT_FALSE(part.failed);
}
