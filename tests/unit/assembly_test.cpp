// The assembly turns bit-file characters into the saved name, the P-file path and the P-file bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"
#include "tapereader/assembly.h"

using namespace tapereader;

namespace {

// returns the bit characters of bytes, most significant bit first.
std::string bits_of(const std::vector<int>& bytes) {
    // The mask runs from 128 down to 1, so each int gives exactly eight characters and anything
    // above its low eight bits is ignored. Byte n therefore starts at index 8 * n, which the tests
    // rely on when they overwrite single bits with '?'.
    std::string bits;
    for (int b : bytes)
        for (int m = 128; m > 0; m >>= 1) bits += (b & m) ? '1' : '0';
    return bits;
}

// The saved name PROG as it stands on tape: P R O G, the last with bit 7.
const std::vector<int> prog_name = {53, 55, 52, 44 | 128};

// Both settings are passed together because the tables also cover the case where both are on;
// there zero wins over one.
DecoderOptions with_unknown(bool as_zero, bool as_one) {
    DecoderOptions opt;
    opt.unknown_as_zero = as_zero;
    opt.unknown_as_one = as_one;
    return opt;
}

// returns the name that the reader makes of bits.
std::string name_of(const std::string& bits) {
    // Feeding stops at the first true, which marks the end of the name. In the worked example the
    // bits of 1, 2 and 3 after PROG are never fed.
    NameReader r;
    for (char c : bits)
        if (feed_name_byte(r, c)) break;
    return r.name;
}

// Pairs the assembled bytes with the places where bits were lost, so that a row can check both the
// shifted data and the reported positions.
struct Assembled {
    std::string bytes;
    std::vector<size_t> errors_at;  // the image size at each dropped '?'
};

// returns what the P assembler makes of bits, leaving out skip bytes.
Assembled assemble(const DecoderOptions& opt, const std::string& bits, int64_t skip) {
    PAssembler a;
    a.skip = skip;
    Assembled r;
    // A true from the feed means a '?' was dropped. The image size at that moment is the number of
    // whole bytes stored so far: 1 when the '?' opens the second data byte, 0 while the name is
    // still being skipped.
    for (char c : bits)
        if (feed_p_byte(opt, a, c)) r.errors_at.push_back(a.image.size());
    r.bytes.assign(a.image.begin(), a.image.end());
    // The assembler's own error counter must agree with the number of true results seen here.
    EXPECT_EQ(a.errors, static_cast<int64_t>(r.errors_at.size()));
    return r;
}

}  // namespace

TEST(ZxNameChar, Table) {
    struct Row { const char* name; int byte; char c; };
    // Only the low six bits choose the character: 128 + 44 gives 44, the seventh letter, g, and
    // 255 gives 63, z.
    const Row rows[] = {
        {"space", 0, '_'},          {"last_punctuation", 27, '_'}, {"digit_0", 28, '0'},
        {"digit_9", 37, '9'},       {"letter_a", 38, 'a'},         {"letter_z", 63, 'z'},
        {"bit6_ignored", 64 + 38, 'a'}, {"bit7_ignored", 128 + 44, 'g'}, {"both", 255, 'z'},
    };
    for (const Row& r : rows) EXPECT_EQ(zx_name_char(r.byte), r.c) << r.name;
    for (int code = 0; code < 28; code++) EXPECT_EQ(zx_name_char(code), '_') << code;
}

TEST(BitValue, Table) {
    // The name column ignores the options and reads '?' as 0, while the P column follows them. A
    // character that yields no_bit is passed over without an error, unlike a dropped '?'.
    struct Row { const char* name; char c; bool i, o; int name_bit, p_bit; };
    const Row rows[] = {
        {"one", '1', false, false, 1, 1},
        {"zero", '0', false, false, 0, 0},
        {"unknown_dropped", '?', false, false, 0, dropped_bit},
        {"unknown_with_i", '?', true, false, 0, 0},
        {"unknown_with_o", '?', false, true, 0, 1},
        {"unknown_with_i_and_o", '?', true, true, 0, 0},
        {"line_feed", '\n', false, false, no_bit, no_bit},
        {"carriage_return", '\r', true, true, no_bit, no_bit},
        {"letter", 'x', false, true, no_bit, no_bit},
        {"nul", '\0', false, false, no_bit, no_bit},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(name_bit_value(r.c), r.name_bit) << r.name;
        EXPECT_EQ(p_bit_value(with_unknown(r.i, r.o), r.c), r.p_bit) << r.name;
    }
}

TEST(SavedName, Table) {
    // With no bit 7 to end the name, only the length limit can stop the reader, after 39
    // characters.
    std::vector<int> forty(40, 38);  // forty A's, none with bit 7
    std::string prog_with_unknown = bits_of(prog_name);
    prog_with_unknown[7] = '?';      // 53 has its lowest bit set: '?' reads 0, giving 52 (o)
    struct Row { const char* name; std::string bits; std::string want; };
    // In the row with line ends, the characters that count are 0011, 01, 01, 001 and 1. The first
    // eight make 00110101, which is 53 or p, and the four left over form no character.
    const Row rows[] = {
        {"worked_example", bits_of(prog_name) + bits_of({1, 2, 3}), "prog"},
        {"bit7_byte_is_last_character", bits_of({38, 38 | 128, 39}), "aa"},
        {"cut_at_39", bits_of(forty), std::string(39, 'a')},
        {"fewer_than_8_bits", "1010101", ""},
        {"no_bits", "", ""},
        {"incomplete_last_byte_dropped", bits_of({38, 39}) + "1101", "ab"},
        {"unknown_reads_zero", prog_with_unknown, "orog"},
        {"line_ends_and_other_bytes_passed_over", "0011\r\n01x01 001\n1", "p"},
        {"codes_below_28_and_bit6", bits_of({0, 27, 64 + 28, 63 | 128}), "__0z"},
    };
    for (const Row& r : rows) EXPECT_EQ(name_of(r.bits), r.want) << r.name;
}

TEST(PAssembly, Table) {
    // The name fills bits 0 to 31, so the data starts at index 32 and 0xff at index 40.
    const std::string bits = bits_of(prog_name) + bits_of({0x00, 0xff, 0x76});
    std::string unknown_bits = bits;
    unknown_bits[32 + 8] = '?';  // first bit of 0xff
    std::string in_name = bits;
    in_name[7] = '?';            // last bit of P (a 1)
    struct Row { const char* name; DecoderOptions opt; std::string bits; int64_t skip;
                 std::string want; std::vector<size_t> errors_at; };
    // The expected strings carry an explicit length because a plain literal would end at its zero
    // byte. With the '?' dropped inside the name, the fourth skipped byte borrows the first bit of
    // 0x00, so the data reads 0x01, 0xfe and seven spare bits.
    const Row rows[] = {
        {"skips_the_name", {}, bits, 4, std::string("\x00\xff\x76", 3), {}},
        {"no_skip", {}, bits, 0, std::string("\x35\x37\x34\xac\x00\xff\x76", 7), {}},
        {"incomplete_last_byte_dropped", {}, bits + "1010", 4, std::string("\x00\xff\x76", 3), {}},
        {"line_ends_passed_over", {}, "\r\n" + bits.substr(0, 40) + "\r\n" + bits.substr(40), 4,
         std::string("\x00\xff\x76", 3), {}},
        // a dropped '?' pulls every later bit one place forward; the last byte is incomplete
        {"dropped_unknown", {}, unknown_bits, 4, std::string("\x00\xfe", 2), {1}},
        {"unknown_with_i", with_unknown(true, false), unknown_bits, 4, std::string("\x00\x7f\x76", 3), {}},
        {"unknown_with_o", with_unknown(false, true), unknown_bits, 4, std::string("\x00\xff\x76", 3), {}},
        {"unknown_with_i_and_o", with_unknown(true, true), unknown_bits, 4, std::string("\x00\x7f\x76", 3), {}},
        {"error_in_name_reported_at_cnt_0", {}, in_name, 4, std::string("\x01\xfe", 2), {0}},
        {"unknown_in_name_with_o_keeps_skip", with_unknown(false, true), in_name, 4,
         std::string("\x00\xff\x76", 3), {}},
        {"skip_beyond_the_bytes", {}, bits, 39, "", {}},
    };
    for (const Row& r : rows) {
        const Assembled got = assemble(r.opt, r.bits, r.skip);
        EXPECT_EQ(got.bytes, r.want) << r.name;
        EXPECT_EQ(got.errors_at, r.errors_at) << r.name;
    }
}

TEST(PAssembly, ImageGrowsPast40000Bytes) {
    std::string bits;
    for (int i = 0; i < 45001; i++) bits += bits_of({i & 0xff});
    // The last byte is 45000 & 0xff, or 200. It is compared as unsigned because plain char may be
    // signed and would then give -56.
    const Assembled got = assemble(DecoderOptions(), bits, 0);
    ASSERT_EQ(got.bytes.size(), 45001u);
    EXPECT_EQ(static_cast<unsigned char>(got.bytes[45000]), 45000 & 0xff);
}

TEST(PPath, Table) {
    // The first set keeps its defaults, which the rows expect to select the saved name; the
    // given-name set has to switch that off explicitly.
    DecoderOptions saved, given, both;
    given.use_saved_name = 0;
    given.use_given_name = 1;
    given.given_p_name = "game.p";
    both = given;
    both.use_saved_name = 1;
    DecoderOptions empty_given = given;
    empty_given.given_p_name = "";
    struct Row { const char* name; DecoderOptions opt; const char* pathbuf; const char* zx; const char* want; };
    // The folder text is put in front as it stands, with no separator added, so C: gives C:prog.p.
    // A given name is used whole, without folder or added extension.
    const Row rows[] = {
        {"saved_name", saved, "", "prog", "prog.p"},
        {"worked_example", saved, "tapes\\", "prog", "tapes\\prog.p"},
        {"drive", saved, "C:", "prog", "C:prog.p"},
        {"given_name", given, "tapes\\", "prog", "game.p"},
        {"saved_name_wins_over_given", both, "tapes\\", "prog", "tapes\\prog.p"},
        {"given_empty", empty_given, "", "prog", ""},
        {"saved_name_empty", saved, "", "", ".p"},
    };
    for (const Row& r : rows) EXPECT_EQ(p_path_for(r.opt, r.pathbuf, r.zx), r.want) << r.name;
}

TEST(ReadSavedName, FromFile) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.bit"), bits_of(prog_name) + bits_of({7, 8}));
    // Starting from a non-empty string shows that the result replaces the old content instead of
    // being appended to it.
    std::string name = "old";
    EXPECT_TRUE(read_saved_name(dir.file("rec.bit"), name));
    EXPECT_EQ(name, "prog");
}

TEST(ReadSavedName, Failures) {
    struct Row { const char* name; bool folder; const char* err; };
    // The @ stands for the temporary folder, whose path is known only at run time. A folder in
    // place of the bit file must give the same message as a missing file.
    const Row rows[] = {
        {"missing", false, " *** error ***   Can't read name from file @rec.bit \n"},
        {"read_error", true, " *** error ***   Can't read name from file @rec.bit \n"},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        if (r.folder) {
            ASSERT_EQ(mkdir(dir.file("rec.bit").c_str(), 0700), 0);
        }
        std::string name;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(read_saved_name(dir.file("rec.bit"), name)) << r.name;
        std::string want = r.err;
        want.replace(want.find('@'), 1, dir.path() + "/");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), want) << r.name;
    }
}

TEST(MakePFile, WritesBytesAndReportsErrors) {
    zxtest::TempDir dir;
    std::string bits = bits_of(prog_name) + bits_of({0x12, 0x34, 0x56});
    // These hit bit 3 of the first data byte and bit 3 of the third. Eighteen data bits precede
    // the second '?' once the first is dropped, so two whole bytes are stored and it is reported
    // at cnt=2.
    bits[32 + 3] = '?';
    bits[32 + 19] = '?';
    zxtest::write_file(dir.file("rec.bit"), bits);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = make_p_file(DecoderOptions(), dir.file("rec.bit"), dir.file("prog.p"), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error at cnt=0 (0x0000)\nerror at cnt=2 (0x0002)\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "** aborted because of 2 error(s) !! (use -i or -o to try again)\n");
    // Dropped bits do not make the call fail: the result is true and the P file is written.
    EXPECT_TRUE(ok);
    // every bit after a dropped '?' moves one place forward
    std::string rest = bits_of({0x12, 0x34, 0x56}).erase(19, 1).erase(3, 1);
    EXPECT_EQ(rest.size(), 22u);
    std::string want;
    // Of the 22 bits left, 00000100 and 01101000 become 0x04 and 0x68; the last six fill no byte
    // and are left out.
    for (size_t i = 0; i + 8 <= rest.size(); i += 8)
        want += static_cast<char>(std::stoi(rest.substr(i, 8), nullptr, 2));
    EXPECT_EQ(zxtest::read_file(dir.file("prog.p")), want);
}

