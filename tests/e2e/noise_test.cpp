// Recordings buried in white noise 6 dB below their bursts read byte for
// byte: noise that weakens the last pulses of a '1' no longer makes a long
// '0' and a long gap of it.
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/signals.h"

#if ZX_HAVE_SNDFILE
TEST(Noise, SixDecibelsBelowTheBurstsReadsByteForByte) {
    const std::vector<uint8_t> program = zxsig::program_bytes(200, 1981);
    const std::string program_text(program.begin(), program.end());
    const zxsig::Degradation noise{"noise_6db", zxsig::noise, 6};
    struct Row {
        zxsig::Shape shape;
        const char* timing;  // the line the timing is measured in
    };
    const Row rows[] = {
        {zxsig::square_unipolar, "nplat = 45 n0=113 n1=184\n"},
        {zxsig::exact_150us, "nplat = 45 n0=111 n1=177\n"},
    };
    for (const Row& row : rows) {
        const zxsig::Recording r = zxsig::make_recording(row.shape, 44100, noise, "TEST", program);
        const std::string wav = zxsig::to_wav16(r);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.wav"), wav);
        const zxtest::RunResult got = zxtest::run_in(dir.path(), TAPEREADER_PATH, {"rec.wav", "-c"});
        const char* name = zxsig::shape_info(row.shape).name;
        EXPECT_EQ(got.status, 0) << name;
        EXPECT_EQ(got.err, "") << name;
        EXPECT_EQ(got.out, std::string("... creating war file rec.war\n"
                                       "\nnplat = 45\n\n") +
                               row.timing +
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
