// A '1' cut in two stays unknown rather than repaired wrong: at 44,100 samples/s a '1' with 36 samples of its middle silenced is read as a burst of no bit's length and a '0'; leaving the burst out would keep the '0' where the '1' was, and reading the two as one '1' keeps the rules as well or better, so repair leaves it unknown and the run says so (with --strict status 2, the same on one processor); a clean recording draws no line.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "support/audio.h"
#include "support/repair_fixture.h"
#include "support/run.h"
#include "support/signals.h"

namespace {

using zxtest::RunResult;

const zxtest::Bytes program = zxtest::repair_program_bytes();
const std::string program_text(program.begin(), program.end());

// The '1' cut in two: bit 1 of the NEWLINE that ends line 10.
const size_t cut_bit = zxtest::repair_bit_of(126, 1);
// Samples of its middle silenced.
constexpr size_t cut_samples = 36;

// returns a 16-bit WAV at 44,100 samples/s of bits (exact 150 us pulses),
// the middle cut_samples of the burst of bit k silenced when cut.
std::string recording(const std::vector<char>& bits, size_t k, bool cut) {
    std::vector<int> values;
    for (char c : bits) values.push_back(c == '1');
    zxsig::Recording r = zxsig::synthesize(zxsig::exact_150us, values, 44100);
    size_t seen = 0, first = 0, end = 0;
    for (size_t i = 0; i < r.burst.size(); ++i)
        if (r.burst[i] && (i == 0 || !r.burst[i - 1]) && seen++ == k) {
            { first = end = i;
            while (end < r.burst.size() && r.burst[end]) ++end; }
        }
    EXPECT_GT(end - first, 100u) << "bit " << k << " is no '1'";
    if (cut)
        for (size_t j = (first + end - cut_samples) / 2, n = 0; n < cut_samples; ++j, ++n) r.x[j] = 0;
    return zxsig::to_wav16(r);
}

// decodes data saved as rec.wav with args in a fresh folder; with one, on
// one processor only (no second thread).
RunResult decode(const std::string& data, const std::vector<std::string>& args, bool one = false) {
    cpu_set_t all_cpus;
    EXPECT_EQ(sched_getaffinity(0, sizeof all_cpus, &all_cpus), 0);
    if (one) {
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &all_cpus)) {
                CPU_SET(i, &first);
                break;
            }
        EXPECT_EQ(sched_setaffinity(0, sizeof first, &first), 0);  // the program inherits it
    }
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.wav"), data);
    std::vector<std::string> all = {"rec.wav"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = zxtest::run_in(dir.path(), TAPEREADER_PATH, all);
    if (one) {
        EXPECT_EQ(sched_setaffinity(0, sizeof all_cpus, &all_cpus), 0);
    }
    return r;
}

const char* const lines_before =
    "... creating war file rec.war\n"
    "\n"
    "nplat = 28\n"
    "\n"
    "nplat = 28 n0=110 n1=176\n"
    "... creating bit file rec.bit\n";

}  // namespace

TEST(RulesLeftBroken, AOneCutInTwoStaysUnknownRatherThanRepairedWrong) {
    NEEDS_SNDFILE();
    const std::vector<char> clean = zxtest::repair_tape_bits(program);
    const std::string wav = recording(clean, cut_bit, true);
    // read as a burst of no bit's length, then a '0'
    std::vector<char> read(clean.begin(), clean.begin() + static_cast<long>(cut_bit));
    read.push_back('?');
    read.push_back('0');
    read.insert(read.end(), clean.begin() + static_cast<long>(cut_bit) + 1, clean.end());
    zxtest::Bytes wrong = program;  // the '?' left out of the P file, the '0' where the '1' was
    wrong[126] = 0x36;
    const std::string wrong_text(wrong.begin(), wrong.end());

    // the plain run on every processor, --strict on one alone: the same lines and files
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "--strict, one processor" : "plain");
        const RunResult r =
            decode(wav, strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{}, strict);
        EXPECT_EQ(r.status, strict ? 2 : 0);
        EXPECT_EQ(r.out, std::string(lines_before) +
                             "unknown bit, nsample=135383 in war file\n"
                             "pathbuf=[] ZxName=[test]\n"
                             "... creating P file test.p\n"
                             "error at cnt=126 (0x007E)\n");
        EXPECT_EQ(r.err, "** aborted because of 1 error(s) !! (use -i or -o to try again)\n");
        ASSERT_EQ(r.files.count("rec.war"), 1u);
        const zxtest::FileMap want = {{"rec.wav", wav},
                                      {"rec.war", r.files.at("rec.war")},
                                      {"rec.bit", zxtest::bit_file_text(read)},
                                      {"test.p", wrong_text}};
        EXPECT_EQ(r.files, want);
    }
}

TEST(RulesLeftBroken, TheSameRecordingUncutDrawsNoLine) {
    NEEDS_SNDFILE();
    const std::vector<char> clean = zxtest::repair_tape_bits(program);
    const std::string wav = recording(clean, cut_bit, false);
    const RunResult r = decode(wav, {"--strict"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(lines_before) + "pathbuf=[] ZxName=[test]\n... creating P file test.p\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.files.count("rec.war"), 1u);
    const zxtest::FileMap want = {{"rec.wav", wav},
                                  {"rec.war", r.files.at("rec.war")},
                                  {"rec.bit", zxtest::bit_file_text(clean)},
                                  {"test.p", program_text}};
    EXPECT_EQ(r.files, want);
}
