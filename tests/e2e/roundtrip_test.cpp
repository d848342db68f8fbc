// A tape written by tapewriter reads back through tapereader into the same P file, named after the saved name.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

const char* const alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const std::string name39 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ012";

enum Content { random_bytes, all_zeros, all_255 };

// returns size bytes of the given content; random bytes come from a fixed seed.
std::string p_content(size_t size, Content content) {
    if (content == all_zeros) return std::string(size, '\0');
    if (content == all_255) return std::string(size, '\xff');
    std::mt19937 gen(static_cast<unsigned>(size) * 7919u + 1u);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(gen() & 0xff);
    return data;
}

// returns the bit characters of the tape byte stream: the name's codes, the
// last with bit 7, then the P-file bytes.
std::string tape_bits(const std::string& name, const std::string& p) {
    std::string bytes;
    for (size_t i = 0; i < name.size(); i++) {
        const char up = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
        int code = 28 + static_cast<int>(std::string(alphabet).find(up));
        if (i + 1 == name.size()) code |= 0x80;
        bytes += static_cast<char>(code);
    }
    bytes += p;
    std::string bits;
    for (char b : bytes)
        for (int m = 128; m > 0; m >>= 1) bits += (static_cast<unsigned char>(b) & m) ? '1' : '0';
    return bits;
}

// returns bits laid out as the bit file holds them: lines of 64 characters.
std::string bit_file(const std::string& bits) {
    std::string text;
    for (size_t i = 0; i < bits.size(); i += 64) text += (i ? "\n" : "") + bits.substr(i, 64);
    return text;
}

// returns the war file of a tape: every sample away from the silence level
// is signal, and so is a single silent sample between two signal samples
// (inside a pulse train), unless the chunk of 2,000,000 samples that holds it
// ends right after it or it stands among the first 7 of its chunk; then the end byte.
std::string expected_war(const std::string& raw) {
    const size_t chunk = 2000000;
    std::string war(raw.size(), '\0');
    for (size_t i = 0; i < raw.size(); i++) {
        const bool silent = raw[i] == '\x80';
        const bool inside = i > 0 && i + 1 < raw.size() && raw[i - 1] != '\x80' && raw[i + 1] != '\x80';
        const bool fillable = i % chunk >= 7 && i % chunk != chunk - 1;
        war[i] = !silent || (inside && fillable) ? '\xf0' : '\0';
    }
    return war + '\xff';
}

// returns the index of every war byte that starts a bit: a signal byte after
// at least nplat silent bytes; the end byte closes the last bit.
std::vector<size_t> bit_starts(const std::string& war, size_t nplat) {
    std::vector<size_t> starts;
    size_t silent = 0;
    for (size_t i = 0; i < war.size(); i++) {
        if (war[i] == '\0') {
            silent++;
            continue;
        }
        if (silent >= nplat) starts.push_back(i);
        silent = 0;
    }
    return starts;
}

// returns the P-file name that the saved name gives.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// writes input_file.p and its tape out.raw in dir; returns both files.
zxtest::FileMap write_tape(const zxtest::TempDir& dir, const std::string& p, const std::string& name) {
    zxtest::write_file(dir.file("input_file.p"), p);
    const zxtest::RunResult w = zxtest::run_in(dir.path(), writer, {"input_file.p", "out.raw", "-f" + name});
    EXPECT_EQ(w.status, 0) << name;
    EXPECT_EQ(w.out + w.err, "") << name;
    return w.files;
}

// compares two file maps, naming the file that differs without printing large contents.
void expect_files(const zxtest::FileMap& got, const zxtest::FileMap& want, const std::string& name) {
    EXPECT_EQ(got.size(), want.size()) << name;
    for (const auto& [file, bytes] : want) {
        auto it = got.find(file);
        if (it == got.end()) {
            ADD_FAILURE() << name << ": missing " << file;
            continue;
        }
        EXPECT_TRUE(it->second == bytes) << name << ": " << file << " differs";
    }
}

}  // namespace

TEST(RoundTrip, SameBytesUnderTheSavedName) {
    struct Row { const char* name; size_t size; Content content; std::string tape_name; };
    const Row rows[] = {
        {"empty_four_letters", 0, random_bytes, "PROG"},
        {"empty_39_characters", 0, random_bytes, name39},
        {"one_byte", 1, random_bytes, "PROG"},
        {"eight_bytes_one_letter", 8, random_bytes, "A"},
        {"hundred_bytes_letter_digit", 100, random_bytes, "Z9"},
        {"digits_only_name", 1000, random_bytes, "1984"},
        {"lower_case_name", 300, random_bytes, "Game2"},
        {"exactly_40000", 40000, random_bytes, "BIG"},
        {"past_40000_39_characters", 40001, random_bytes, name39},
        {"45000_one_letter", 45000, random_bytes, "X"},
        {"zeros_under_a_long_name", 16, all_zeros, name39},
        {"all_255_under_a_long_name", 16, all_255, name39},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        const std::string p = p_content(row.size, row.content);
        zxtest::FileMap files = write_tape(dir, p, row.tape_name);
        const std::string zx = lower(row.tape_name);
        const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"out.raw"});
        EXPECT_EQ(r.out,
                  "... creating war file out.war\n"
                  "\nnplat = 20\n"
                  "\nnplat = 20 n0=56 n1=88\n"
                  "... creating bit file out.bit\n"
                  "pathbuf=[] ZxName=[" + zx + "]\n"
                  "... creating P file " + zx + ".p\n")
            << row.name;
        EXPECT_EQ(r.err, "") << row.name;
        EXPECT_EQ(r.status, 0) << row.name;
        files["out.war"] = expected_war(files["out.raw"]);
        files["out.bit"] = bit_file(tape_bits(row.tape_name, p));
        files[zx + ".p"] = p;
        expect_files(r.files, files, row.name);
    }
}

// With the timing measured in the third quarter of the recording, a tape that
// holds only one kind of bit there measures one period for both: every bit of
// that kind reads '0' (the '0' window is tested first) and every bit of the
// other kind '?', which the run reports.
TEST(RoundTrip, OneKindOfBitInTheMeasuredStretchIsReported) {
    struct Row { const char* name; size_t size; Content content; std::string tape_name;
                 int period; char measured; std::string zx; std::string p; };
    const Row rows[] = {
        {"one_letter_empty_file", 0, random_bytes, "A", 88, '1', "_", ""},
        {"two_characters_one_byte_255", 1, all_255, "Z9", 88, '1', "___", ""},
        // no name byte has bit 7 any more: the name runs to 39 characters, and
        // of the 1002 assembled bytes (16 '?' dropped) 39 are left out
        {"zeros_under_a_short_name", 1000, all_zeros, "PROG", 56, '0', std::string(39, '_'),
         std::string(963, '\0')},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        const std::string p = p_content(row.size, row.content);
        zxtest::FileMap files = write_tape(dir, p, row.tape_name);
        const zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"out.raw"});

        const std::string war = expected_war(files["out.raw"]);
        std::string bits = tape_bits(row.tape_name, p);
        const std::vector<size_t> starts = bit_starts(war, 20);
        ASSERT_EQ(starts.size(), bits.size() + 1) << row.name;
        std::string unknown_lines, error_lines;
        size_t errors = 0;
        for (size_t i = 0; i < bits.size(); i++) {
            if (bits[i] == row.measured) {
                bits[i] = '0';
                continue;
            }
            bits[i] = '?';
            unknown_lines += "unknown bit, nsample=" + std::to_string(starts[i + 1]) + " in war file\n";
            error_lines += "error at cnt=0 (0x0000)\n";  // all of them fall in the name
            errors++;
        }
        const std::string period = std::to_string(row.period);
        EXPECT_EQ(r.out,
                  "... creating war file out.war\n"
                  "\nnplat = 20\n"
                  "\nnplat = 20 n0=" + period + " n1=" + period + "\n"
                  "... creating bit file out.bit\n" + unknown_lines +
                  "pathbuf=[] ZxName=[" + row.zx + "]\n"
                  "... creating P file " + row.zx + ".p\n" + error_lines)
            << row.name;
        EXPECT_EQ(r.err, "** aborted because of " + std::to_string(errors) +
                             " error(s) !! (use -i or -o to try again)\n")
            << row.name;
        EXPECT_EQ(r.status, 0) << row.name;
        files["out.war"] = war;
        files["out.bit"] = bit_file(bits);
        files[row.zx + ".p"] = row.p;
        expect_files(r.files, files, row.name);
    }
}
