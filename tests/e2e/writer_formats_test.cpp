// tapewriter writes the audio format its output's extension names, warns of lossy coding, refuses what it cannot write, and at r= and b= makes the same signal in time: every burst within one output sample of its place, read back into the same P file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "support/audio.h"
#include "support/run.h"
#include "support/text.h"

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// returns the lossy-coding warning tapewriter gives for the output name.
std::string lossy_warning(const std::string& name) {
    return "*** warning *** " + name +
           ": lossy coding damages tape signals, a ZX81 may not load it: write .wav or .flac\n";
}

// decodes the recording name in dir with tapereader, naming the P file back.p;
// returns the P file, or "<none>".
std::string read_back(const zxtest::TempDir& dir, const std::string& name) {
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {name, "-fback.p", "-r"});
    EXPECT_EQ(r.status, 0) << name;
    return r.files.count("back.p") ? r.files.at("back.p") : std::string("<none>");
}

#if ZX_HAVE_SNDFILE
// The layout libsndfile finds in an audio file, and its samples (-1..1).
struct Audio {
    SF_INFO info = {};
    std::vector<float> samples;
};

// returns the audio file at path as libsndfile reads it (frames 0 when it cannot).
Audio read_audio(const std::string& path) {
    Audio a;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a.info);
    if (!f) return a;
    a.samples.resize(static_cast<size_t>(a.info.frames) * static_cast<size_t>(a.info.channels));
    a.samples.resize(static_cast<size_t>(sf_read_float(f, a.samples.data(), (sf_count_t)a.samples.size())));
    sf_close(f);
    return a;
}

// returns where each burst begins, in samples: the place between two samples
// (interpolated) where the signal first rises through level after at least
// quiet samples of silence.
std::vector<double> burst_starts(const std::vector<float>& s, double level, size_t quiet) {
    std::vector<double> starts;
    size_t silent = 0;
    bool armed = false;  // a long enough silence has passed: the next rise is a burst's start
    for (size_t i = 1; i < s.size(); ++i) {
        if (std::fabs(s[i]) < 0.1f) {
            ++silent;
            continue;
        }
        if (silent >= quiet) armed = true;
        silent = 0;
        if (armed && s[i] >= level && s[i - 1] < level) {
            starts.push_back(static_cast<double>(i - 1) + (level - s[i - 1]) / (s[i] - s[i - 1]));
            armed = false;
        }
    }
    return starts;
}
#endif

}  // namespace

TEST(WriterFormats, EachExtensionGetsItsFormat) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    const std::string program = zxtest::random_bytes(150, 21);
    struct Row {
        const char* name;
        int major;
        bool lossy;
        bool reads_back;  // at the default layout
    };
    const Row rows[] = {
        {"t.aif", SF_FORMAT_AIFF, false, true}, {"t.AIFF", SF_FORMAT_AIFF, false, true},
        {"t.au", SF_FORMAT_AU, false, true},    {"t.snd", SF_FORMAT_AU, false, true},
        {"t.caf", SF_FORMAT_CAF, false, true},  {"t.w64", SF_FORMAT_W64, false, true},
        {"t.voc", SF_FORMAT_VOC, false, true},  {"t.Ogg", SF_FORMAT_OGG, true, false},
        {"t.oga", SF_FORMAT_OGG, true, false},  {"t.opus", SF_FORMAT_OGG, true, true},
        {"t.mp3", SF_FORMAT_MPEG, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("prog.p"), program);
        zxtest::RunResult r = zxtest::run_in(dir.path(), writer, {"prog.p", row.name, "-fPROG"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.lossy ? lossy_warning(row.name) : "");
        EXPECT_EQ(r.files.size(), 2u);
        Audio a = read_audio(dir.file(row.name));
        EXPECT_EQ(a.info.format & SF_FORMAT_TYPEMASK, row.major);
        EXPECT_EQ(a.info.channels, 1);
        EXPECT_EQ(a.info.samplerate, std::string(row.name) == "t.opus" ? 48000 : 22050);
        if (row.reads_back) {
            EXPECT_EQ(read_back(dir, row.name), program);
        }
    }
#endif
}

TEST(WriterFormats, WhatCannotBeWrittenIsRefused) {
    NEEDS_SNDFILE();
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const Row rows[] = {
        {{"prog.p", "t.m4a"},
         " *** error ***   Can't write t.m4a: no such audio file at 22050 Hz 8-bit in this build (write .wav or .flac) \n"},
        {{"prog.p", "t.opus", "r=22050"},
         " *** error ***   Can't write t.opus: no such audio file at 22050 Hz 8-bit in this build (write .wav or .flac) \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("prog.p"), "\x01\x02");
        zxtest::RunResult r = zxtest::run_in(dir.path(), writer, row.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.files, (zxtest::FileMap{{"prog.p", "\x01\x02"}}));
    }
}

TEST(WriterFormats, RateAndSizeOptionsComplainWhereTheyDoNotApply) {
    const std::string program = zxtest::random_bytes(40, 22);
    zxtest::TempDir plain;
    zxtest::write_file(plain.file("prog.p"), program);
    zxtest::RunResult want = zxtest::run_in(plain.path(), writer, {"prog.p", "t.raw"});
    ASSERT_EQ(want.status, 0);
    // a raw output stays as it always was
    for (const char* arg : {"r=44100", "B=16"}) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("prog.p"), program);
        zxtest::RunResult r = zxtest::run_in(dir.path(), writer, {"prog.p", "t.raw", arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("rate and sample size are for audio outputs only (raw stays 22050 Hz 8-bit) ") +
                             arg + "\n");
        EXPECT_EQ(r.files, want.files);
    }
#if ZX_HAVE_SNDFILE
    // out of range: the complaint, and the default layout
    struct Row { const char* arg; const char* err; };
    const Row rows[] = {{"r=7999", "rate must be 8000..192000 Hz r=7999\n"},
                        {"r=192001", "rate must be 8000..192000 Hz r=192001\n"},
                        {"b=12", "sample size must be 8 or 16 bits b=12\n"},
                        {"b=", "sample size must be 8 or 16 bits b=\n"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("prog.p"), program);
        zxtest::RunResult r = zxtest::run_in(dir.path(), writer, {"prog.p", "t.wav", row.arg});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.err);
        Audio a = read_audio(dir.file("t.wav"));
        EXPECT_EQ(a.info.samplerate, 22050);
        EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    }
#endif
}

TEST(WriterFormats, OtherRatesKeepEveryBurstInPlaceAndReadBack) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    const std::string program = zxtest::random_bytes(200, 23);
    zxtest::TempDir plain;
    zxtest::write_file(plain.file("prog.p"), program);
    zxtest::RunResult raw = zxtest::run_in(plain.path(), writer, {"prog.p", "t.raw", "i=2", "o=2"});
    ASSERT_EQ(raw.status, 0);
    std::vector<float> tape;
    for (unsigned char s : raw.files.at("t.raw")) tape.push_back((s - 128) / 128.0f);
    const double level = 0.3;
    const std::vector<double> want = burst_starts(tape, level, 20);
    ASSERT_EQ(want.size(), (4 + program.size()) * 8);

    struct Row { int rate, bits, subformat; const char* name; };
    const Row rows[] = {{44100, 16, SF_FORMAT_PCM_16, "t.wav"},
                        {48000, 8, SF_FORMAT_PCM_U8, "t.wav"},
                        {96000, 16, SF_FORMAT_PCM_16, "t.flac"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rate);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("prog.p"), program);
        zxtest::RunResult r = zxtest::run_in(
            dir.path(), writer,
            {"prog.p", row.name, "i=2", "o=2", "r=" + std::to_string(row.rate), "b=" + std::to_string(row.bits)});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        Audio a = read_audio(dir.file(row.name));
        EXPECT_EQ(a.info.samplerate, row.rate);
        EXPECT_EQ(a.info.format & SF_FORMAT_SUBMASK, row.subformat);
        const double scale = row.rate / 22050.0;
        EXPECT_NEAR(static_cast<double>(a.samples.size()), tape.size() * scale, 1.0);
        const std::vector<double> got = burst_starts(a.samples, level, static_cast<size_t>(20 * scale));
        ASSERT_EQ(got.size(), want.size());
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i] * scale));
        EXPECT_LE(worst, 1.0);
        EXPECT_EQ(read_back(dir, row.name), program);
    }
#endif
}
