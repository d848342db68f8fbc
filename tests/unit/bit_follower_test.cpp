// The follower makes the bit file and the unknown-bit lines of a separate pass over the war file, however the war bytes reach it, and only once the timing is known.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/run.h"
#include "tapereader/bit_follower.h"
#include "tapereader/normalizer.h"

using namespace tapereader;

namespace {

// The timing of a recording at 22 kHz ('0' 55, '1' 87 samples apart).
BitTiming worked_timing() {
    BitTiming t;
    t.nfill = 30;
    t.n0 = 55;
    t.n1 = 87;
    return t;
}

// returns the war bytes of bits bits of random lengths (some of them fit no
// window), each after a gap of 20 to 40 silent bytes, then the end byte.
std::string random_war(size_t bits, unsigned seed) {
    std::mt19937 gen(seed);
    std::string war(static_cast<size_t>(gen() % 40), '\0');
    for (size_t i = 0; i < bits; ++i) {
        const size_t train = gen() % 8 == 0 ? 1 + gen() % 90 : (gen() & 1 ? 57 : 25);
        war.append(train, '\xf0');
        if (gen() % 16 == 0) war += std::string(1 + gen() % 4, '\0') + "\xf0";  // a short dip
        war.append(20 + gen() % 21, '\0');
    }
    return war + '\xff';
}

struct Pass {
    bool ok = false;
    std::string out, err, bits;
};

// returns what a separate pass (make_bit_file) makes of war.
Pass separate_pass(const zxtest::TempDir& dir, const std::string& war, int32_t k) {
    zxtest::write_file(dir.file("rec.war"), war);
    DecoderOptions opt;
    opt.k = k;
    Pass p;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.ok = make_bit_file(opt, worked_timing(), dir.file("rec.war"), dir.file("sep.bit"));
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    p.bits = zxtest::read_file(dir.file("sep.bit"));
    return p;
}

// returns what the follower makes of war handed over in pieces of piece bytes
// (the end byte on its own, as the war stage hands it).
Pass followed(const zxtest::TempDir& dir, const std::string& war, int32_t k, size_t piece) {
    DecoderOptions opt;
    opt.k = k;
    BitFollower f;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(war.data());
    const size_t samples = war.size() - 1;
    for (size_t at = 0; at < samples; at += piece)
        follower_take(f, opt, worked_timing(), bytes + at, std::min(piece, samples - at));
    follower_take(f, opt, worked_timing(), bytes + samples, 1);
    Pass p;
    EXPECT_TRUE(follower_complete(f));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // nothing is shown before the bit file is written
    p.ok = follower_write_bit_file(f, dir.file("rec.war"), dir.file("fol.bit"));
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    p.bits = zxtest::read_file(dir.file("fol.bit"));
    return p;
}

// returns a recording of bits bits at 22 kHz over several chunks: 29 samples
// of 128 and a train of 26 or 58 samples (every 13th 128, the others 200),
// now and then a train of another length; 40 samples of 128 at the end.
std::string several_chunks(size_t bits, unsigned seed) {
    std::mt19937 gen(seed);
    std::string raw;
    for (size_t n = 0; n < bits; ++n) {
        const size_t train = gen() % 500 == 0 ? 30 + gen() % 20 : (gen() & 1 ? 58 : 26);
        raw.append(29, '\x80');
        for (size_t i = 0; i < train; i++) raw += i % 13 == 0 ? '\x80' : '\xc8';
    }
    return raw.append(40, '\x80');
}

}  // namespace

TEST(BitFollower, FollowsAWholeWarStage) {
    // three chunks, the last one not a whole number of words: the later ones
    // are handed over word by word as they are made
    const std::string raw = several_chunks(75000, 9);
    ASSERT_GT(raw.size(), 2 * chunk_samples);
    ASSERT_NE(raw.size() % 64, 0u);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), raw);
    DecoderOptions opt;
    BitTiming followed_timing, plain_timing;
    BitFollower f;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(make_war_file(opt, dir.file("rec.raw"), dir.file("a.war"), followed_timing, &f));
    const std::string war_lines = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(follower_complete(f));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(follower_write_bit_file(f, dir.file("a.war"), dir.file("a.bit")));
    const std::string followed_lines = testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    ASSERT_TRUE(make_war_file(opt, dir.file("rec.raw"), dir.file("b.war"), plain_timing));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), war_lines);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(make_bit_file(opt, plain_timing, dir.file("b.war"), dir.file("b.bit")));
    const std::string plain_lines = testing::internal::GetCapturedStdout();

    EXPECT_NE(plain_lines, "");  // the odd trains are unknown bits
    EXPECT_EQ(followed_lines, plain_lines);
    EXPECT_TRUE(zxtest::read_file(dir.file("a.war")) == zxtest::read_file(dir.file("b.war")));
    EXPECT_TRUE(zxtest::read_file(dir.file("a.bit")) == zxtest::read_file(dir.file("b.bit")));
}

TEST(BitFollower, SameAsASeparatePass) {
    for (int32_t k : {3, 1, -2}) {
        zxtest::TempDir dir;
        const std::string war = random_war(3000, static_cast<unsigned>(40 + k));
        const Pass want = separate_pass(dir, war, k);
        ASSERT_TRUE(want.ok);
        ASSERT_NE(want.out, "");  // some bits are unknown
        for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, war.size()}) {
            const Pass got = followed(dir, war, k, piece);
            EXPECT_TRUE(got.ok) << k << " " << piece;
            EXPECT_EQ(got.err, "") << k << " " << piece;
            EXPECT_EQ(got.out, want.out) << k << " " << piece;
            EXPECT_TRUE(got.bits == want.bits) << k << " " << piece;
        }
    }
}

TEST(BitFollower, WaitsForTheTimingOfTheFirstChunk) {
    // a first chunk without both periods: the follower gives up for good and
    // the bit stage reads the war file instead
    const unsigned char war[] = {0, 0, 240, 240, 0, 255};
    for (BitTiming t : {BitTiming{}, BitTiming{30, 0, 0}, BitTiming{30, 55, 0}}) {
        BitFollower f;
        DecoderOptions opt;
        follower_take(f, opt, t, war, 5);
        follower_take(f, opt, worked_timing(), war + 5, 1);
        EXPECT_FALSE(follower_complete(f));
        EXPECT_EQ(f.walk.nsample, 0);
    }
}

TEST(BitFollower, FailuresAsASeparatePass) {
    struct Row { const char* name; const char* bit_name; const char* err; };
    const Row rows[] = {
        {"bit_file_cannot_be_opened", "no/such/rec.bit",
         " *** error ***   Can't open output file @no/such/rec.bit \n"},
        {"bit_file_is_the_war_file", "rec.war",
         " *** error ***   Output file @rec.war is the file being read \n"},
        {"bit_file_cannot_be_written", "full.bit", " *** error ***   Can't write file @full.bit \n"},
    };
    const std::string war = random_war(200, 5);
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.war"), war);
        ASSERT_EQ(symlink("/dev/full", dir.file("full.bit").c_str()), 0);
        const zxtest::FileMap before = zxtest::snapshot(dir.path());
        BitFollower f;
        DecoderOptions opt;
        follower_take(f, opt, worked_timing(), reinterpret_cast<const unsigned char*>(war.data()),
                      war.size());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(follower_write_bit_file(f, dir.file("rec.war"), dir.file(r.bit_name))) << r.name;
        testing::internal::GetCapturedStdout();
        std::string want = r.err;
        want.replace(want.find('@'), 1, dir.path() + "/");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want) << r.name;
        EXPECT_EQ(zxtest::snapshot(dir.path()), before) << r.name;
    }
}
