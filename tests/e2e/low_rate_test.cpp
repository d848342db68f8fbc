// Recordings at 8,000 samples/s read byte for byte: where the short gaps
// between bursts (about 8 samples) are filled by the band's tail (3 % fast,
// and with two dips to 5 % of the level for 15 ms), in white noise 20 dB
// below the bursts, whose hiss in the lead-in and lead-out makes no bits,
// with holes of a sample or two inside the bursts (noise, dips, a worn tape),
// 5 % fast, where the first bursts' bodies are cut to a quarter of their edges,
// and tapewriter's own 8,000 samples/s WAV with a faint hiss added, where
// no two '0' bits run together across a gap into a long '1'.
#include <gtest/gtest.h>

#include <cstring>

#include "support/run.h"
#include "support/signals.h"

#if ZX_HAVE_SNDFILE
namespace {

// returns the samples (full scale 1) of the 16-bit mono WAV file wav.
std::vector<float> wav16_samples(const std::string& wav) {
    std::vector<float> x;
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        uint32_t len = 0;
        memcpy(&len, &wav[pos + 4], 4);
        if (wav.compare(pos, 4, "data") == 0) {
            for (size_t i = pos + 8; i + 1 < pos + 8 + len && i + 1 < wav.size(); i += 2) {
                int16_t v = 0;
                memcpy(&v, &wav[i], 2);
                x.push_back(static_cast<float>(v) / 32768.0f);
            }
            break;
        }
        pos += 8 + len + len % 2;
    }
    return x;
}

}  // namespace

TEST(LowRate, TapewriterAtEightThousandWithHissReadsByteForByte) {
    const std::vector<uint8_t> program = zxsig::program_bytes(200, 1981);
    const std::string program_text(program.begin(), program.end());
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program_text);
    const zxtest::RunResult w =
        zxtest::run_in(dir.path(), TAPEWRITER_PATH, {"prog.p", "tape.wav", "r=8000", "b=16", "-fTEST"});
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    ASSERT_EQ(w.files.count("tape.wav"), 1u);
    const std::vector<float> tape = wav16_samples(w.files.at("tape.wav"));
    ASSERT_GT(tape.size(), 40000u);
    struct Row {
        double sigma;   // of the hiss (full scale 1)
        uint32_t seed;
        const char* nplat;  // the plateau the timing is measured with
    };
    const Row rows[] = {
        {0.02, 3, "5"},  // about 28 dB below the bursts
        {0.01, 3, "4"},  // about 34 dB below
    };
    for (const Row& row : rows) {
        zxsig::Recording r;
        r.rate = 8000;
        r.x = tape;
        const std::vector<float> hiss = zxsig::noise_only(r.x.size(), row.sigma, row.seed);
        for (size_t i = 0; i < r.x.size(); ++i) r.x[i] += hiss[i];
        const std::string wav = zxsig::to_wav16(r);
        zxtest::TempDir run;
        zxtest::write_file(run.file("rec.wav"), wav);
        const zxtest::RunResult got = zxtest::run_in(run.path(), TAPEREADER_PATH, {"rec.wav", "-c"});
        EXPECT_EQ(got.status, 0) << row.sigma;
        EXPECT_EQ(got.err, "") << row.sigma;
        EXPECT_EQ(got.out, std::string("... creating war file rec.war\n"
                                       "\nnplat = ") + row.nplat + "\n\n"
                               "nplat = " + row.nplat + " n0=20 n1=32\n"
                               "... creating bit file rec.bit\n"
                               "pathbuf=[] ZxName=[test]\n"
                               "... creating P file test.p\n"
                               "... cleaning up intermediate file: rec.war\n"
                               "... cleaning up intermediate file: rec.bit\n")
            << row.sigma;
        const zxtest::FileMap want = {{"rec.wav", wav}, {"test.p", program_text}};
        EXPECT_EQ(got.files, want) << row.sigma;
    }
}

TEST(LowRate, EightThousandReadsByteForByte) {
    const std::vector<uint8_t> program = zxsig::program_bytes(200, 1981);
    const std::string program_text(program.begin(), program.end());
    zxsig::Speed fast, faster;
    fast.error = 0.03;
    faster.error = 0.05;
    const zxsig::Degradation noise{"noise_20db", zxsig::noise, 20};
    struct Row {
        zxsig::Shape shape;
        zxsig::Degradation degradation;
        const char* timing;  // the lines the timing is measured in
    };
    const Row rows[] = {
        {zxsig::exact_150us, {"speed_plus_3", zxsig::speed, 0, 0, fast}, "nplat = 4\n\nnplat = 4 n0=19 n1=31\n"},
        {zxsig::rails, {"fade_5pct_15ms", zxsig::fades, 0.015, 0.05}, "nplat = 4\n\nnplat = 4 n0=20 n1=32\n"},
        {zxsig::bipolar_16, noise, "nplat = 6\n\nnplat = 6 n0=22 n1=36\n"},
        {zxsig::sine_7, noise, "nplat = 6\n\nnplat = 6 n0=21 n1=33\n"},
        // holes of a sample or two inside the bursts, filled from the tone envelope
        {zxsig::square_unipolar, noise, "nplat = 6\n\nnplat = 6 n0=21 n1=33\n"},
        {zxsig::exact_150us, {"dips_15ms", zxsig::dips, 0.015, 2}, "nplat = 4\n\nnplat = 4 n0=20 n1=32\n"},
        {zxsig::sine_7, {"worn_tape", zxsig::worn, 16}, "nplat = 6\n\nnplat = 6 n0=21 n1=33\n"},
        // 5 % fast: the first bursts' bodies lie under the level the search has before the signal level is known
        {zxsig::exact_150us, {"speed_plus_5", zxsig::speed, 0, 0, faster}, "nplat = 4\n\nnplat = 4 n0=19 n1=30\n"},
        // holes of up to 7 samples, where noise or a fade deepens the band's own, filled from the tone envelope
        {zxsig::exact_150us, noise, "nplat = 6\n\nnplat = 6 n0=20 n1=32\n"},
        {zxsig::bipolar_16, {"fade_5pct_15ms", zxsig::fades, 0.015, 0.05}, "nplat = 5\n\nnplat = 5 n0=22 n1=37\n"},
        // ... raised to the tone envelope a tenth above the band's share of the pulses
        {zxsig::square_unipolar, {"worn_tape", zxsig::worn, 16}, "nplat = 6\n\nnplat = 6 n0=21 n1=33\n"},
    };
    for (const Row& row : rows) {
        const zxsig::Recording r = zxsig::make_recording(row.shape, 8000, row.degradation, "TEST", program);
        const std::string wav = zxsig::to_wav16(r);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.wav"), wav);
        const zxtest::RunResult got = zxtest::run_in(dir.path(), TAPEREADER_PATH, {"rec.wav", "-c"});
        const std::string name = std::string(zxsig::shape_info(row.shape).name) + " " + row.degradation.name;
        EXPECT_EQ(got.status, 0) << name;
        EXPECT_EQ(got.err, "") << name;
        EXPECT_EQ(got.out, std::string("... creating war file rec.war\n\n") + row.timing +
                               "... creating bit file rec.bit\n"
                               "pathbuf=[] ZxName=[test]\n"
                               "... creating P file test.p\n"
                               "... cleaning up intermediate file: rec.war\n"
                               "... cleaning up intermediate file: rec.bit\n")
            << name;
        const zxtest::FileMap want = {{"rec.wav", wav}, {"test.p", program_text}};
        EXPECT_EQ(got.files, want) << name;
    }
}
#endif
