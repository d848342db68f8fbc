// With conditioning, tapereader reads synthetic signals of other tools' shapes
// and degraded copies of them byte for byte, never reads worse than without
// it, reads the first bits at 11,025 samples/s at their lengths, reports lost
// signal (all of a chunk's before a failed write of the war file), measures a
// raw recording's rate, and a raw run without -a is exactly as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support/run.h"
#include "support/text.h"
#include "support/signals.h"

namespace {

const std::vector<uint8_t> program = zxsig::program_bytes(64, 1981);
const std::string program_text(program.begin(), program.end());

// decodes data saved as input with args in a fresh folder.
zxtest::RunResult decode(const std::string& input, const std::string& data,
                         const std::vector<std::string>& args) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file(input), data);
    std::vector<std::string> all = {input};
    all.insert(all.end(), args.begin(), args.end());
    return zxtest::run_in(dir.path(), TAPEREADER_PATH, all);
}

#if ZX_HAVE_SNDFILE
// checks that the WAV recording wav, decoded with -c, gives the program whole,
// its timing measured in the lines timing, and nothing else.
void expect_read_whole(const std::string& wav, const std::string& timing) {
    zxtest::RunResult res = decode("rec.wav", wav, {"-c"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.err, "");
    EXPECT_EQ(res.out, std::string("... creating war file rec.war\n") + timing +
                           "... creating bit file rec.bit\n"
                           "pathbuf=[] ZxName=[test]\n"
                           "... creating P file test.p\n"
                           "... cleaning up intermediate file: rec.war\n"
                           "... cleaning up intermediate file: rec.bit\n");
    zxtest::FileMap want = {{"rec.wav", wav}, {"test.p", program_text}};
    EXPECT_EQ(res.files, want);
}
#endif

// expects a clean run that leaves the input and test.p holding the program.
void expect_decoded(const zxtest::RunResult& r, const std::string& input, const std::string& data,
                    const std::string& row) {
    EXPECT_EQ(r.status, 0) << row;
    EXPECT_EQ(r.err, "") << row;
    EXPECT_EQ(zxtest::lines_starting(r.out, "unknown bit"), "") << row;
    EXPECT_EQ(zxtest::lines_starting(r.out, "*** warning"), "") << row;
    zxtest::FileMap want = {{input, data}, {"test.p", program_text}};
    EXPECT_EQ(r.files, want) << row;
}

}  // namespace

TEST(Conditioning, PlainRawRunIsUnchangedAndMinusAReadsIt) {
    // a square wave between the rails, resting at 0: every sample is signal to the plain normalizer
    zxsig::Recording r = zxsig::synthesize(zxsig::rails, zxsig::tape_bits(zxsig::tape_bytes("TEST", program)),
                                           22050);
    std::string raw = zxsig::to_raw(r);
    for (char& ch : raw) ch = static_cast<unsigned char>(ch) < 128 ? 0 : static_cast<char>(255);

    zxtest::RunResult plain = decode("rec.raw", raw, {});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out, "... creating war file rec.war\n");
    EXPECT_EQ(plain.err, "*** error *** Could not compute 0,1 bit length in samples\n");
    zxtest::FileMap want = {{"rec.raw", raw}, {"rec.war", std::string(raw.size(), '\xF0') + '\xFF'}};
    EXPECT_EQ(plain.files, want);

    expect_decoded(decode("rec.raw", raw, {"-a", "-c"}), "rec.raw", raw, "rails with -a");
}

TEST(Conditioning, NeverWorseOnTapewriterOutput) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("test.p"), program_text);
    ASSERT_EQ(zxtest::run_in(dir.path(), TAPEWRITER_PATH, {"test.p", "t.raw"}).status, 0);
    const std::string raw = zxtest::read_file(dir.file("t.raw"));

    zxtest::RunResult plain = decode("t.raw", raw, {"-c"});
    expect_decoded(plain, "t.raw", raw, "plain");
    zxtest::RunResult conditioned = decode("t.raw", raw, {"-c", "-a"});
    expect_decoded(conditioned, "t.raw", raw, "-a");
    EXPECT_EQ(zxtest::lines_starting(conditioned.out, "..."), zxtest::lines_starting(plain.out, "..."));

#if ZX_HAVE_SNDFILE
    // the same samples as audio files at other rates (conditioned, being audio)
    zxsig::Recording rec;
    for (unsigned char b : raw) rec.x.push_back((b - 128) / 128.0f);
    for (int rate : {11025, 44100, 48000}) {
        zxsig::Recording at;
        at.rate = rate;
        for (size_t i = 0;; ++i) {  // linear interpolation
            double t = static_cast<double>(i) * 22050 / rate;
            size_t k = static_cast<size_t>(t);
            if (k + 1 >= rec.x.size()) break;
            double f = t - k;
            at.x.push_back(static_cast<float>(rec.x[k] * (1 - f) + rec.x[k + 1] * f));
        }
        const std::string wav = zxsig::to_wav16(at);
        expect_decoded(decode("t.wav", wav, {"-c"}), "t.wav", wav, "wav " + std::to_string(rate));
    }
#endif
}

#if ZX_HAVE_SNDFILE
TEST(Conditioning, CleanRecordingsAt8000SamplesASecond) {
    // under three samples a pulse, and a bipolar pulse's harmonics folded back
    // into the band: every shape still reads byte for byte, as tapewriter wrote it
    const std::vector<uint8_t> longer = zxsig::program_bytes(200, 1981);
    const std::string longer_text(longer.begin(), longer.end());
    struct Row { zxsig::Shape shape; const char* timing; };
    const Row rows[] = {
        {zxsig::square_unipolar, "\nnplat = 4\n\nnplat = 4 n0=21 n1=33\n"},
        {zxsig::bipolar_16, "\nnplat = 5\n\nnplat = 5 n0=22 n1=37\n"},
        {zxsig::exact_150us, "\nnplat = 4\n\nnplat = 4 n0=20 n1=32\n"},
        {zxsig::sine_7, "\nnplat = 4\n\nnplat = 4 n0=21 n1=33\n"},
        {zxsig::rails, "\nnplat = 4\n\nnplat = 4 n0=20 n1=32\n"},
        {zxsig::smoothed, "\nnplat = 4\n\nnplat = 4 n0=20 n1=32\n"},
    };
    const zxsig::Degradation clean = zxsig::all_degradations().front();
    for (const Row& row : rows) {
        const std::string wav = zxsig::to_wav16(zxsig::make_recording(row.shape, 8000, clean, "TEST", longer));
        const zxtest::RunResult r = decode("rec.wav", wav, {"-c"});
        const std::string name = zxsig::shape_info(row.shape).name;
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, std::string("... creating war file rec.war\n") + row.timing +
                             "... creating bit file rec.bit\n"
                             "pathbuf=[] ZxName=[test]\n"
                             "... creating P file test.p\n"
                             "... cleaning up intermediate file: rec.war\n"
                             "... cleaning up intermediate file: rec.bit\n")
            << name;
        EXPECT_EQ(r.err, "") << name;
        zxtest::FileMap want = {{"rec.wav", wav}, {"test.p", longer_text}};
        EXPECT_EQ(r.files, want) << name;
    }
}
#endif

TEST(Conditioning, SyntheticSignalsAndDegradations) {
    const zxsig::Shape shapes[] = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::exact_150us,
                                   zxsig::sine_7, zxsig::rails};
    const char* rows[] = {"clean", "dc_plus_25", "dc_minus_25", "level_10", "inverted", "clipped",
                          "lowpass_4k", "hum_50", "speed_minus_5", "wow_2", "tremolo_3hz",
                          "flutter_8hz", "ac_1ms", "sag_30"};
    for (const zxsig::Degradation& d : zxsig::all_degradations()) {
        if (std::none_of(std::begin(rows), std::end(rows), [&](const char* k) { return strcmp(k, d.name) == 0; }))
            continue;
        for (zxsig::Shape s : shapes) {
            zxsig::Recording r = zxsig::make_recording(s, 22050, d, "TEST", program);
            const std::string raw = zxsig::to_raw(r);
            expect_decoded(decode("rec.raw", raw, {"-a", "-c"}), "rec.raw", raw,
                           std::string(zxsig::shape_info(s).name) + " " + d.name);
#if ZX_HAVE_SNDFILE
            zxsig::Recording w = zxsig::make_recording(s, 48000, d, "TEST", program);
            const std::string wav = zxsig::to_wav16(w);
            expect_decoded(decode("rec.wav", wav, {"-c"}), "rec.wav", wav,
                           std::string(zxsig::shape_info(s).name) + " " + d.name + " 48000");
#endif
        }
    }
}

TEST(Conditioning, AFadeToFivePercentReadsWithoutAWarning) {
    // two 15 ms fades to 5 % of the level: far above the noise, so every bit
    // reads and no signal is reported lost
    const zxsig::Degradation fade{"fade", zxsig::fades, 0.015, 0.05};
    zxsig::Recording r = zxsig::make_recording(zxsig::exact_150us, 22050, fade, "TEST", program);
    const std::string raw = zxsig::to_raw(r);
    zxtest::RunResult res = decode("rec.raw", raw, {"-a", "-m", "-c"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              "... creating war file rec.war\n"
              "treshhold=30 bread=49911 nfill=22\n"
              "\nnplat = 14\n"
              "\nnplat = 14 n0=55 n1=88\n"
              "conditioning at 22050 samples/s: silence level 128.0, signal level 73.6, noise level 0.2\n"
              "... creating bit file rec.bit\n"
              "pathbuf=[] ZxName=[test]\n"
              "... creating P file test.p\n"
              "... cleaning up intermediate file: rec.war\n"
              "... cleaning up intermediate file: rec.bit\n");
    EXPECT_EQ(res.err, "");
    zxtest::FileMap want = {{"rec.raw", raw}, {"test.p", program_text}};
    EXPECT_EQ(res.files, want);
}

TEST(Conditioning, LostSignalIsReported) {
    // two 15 ms dropouts to nothing; the timing is measured from the bits
    // around them, so the run goes on and writes the damaged program
    const zxsig::Degradation gone{"dropouts", zxsig::dropouts, 0.015, 2};
    zxsig::Recording r = zxsig::make_recording(zxsig::exact_150us, 22050, gone, "TEST", program);
    const std::string raw = zxsig::to_raw(r);
    zxtest::RunResult res = decode("rec.raw", raw, {"-a", "-m"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              "... creating war file rec.war\n"
              "*** warning *** signal lost at 0.692 s for 14.9 ms: about 4 bits may be missing\n"
              "*** warning *** signal lost at 1.592 s for 14.7 ms: about 4 bits may be missing\n"
              "treshhold=30 bread=49911 nfill=22\n"
              "\nnplat = 14\n"
              "\nnplat = 14 n0=55 n1=88\n"
              "conditioning at 22050 samples/s: silence level 128.0, signal level 74.1, noise level 0.0\n"
              "... creating bit file rec.bit\n"
              "pathbuf=[] ZxName=[test]\n"
              "... creating P file test.p\n"
              "*** warning *** test.p may be damaged: the recording ends inside a byte (1 bit left over)\n");
    EXPECT_EQ(res.err, "");
    ASSERT_EQ(res.files.count("test.p"), 1u);
    EXPECT_NE(res.files.at("test.p"), program_text);
    // without -a the same recording gives no such line
    EXPECT_EQ(zxtest::lines_starting(decode("rec.raw", raw, {"-c"}).out, "*** warning"), "");
}

TEST(Conditioning, LostSignalOfTheChunkComesBeforeAFailedWarWrite) {
    // the war file cannot be written past its first 150 KB, the signal is lost
    // further on in the same chunk of 2,000,000 samples: the chunk is read
    // whole before the failure is told, so both lines come first, as always
    const std::vector<uint8_t> long_program = zxsig::program_bytes(2600, 1982);
    const zxsig::Degradation gone{"dropouts", zxsig::dropouts, 0.015, 2};
    const std::string raw =
        zxsig::to_raw(zxsig::make_recording(zxsig::exact_150us, 22050, gone, "TEST", long_program));
    ASSERT_GT(raw.size(), 1000000u);
    ASSERT_LT(raw.size(), 2000000u);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), raw);
    // 300 blocks of 512 or 1024 bytes: short of the first lost signal
    zxtest::RunResult r = zxtest::run_in(dir.path(), "/bin/sh",
                                         {"-c", "ulimit -f 300 && trap '' XFSZ && exec \"$0\" rec.raw -a",
                                          TAPEREADER_PATH});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "... creating war file rec.war\n"
              "*** warning *** signal lost at 17.166 s for 14.8 ms: about 4 bits may be missing\n"
              "*** warning *** signal lost at 51.741 s for 15.2 ms: about 4 bits may be missing\n");
    EXPECT_EQ(r.err, " *** error ***   Can't write file rec.war \n");
    zxtest::FileMap want = {{"rec.raw", raw}};
    EXPECT_EQ(r.files, want);
}

TEST(Conditioning, RawRecordingsAtOtherRatesReadWithMinusA) {
    // a raw file states no rate: -a measures it from the pulses (at 8,000 a
    // pulse lasts under three samples) and reads as well as without -a
    const zxsig::Shape shapes[] = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::exact_150us,
                                   zxsig::sine_7, zxsig::rails};
    const zxsig::Degradation clean = zxsig::all_degradations().front();
    for (int rate : {8000, 11025, 22050, 44100, 48000}) {
        for (zxsig::Shape s : shapes) {
            const std::string raw = zxsig::to_raw(zxsig::make_recording(s, rate, clean, "TEST", program));
            const std::string row = std::string(zxsig::shape_info(s).name) + " " + std::to_string(rate);
            expect_decoded(decode("rec.raw", raw, {"-a", "-c"}), "rec.raw", raw, row);
        }
    }
    // -m shows the measured rate: 48,000 samples/s of 300 us pulses is near enough to 44,100
    struct Row { int rate; const char* shown; };
    const Row rows[] = {{8000, "conditioning at 8000 samples/s"},
                        {11025, "conditioning at 11025 samples/s"}, {22050, "conditioning at 22050 samples/s"},
                        {44100, "conditioning at 44100 samples/s"}, {48000, "conditioning at 44100 samples/s"}};
    for (const Row& r : rows) {
        const std::string raw =
            zxsig::to_raw(zxsig::make_recording(zxsig::exact_150us, r.rate, clean, "TEST", program));
        const std::string line = zxtest::lines_starting(decode("rec.raw", raw, {"-a", "-c", "-m"}).out, "conditioning at");
        EXPECT_EQ(line.substr(0, strlen(r.shown)), r.shown) << r.rate;
    }
    // the smoothed shape at 8,000: pulses all but flattened, the rate measured from its bits
    const std::string smooth = zxsig::to_raw(zxsig::make_recording(zxsig::smoothed, 8000, clean, "TEST", program));
    expect_decoded(decode("rec.raw", smooth, {"-a", "-c"}), "rec.raw", smooth, "smoothed 8000");
    EXPECT_EQ(zxtest::lines_starting(decode("rec.raw", smooth, {"-a", "-c", "-m"}).out, "conditioning at"),
              "conditioning at 8000 samples/s: silence level 128.0, signal level 10.0, noise level 0.0\n");
}

TEST(Conditioning, ADifferentiatedRawRecordingIsMeasuredAtItsRate) {
    // the slope of a pulse of 2 samples up, 2 down and 4 at rest has an edge
    // in the middle of each pulse: its first dip, at half the period, is not
    // taken for the period when the dip at the whole period is far deeper
    const zxsig::Degradation slope{"differentiated", zxsig::differentiate};
    const std::string raw = zxsig::to_raw(zxsig::make_recording(zxsig::bipolar_16, 22050, slope, "TEST", program));
    zxtest::RunResult res = decode("rec.raw", raw, {"-a", "-m", "-c"});
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              "... creating war file rec.war\n"
              "treshhold=30 bread=54787 nfill=28\n"
              "\nnplat = 18\n"
              "\nnplat = 18 n0=61 n1=101\n"
              "conditioning at 22050 samples/s: silence level 128.0, signal level 42.2, noise level 0.0\n"
              "... creating bit file rec.bit\n"
              "pathbuf=[] ZxName=[test]\n"
              "... creating P file test.p\n"
              "... cleaning up intermediate file: rec.war\n"
              "... cleaning up intermediate file: rec.bit\n");
    EXPECT_EQ(res.err, "");
    zxtest::FileMap want = {{"rec.raw", raw}, {"test.p", program_text}};
    EXPECT_EQ(res.files, want);
}

#if ZX_HAVE_SNDFILE
TEST(Conditioning, ARunThatFindsNoBitsSaysWhatItFound) {
    // noise alone, and a recording of two bits: no timing can be measured,
    // and before the error the run says whether it found no tape signal or too little of it
    zxsig::Recording hiss;
    hiss.rate = 44100;
    hiss.x = zxsig::noise_only(44100, 0.1, 5);
    const zxsig::Recording two = zxsig::synthesize(zxsig::exact_150us, {1, 0}, 44100);
    struct Row {
        const char* what;
        std::string wav;
        size_t bursts;  // in the war file
        const char* said;
    };
    const Row rows[] = {
        {"noise alone", zxsig::to_wav16(hiss), 0,
         "*** warning *** no tape signal found: no burst of pulses in the recording could be a bit\n"},
        {"two bits", zxsig::to_wav16(two), 2,
         "\nnplat = 39\n"
         "\nnplat = 39 n0=0 n1=0\n"
         "*** warning *** 2 bursts of pulses found, too few or too irregular to measure a '0' and a '1' bit "
         "from them\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        zxtest::RunResult res = decode("rec.wav", row.wav, {"-c"});
        EXPECT_EQ(res.status, 1);
        EXPECT_EQ(res.out, std::string("... creating war file rec.war\n") + row.said);
        EXPECT_EQ(res.err, "*** error *** Could not compute 0,1 bit length in samples\n");
        // the war file as written: one value a sample, the bursts found, its end mark
        ASSERT_EQ(res.files.count("rec.war"), 1u);
        const std::string& war = res.files.at("rec.war");
        ASSERT_EQ(war.size(), (row.wav.size() - 44) / 2 + 1);
        EXPECT_EQ(war.back(), '\xff');
        size_t bursts = 0;
        for (size_t i = 0; i + 1 < war.size(); ++i) {
            EXPECT_TRUE(war[i] == '\0' || war[i] == '\xf0') << i;
            if (war[i] != '\0' && (i == 0 || war[i - 1] == '\0')) ++bursts;
        }
        EXPECT_EQ(bursts, row.bursts);
        zxtest::FileMap want = {{"rec.wav", row.wav}, {"rec.war", war}};
        EXPECT_EQ(res.files, want);
    }
}
#endif

#if ZX_HAVE_SNDFILE
TEST(Conditioning, BandTailsNoLongerFillTheGapsAt11025SamplesASecond) {
    // at 11,025 samples/s a pulse spans 3.3 samples and the band's tail after
    // an AC-coupled or steeply low-passed burst fills much of the gap: a burst
    // ends at 7.8 % of the signal level, as at 8,000, and every bit reads
    const zxsig::Degradation ac{"ac_0_2ms", zxsig::ac_coupling, 0.0002};
    const zxsig::Degradation steep{"lowpass_3k_steep", zxsig::brickwall, 3000};
    struct Row {
        zxsig::Degradation degradation;
        const char* timing;  // the lines the timing is measured in
    };
    const Row rows[] = {
        {ac, "\nnplat = 6\n\nnplat = 6 n0=28 n1=44\n"},
        {steep, "\nnplat = 5\n\nnplat = 5 n0=28 n1=44\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.degradation.name);
        const std::string wav =
            zxsig::to_wav16(zxsig::make_recording(zxsig::smoothed, 11025, row.degradation, "TEST", program));
        expect_read_whole(wav, row.timing);
    }
}
#endif

#if ZX_HAVE_SNDFILE
TEST(Conditioning, TheFirstBitsAt11025SamplesASecondKeepTheirLengths) {
    // at 11,025 samples/s, before the threshold is trusted, the search's level
    // is at least 0.25 of the half peak (0.45 cut the first burst of a
    // high-passed recording of one-sided humps a sample short of a '0'), and
    // the threshold is trusted only after 100 ms of bursts (behind a steep
    // low-pass the noise level takes that long to rise to the ringing in the
    // gaps, and three '0's of the saved name ran on into it)
    const zxsig::Degradation high{"highpass_300", zxsig::highpass, 300};
    const zxsig::Degradation steep{"lowpass_3k5_steep", zxsig::brickwall, 3500};
    struct Row {
        zxsig::Shape shape;
        zxsig::Degradation degradation;
        const char* timing;  // the lines the timing is measured in
    };
    const Row rows[] = {
        {zxsig::smoothed, high, "\nnplat = 5\n\nnplat = 5 n0=28 n1=44\n"},
        {zxsig::bipolar_16, steep, "\nnplat = 8\n\nnplat = 8 n0=31 n1=50\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.degradation.name);
        const std::string wav =
            zxsig::to_wav16(zxsig::make_recording(row.shape, 11025, row.degradation, "TEST", program));
        expect_read_whole(wav, row.timing);
    }
}
#endif
