// A conditioned run reads a program as if trimmed, whatever silence or hiss lies before, after or inside it, and a side of programs joined by pauses gives the first program followed by the others' bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/audio.h"
#include "support/pfile_builder.h"
#include "support/run.h"
#include "support/text.h"
#include "support/signals.h"

namespace {

const std::vector<uint8_t> program = zxsig::program_bytes(300, 1982);
const std::string program_text(program.begin(), program.end());

// returns n samples of hiss around the silence level: Gaussian noise of
// deviation sigma (full scale 1), fixed seed.
std::vector<float> hiss(size_t n, double sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, sigma);
    std::vector<float> x(n);
    for (float& s : x) s = static_cast<float>(g(rng));
    return x;
}

// returns the index of the middle of the first gap between bursts at or after at.
size_t gap_after(const zxsig::Recording& r, size_t at) {
    size_t i = at;
    while (i < r.burst.size() && r.burst[i]) ++i;
    size_t end = i;
    while (end < r.burst.size() && !r.burst[end]) ++end;
    return (i + end) / 2;
}

// returns r with x inserted before sample at.
zxsig::Recording with_inserted(zxsig::Recording r, size_t at, const std::vector<float>& x) {
    r.x.insert(r.x.begin() + static_cast<long>(at), x.begin(), x.end());
    r.burst.insert(r.burst.begin() + static_cast<long>(at), x.size(), 0);
    return r;
}

// decodes data saved as input with args in a fresh folder.
zxtest::RunResult decode(const std::string& input, const std::string& data,
                         const std::vector<std::string>& args) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file(input), data);
    std::vector<std::string> all = {input};
    all.insert(all.end(), args.begin(), args.end());
    return zxtest::run_in(dir.path(), TAPEREADER_PATH, all);
}

// returns the raw tape that tapewriter writes for p under name, with no lead-in or lead-out.
std::string writer_tape(const std::string& name, const std::string& p) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("in.p"), p);
    zxtest::RunResult r = zxtest::run_in(dir.path(), TAPEWRITER_PATH, {"in.p", "t.raw", "-f" + name, "i=0", "o=0"});
    EXPECT_EQ(r.status, 0);
    return zxtest::read_file(dir.file("t.raw"));
}

}  // namespace

TEST(Pauses, OneProgramReadsAsTrimmed) {
    const int rate = 22050;
    const zxsig::Recording plain = zxsig::make_recording(zxsig::exact_150us, rate, zxsig::all_degradations().front(),
                                                         "TEST", program);
    const size_t middle = gap_after(plain, plain.x.size() / 2);
    struct Row {
        const char* name;
        zxsig::Recording r;
    };
    const Row rows[] = {
        {"trimmed", plain},
        {"5_s_silence_before", with_inserted(plain, 0, std::vector<float>(5 * rate, 0.0f))},
        {"5_s_silence_after", with_inserted(plain, plain.x.size(), std::vector<float>(5 * rate, 0.0f))},
        {"3_s_hiss_before", with_inserted(plain, 0, hiss(3 * rate, 0.01, 1))},
        {"2_s_silence_inside", with_inserted(plain, middle, std::vector<float>(2 * rate, 0.0f))},
        {"1_s_hiss_inside", with_inserted(plain, middle, hiss(rate, 0.01, 2))},
        {"0_2_s_silence_inside", with_inserted(plain, middle, std::vector<float>(rate / 5, 0.0f))},
    };
    for (const Row& row : rows) {
        const std::string raw = zxsig::to_raw(row.r);
        zxtest::RunResult res = decode("rec.raw", raw, {"-a", "-c"});
        EXPECT_EQ(res.status, 0) << row.name;
        EXPECT_EQ(res.err, "") << row.name;
        EXPECT_EQ(zxtest::lines_starting(res.out, "unknown bit"), "") << row.name;
        zxtest::FileMap want = {{"rec.raw", raw}, {"test.p", program_text}};
        EXPECT_EQ(res.files, want) << row.name;
    }
}

TEST(Pauses, LongLeaderHissInAWavFile) {
    NEEDS_SNDFILE();
    // 25 to 34 s of hiss before the program at 44.1 kHz: once measured where the hiss lay
    const int rate = 44100;
    const zxsig::Recording plain = zxsig::make_recording(zxsig::exact_150us, rate, zxsig::all_degradations().front(),
                                                         "TEST", program);
    for (int seconds : {25, 30, 34}) {
        const std::string wav = zxsig::to_wav16(with_inserted(plain, 0, hiss(static_cast<size_t>(seconds) * rate, 0.01, 3)));
        zxtest::RunResult res = decode("rec.wav", wav, {"-c"});
        EXPECT_EQ(res.status, 0) << seconds;
        EXPECT_EQ(res.err, "") << seconds;
        zxtest::FileMap want = {{"rec.wav", wav}, {"test.p", program_text}};
        EXPECT_EQ(res.files, want) << seconds;
    }
}

TEST(Pauses, ASideJoinedBySilenceGivesTheFirstProgramAndWhatFollows) {
    // two programs as a ZX81 saves them: each is E_LINE - 0x4009 bytes long
    zxtest::PFile one, two;
    one.lines.push_back(zxtest::BasicLine(10).kw(zxtest::tk_print).text("\"ONE\""));
    two.lines.push_back(zxtest::BasicLine(10).kw(zxtest::tk_rem).raw(zxtest::Bytes(150, 0x26)));
    const zxtest::Bytes b1 = one.build(), b2 = two.build();
    const std::string p1(b1.begin(), b1.end()), p2(b2.begin(), b2.end());
    const std::vector<uint8_t> name2 = zxsig::tape_bytes("TWO", {});
    const std::string t1 = writer_tape("ONE", p1), t2 = writer_tape("TWO", p2);
    for (double gap_s : {0.2, 1.0, 3.0}) {
        const std::string pause(static_cast<size_t>(gap_s * 22050), '\x80');
        const std::string raw = std::string(1000, '\x80') + t1 + pause + t2 + std::string(1000, '\x80');
        zxtest::RunResult res = decode("side.raw", raw, {"-a", "-c"});
        EXPECT_EQ(res.status, 0) << gap_s;
        EXPECT_EQ(res.err, "") << gap_s;
        ASSERT_EQ(res.files.count("one.p"), 1u) << gap_s;
        EXPECT_EQ(res.files.at("one.p"), p1 + std::string(name2.begin(), name2.end()) + p2) << gap_s;
        // the run's last line tells what the P file holds beyond the program
        const std::string last = res.out.substr(res.out.rfind('\n', res.out.size() - 2) + 1);
        const std::string begins = "*** note *** " + std::to_string(name2.size() + p2.size()) +
                                   " bytes follow the program's end:";
        EXPECT_EQ(last.substr(0, begins.size()), begins) << gap_s << last;
        EXPECT_NE(last.find(" the recording holds more programs (TWO at 0:"), std::string::npos) << last;
        EXPECT_NE(last.find("); -s writes each to its own file\n"), std::string::npos) << last;
    }
    // a plain raw run prints no note
    const std::string raw = std::string(1000, '\x80') + t1 + std::string(4410, '\x80') + t2 + std::string(1000, '\x80');
    zxtest::RunResult plain = decode("side.raw", raw, {"-c"});
    EXPECT_EQ(plain.out.find("*** note"), std::string::npos);
}
