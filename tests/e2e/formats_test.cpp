// A recording named after an audio format (MP3, Ogg, Opus, AU, CAF, W64, VOC, AIFF) is read through libsndfile's own detection, with one warning for lossy coding; a headerless file of such a name is read as raw after one line, and no other name ever reaches an audio decoder.
#include <gtest/gtest.h>

#include <cstdio>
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

// returns the raw tape of program under the saved name PROG, as tapewriter writes it.
std::string raw_tape(const std::string& program) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program);
    zxtest::RunResult r = zxtest::run_in(dir.path(), writer, {"prog.p", "t.raw", "i=4", "o=4"});
    EXPECT_EQ(r.status, 0);
    return r.files.at("t.raw");
}

// returns out with every "nplat = ..." line cut to "nplat = #" (the measured timing).
std::string without_timing(const std::string& out) {
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(start, end - start);
        kept += line.compare(0, 8, "nplat = ") == 0 ? "nplat = #\n" : line;
        start = end;
    }
    return kept;
}

#if ZX_HAVE_SNDFILE
// writes the raw 8-bit tape to path in format at rate (each sample repeated
// rate / 22050 times), at libsndfile's best quality; returns false on failure.
bool write_audio(const std::string& path, const std::string& tape, int format, int rate) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    double best = 0.0;
    sf_command(f, SFC_SET_COMPRESSION_LEVEL, &best, sizeof best);
    const int repeat = rate / 22050;
    std::vector<float> samples;
    for (unsigned char s : tape) samples.insert(samples.end(), static_cast<size_t>(repeat), (s - 128) / 128.0f);
    bool ok = sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size())) ==
              static_cast<sf_count_t>(samples.size());
    return sf_close(f) == 0 && ok;
}
#endif

}  // namespace

TEST(AudioFormats, EachFormatIsReadByItsExtension) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    const std::string program = zxtest::random_bytes(120, 11);
    const std::string tape = raw_tape(program);
    struct Row {
        const char* name;
        int format;
        int rate;
        const char* lossy;  // the coding named in the warning, or null
        bool exact;         // the program comes back byte for byte
    };
    const Row rows[] = {
        {"t.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 22050, nullptr, true},
        {"t.snd", SF_FORMAT_AU | SF_FORMAT_PCM_S8, 22050, nullptr, true},
        {"t.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 22050, nullptr, true},
        {"t.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_U8, 22050, nullptr, true},
        {"t.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 22050, nullptr, true},
        {"T.AIF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, nullptr, true},
        {"t.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, "Vorbis", true},
        {"t.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, "Opus", true},
        {"t.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, "MPEG layer III", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zxtest::TempDir dir;
        ASSERT_TRUE(write_audio(dir.file(row.name), tape, row.format, row.rate)) << sf_strerror(nullptr);
        const std::string audio = zxtest::read_file(dir.file(row.name));
        const std::string name = row.name;
        // only an extension of up to three letters is cut off (t.opus keeps its own)
        const size_t dot = name.rfind('.');
        const std::string base = name.size() - dot <= 4 ? name.substr(0, dot) : name;
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {row.name});
        EXPECT_EQ(r.status, 0);
        // a damaged MP3 decode ends with the summary of its errors, and nothing from the decoder
        if (row.exact) {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(r.err.find("mpg123"), std::string::npos) << r.err;
        std::string warning;
        if (row.lossy)
            warning = "*** warning *** " + name + " is lossy coding (" + row.lossy +
                      "), which damages tape signals: record lossless (WAV or FLAC)\n";
        // a damaged decode may also say where the signal was lost
        if (!row.exact) {
            const std::string lost = "*** warning *** signal lost at ";
            for (size_t at; (at = r.out.find(lost)) != std::string::npos;) r.out.erase(at, r.out.find('\n', at) + 1 - at);
        }
        const std::string head = "... creating war file " + base + ".war\n" + warning + "\nnplat = ";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
        ASSERT_EQ(r.files.count(base + ".bit"), 1u);
        if (!row.exact) continue;
        EXPECT_EQ(without_timing(r.out),
                  "... creating war file " + base + ".war\n" + warning + "\nnplat = #\n\nnplat = #\n" +
                      "... creating bit file " + base + ".bit\npathbuf=[] ZxName=[prog]\n"
                      "... creating P file prog.p\n");
        EXPECT_EQ(r.files.size(), 4u);
        EXPECT_EQ(r.files[row.name], audio);
        EXPECT_EQ(r.files.count(base + ".war"), 1u);
        EXPECT_EQ(r.files["prog.p"], program);
    }
#endif
}

TEST(AudioFormats, AHeaderlessFileWithAnAudioNameIsReadAsRaw) {
    NEEDS_SNDFILE();
    const std::string tape = raw_tape(zxtest::random_bytes(60, 12));
    zxtest::TempDir plain;
    zxtest::write_file(plain.file("t.raw"), tape);
    zxtest::RunResult want = zxtest::run_in(plain.path(), reader, {"t.raw"});
    ASSERT_EQ(want.status, 0);
    const std::string first_line = "... creating war file t.war\n";
    ASSERT_EQ(want.out.substr(0, first_line.size()), first_line);
    for (const char* name : {"t.snd", "t.au", "t.voc", "t.wav", "t.MP3"}) {
        SCOPED_TRACE(name);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file(name), tape);
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, first_line + "*** warning *** " + name +
                             " is not an audio file (format not recognised): read as raw samples\n" +
                             want.out.substr(first_line.size()));
        zxtest::FileMap files = want.files;
        files.erase("t.raw");
        files[name] = tape;
        EXPECT_EQ(r.files, files);
    }
}

TEST(AudioFormats, OnlyAudioNamesReachTheDecoders) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    // a real MP3 file named .raw or with an unknown extension is raw bytes
    zxtest::TempDir made;
    ASSERT_TRUE(write_audio(made.file("t.mp3"), raw_tape(zxtest::random_bytes(20, 13)),
                            SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050));
    const std::string mp3 = zxtest::read_file(made.file("t.mp3"));
    for (const char* name : {"t.raw", "t.dat", "t"}) {
        SCOPED_TRACE(name);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file(name), mp3);
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {name, "-m"});
        EXPECT_EQ(r.out.find("audio file"), std::string::npos);
        EXPECT_EQ(r.out.find("warning"), std::string::npos);
        EXPECT_EQ(r.files.at("t.war").size(), mp3.size() + 1);
    }
    // junk behind an MPEG frame sync: the decoder gives up, silently, and the file is raw
    std::mt19937 gen(14);
    std::string junk("\xff\xfb\x90\x00", 4);
    for (int i = 0; i < 100000; ++i) junk.push_back(static_cast<char>(gen() & 0xFF));
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("j.mp3"), junk);
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"j.mp3"});
    const std::string head = "... creating war file j.war\n*** warning *** j.mp3 is not an audio file "
                             "(format not recognised): read as raw samples\n";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.err.find("mpg123"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("MPEG"), std::string::npos) << r.err;
    EXPECT_EQ(r.files.at("j.war").size(), junk.size() + 1);
#endif
}
