// The P stage gives the bytes, error lines and summary of feeding the bit file one character at a time, whatever mix of characters and line ends the file holds.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "support/run.h"
#include "tapereader/assembly.h"

using namespace tapereader;

namespace {

struct Assembled {
    std::string p, out, err;
};

// returns what feeding text through feed_p_byte gives, with make_p_file's lines.
Assembled by_characters(const DecoderOptions& opt, const std::string& text, int32_t skip) {
    Assembled r;
    PAssembler a;
    a.skip = skip;
    for (char c : text) {
        if (!feed_p_byte(opt, a, c)) continue;
        char line[64];
        const int64_t cnt = static_cast<int64_t>(a.image.size());
        snprintf(line, sizeof line, "error at cnt=%" PRId64 " (0x%04" PRIX64 ")\n", cnt, cnt);
        r.out += line;
    }
    if (a.errors > 0)
        r.err = "** aborted because of " + std::to_string(a.errors) +
                " error(s) !! (use -i or -o to try again)\n";
    r.p.assign(a.image.begin(), a.image.end());
    return r;
}

// returns a bit file of n characters: mostly '0' and '1' in lines of 64,
// with now and then a '?', another character or a carriage return.
std::string bit_text(size_t n, unsigned seed, int odd_every) {
    std::mt19937 gen(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && i % 64 == 0) s += gen() % 5 == 0 ? "\r\n" : "\n";
        const unsigned r = gen();
        if (odd_every > 0 && r % static_cast<unsigned>(odd_every) == 0)
            s += "?x ?"[r / 7 % 4];
        else
            s += static_cast<char>('0' + (r >> 9) % 2);
    }
    return s;
}

}  // namespace

TEST(PAssemblyBlocks, SameAsCharacterByCharacter) {
    struct Row { const char* name; size_t chars; int odd_every; int32_t skip; bool as_zero, as_one; };
    const Row rows[] = {
        {"plain", 200000, 0, 5, false, false},
        {"some_unknown", 200000, 500, 3, false, false},
        {"many_odd", 20000, 9, 0, false, false},
        {"unknown_as_zero", 50000, 300, 2, true, false},
        {"unknown_as_one", 50000, 300, 2, false, true},
        {"skip_beyond", 100, 0, 40, false, false},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        const std::string text = bit_text(r.chars, static_cast<unsigned>(r.chars + r.skip), r.odd_every);
        zxtest::write_file(dir.file("rec.bit"), text);
        DecoderOptions opt;
        opt.unknown_as_zero = r.as_zero;
        opt.unknown_as_one = r.as_one;
        const Assembled want = by_characters(opt, text, r.skip);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool ok = make_p_file(opt, dir.file("rec.bit"), dir.file("prog.p"), r.skip);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want.out) << r.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want.err) << r.name;
        EXPECT_TRUE(ok) << r.name;
        EXPECT_TRUE(zxtest::read_file(dir.file("prog.p")) == want.p) << r.name;
    }
}
