// tapewriter, run as a program, writes its tape signal byte for byte and refuses what it must.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/build_info.h"
#include "common/file_check.h"
#include "support/run.h"

namespace {

using zxtest::FileMap;

// Builds the expected tape signal sample by sample and compares it with what the writer, run as a
// program, puts into its output file. one() and zero() give the samples of a single bit,
// fixed_bits() and plain_bits() join them for whole bytes, and the tables pair command lines with
// the exact signal, messages, exit status and folder they must give. Signals whose correction
// samples fall on only some bits are spelt out bit by bit, while most other rows switch
// corrections fully on or off. The refusal table shows that a failed run leaves no output behind.
const std::string pulse_wave = "\x80\xd4\xe0\x99\x3c\x1a\x51\xaf\xe6\xc4\x67\x20\x2c";

// A count of zero or less gives nothing; without the test a negative one would turn into a huge
// size_t.
std::string silence(int n) { return n > 0 ? std::string(static_cast<size_t>(n), '\x80') : ""; }

// one '1' bit: gap, pulse_wave four times and its first 6 samples, the correction sample if any.
std::string one(bool extra, int gap = 29) {
    // With the default gap this is 29 + 4 * 13 + 6 = 87 samples, or 88 with the correction.
    return silence(gap) + pulse_wave + pulse_wave + pulse_wave + pulse_wave +
           pulse_wave.substr(0, 6) + silence(extra ? 1 : 0);
}

// one '0' bit: gap, pulse_wave twice, the correction sample if any.
std::string zero(bool extra, int gap = 29) {
    // With the default gap this is 29 + 2 * 13 = 55 samples, or 56 with the correction.
    return silence(gap) + pulse_wave + pulse_wave + silence(extra ? 1 : 0);
}

// the bits of bytes, most significant first; every '1' (every '0') gets a correction
// sample when extra_one (extra_zero) is set, none otherwise.
std::string fixed_bits(const std::string& bytes, bool extra_one, bool extra_zero, int gap_one = 29,
                       int gap_zero = 29) {
    std::string s;
    // unsigned char keeps bytes from 0x80 up positive, and the mask runs from 0x80 down to 1: 0xa6
    // gives 1,0,1,0,0,1,1,0.
    for (unsigned char b : bytes) {
        for (int mask = 0x80; mask; mask >>= 1) {
            s += (b & mask) ? one(extra_one, gap_one) : zero(extra_zero, gap_zero);
        }
    }
    return s;
}

// the bits of bytes with no correction samples (rates 0).
std::string plain_bits(const std::string& bytes, int gap_one = 29, int gap_zero = 29) {
    return fixed_bits(bytes, false, false, gap_one, gap_zero);
}

std::string random_bytes(size_t n, unsigned seed) {
    // The output of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every
    // platform and a failure can be repeated.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Turns off both correction rates and both silences, so that the output is nothing but the bits
// plain_bits() builds.
const std::string no_rates[] = {"1=0", "0=0", "i=0", "o=0"};

std::vector<std::string> args_of(std::vector<std::string> head, bool plain) {
    if (plain) head.insert(head.end(), std::begin(no_rates), std::end(no_rates));
    return head;
}

zxtest::RunResult run_writer(const zxtest::TempDir& dir, const std::vector<std::string>& args) {
    return zxtest::run_in(dir.path(), TAPEWRITER_PATH, args, "tapewriter");
}

// writes the files of input into dir, making the folders their names need.
void put_files(const zxtest::TempDir& dir, const FileMap& input) {
    for (const auto& [name, data] : input) {
        // The marker "<dir>" stands for a folder. Its entry has to be visited before the files
        // inside it, since write_file needs the folder to be there: "sub" comes before
        // "sub/my.game.p".
        if (data == "<dir>") {
            mkdir(dir.file(name).c_str(), 0700);
        } else {
            zxtest::write_file(dir.file(name), data);
        }
    }
}

// Compared character for character with the program's output, so the wording and spacing here have
// to change together with the program's.
const std::string usage_text_body =
    "     This will generate a raw datfile that can is accepted\n"
    "     by most wave-editors. The format is currently fixed \n"
    "     (mono, 8 bits, 22050 Hz)\n"
    " Options: \n"
    "   filename.p         // the input P-file (no checking if valid P-file)\n"
    "   filename.raw       // the output file with the raw data bytes\n"
    "   i=NN               // intro  silence (*1000 samples) [def=22]\n"
    "   o=NN               // outtro silence (*1000 samples) [def=22]\n"
    "   1=NN               // insert extra sample every Nth/100 '1' [def=76]\n"
    "   0=NN               // insert extra sample every Nth/100 '0' [def=76]\n"
    "   p=NN               // silence before '1' [def=29 samples]\n"
    "   q=NN               // silence before '0' [def=29 samples]\n"
    "   -fZXNAME           // use ZXNAME for saved name\n";

}  // namespace

TEST(TapewriterUsage, FewerThanTwoArguments) {
    // The date and time are asked for rather than typed in, so the expected text moves with each
    // build.
    const std::string want = std::string(" tapewriter  filename.p filename.raw [options] \n") +
                             " tapewriter - ZX81 P file to tape signal " + common::build_date() + " " +
                             common::build_time() + " \n\n" + usage_text_body;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"prog.p"}}) {
        zxtest::TempDir dir;
        zxtest::RunResult r = run_writer(dir, args);
        // Asking for nothing counts as a request for help: the text goes to stdout and the status
        // is 0, unlike the refusals below.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.files, FileMap{});
    }
}

// Successful runs: stdout empty, status 0, the P file untouched and out.raw exactly as listed.
TEST(TapewriterSignal, Table) {
    // Name A is code 38, sent as 166: bits 1,0,1,0,0,1,1,0. With rate 76 the first bit of
    // each value gets no correction sample, the next three get one, the fifth none.
    const std::string name_a = one(false) + zero(false) + one(true) + zero(true) + zero(true) +
                               one(true) + one(true) + zero(true);
    // The n-th '0' gets a correction when n * 76 / 100, rounded down, grows. For n = 1 to 8 that
    // is 0, 1, 2, 3, 3, 4, 5, 6, so the first and fifth get none.
    const std::string eight_zeros = zero(false) + zero(true) + zero(true) + zero(true) +
                                    zero(false) + zero(true) + zero(true) + zero(true);
    const std::string eight_ones = one(false) + one(true) + one(true) + one(true) + one(false) +
                                   one(true) + one(true) + one(true);
    // Checks the hand-built signals before they are used: four '1's, four '0's and six corrections
    // are 4 * 87 + 4 * 55 + 6 = 574.
    ASSERT_EQ(name_a.size(), 574u);
    ASSERT_EQ(eight_zeros.size(), 446u);
    ASSERT_EQ(eight_ones.size(), 702u);
    const std::string prog = "\x35\x37\x34\xac";  // PROG, bit 7 on its last code
    // A P file called just .p yields no name. The run still succeeds but sends no name bytes, so
    // its signal holds the program alone.
    const std::string empty_name = "*** empty filename (use -f option)\n";
    struct Row {
        const char* name;
        FileMap input;
        std::vector<std::string> args;
        std::string err;
        // The whole expected output file, lead-in and lead-out included.
        std::string want;
    };
    // A huge rate must act like 100, one correction for each bit of that value, and a negative one
    // like 0. A name taken from a path loses its folder and stops at the first dot, so
    // sub/my.game.p is saved as MY. Codes are written as they are sent, with bit 7 set on the last
    // one.
    const Row rows[] = {
        {"name_a_574", {{"prog.p", ""}}, {"prog.p", "out.raw", "-fA", "i=0", "o=0"}, "", name_a},
        {"name_a_default_lead", {{"prog.p", ""}}, {"prog.p", "out.raw", "-fA"}, "",
         silence(22000) + name_a + silence(22000)},
        {"byte_0_446", {{".p", std::string(1, '\0')}}, {".p", "out.raw", "i=0", "o=0"}, empty_name,
         eight_zeros},
        {"byte_255_702", {{".p", "\xff"}}, {".p", "out.raw", "i=0", "o=0"}, empty_name, eight_ones},
        {"no_name_full_lead_out", {{".p", "\xff"}}, {".p", "out.raw", "i=1"}, empty_name,
         silence(1000) + eight_ones + silence(22000)},
        {"rate_one_100", {{"prog.p", ""}}, {"prog.p", "out.raw", "-fA", "1=100", "0=0", "i=0", "o=0"},
          "", fixed_bits("\xa6", true, false)},
        {"rate_large", {{"prog.p", std::string(1, '\0')}},
         {"prog.p", "out.raw", "-f9", "1=0", "0=2147483647", "i=0", "o=0"}, "",
         fixed_bits(std::string("\xa5\x00", 2), false, true)},
        {"rate_zero_negative", {{"prog.p", "\x0f"}},
         {"prog.p", "out.raw", "-fA", "0=-5", "1=0", "i=0", "o=0"}, "", plain_bits("\xa6\x0f")},
        {"no_gaps", {{"prog.p", "\x5a"}}, args_of({"prog.p", "out.raw", "-fA", "p=0", "q=0"}, true),
         "", plain_bits("\xa6\x5a", 0, 0)},
        {"gaps_and_leads", {{"prog.p", "\x5a"}},
         {"prog.p", "out.raw", "-fA", "p=3", "q=1", "1=0", "0=0", "i=1", "o=2"}, "",
         silence(1000) + plain_bits("\xa6\x5a", 3, 1) + silence(2000)},
        {"long_gaps", {{"prog.p", "\x5a"}},
         {"prog.p", "out.raw", "-fA", "p=5000", "q=4096", "1=0", "0=0", "i=0", "o=0"}, "",
         plain_bits("\xa6\x5a", 5000, 4096)},
        {"negative_leads", {{"prog.p", "\x01"}},
         {"prog.p", "out.raw", "-fA", "1=0", "0=0", "i=-1", "o=-1"}, "", plain_bits("\xa6\x01")},
        {"name_from_path", {{"prog.p", "\x80"}}, args_of({"prog.p", "out.raw"}, true), "",
         plain_bits(prog + "\x80")},
        {"name_from_subfolder", {{"sub", "<dir>"}, {"sub/my.game.p", ""}},
         args_of({"sub/my.game.p", "out.raw"}, true), "", plain_bits("\x32\xbe")},
        {"name_given", {{"x.p", ""}}, args_of({"x.p", "out.raw", "-fHello"}, true), "",
         plain_bits("\x2d\x2a\x31\x31\xb4")},
        {"name_upper_f_digit", {{"x.p", ""}}, args_of({"x.p", "out.raw", "-F9"}, true), "",
         plain_bits("\xa5")},
        {"lone_f", {{"prog.p", ""}}, args_of({"prog.p", "out.raw", "-f"}, true),
         "missing ZXNAME -f\n", plain_bits(prog)},
        {"later_f_empties", {{"prog.p", ""}}, args_of({"prog.p", "out.raw", "-fABC", "-f"}, true),
         "missing ZXNAME -f\n", plain_bits(prog)},
        {"complaints_go_on", {{"prog.p", ""}},
         args_of({"prog.p", "out.raw", "-x", "x=5", "2=5", "hello"}, true),
         "unknown option -x\nunknown option x=5\nunknown option 2=5\n", plain_bits(prog)},
        {"dash_paths", {{"-p", "\x01"}}, args_of({"-p", "i=1", "-fA"}, true), "",
         plain_bits("\xa6\x01")},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        put_files(dir, r.input);
        zxtest::RunResult res = run_writer(dir, r.args);
        // The expected folder starts from the input, so a changed P file fails too. The second
        // argument is the output even when it looks like an option: in dash_paths the file is
        // called i=1.
        FileMap want = r.input;
        want[r.args[1]] = r.want;
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, "") << r.name;
        EXPECT_EQ(res.err, r.err) << r.name;
        // Compared before the loop, because operator[] adds an entry for a name that is not there.
        // Together with the loop it rules out extra files such as leftover temporary ones.
        EXPECT_EQ(res.files.size(), want.size()) << r.name;
        for (const auto& [file, data] : want) {
            // A plain true or false check, so that a mismatch prints the two sizes and not
            // thousands of binary samples.
            EXPECT_TRUE(res.files[file] == data)
                << r.name << ": " << file << " differs (" << res.files[file].size() << " bytes, want "
                << data.size() << ")";
        }
    }
}

// P files at and just over one working buffer are sent whole.
TEST(TapewriterSignal, LargeProgramsSentWhole) {
    for (size_t size : {size_t{30000}, size_t{30001}}) {
        zxtest::TempDir dir;
        const std::string program = random_bytes(size, static_cast<unsigned>(size));
        zxtest::write_file(dir.file("big.p"), program);
        zxtest::RunResult r =
            run_writer(dir, args_of({"big.p", "out.raw", "-fB", "p=3", "q=1"}, true));
        EXPECT_EQ(r.status, 0) << size;
        EXPECT_EQ(r.err, "") << size;
        ASSERT_EQ(r.files.size(), 2u) << size;
        EXPECT_TRUE(r.files["big.p"] == program) << size;
        // 0xa7 is the name B, code 39 with bit 7 set; it is sent before the program.
        EXPECT_TRUE(r.files["out.raw"] == plain_bits("\xa7" + program, 3, 1)) << size;
    }
}

// With the defaults every sample is the silence level or a pulse_wave value, and the length
// is the lead-in and lead-out, every bit's gap and train, and n * 76 / 100 corrections per value.
TEST(TapewriterSignal, DefaultTapeSamplesAndLength) {
    zxtest::TempDir dir;
    const std::string program = random_bytes(2000, 81);
    zxtest::write_file(dir.file("prog.p"), program);
    zxtest::RunResult r = run_writer(dir, {"prog.p", "out.raw"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string& out = r.files["out.raw"];
    // The 13 values of pulse_wave in decimal and sorted; 128 is also the silence level.
    const std::set<unsigned char> allowed = {26, 32, 44, 60, 81, 103, 128, 153, 175, 196, 212, 224, 230};
    size_t outside = 0;
    for (unsigned char c : out) outside += allowed.count(c) == 0;
    EXPECT_EQ(outside, 0u);
    size_t ones = 0, zeros = 0;
    // The name bytes are counted with the program because they are sent, and corrected, in the
    // same way.
    for (unsigned char b : std::string("\x35\x37\x34\xac") + program) {
        for (int mask = 0x80; mask; mask >>= 1) ((b & mask) ? ones : zeros)++;
    }
    // 44000 is two silences of 22000. The two divisions stay apart because each value has its own
    // count: two '1's and two '0's give 1 + 1 corrections, where 4 * 76 / 100 would give 3.
    EXPECT_EQ(out.size(), 44000 + ones * 87 + zeros * 55 + ones * 76 / 100 + zeros * 76 / 100);
}

// Refused runs: the status, the one message, and the folder exactly as it was (or as listed).
TEST(TapewriterRefusals, Table) {
    const std::string program = "\x00\x7f\xff";
    // One character more than the longest name allowed, which is 79.
    const std::string long_name(80, 'A');
    struct Row {
        const char* name;
        // Prepares the folder, and may be null when the row needs no files.
        std::function<void(const zxtest::TempDir&)> setup;
        std::vector<std::string> args;
        int status;
        std::string err;
        // The exact folder after the run, so an output file, whole or partial, fails the row
        // unless it is listed.
        FileMap want;
    };
    auto with_prog = [&](const zxtest::TempDir& d) { zxtest::write_file(d.file("prog.p"), program); };
    const FileMap just_prog = {{"prog.p", program}};
    // Faults in the name end with status 255, faults in the files with 1. /proc/self/mem opens
    // like a file but fails when read from address 0, which tests a read error instead of an open
    // error.
    const Row rows[] = {
        {"invalid_in_given_name", with_prog, {"prog.p", "out.raw", "-fA_B"}, 255,
         "*** invalid character [_] in ZXNAME (use -f option)\n", just_prog},
        {"invalid_in_file_name",
         [&](const zxtest::TempDir& d) { zxtest::write_file(d.file("prog-1.p"), program); },
         {"prog-1.p", "out.raw"}, 255, "*** invalid character [-] in ZXNAME (use -f option)\n",
         {{"prog-1.p", program}}},
        {"given_name_too_long", with_prog, {"prog.p", "out.raw", "-f" + long_name}, 255,
         "*** ZXNAME longer than 79 characters (use -f option)\n", just_prog},
        {"file_name_too_long",
         [&](const zxtest::TempDir& d) { zxtest::write_file(d.file(long_name + ".p"), program); },
         {long_name + ".p", "out.raw"}, 255,
         "*** ZXNAME longer than 79 characters (use -f option)\n", {{long_name + ".p", program}}},
        {"missing_p_file", nullptr, {"nope.p", "out.raw"}, 1,
         " *** error ***   Can't read file nope.p \n", {}},
        {"p_file_is_a_folder", [](const zxtest::TempDir& d) { mkdir(d.file("d.p").c_str(), 0700); },
         {"d.p", "out.raw"}, 1, " *** error ***   Can't read file d.p \n", {{"d.p", "<dir>"}}},
        {"read_error_mid_file", nullptr, {"/proc/self/mem", "out.raw", "-fM"}, 1,
         " *** error ***   Can't read file /proc/self/mem \n", {}},
        {"output_cannot_open", with_prog, {"prog.p", "no/out.raw"}, 1,
         " *** error ***   Can't open output file no/out.raw \n", just_prog},
        {"output_is_p_file", with_prog, {"prog.p", "prog.p"}, 1,
         " *** error ***   Output file prog.p is the P file itself \n", just_prog},
        {"output_is_p_file_spelt_otherwise", with_prog, {"prog.p", "./prog.p"}, 1,
         " *** error ***   Output file ./prog.p is the P file itself \n", just_prog},
        {"output_is_hard_link",
         [&](const zxtest::TempDir& d) {
             with_prog(d);
             // Both names now lead to the same file, so comparing the paths as text could not find
             // the clash.
             ASSERT_EQ(link(d.file("prog.p").c_str(), d.file("out.raw").c_str()), 0);
         },
         {"prog.p", "out.raw"}, 1, " *** error ***   Output file out.raw is the P file itself \n",
         {{"prog.p", program}, {"out.raw", program}}},
        {"output_is_symlink",
         [&](const zxtest::TempDir& d) {
             with_prog(d);
             // "<other>" in the expected map is how the folder snapshot shows something that is
             // neither a plain file nor a folder.
             ASSERT_EQ(symlink("prog.p", d.file("out.raw").c_str()), 0);
         },
         {"prog.p", "out.raw"}, 1, " *** error ***   Output file out.raw is the P file itself \n",
         {{"prog.p", program}, {"out.raw", "<other>"}}},
        {"output_write_fails", with_prog, {"prog.p", "/dev/full"}, 1,
         " *** error ***   Can't write output file /dev/full \n", just_prog},
    };
    for (const Row& r : rows) {
        // /dev/full takes an open but fails each write with no space left. Systems without it skip
        // this row.
        if (r.args[1] == "/dev/full" && !zxtest::file_exists("/dev/full")) continue;
        zxtest::TempDir dir;
        if (r.setup) r.setup(dir);
        zxtest::RunResult res = run_writer(dir, r.args);
        EXPECT_EQ(res.status, r.status) << r.name;
        EXPECT_EQ(res.out, "") << r.name;
        EXPECT_EQ(res.err, r.err) << r.name;
        EXPECT_EQ(res.files, r.want) << r.name;
    }
}
