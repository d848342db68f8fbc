// A run from a recording makes its bit file in step with the war file and still shows the war stage's lines first, makes no bit file when the war stage fails, and decodes a recording whose timing only a later chunk gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;

// Samples per chunk of the war stage.
constexpr size_t chunk = 2000000;

// The saved name PROG as it stands on tape, the last code with bit 7.
const std::string prog_name = "\x35\x37\x34\xac";

// returns the bits of bytes, most significant first.
std::string bits_of(const std::string& bytes) {
    std::string bits;
    for (unsigned char b : bytes)
        for (int m = 128; m > 0; m >>= 1) bits += (b & m) ? '1' : '0';
    return bits;
}

// returns n random bytes from a fixed seed.
std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// returns a clean recording of bits: each is 29 samples of 128 and a pulse
// train of 26 ('0') or 58 ('1') samples, every 13th of them 128 and the others
// 200 (a train of odd_train samples at index odd_at); 40 samples of 128 after.
std::string record(const std::string& bits, size_t odd_at = std::string::npos, size_t odd_train = 0) {
    std::string raw;
    for (size_t n = 0; n < bits.size(); ++n) {
        const size_t train = n == odd_at ? odd_train : bits[n] == '1' ? 58 : 26;
        raw.append(29, '\x80');
        for (size_t i = 0; i < train; i++) raw += i % 13 == 0 ? '\x80' : '\xc8';
    }
    return raw.append(40, '\x80');
}

// returns bits laid out as the bit file holds them: lines of 64 characters.
std::string bit_file(const std::string& bits) {
    std::string text;
    for (size_t i = 0; i < bits.size(); i += 64) text += (i ? "\n" : "") + bits.substr(i, 64);
    return text;
}

const std::string timing_lines = "\nnplat = 20\n\nnplat = 20 n0=55 n1=87\n";

}  // namespace

TEST(OnePass, TimingFromALaterChunk) {
    // the first chunk is silence: no timing there, so the bit stage reads the war file back
    const std::string program = random_bytes(300, 17);
    const std::string bits = bits_of(prog_name + program);
    const std::string raw = std::string(chunk, '\x80') + record(bits);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), raw);
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"rec.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "... creating war file rec.war\n" + timing_lines +
                         "... creating bit file rec.bit\n"
                         "pathbuf=[] ZxName=[prog]\n"
                         "... creating P file prog.p\n");
    EXPECT_TRUE(r.files["rec.bit"] == bit_file(bits));
    EXPECT_TRUE(r.files["prog.p"] == program);
    EXPECT_EQ(r.files.size(), 4u);
}

TEST(OnePass, FailedWarStageLeavesNoBitFile) {
    // the timing comes from the first chunk, so the bits are being made when
    // the war file's second chunk cannot be written (past the size limit)
    const std::string bits = bits_of(prog_name + random_bytes(9000, 18));
    const std::string raw = record(bits);
    ASSERT_GT(raw.size(), 2 * chunk + 200000);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), raw);
    // 4000 blocks of 512 or 1024 bytes: past the first chunk, short of the war file
    zxtest::RunResult r = zxtest::run_in(
        dir.path(), "/bin/sh", {"-c", "ulimit -f 4000 && trap '' XFSZ && exec \"$0\" rec.raw", reader});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "... creating war file rec.war\n" + timing_lines);
    EXPECT_EQ(r.err, " *** error ***   Can't write file rec.war \n");
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files["rec.raw"] == raw);
}

TEST(OnePass, ConditionedRunShowsEveryWarStageLineFirst) {
    // one train of 42 samples reads as an unknown bit; with -m the conditioning
    // prints its levels when the recording is closed, after the bits are walked
    const std::string bits = bits_of(prog_name + random_bytes(40, 19));
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), record(bits, 200, 42));
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"rec.raw", "-a", "-m"});
    const size_t levels = r.out.find("conditioning at 22050 samples/s");
    const size_t bit_stage = r.out.find("... creating bit file rec.bit\n");
    const size_t unknown = r.out.find("unknown bit, nsample=");
    ASSERT_NE(levels, std::string::npos) << r.out;
    ASSERT_NE(unknown, std::string::npos) << r.out;
    EXPECT_LT(levels, bit_stage) << r.out;
    EXPECT_LT(bit_stage, unknown) << r.out;
}
