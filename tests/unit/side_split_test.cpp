// A side's bits split into programs by their saved names and own lengths, with what lies between them kept as stray bits, and the programs' files named in the order of the side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tapereader/side_split.h"
#include "tapereader/side_stage.h"

namespace {

using namespace tapereader;

// returns the bits of bytes, most significant first, each at its own index.
std::vector<SideBit> bits_of(const std::vector<unsigned char>& bytes) {
    std::vector<SideBit> v;
    for (unsigned char b : bytes)
        for (int m = 0x80; m; m >>= 1) v.push_back(SideBit{(b & m) ? '1' : '0', v.size(), v.size() + 1});
    return v;
}

// returns a tape byte stream: the name (letters as ZX81 codes, last with bit 7), then a P file of
// length bytes whose system variables are in order.
std::vector<unsigned char> tape(const std::string& name, unsigned length) {
    std::vector<unsigned char> t;
    for (char c : name) t.push_back(static_cast<unsigned char>(38 + c - 'A'));
    t.back() |= 0x80;
    std::vector<unsigned char> p(length, 0);
    const unsigned e_line = 0x4009 + length, vars = e_line - 1, d_file = 0x407D;
    p[3] = d_file & 0xFF, p[4] = d_file >> 8;
    p[7] = vars & 0xFF, p[8] = vars >> 8;
    p[11] = e_line & 0xFF, p[12] = e_line >> 8;
    p.back() = 0x80;
    t.insert(t.end(), p.begin(), p.end());
    return t;
}

// returns the first n bytes of bytes.
std::vector<unsigned char> head(const std::vector<unsigned char>& bytes, size_t n) {
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

std::vector<unsigned char> join(std::vector<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(SideSplit, HeaderRules) {
    ProgramHeader h;
    const std::vector<SideBit> good = bits_of(tape("AB", 200));
    ASSERT_TRUE(parse_header(good, 0, good.size(), true, h));
    EXPECT_EQ(h.name, "ab");
    EXPECT_EQ(h.name_bytes, 2u);
    EXPECT_EQ(h.length, 200);
    struct Row { const char* name; std::vector<unsigned char> bytes; bool loose, strict; };
    std::vector<unsigned char> token_name = tape("AB", 200);
    token_name[0] |= 0x40;
    std::vector<unsigned char> versn = tape("AB", 200);
    versn[2] = 38;
    const Row rows[] = {
        {"whole", tape("AB", 200), true, true},
        {"no_name_end", std::vector<unsigned char>(300, 38), false, false},
        {"too_short_for_the_system_variables", head(tape("AB", 200), 100), false, false},
        {"a_token_in_the_name", token_name, true, false},
        {"versn_not_0", versn, true, false},
        {"length_below_the_system_variables", tape("AB", 116), false, false},
    };
    for (const Row& r : rows) {
        const std::vector<SideBit> b = bits_of(r.bytes);
        EXPECT_EQ(parse_header(b, 0, b.size(), false, h), r.loose) << r.name;
        EXPECT_EQ(parse_header(b, 0, b.size(), true, h), r.strict) << r.name;
    }
}

TEST(SideSplit, LengthsSplitProgramsAndLeaveStrays) {
    const std::vector<unsigned char> noise = {0x0B, 0xFF, 0xC3};  // no name can begin in them
    const std::vector<SideBit> bits = bits_of(join({tape("ONE", 150), tape("TWO", 130), noise, tape("THREE", 140)}));
    const std::vector<SideSegment> s = split_side(1, [&](size_t, size_t) -> const std::vector<SideBit>& { return bits; });
    ASSERT_EQ(s.size(), 4u);
    EXPECT_TRUE(s[0].program);
    EXPECT_EQ(s[0].header.name, "one");
    EXPECT_EQ(s[0].bits.size(), 8u * (3 + 150));
    EXPECT_TRUE(s[1].program);
    EXPECT_TRUE(s[1].split_by_length);
    EXPECT_FALSE(s[2].program);
    EXPECT_EQ(s[2].bits.size(), 24u);
    EXPECT_TRUE(s[3].program);
    EXPECT_EQ(s[3].header.name, "three");
    EXPECT_FALSE(s[3].cut_off);
}

TEST(SideSplit, PausesAndTheEndOfTheRecording) {
    // block 0: a program whose second half lies in block 1 (no program begins there);
    // block 2: a program cut off by the end of the recording
    const std::vector<SideBit> whole = bits_of(tape("ONE", 300));
    const std::vector<SideBit> first(whole.begin(), whole.begin() + 1000), rest(whole.begin() + 1000, whole.end());
    const std::vector<SideBit> cut = bits_of(head(tape("TWO", 400), 200));
    const std::vector<std::vector<SideBit>> blocks = {first, rest, cut};
    const std::vector<SideSegment> s = split_side(3, [&](size_t k, size_t) -> const std::vector<SideBit>& { return blocks[k]; });
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].bits.size(), whole.size());
    EXPECT_EQ(s[0].pauses_inside.size(), 1u);
    EXPECT_FALSE(s[0].cut_off);
    EXPECT_TRUE(s[1].cut_off);
    EXPECT_EQ(s[1].header.name, "two");
}

TEST(SideSplit, NamesAndPlaces) {
    DecoderOptions opt;
    EXPECT_EQ(side_p_path(opt, "dir\\", "game", 3, 1), "dir\\game.p");
    EXPECT_EQ(side_p_path(opt, "", "game", 5, 2), "game-2.p");
    opt.use_saved_name = false;
    opt.given_p_name = "out.P";
    EXPECT_EQ(side_p_path(opt, "", "game", 1, 1), "out-1.p");
    opt.given_p_name = "tapes/out";
    EXPECT_EQ(side_p_path(opt, "", "game", 12, 3), "tapes/out-12.p");
    EXPECT_EQ(side_time(22050 * 67 + 11025, 22050), "1:07.500");
    EXPECT_EQ(side_time(0, 44100), "0:00.000");
    EXPECT_EQ(side_time(100, 0), "-");
}

namespace {

// returns bits of bytes timed as a recording gives them: 10 samples a bit,
// and silence of gap samples after the bit that ends each of the parts.
std::vector<SideBit> timed_bits(const std::vector<std::vector<unsigned char>>& parts, uint64_t gap) {
    std::vector<SideBit> v;
    uint64_t at = 0;
    for (const auto& part : parts) {
        for (unsigned char b : part)
            for (int m = 0x80; m; m >>= 1) {
                v.push_back(SideBit{(b & m) ? '1' : '0', at, at + 10});
                at += 10;
            }
        v.back().closer += gap;
        at += gap;
    }
    return v;
}

// returns a program whose system variables are out of order, as 1K programs overlay them with code.
std::vector<unsigned char> overlaid(const std::string& name, unsigned length) {
    std::vector<unsigned char> t = tape(name, length);
    const size_t at = name.size();
    t[at + 3] = 0x14, t[at + 4] = 0xEC;  // D_FILE 0xEC14
    t[at + 7] = 0x7E, t[at + 8] = 0x8F;  // VARS 0x8F7E
    return t;
}

// returns what the segments are, one word each: a program's name and bytes, or "stray" and its bits.
std::string segments_of(const std::vector<SideBit>& bits) {
    std::string out;
    for (const SideSegment& s : split_side(1, [&](size_t, size_t) -> const std::vector<SideBit>& { return bits; })) {
        if (!out.empty()) out += " ";
        out += s.program ? s.header.name + ":" + std::to_string(s.bits.size() / 8 - s.header.name_bytes)
                         : "stray:" + std::to_string(s.bits.size()) + (s.follows_program ? "+" : "");
    }
    return out;
}

}  // namespace

// Where one program ends by its length and no pause follows, the next is taken as it is, and a byte left
// after E_LINE is stray when a silence follows it or it is a quote (else, with no time to tell, a name takes it).
TEST(SideSplit, RightAfterAProgramEndsByItsLength) {
    const std::vector<unsigned char> one = tape("ONE", 150), two = tape("TWO", 130);
    const std::vector<unsigned char> letter = {54}, quote = {11};  // a byte after E_LINE: Q, or '"'
    struct Row { const char* name; std::vector<SideBit> bits; const char* segments; };
    const Row rows[] = {
        {"system_variables_out_of_order", bits_of(join({one, overlaid("TINY", 140)})), "one:150 tiny:140"},
        {"a_letter_then_a_silence", timed_bits({join({one, letter}), two}, 2000), "one:150 stray:8+ two:130"},
        {"a_silence_then_the_next", timed_bits({one, two}, 2000), "one:150 two:130"},
        {"a_quote_with_no_time", bits_of(join({one, quote, two})), "one:150 stray:8+ two:130"},
        {"a_letter_with_no_time_reads_as_a_name", bits_of(join({one, letter, two})), "one:150 qtwo:130"},
    };
    for (const Row& r : rows) EXPECT_EQ(segments_of(r.bits), r.segments) << r.name;
}
