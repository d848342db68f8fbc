// The sample source recognises audio containers and turns their frames into the same 8-bit samples a raw recording holds.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "support/audio.h"
#include "support/run.h"
#include "tapereader/sample_source.h"

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif

using namespace tapereader;

namespace {

using bytes = std::vector<unsigned char>;

// returns every sample of the recording at path, read in chunks of chunk samples.
bytes read_all(const std::string& path, size_t chunk) {
    DecoderOptions opt;
    SampleSource src;
    // Throws because gtest's ASSERT macros need a function that returns void.
    if (!sample_source_open(src, path, opt)) throw std::runtime_error("cannot open " + path);
    bytes all, buf(chunk);
    for (;;) {
        size_t got = sample_source_read(src, buf.data(), chunk);
        all.insert(all.end(), buf.begin(), buf.begin() + got);
        // A read that gives less than asked marks the end. When the length is a multiple of chunk,
        // one more read returning 0 ends the loop.
        if (got < chunk) break;
    }
    // A failed read also comes back short, so only this flag tells it from a normal end.
    EXPECT_FALSE(src.read_failed);
    sample_source_close(src);
    return all;
}

#if ZX_HAVE_SNDFILE
// writes frames (interleaved, as shorts) to a new audio file of the given libsndfile format.
void write_shorts(const std::string& path, int format, int rate, int channels,
                  const std::vector<short>& values) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    // sf_write_short counts single values, not frames, so the whole interleaved size is passed
    // whatever the number of channels.
    sf_write_short(f, values.data(), (sf_count_t)values.size());
    sf_close(f);
}

void write_floats(const std::string& path, int format, int rate, int channels,
                  const std::vector<float>& values) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    // Counted in single values over all channels, as in write_shorts.
    sf_write_float(f, values.data(), (sf_count_t)values.size());
    sf_close(f);
}
#endif

}  // namespace

TEST(AudioSniff, RecognisesEachContainerByItsFirstBytes) {
    struct Row { const char* name; std::string head; common::AudioContainer want; };
    // Rows with an explicit length keep the zero bytes inside the head, where a plain literal
    // would end at the first one. Literals are split after \x24 or \x80 when the next character is
    // a hex digit, such as the A of AIFF, since the escape would otherwise swallow it.
    const std::vector<Row> rows = {
        {"riff wave", std::string("RIFF\x24\0\0\0WAVE", 12), common::container_wav},
        {"rifx wave", std::string("RIFX\0\0\0\x24WAVE", 12), common::container_rifx},
        {"rf64 wave", std::string("RF64\xff\xff\xff\xffWAVE", 12), common::container_rf64},
        {"form aiff", std::string("FORM\0\0\0\x24""AIFF", 12), common::container_aiff},
        {"form aifc", std::string("FORM\0\0\0\x24""AIFC", 12), common::container_aifc},
        {"flac, four bytes", "fLaC", common::container_flac},
        {"ogg", std::string("OggS\0\2\0\0", 8), common::container_ogg},
        {"riff avi", std::string("RIFF\x24\0\0\0AVI ", 12), common::not_audio},
        {"riff cut short", "RIFF\x24\0\0\0WAV", common::not_audio},
        {"lower case", std::string("riff\x24\0\0\0wave", 12), common::not_audio},
        {"form 8svx", std::string("FORM\0\0\0\x24""8SVX", 12), common::not_audio},
        {"wave without riff", std::string("\x80\x80\x80\x80\x80\x80\x80\x80WAVE", 12), common::not_audio},
        {"flac in the middle", "\x80""fLaC", common::not_audio},
        {"empty", "", common::not_audio},
    };
    for (const Row& r : rows)
        EXPECT_EQ(common::sniff_container((const unsigned char*)r.head.data(), r.head.size()), r.want) << r.name;
}

TEST(AudioReduction, SmallestFactorReachingTheDecodableRate) {
    // The factor is the rate divided by 96000, rounded up, and at least 1: 96000 stays at 1, 96001
    // needs 2, and 2147483647 / 96000 = 22369.6 gives 22370. Rounding up by first adding 95999 in
    // an int would overflow on that last row.
    const std::vector<std::pair<int, int>> rows = {
        {0, 1}, {8000, 1}, {11025, 1}, {44100, 1}, {96000, 1}, {96001, 2}, {176400, 2},
        {192000, 2}, {192001, 3}, {288000, 3}, {352800, 4}, {384000, 4}, {768000, 8},
        {2147483647, 22370}};  // the largest rate a header can give, without overflow
    for (auto [rate, factor] : rows) EXPECT_EQ(reduction_factor(rate), factor) << rate;
}

TEST(AudioScale, IntegerDataCentresOnTheSilenceLevel) {
    struct Row { const char* name; int value; unsigned char want; };
    // A short is divided by 256, rounded down, and moved up by 128. -32513 / 256 is just under
    // -127, so it rounds to -128 and gives 0, while -32512 is exactly -127 and gives 1. Rounding
    // toward zero would turn -1 into 128 instead of 127.
    const std::vector<Row> shorts = {
        {"negative full scale", -32768, 0}, {"just above a step", -32513, 0},
        {"one step up", -32512, 1}, {"least negative", -1, 127}, {"zero", 0, 128},
        {"below the next step", 255, 128}, {"next step", 256, 129}, {"full scale", 32767, 255}};
    for (const Row& r : shorts) {
        short in = (short)r.value;
        unsigned char out = 0;
        EXPECT_EQ(mix_short(&in, 1, 1, 1, &out), 1u);
        EXPECT_EQ(out, r.want) << r.name;
    }
    // The same rule with steps of 1 << 24, so only the top eight bits of an int decide the sample.
    const std::vector<std::pair<int, unsigned char>> ints = {
        {INT_MIN, 0}, {-1, 127}, {0, 128}, {(1 << 24) - 1, 128}, {1 << 24, 129}, {INT_MAX, 255}};
    for (auto [value, want] : ints) {
        unsigned char out = 0;
        mix_int(&value, 1, 1, 1, &out);
        EXPECT_EQ(out, want) << value;
    }
}

TEST(AudioScale, EightBitDataKeepsItsValues) {
    std::vector<short> wide;
    std::vector<float> flt;
    // Both forms hold these values exactly: the shorts run from -32768 to 32512 and the floats
    // from -1 to 127/128. Any difference in the result would come from the mixing, not from the
    // input.
    for (int u = 0; u < 256; ++u) {
        wide.push_back((short)((u - 128) * 256));
        flt.push_back((float)(u - 128) / 128.0f);
    }
    bytes a(256), b(256);
    mix_short(wide.data(), 256, 1, 1, a.data());
    mix_float(flt.data(), 256, 1, 1, b.data());
    for (int u = 0; u < 256; ++u) {
        EXPECT_EQ(a[u], u);
        EXPECT_EQ(b[u], u);
    }
}

TEST(AudioScale, FloatDataClipsAndTreatsNanAsSilence) {
    struct Row { const char* name; float value; unsigned char want; };
    // A float is scaled by 128, rounded down and moved up by 128, then held within 0 to 255: 1.0
    // would reach 256 and is clipped to 255. The tiny negative must give 127, so it has to be
    // rounded down before 128 is added in single precision, where the sum would become exactly
    // 128.
    const std::vector<Row> rows = {
        {"negative full scale", -1.0f, 0}, {"below full scale", -2.0f, 0},
        {"half down", -0.5f, 64}, {"tiny negative", -1e-9f, 127}, {"zero", 0.0f, 128},
        {"negative zero", -0.0f, 128}, {"half up", 0.5f, 192}, {"full scale", 1.0f, 255},
        {"above full scale", 3.0f, 255}, {"nan", NAN, 128}, {"infinity", INFINITY, 255},
        {"minus infinity", -INFINITY, 0}};
    for (const Row& r : rows) {
        unsigned char out = 0;
        mix_float(&r.value, 1, 1, 1, &out);
        EXPECT_EQ(out, r.want) << r.name;
    }
}

TEST(AudioMix, ChannelsAndReducedFramesAreAveraged) {
    struct Row { const char* name; std::vector<short> in; int channels, factor; bytes want; };
    // The mean is taken over all channels and frames of a group before rounding down: (2560 +
    // 5120) / 2 = 3840, which is 15 steps, so 143. An incomplete last group is divided by the
    // frames it has: 2560 alone is 10 steps and gives 138, not half of that. In the stereo halves
    // (0 + 256 + 512 + 768) / 4 = 384, or 1.5 steps, gives 129.
    const std::vector<Row> rows = {
        {"stereo mean", {2560, 5120, -256, 0, -1, 0}, 2, 1, {143, 127, 127}},
        {"equal channels keep the value", {-12800, -12800, 3840, 3840}, 2, 1, {78, 143}},
        {"halves, last frame alone", {0, 512, 2560}, 1, 2, {129, 138}},
        {"stereo halves", {0, 256, 512, 768, 1024, 1280}, 2, 2, {129, 132}},
        {"thirds of six channels", std::vector<short>(18, 25600), 6, 3, {228}},
        {"nothing", {}, 2, 2, {}},
    };
    for (const Row& r : rows) {
        size_t frames = r.in.size() / (size_t)r.channels;
        // The extra place gives even the row without frames a real buffer, and the filler 0xEE
        // makes a sample that is counted but never written stand out.
        bytes out(frames + 1, 0xEE);
        size_t n = mix_short(r.in.data(), frames, r.channels, r.factor, out.data());
        out.resize(n);
        EXPECT_EQ(out, r.want) << r.name;
    }
    const int ints[] = {INT_MIN, INT_MAX, 1 << 24, 3 << 24};
    unsigned char iout[2];
    EXPECT_EQ(mix_int(ints, 2, 2, 1, iout), 2u);
    EXPECT_EQ(iout[0], 127);  // the mean of the extremes lies just below zero
    // One step and three steps average to two: 128 + 2 = 130.
    EXPECT_EQ(iout[1], 130);
    const float flts[] = {0.5f, -0.5f, 1.0f, 0.5f, 0.25f, 0.25f};
    unsigned char fout[2];
    EXPECT_EQ(mix_float(flts, 3, 2, 2, fout), 2u);
    EXPECT_EQ(fout[0], 176);  // (0.5 - 0.5 + 1 + 0.5) / 4
    // The third frame has no partner and is averaged alone: 0.25 * 128 + 128 = 160.
    EXPECT_EQ(fout[1], 160);
}

TEST(AudioDescribe, NamesRateChannelsFormatAndReduction) {
    // One channel is named in the singular, and the reduction appears only when the factor is
    // above 1, with the resulting rate: 192000 / 2 = 96000.
    EXPECT_EQ(describe_audio(common::container_wav, 44100, 2, "16-bit PCM", 1),
              "audio file: WAV, 44100 frames/s, 2 channels, 16-bit PCM\n");
    EXPECT_EQ(describe_audio(common::container_flac, 192000, 1, "24-bit PCM", 2),
              "audio file: FLAC, 192000 frames/s, 1 channel, 24-bit PCM, reduced by 2 to 96000 frames/s\n");
}

TEST(AudioSource, RawFilesAreReadAsTheyAre) {
    zxtest::TempDir dir;
    // Bytes looked at to recognise a container must still come out as samples when the file turns
    // out to be raw. The first row would lose its start otherwise, and the next two end before a
    // signature is complete.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"riff but no wave", std::string("RIFF\x24\0\0\0AVI \x80\x81\x82", 15)},
        {"shorter than a signature", "\x10\x20\x30"},
        {"empty", ""},
        {"samples", std::string(5000, '\x80') + std::string(3, '\xff')},
    };
    for (auto& [name, data] : rows) {
        zxtest::write_file(dir.file("r.raw"), data);
        // Chunks of 1 and 5 are smaller than a 12-byte container head, so the first bytes must be
        // handed out over several reads.
        for (size_t chunk : {1u, 5u, 4096u}) {
            bytes got = read_all(dir.file("r.raw"), chunk);
            EXPECT_EQ(std::string(got.begin(), got.end()), data) << name << " chunk " << chunk;
        }
    }
}

TEST(AudioSource, ADirectoryIsAReadError) {
    zxtest::TempDir dir;
    DecoderOptions opt;
    SampleSource src;
    // Opening a directory succeeds; the error appears only at the first read, as a count of 0 with
    // read_failed set. A caller that checks just the count would take it for an empty recording.
    ASSERT_TRUE(sample_source_open(src, dir.path(), opt));
    unsigned char buf[16];
    EXPECT_EQ(sample_source_read(src, buf, sizeof buf), 0u);
    EXPECT_TRUE(src.read_failed);
    sample_source_close(src);
}

TEST(AudioSource, EveryContainerGivesTheMixedSamples) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    // stereo 8-bit steps widened to 16 bits; both channels of a frame have the same parity
    std::vector<short> frames;
    bytes want;
    for (int i = 0; i < 3000; ++i) {
        // Adding an even number, also modulo 256, keeps the parity, so the sum is even and its
        // half exact. For i = 10, left is 114 and right 134, so the sample is 124.
        int left = (i * 37) % 256, right = (left + 2 * (i % 50)) % 256;
        frames.push_back((short)((left - 128) * 256));
        frames.push_back((short)((right - 128) * 256));
        want.push_back((unsigned char)((left + right) / 2));
    }
    zxtest::TempDir dir;
    const std::vector<std::pair<const char*, int>> rows = {
        {"t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"t.rifx", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG},
        {"t.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"t24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"t32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"tf.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"tf.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
    };
    std::vector<float> floats;
    // Dividing by 32768 is exact in a float, so the float files must give the same samples as the
    // integer ones.
    for (short v : frames) floats.push_back((float)v / 32768.0f);
    for (auto& [name, format] : rows) {
        if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
            write_floats(dir.file(name), format, 22050, 2, floats);
        else
            write_shorts(dir.file(name), format, 22050, 2, frames);
        // 3000 frames are a multiple of 1000, so this pass ends with an empty read; 7 does not
        // divide 3000, so the next one ends with a partial chunk of 4.
        EXPECT_EQ(read_all(dir.file(name), 1000), want) << name;
        EXPECT_EQ(read_all(dir.file(name), 7), want) << name;
    }
#endif
}

TEST(AudioSource, EightBitWavKeepsEveryValue) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    zxtest::TempDir dir;
    std::string path = dir.file("u8.wav");
    bytes values;
    // 7 and 256 share no factor, so any 256 values in a row cover every byte; 1025 makes four such
    // rounds and one sample more.
    for (int i = 0; i < 1025; ++i) values.push_back((unsigned char)(i * 7));
    SF_INFO info = {};
    info.samplerate = 11025;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    // The raw write puts the bytes in the file without conversion, so the expected samples are the
    // stored ones.
    sf_write_raw(f, values.data(), (sf_count_t)values.size());
    sf_close(f);
    EXPECT_EQ(read_all(path, 2000000), values);
    EXPECT_EQ(read_all(path, 3), values);
#endif
}

TEST(AudioSource, HighRatesAreReducedAcrossChunkBoundaries) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    zxtest::TempDir dir;
    std::vector<float> frames;
    for (int i = 0; i < 2 * 1001; ++i) frames.push_back((float)std::sin(i * 0.01) * 0.9f);
    // 192000 frames/s is reduced by 2, and the odd 1001 frames leave one over, so the size rounds
    // up to 501.
    bytes want((1001 + 1) / 2);
    ASSERT_EQ(mix_float(frames.data(), 1001, 2, 2, want.data()), want.size());
    write_floats(dir.file("hi.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 192000, 2, frames);
    EXPECT_EQ(read_all(dir.file("hi.wav"), 2000000), want);
    // Each read of 3 samples uses up 6 frames; pairs must be formed the same way as in the single
    // mix_float call, wherever a read ends.
    EXPECT_EQ(read_all(dir.file("hi.wav"), 3), want);
#endif
}

TEST(AudioSource, UndecodableAudioIsRefusedWithLibsndfilesReason) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    zxtest::TempDir dir;
    write_shorts(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1,
                 std::vector<short>(100, 0));
    std::string good = zxtest::read_file(dir.file("good.wav"));
    // Twenty bytes hold the RIFF and WAVE tags and the fmt chunk's name and size, but none of its
    // fields. The container is recognised, yet it can't be decoded.
    zxtest::write_file(dir.file("cut.wav"), good.substr(0, 20));
    SF_INFO info = {};
    // Opening the file directly first gets the reason from the libsndfile in use, so the test
    // doesn't depend on its wording.
    EXPECT_EQ(sf_open(dir.file("cut.wav").c_str(), SFM_READ, &info), nullptr);
    std::string reason = sf_strerror(nullptr);
    DecoderOptions opt;
    SampleSource src;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sample_source_open(src, dir.file("cut.wav"), opt));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              " *** error ***   Can't decode audio file " + dir.file("cut.wav") + ": " + reason + " \n");
#endif
}
