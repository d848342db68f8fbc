// Recordings at 8,000 samples/s read byte for byte: where the short gaps
// between bursts (about 8 samples) are filled by the band's tail (3 % fast,
// and with two dips to 5 % of the level for 15 ms), and in white noise 20 dB
// below the bursts, whose hiss in the lead-in and lead-out makes no bits.
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/signals.h"

#if ZX_HAVE_SNDFILE
TEST(LowRate, EightThousandReadsByteForByte) {
    const std::vector<uint8_t> program = zxsig::program_bytes(200, 1981);
    const std::string program_text(program.begin(), program.end());
    zxsig::Speed fast;
    fast.error = 0.03;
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
