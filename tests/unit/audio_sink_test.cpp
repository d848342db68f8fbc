// The sample sink writes WAV and FLAC files that hold exactly the samples of the raw output, and reports failed writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/audio.h"
#include "support/run.h"
#include "tapewriter/sample_sink.h"

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif

using namespace tapewriter;


namespace {

// returns samples of every value a tape holds, in a fixed order, n of them.
std::string tape_like_samples(size_t n) {
    static const unsigned char wave[] = {128, 212, 224, 153, 60, 26, 81, 175, 230, 196, 103, 32, 44};
    std::string s;
    // 5 and 13 share no factor, so stepping by 5 visits all 13 levels; i / 77 shifts the phase by
    // one more every 77 samples, which keeps the data from repeating every 13.
    for (size_t i = 0; i < n; ++i) s.push_back((char)wave[(i * 5 + i / 77) % 13]);
    return s;
}

// writes samples through a sink at path, alternating block writes and single puts.
bool write_through_sink(const std::string& path, const std::string& samples) {
    SampleSink sink;
    if (!sample_sink_open(sink, path, {}, common::msg_output_is_p)) return false;
    size_t i = 0;
    while (i < samples.size()) {
        // Even thousands go out as one block and odd thousands as single puts: samples 0 to 999 in
        // one write, 1000 to 1999 one by one. Both ways must therefore land in the same stream, in
        // order.
        size_t block = (i / 1000) % 2 ? 1 : 1000;
        if (block == 1) {
            sample_sink_put(sink, (unsigned char)samples[i]);
        } else {
            // The last block shrinks to what is left, so 574 samples make one write of 574.
            block = std::min(block, samples.size() - i);
            sample_sink_write(sink, (const unsigned char*)samples.data() + i, block);
        }
        i += block;
    }
    // Results of the single writes are not looked at here; a failure has to show in what the close
    // returns.
    return sample_sink_close(sink);
}

// returns a little-endian field of n bytes.
std::string le(uint32_t v, int n) {
    // Lowest byte first: le(22050, 4) is 0x5622 and gives 22 56 00 00 in hex.
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back((char)((v >> (8 * i)) & 0xFF));
    return s;
}

}  // namespace

TEST(AudioSinkFormat, ChosenByTheNamesEnding) {
    struct Row { const char* path; SinkFormat with_libsndfile; };
    const std::vector<Row> rows = {
        {"t.wav", sink_wav}, {"T.WAV", sink_wav}, {"dir.x/t.Wav", sink_wav}, {".wav", sink_wav},
        {"t.flac", sink_flac}, {"T.FLAC", sink_flac}, {"t.fLaC", sink_flac},
        {"t.raw", sink_raw}, {"t", sink_raw}, {"wav", sink_raw}, {"twav", sink_raw},
        {"t.wave", sink_raw}, {"t.wav.raw", sink_raw}, {"t.fla", sink_raw}, {"", sink_raw},
        {"t.AIF", sink_audio}, {"t.snd", sink_audio}, {"t.Opus", sink_audio}, {"t.mp3", sink_audio},
        {"t.m4a", sink_unwritable}, {"t.mp3.raw", sink_raw}, {"t.pcm", sink_raw}};
    // A build without libsndfile must fall back to raw for every name, whatever the row says.
    for (const Row& r : rows)
        EXPECT_EQ(sink_format_for(r.path), ZX_HAVE_SNDFILE ? r.with_libsndfile : sink_raw) << r.path;
}

TEST(AudioSink, WavFileIsAHeaderAndTheRawSamples) {
    NEEDS_SNDFILE();
    zxtest::TempDir dir;
    // The sizes cover an empty file, odd counts that need a pad byte, and lengths beyond 65535.
    for (size_t n : {0u, 1u, 574u, 70001u, 200000u}) {
        std::string samples = tape_like_samples(n);
        ASSERT_TRUE(write_through_sink(dir.file("t.WAV"), samples)) << n;
        ASSERT_TRUE(write_through_sink(dir.file("t.raw"), samples)) << n;
        // The pad byte counts in the RIFF size but not in the data size: one sample gives 36 + 2 =
        // 38 and a data size of 1.
        uint32_t padded = (uint32_t)(n + n % 2);
        std::string want = "RIFF" + le(36 + padded, 4) + "WAVE" + "fmt " + le(16, 4) +
                           le(1, 2) /* PCM */ + le(1, 2) /* mono */ + le(22050, 4) +
                           le(22050, 4) /* bytes per second */ + le(1, 2) /* block */ +
                           le(8, 2) /* bits */ + "data" + le((uint32_t)n, 4) + samples +
                           (n % 2 ? std::string(1, '\0') : std::string());
        EXPECT_EQ(zxtest::read_file(dir.file("t.WAV")), want) << n;
        EXPECT_EQ(zxtest::read_file(dir.file("t.raw")), samples) << n;
    }
}

TEST(AudioSink, FlacFileHoldsTheSamplesLosslessly) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    zxtest::TempDir dir;
    std::string samples = tape_like_samples(150000);
    // The wave has only 13 levels, so each of the 256 byte values is added once.
    for (int u = 0; u < 256; ++u) samples.push_back((char)u);
    ASSERT_TRUE(write_through_sink(dir.file("t.flac"), samples));
    SF_INFO info = {};
    SNDFILE* f = sf_open(dir.file("t.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8);
    EXPECT_EQ(info.samplerate, 22050);
    EXPECT_EQ(info.channels, 1);
    // Ten spare places let surplus frames show up in got instead of being cut off by the buffer.
    std::vector<short> back(samples.size() + 10);
    sf_count_t got = sf_read_short(f, back.data(), (sf_count_t)back.size());
    sf_close(f);
    ASSERT_EQ(got, (sf_count_t)samples.size());
    std::string decoded;
    // libsndfile widens 8-bit samples to shorts in steps of 256, so -32768 goes back to 0, 0 to
    // 128 and 32512 to 255.
    for (sf_count_t i = 0; i < got; ++i) decoded.push_back((char)(back[i] / 256 + 128));
    EXPECT_EQ(decoded, samples);
#endif
}

TEST(AudioSink, AFullDeviceFailsTheClose) {
    NEEDS_SNDFILE();
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    zxtest::TempDir dir;
    for (const char* name : {"full.wav", "full.flac"}) {
        // The sink picks its format from the name's ending, so links named .wav and .flac lead
        // each format to the device.
        ASSERT_EQ(symlink("/dev/full", dir.file(name).c_str()), 0);
        EXPECT_FALSE(write_through_sink(dir.file(name), tape_like_samples(100000))) << name;
    }
}
