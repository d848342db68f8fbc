// Audio files are conditioned at full precision and by the channels that
// carry the tape: a quiet 16-bit recording decodes as it is, stereo files
// whose channels disagree decode (at 8,000 samples/s too), -m says which channels were used, and
// --channel= chooses by hand (with a complaint where there is nothing to choose).
#include <gtest/gtest.h>

#include "support/audio.h"
#include "support/run.h"
#include "support/text.h"
#include "support/signals.h"

namespace {

const std::vector<uint8_t> program = zxsig::program_bytes(64, 1981);
const std::string program_text(program.begin(), program.end());

// returns the clean recording of the program in shape s at rate, its level times gain.
zxsig::Recording recording(zxsig::Shape s, int rate, double gain = 1.0) {
    const zxsig::Degradation level{"level", zxsig::gain, gain};
    return zxsig::make_recording(s, rate, level, "TEST", program);
}

// decodes data saved as input with args in a fresh folder.
zxtest::RunResult decode(const std::string& data, const std::vector<std::string>& args,
                         const std::string& input = "rec.wav") {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file(input), data);
    std::vector<std::string> all = {input, "-c"};
    all.insert(all.end(), args.begin(), args.end());
    return zxtest::run_in(dir.path(), TAPEREADER_PATH, all);
}

// returns whether the run wrote the program byte for byte, with no unknown bit.
bool decoded(const zxtest::RunResult& r) {
    auto p = r.files.find("test.p");
    return r.status == 0 && p != r.files.end() && p->second == program_text &&
           r.out.find("unknown bit") == std::string::npos;
}

}  // namespace

TEST(FullPrecision, QuietSixteenBitRecordingsDecodeAsTheyAre) {
    NEEDS_SNDFILE();
    // -45 dBFS: below a step of 8 bits at its peaks
    for (zxsig::Shape s : {zxsig::square_unipolar, zxsig::sine_7, zxsig::exact_150us}) {
        zxtest::RunResult r = decode(zxsig::to_wav16(recording(s, 44100, 0.0056)), {});
        EXPECT_TRUE(decoded(r)) << zxsig::shape_info(s).name << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }
}

TEST(FullPrecision, ChannelsThatDisagreeAreChosenOrCombined) {
    NEEDS_SNDFILE();
    const zxsig::Recording r = recording(zxsig::bipolar_16, 44100);
    std::vector<float> inverted(r.x.size()), noise = zxsig::noise_only(r.x.size(), 0.1, 5);
    for (size_t i = 0; i < r.x.size(); ++i) inverted[i] = -r.x[i];
    zxsig::Recording noise_left = r;
    noise_left.x = noise;
    struct Row { const char* name; std::string wav; const char* line; };
    const Row rows[] = {
        {"inverted", zxsig::to_wav16_stereo(r, inverted), "channels: left and right mixed, right inverted\n"},
        {"noise right", zxsig::to_wav16_stereo(r, noise), "channels: left only (the other carries no tape)\n"},
        {"noise left", zxsig::to_wav16_stereo(noise_left, r.x), "channels: right only (the other carries no tape)\n"},
        {"same", zxsig::to_wav16_stereo(r, r.x), "channels: left and right mixed\n"},
    };
    for (const Row& row : rows) {
        zxtest::RunResult res = decode(row.wav, {"-m"});
        EXPECT_TRUE(decoded(res)) << row.name << "\n" << res.out << res.err;
        EXPECT_EQ(zxtest::lines_starting(res.out, "channels:"), row.line) << row.name;
        // the line comes just before the measurement line
        EXPECT_NE(res.out.find(std::string(row.line) + "conditioning at 44100"), std::string::npos) << row.name;
        // without -m nothing is said
        EXPECT_EQ(zxtest::lines_starting(decode(row.wav, {}).out, "channels:"), "") << row.name;
    }
}

TEST(FullPrecision, StereoFilesLeaveTheFilesOfTheChannelTheyChoose) {
    NEEDS_SNDFILE();
    // the frames read to choose the channels (held in memory, or past its
    // bound in a temporary file) are the first decoded: a stereo file whose
    // right channel is noise leaves the very files and lines its left channel
    // alone does, in each sample format, and reduced from 192,000 frames/s
    struct Row { const char* name; int rate; zxsig::WavCoding coding; };
    const Row rows[] = {
        {"16-bit, 11025 (held in memory)", 11025, zxsig::wav_pcm16},
        {"16-bit, 44100", 44100, zxsig::wav_pcm16},
        {"24-bit, 44100", 44100, zxsig::wav_pcm24},
        {"float, 48000", 48000, zxsig::wav_float},
        {"16-bit, 192000", 192000, zxsig::wav_pcm16},
    };
    for (const Row& row : rows) {
        const zxsig::Recording r = recording(zxsig::bipolar_16, row.rate);
        const std::vector<float> noise = zxsig::noise_only(r.x.size(), 0.1, 5);
        zxtest::RunResult mono = decode(zxsig::to_wav(row.rate, {r.x}, row.coding), {});
        zxtest::RunResult stereo = decode(zxsig::to_wav(row.rate, {r.x, noise}, row.coding), {});
        EXPECT_TRUE(decoded(mono)) << row.name << "\n" << mono.out << mono.err;
        EXPECT_EQ(stereo.out, mono.out) << row.name;
        EXPECT_EQ(stereo.err, mono.err) << row.name;
        EXPECT_EQ(stereo.status, mono.status) << row.name;
        mono.files.erase("rec.wav");
        stereo.files.erase("rec.wav");
        EXPECT_TRUE(stereo.files == mono.files) << row.name;
    }
}

TEST(FullPrecision, ChannelOfNoiseIsLeftOutAtEightThousand) {
    NEEDS_SNDFILE();
    // at 8,000 samples/s the smoothed shape's bursts, whose fundamental the
    // conditioning's band cuts, still stand above a channel of noise 12 dB
    // down (a program long enough that its gaps, not the lead-in, hold the
    // quietest tenth of the recording)
    const std::vector<uint8_t> longer = zxsig::program_bytes(200, 1981);
    const std::string longer_text(longer.begin(), longer.end());
    const zxsig::Degradation clean{"clean", zxsig::none};
    const zxsig::Recording r = zxsig::make_recording(zxsig::smoothed, 8000, clean, "TEST", longer);
    const std::vector<float> noise = zxsig::noise_only(r.x.size(), zxsig::burst_rms(r) / 4, 99);
    zxsig::Recording noise_left = r;
    noise_left.x = noise;
    struct Row { const char* name; std::string wav; const char* line; };
    const Row rows[] = {
        {"noise right", zxsig::to_wav16_stereo(r, noise), "channels: left only (the other carries no tape)\n"},
        {"noise left", zxsig::to_wav16_stereo(noise_left, r.x), "channels: right only (the other carries no tape)\n"},
    };
    for (const Row& row : rows) {
        zxtest::RunResult res = decode(row.wav, {"-m"});
        auto p = res.files.find("test.p");
        EXPECT_TRUE(res.status == 0 && p != res.files.end() && p->second == longer_text) << row.name << "\n" << res.out;
        EXPECT_EQ(zxtest::lines_starting(res.out, "unknown bit"), "") << row.name;
        EXPECT_EQ(zxtest::lines_starting(res.out, "channels:"), row.line) << row.name;
        EXPECT_EQ(res.err, "") << row.name;
    }
}

TEST(FullPrecision, ChannelByHand) {
    NEEDS_SNDFILE();
    const zxsig::Recording r = recording(zxsig::sine_7, 22050);
    const std::vector<float> silence(r.x.size(), 0.0f);
    const std::string wav = zxsig::to_wav16_stereo(r, silence);
    zxtest::RunResult left = decode(wav, {"--channel=left", "-m"});
    EXPECT_TRUE(decoded(left)) << left.out;
    EXPECT_EQ(zxtest::lines_starting(left.out, "channels:"), "channels: left only (as chosen)\n");
    EXPECT_EQ(left.err, "");
    zxtest::RunResult mix = decode(wav, {"--channel=mix", "-m"});
    EXPECT_TRUE(decoded(mix)) << mix.out;
    EXPECT_EQ(zxtest::lines_starting(mix.out, "channels:"), "channels: left and right mixed (as chosen)\n");
    zxtest::RunResult right = decode(wav, {"--channel=right"});
    EXPECT_FALSE(decoded(right));
    zxtest::RunResult bad = decode(wav, {"--channel=both"});
    EXPECT_EQ(bad.err, "channel must be left, right or mix --channel=both\n");
    EXPECT_TRUE(decoded(bad));
}

TEST(FullPrecision, ChannelOnOneChannelIsIgnoredWithAComplaint) {
    const zxsig::Recording r = recording(zxsig::exact_150us, 22050);
    zxtest::RunResult raw = decode(zxsig::to_raw(r), {"-a", "--channel=right"}, "rec.raw");
    EXPECT_EQ(raw.err, "--channel=right is ignored: rec.raw has one channel\n");
    EXPECT_TRUE(decoded(raw));
#if ZX_HAVE_SNDFILE
    zxtest::RunResult mono = decode(zxsig::to_wav16(r), {"--channel=left", "-m"});
    EXPECT_EQ(mono.err, "--channel=left is ignored: rec.wav has one channel\n");
    EXPECT_EQ(zxtest::lines_starting(mono.out, "channels:"), "");
    EXPECT_TRUE(decoded(mono));
#endif
}
