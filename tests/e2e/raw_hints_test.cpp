// A raw recording read with -a that holds 16-bit or interleaved stereo samples draws one hint with the sox command that converts it, and a conditioned run lists 200 unknown bits and then one line for the rest; plain runs print as always.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// returns the raw 8-bit tape of a program of n bytes from the seed.
std::string raw_tape(unsigned seed, size_t n) {
    std::mt19937 gen(seed);
    std::string p;
    for (size_t i = 0; i < n; ++i) p += static_cast<char>(gen() & 0xFF);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), p);
    zxtest::RunResult w = zxtest::run_in(dir.path(), writer, {"prog.p", "t.raw", "-fPROG"});
    EXPECT_EQ(w.status, 0);
    return w.files.at("t.raw");
}

// returns the tape as signed 16-bit little-endian values, each sample twice (44,100 a second).
std::string as_16bit(const std::string& tape) {
    std::string out;
    for (unsigned char s : tape)
        for (int twice = 0; twice < 2; ++twice) {
            out += '\0';
            out += static_cast<char>(s - 128);
        }
    return out;
}

// returns the tape as interleaved stereo: the second channel at a third of the level.
std::string as_stereo(const std::string& tape) {
    std::string out;
    for (unsigned char s : tape) {
        out += static_cast<char>(s);
        out += static_cast<char>(128 + (s - 128) / 3);
    }
    return out;
}

// returns the number of lines of text that begin with head.
size_t lines_beginning(const std::string& text, const std::string& head) {
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, head.size(), head) == 0) ++count;
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

}  // namespace

TEST(RawHints, SixteenBitAndStereoRawFilesAreNamed) {
    const std::string tape = raw_tape(41, 60);
    struct Row { const char* name; std::string data; std::string hint; };
    const Row rows[] = {
        {"w.raw", as_16bit(tape),
         "*** warning *** w.raw looks like 16-bit samples, not 8-bit: convert it first, e.g. sox -t raw "
         "-r 44100 -e signed -b 16 -c 1 w.raw -t raw -e unsigned -b 8 w-8bit.raw (with its real rate and "
         "channels)\n"},
        {"s.raw", as_stereo(tape),
         "*** warning *** s.raw looks like interleaved stereo samples: mix it to mono first, e.g. sox -t raw "
         "-r 22050 -e unsigned -b 8 -c 2 s.raw -c 1 s-mono.raw (with its real rate)\n"},
        {"m.raw", tape, "\nnplat = "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string base = std::string(row.name).substr(0, 1);
        zxtest::TempDir dir, plain;
        zxtest::write_file(dir.file(row.name), row.data);
        zxtest::write_file(plain.file(row.name), row.data);
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {row.name, "-a", "-fback.p"});
        const std::string head = "... creating war file " + base + ".war\n" + row.hint;
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        // the hint is given once, and never in a plain run
        EXPECT_EQ(lines_beginning(r.out, "*** warning *** " + std::string(row.name) + " looks like"),
                  row.hint[0] == '*' ? 1u : 0u);
        zxtest::RunResult p = zxtest::run_in(plain.path(), reader, {row.name, "-fback.p"});
        EXPECT_EQ(p.out.find("looks like"), std::string::npos);
    }
}

TEST(RawHints, ConditionedRunsListTwoHundredUnknownBits) {
    const std::string data = as_16bit(raw_tape(42, 200));
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("w.raw"), data);
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"w.raw", "-a", "-fback.p"});
    ASSERT_EQ(r.status, 0);
    const std::string bits = r.files.at("w.bit");
    const size_t unknown = static_cast<size_t>(std::count(bits.begin(), bits.end(), '?'));
    ASSERT_GT(unknown, 200u);
    EXPECT_EQ(lines_beginning(r.out, "unknown bit, nsample="), 200u);
    // the line for the rest follows the last one listed
    const size_t last = r.out.rfind("unknown bit, nsample=");
    ASSERT_NE(last, std::string::npos);
    const std::string tail = "... and " + std::to_string(unknown - 200) +
                             " more unknown bits, not listed (each is a ? in the bit file)\n";
    EXPECT_EQ(r.out.substr(r.out.find('\n', last) + 1, tail.size()), tail);
}

TEST(RawHints, PlainRunsListEveryUnknownBit) {
    // a raw tape with a sample knocked out every 97: hundreds of unknown bits
    std::string data = raw_tape(43, 600);
    for (size_t i = 0; i < data.size(); i += 97) data[i] = data[i] == '\x80' ? '\xc8' : '\x80';
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("u.raw"), data);
    zxtest::RunResult p = zxtest::run_in(dir.path(), reader, {"u.raw", "-fback.p"});
    ASSERT_EQ(p.status, 0);
    const std::string bits = p.files.at("u.bit");
    const size_t unknown = static_cast<size_t>(std::count(bits.begin(), bits.end(), '?'));
    EXPECT_GT(unknown, 200u);
    EXPECT_EQ(lines_beginning(p.out, "unknown bit, nsample="), unknown);
    EXPECT_EQ(p.out.find("more unknown bits"), std::string::npos);
}
