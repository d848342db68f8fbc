// The block-at-a-time passes over a chunk (thresholding by level, the
// word-parallel gap fill, both in one pass, the classifier's walks, a chunk
// streamed in blocks) give exactly what the sample-by-sample rules and the
// whole-chunk passes give, on tape-like and on random samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tapereader/bit_follower.h"
#include "tapereader/classifier.h"
#include "tapereader/normalizer.h"

using namespace tapereader;

namespace {

using Bytes = std::vector<unsigned char>;

// the gap fill sample by sample: a silent run shorter than lim is filled when
// a signal sample at an index above lim closes it.
void reference_gap_fill(Bytes& buf, int32_t nfill) {
    // With nfill from 1 to 7 the limit below is 0 or 1, which no run of at least one sample stays
    // under, so 8 is the smallest nfill that fills anything.
    if (nfill <= 0) return;
    const int64_t lim = nfill / 4;
    int64_t run = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(buf.size()); ++i) {
        if (buf[i] != 0) {
            // For nfill 30 the limit is 7, so runs of 1 to 6 zeros can be filled. Three zeros at 5
            // to 7 close at index 8 and become 240; three at 2 to 4 close at 5, not above 7, and
            // stay. A run that reaches the end of the buffer is never closed and stays silent. The
            // fill writes only behind i, so it never alters a run still to be measured.
            if (run >= 1 && run < lim && i > lim)
                for (int64_t j = i - run; j < i; ++j) buf[j] = 240;
            run = 0;
        } else {
            run += 1;
        }
    }
}

// war bytes of silent and signal runs drawn from the given length ranges.
Bytes random_runs(std::mt19937& rng, size_t n, int max_silent, int max_signal) {
    Bytes v;
    std::uniform_int_distribution<int> silent(1, max_silent), signal(1, max_signal);
    bool on = rng() & 1;
    while (v.size() < n) {
        const int len = on ? signal(rng) : silent(rng);
        // The size check cuts the last run short, so the result has exactly n bytes, and none when
        // n is 0.
        for (int i = 0; i < len && v.size() < n; ++i) v.push_back(on ? 240 : 0);
        on = !on;
    }
    return v;
}

struct Walked {
    std::string bits;
    std::vector<int64_t> at;  // index of the byte that closed each bit
};

// the classifier byte by byte.
Walked reference_walk(const BitWindows& w, const Bytes& war) {
    Walked r;
    ClassifierState s;
    for (unsigned char b : war) {
        // The index is read before the call because the classifier advances nsample past the byte
        // it takes.
        const int64_t at = s.nsample;
        const char c = classify_war_byte(w, s, b);
        if (c == 0) continue;
        r.bits += c;
        r.at.push_back(at);
    }
    return r;
}

// the classifier through walk_war_bytes, fed in blocks of block bytes.
Walked block_walk(const BitWindows& w, const Bytes& war, size_t block) {
    Walked r;
    // One state lasts through all blocks, so a run cut by a block boundary is carried on, not
    // started again.
    ClassifierState s;
    for (size_t start = 0; start < war.size(); start += block) {
        const size_t n = std::min(block, war.size() - start);
        size_t i = 0;
        while (i < n) {
            char c = 0;
            // The call returns how many bytes it used and may stop at a bit in mid-block, so the
            // loop resumes right behind it. c is cleared each round: a 0 left there means the
            // block ran out before a bit was closed. Each call has to use at least one byte or the
            // loop would not end.
            i += walk_war_bytes(w, s, war.data() + start + i, n - i, c);
            if (c == 0) continue;
            r.bits += c;
            // By now nsample has passed the closing byte, hence the step back by one to match the
            // index the reference notes.
            r.at.push_back(s.nsample - 1);
        }
    }
    return r;
}

// the classifier through walk_war_block, fed in blocks of block bytes.
Walked whole_block_walk(const BitWindows& w, const Bytes& war, size_t block) {
    Walked r;
    ClassifierState s;
    for (size_t start = 0; start < war.size(); start += block) {
        walk_war_block(w, s, war.data() + start, std::min(block, war.size() - start),
                       [&r](char c, int64_t at) {
                           r.bits += c;
                           r.at.push_back(at);
                       });
    }
    return r;
}

}  // namespace

TEST(SignalLevel, SameAsTableForEveryThresholdAndSample) {
    // The range runs past both ends of what a byte can hold, so levels that no sample or every
    // sample could meet are compared too.
    for (int32_t threshold = -300; threshold <= 300; ++threshold) {
        unsigned char table[256];
        make_threshold_table(threshold, table);
        // 785 samples are three rounds of 256 and a tail of 17, which is no multiple of 16, 32 or
        // 64, so a leftover behind any such block is covered.
        Bytes by_table(256 * 3 + 17), by_level;
        // 7 shares no factor with 256, so every 256 samples in a row hold each byte value once, in
        // scattered order.
        for (size_t i = 0; i < by_table.size(); ++i) by_table[i] = static_cast<unsigned char>(i * 7);
        by_level = by_table;
        apply_threshold(table, by_table.data(), static_cast<uint32_t>(by_table.size()));
        apply_signal_level(signal_level(threshold), by_level.data(),
                           static_cast<uint32_t>(by_level.size()));
        ASSERT_EQ(by_table, by_level) << "threshold " << threshold;
    }
}

TEST(GapFillBlocks, SameAsSampleBySample) {
    std::mt19937 rng(12345);
    // The lengths lie just below, at and just above 64 and 128, where whole words end and a
    // partial one begins.
    const size_t sizes[] = {0, 1, 2, 5, 63, 64, 65, 127, 128, 129, 200, 1000, 4099};
    // Every small nfill is tried, then steps of 13 from 40 up to 300, where the limit is 75 and a
    // run to be filled can be longer than 64 samples.
    for (int32_t nfill = 0; nfill <= 300; nfill += (nfill < 40 ? 1 : 13)) {
        for (size_t n : sizes) {
            for (int pass = 0; pass < 3; ++pass) {
                // Two more than the limit of the fill itself, so silent runs fall on both sides of
                // it: nfill 30 gives runs of 1 to 9, of which 7 to 9 must stay. It also keeps the
                // range valid for nfill 0.
                const int lim = nfill / 4 + 2;
                Bytes buf = pass == 0 ? random_runs(rng, n, lim, 20)
                          : pass == 1 ? random_runs(rng, n, 3, 3)
                                      : random_runs(rng, n, 2 * lim, 2 * lim);
                Bytes want = buf;
                reference_gap_fill(want, nfill);
                gap_fill(buf.data(), static_cast<uint32_t>(buf.size()), nfill);
                ASSERT_EQ(want, buf) << "nfill " << nfill << " size " << n << " pass " << pass;
            }
        }
    }
}

TEST(ThresholdAndFill, SameAsBothPasses) {
    std::mt19937 rng(4242);
    const size_t sizes[] = {0, 1, 2, 63, 64, 65, 128, 129, 1000, 4099};
    for (int32_t threshold : {-4, 0, 30, 31, 120, 254, 255}) {
        const uint32_t level = signal_level(threshold);
        for (int32_t nfill = 0; nfill <= 300; nfill += (nfill < 40 ? 1 : 29)) {
            for (size_t n : sizes) {
                for (int pass = 0; pass < 2; ++pass) {
                    // tape-like runs of loud and quiet samples, or any samples at all
                    Bytes raw = random_runs(rng, n, nfill / 4 + 2, 20);
                    for (unsigned char& s : raw) {
                        // Distance from the middle: 16 to 127 for a loud sample, 0 to 14 for a
                        // quiet one. Going up from 128 or down from 127 by that much stays within
                        // a byte, as 128 + 127 is 255 and 127 - 127 is 0.
                        const int away = s ? 16 + static_cast<int>(rng() % 112) : static_cast<int>(rng() % 15);
                        s = pass == 1 ? static_cast<unsigned char>(rng())
                                      : static_cast<unsigned char>(rng() & 1 ? 128 + away : 127 - away);
                    }
                    Bytes want = raw;
                    apply_signal_level(level, want.data(), static_cast<uint32_t>(want.size()));
                    gap_fill(want.data(), static_cast<uint32_t>(want.size()), nfill);
                    threshold_and_fill(level, raw.data(), static_cast<uint32_t>(raw.size()), nfill);
                    ASSERT_EQ(want, raw) << "threshold " << threshold << " nfill " << nfill << " size " << n;
                }
            }
        }
    }
}

TEST(GapFillBlocks, AnyNonZeroSampleIsSignal) {
    std::mt19937 rng(99);
    Bytes buf(3000);
    // About a third of the samples are silent, mostly in short runs. The rest keep arbitrary
    // values, so the comparison also shows that the fill leaves signal samples as they were.
    for (unsigned char& b : buf) b = (rng() % 3 == 0) ? 0 : static_cast<unsigned char>(rng());
    Bytes want = buf;
    reference_gap_fill(want, 30);
    gap_fill(buf.data(), static_cast<uint32_t>(buf.size()), 30);
    EXPECT_EQ(want, buf);
}

TEST(WalkWarBytes, SameAsByteByByte) {
    std::mt19937 rng(777);
    struct Timing { int32_t nfill, n0, n1, k; };
    const Timing timings[] = {{30, 55, 87, 3}, {1, 3, 5, 3}, {0, 2, 4, 1},
                              {3, 10, 20, 2}, {200, 300, 500, 3}, {30, 55, 87, 0}};
    // Blocks of 1 put a boundary behind every byte, while 65536 takes all 20001 bytes in one call.
    const size_t blocks[] = {1, 7, 64, 100, 65536};
    for (const Timing& t : timings) {
        BitTiming timing;
        timing.nfill = t.nfill;
        timing.n0 = t.n0;
        timing.n1 = t.n1;
        const BitWindows w = make_windows(timing, t.k);
        for (int pass = 0; pass < 4; ++pass) {
            Bytes war = pass == 0 ? random_runs(rng, 20000, 40, 70)
                      : pass == 1 ? random_runs(rng, 20000, 3, 3)
                      : pass == 2 ? random_runs(rng, 20000, 300, 300)
                                  : random_runs(rng, 20000, 130, 10);
            // This pass begins in silence whichever kind of run was drawn first.
            if (pass == 3) war[0] = 0;
            // The last byte ends any silence the draw finished on, with a signal value other than
            // the usual 240.
            war.push_back(255);
            const Walked want = reference_walk(w, war);
            for (size_t block : blocks) {
                const Walked got = block_walk(w, war, block);
                ASSERT_EQ(want.bits, got.bits) << "nfill " << t.nfill << " block " << block;
                ASSERT_EQ(want.at, got.at) << "nfill " << t.nfill << " block " << block;
                const Walked whole = whole_block_walk(w, war, block);
                ASSERT_EQ(want.bits, whole.bits) << "nfill " << t.nfill << " whole block " << block;
                ASSERT_EQ(want.at, whole.at) << "nfill " << t.nfill << " whole block " << block;
            }
        }
    }
}

TEST(ChunkStream, SameAsTheWholeChunk) {
    // war values and the follower's walk of a chunk streamed in blocks, against
    // threshold_and_fill and follower_take on the whole chunk
    std::mt19937 rng(2718);
    const size_t sizes[] = {1, 63, 64, 65, 129, 4099, 70001};
    // All are multiples of 64, so only the last piece of a chunk can be an uneven one: 4099
    // samples in blocks of 4096 leave a piece of 3.
    const uint32_t blocks[] = {64, 192, 4096, 65536};
    // By the rule of a quarter these give limits from 2 to 64.
    for (int32_t nfill : {8, 11, 13, 30, 45, 61, 130, 259}) {
        BitTiming timing;
        timing.nfill = nfill;
        timing.n0 = nfill + 25;
        timing.n1 = nfill + 57;
        DecoderOptions opt;
        const uint32_t level = signal_level(opt.threshold);
        for (size_t n : sizes) {
            Bytes raw = random_runs(rng, n, nfill / 4 + 2, 40);
            for (unsigned char& s : raw) {
                const int away = s ? 16 + static_cast<int>(rng() % 112) : static_cast<int>(rng() % 15);
                s = static_cast<unsigned char>(rng() & 1 ? 128 + away : 127 - away);
            }
            // raw itself must stay unchanged, since every block size streams it again.
            Bytes want = raw;
            threshold_and_fill(level, want.data(), static_cast<uint32_t>(want.size()), nfill);
            // both followers armed by the same first chunk
            const Bytes first = random_runs(rng, 3000, 2 * nfill, 60);
            BitFollower whole;
            follower_take(whole, opt, timing, first.data(), first.size());
            follower_take(whole, opt, timing, want.data(), want.size());
            for (uint32_t block : blocks) {
                BitFollower streamed;
                follower_take(streamed, opt, timing, first.data(), first.size());
                // Checked before the stream is begun, as the rest of the comparison means nothing
                // for a follower that cannot be streamed.
                ASSERT_TRUE(chunk_streamable(opt, timing, streamed));
                ChunkStream cs;
                // Later calls get only cs, yet the follower's state is compared at the end, so
                // streamed has to outlive the stream.
                chunk_stream_begin(cs, opt, timing, streamed);
                // The extra room lets the stream write beyond the n samples it will finally have
                // made.
                Bytes got(n + 2 * mask_bits);
                uint32_t made = 0;
                for (size_t at = 0; at < n; at += block) {
                    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(block, n - at));
                    // Output is placed by the count made so far, not by the input position,
                    // because a call may give back fewer samples than it was given; the end call
                    // delivers those still held.
                    made += chunk_stream_take(cs, raw.data() + at, take, got.data() + made);
                }
                made += chunk_stream_end(cs, got.data() + made);
                // Cutting to the count made turns a missing or surplus sample into a difference in
                // length.
                got.resize(made);
                const std::string where = "nfill " + std::to_string(nfill) + " size " + std::to_string(n) +
                                          " block " + std::to_string(block);
                ASSERT_EQ(want, got) << where;
                EXPECT_EQ(whole.walk.nsample, streamed.walk.nsample) << where;
                EXPECT_EQ(whole.walk.span, streamed.walk.span) << where;
                EXPECT_EQ(whole.walk.silent_run, streamed.walk.silent_run) << where;
                EXPECT_EQ(whole.unknown, streamed.unknown) << where;
                // Only the first used characters of held count, so what lies behind them is left
                // out of the comparison.
                EXPECT_EQ(std::string(whole.bits.held.data(), whole.bits.used),
                          std::string(streamed.bits.held.data(), streamed.bits.used)) << where;
                EXPECT_EQ(std::string(whole.lines.held.data(), whole.lines.used),
                          std::string(streamed.lines.held.data(), streamed.lines.used)) << where;
            }
        }
    }
}
