// Recordings buried in white noise read byte for byte: 6 dB below their
// bursts at 44,100 samples/s (noise that weakens the last pulses of a '1' no
// longer makes a long '0' and a long gap of it), and 12 dB below at 11,025
// (a burst that noise has weakened is found between gaps of the usual length,
// not merged into one long gap), 20 dB below a signal between the rails at
// 11,025 (the hiss of the lead-out, clipped at the rail, makes no bits) and
// 12 dB below it (the noise level reaches the gaps' noise before the first
// bits are cut short or run long), and
// 3 dB below at 44,100 and 48,000 (the search's level follows the train of
// bits it has found, not a multiple of the noise that stands above every burst),
// and 9 dB below a signal between the rails at 11,025 and 6 dB below the
// smoothed shape at 48,000 (a '1' that noise cuts in two with a short gap is
// read whole, not as two '0's), 6 dB below the sine shape at 11,025 (inside
// a train of data in heavy noise a short gap costs more still), and 6 dB
// below the 150 us shape at 22,050 (there a bit longer than usual costs more
// too: two '0's that noise runs together are not one long '1').
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/signals.h"

#if ZX_HAVE_SNDFILE
TEST(Noise, WhiteNoiseBelowTheBurstsReadsByteForByte) {
    const std::vector<uint8_t> program = zxsig::program_bytes(200, 1981);
    const std::string program_text(program.begin(), program.end());
    const zxsig::Degradation six{"noise_6db", zxsig::noise, 6}, twelve{"noise_12db", zxsig::noise, 12},
        twenty{"noise_20db", zxsig::noise, 20}, three{"noise_3db", zxsig::noise, 3},
        nine{"noise_9db", zxsig::noise, 9};
    struct Row {
        zxsig::Shape shape;
        int rate;
        const zxsig::Degradation& noise;
        const char* timing;  // the lines the timing is measured in
    };
    const Row rows[] = {
        {zxsig::square_unipolar, 44100, six, "\nnplat = 45\n\nnplat = 45 n0=113 n1=183\n"},
        {zxsig::exact_150us, 44100, six, "\nnplat = 45\n\nnplat = 45 n0=111 n1=177\n"},
        {zxsig::bipolar_16, 11025, twelve, "\nnplat = 12\n\nnplat = 12 n0=30 n1=50\n"},
        {zxsig::smoothed, 11025, twelve, "\nnplat = 10\n\nnplat = 10 n0=28 n1=44\n"},
        {zxsig::rails, 11025, twenty, "\nnplat = 8\n\nnplat = 8 n0=28 n1=44\n"},
        {zxsig::rails, 11025, twelve, "\nnplat = 10\n\nnplat = 10 n0=28 n1=44\n"},
        {zxsig::exact_150us, 44100, three, "\nnplat = 46\n\nnplat = 46 n0=110 n1=177\n"},
        {zxsig::sine_7, 44100, three, "\nnplat = 46\n\nnplat = 46 n0=113 n1=183\n"},
        {zxsig::bipolar_16, 48000, three, "\nnplat = 51\n\nnplat = 51 n0=132 n1=219\n"},
        {zxsig::square_unipolar, 48000, three, "\nnplat = 50\n\nnplat = 50 n0=123 n1=199\n"},
        {zxsig::rails, 11025, nine, "\nnplat = 10\n\nnplat = 10 n0=27 n1=44\n"},
        {zxsig::smoothed, 48000, six, "\nnplat = 48\n\nnplat = 48 n0=120 n1=193\n"},
        {zxsig::sine_7, 11025, six, "\nnplat = 12\n\nnplat = 12 n0=28 n1=46\n"},
        {zxsig::exact_150us, 22050, six, "\nnplat = 23\n\nnplat = 23 n0=55 n1=88\n"},
    };
    for (const Row& row : rows) {
        const zxsig::Recording r = zxsig::make_recording(row.shape, row.rate, row.noise, "TEST", program);
        const std::string wav = zxsig::to_wav16(r);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.wav"), wav);
        const zxtest::RunResult got = zxtest::run_in(dir.path(), TAPEREADER_PATH, {"rec.wav", "-c"});
        const std::string name = std::string(zxsig::shape_info(row.shape).name) + " " + std::to_string(row.rate);
        EXPECT_EQ(got.status, 0) << name;
        EXPECT_EQ(got.err, "") << name;
        EXPECT_EQ(got.out, std::string("... creating war file rec.war\n") +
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
