// Tapes travel through WAV and FLAC files as through raw ones, the reader decodes recordings at every common rate and format, and undecodable audio is refused without leaving a file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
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

// Runs the tapewriter and tapereader programs in temporary directories and compares exit status,
// both output streams and the complete set of files left behind. Recordings come from two sources:
// tapes made by the writer itself, and a synthetic signal that goes from program bytes to bits, to
// timed bursts, to samples at a chosen rate, and is then stored through libsndfile. Since the
// synthetic path shares no code with the writer, the reader is also checked against an independent
// model of the tape. Tests that build or decode real audio need libsndfile; the last one covers
// builds that lack it.
const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// returns the data chunk of a RIFF WAVE file, or "<no data chunk>".
std::string wav_data(const std::string& wav) {
    // Chunks start after the 12 bytes of "RIFF", the size and "WAVE".
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        std::string id = wav.substr(pos, 4);
        // The length is little-endian. The uint8_t casts stop a char above 0x7f from being
        // sign-extended over the other bytes, and the top byte is widened to uint32_t so that its
        // shift cannot reach an int's sign bit.
        uint32_t len = (uint8_t)wav[pos + 4] | (uint8_t)wav[pos + 5] << 8 |
                       (uint8_t)wav[pos + 6] << 16 | (uint32_t)(uint8_t)wav[pos + 7] << 24;
        // substr stops at the end of the file, so a length larger than what is left yields the
        // bytes that are there.
        if (id == "data") return wav.substr(pos + 8, len);
        // RIFF pads a chunk of odd length with one byte that its length does not count: a length
        // of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + len + len % 2;
    }
    return "<no data chunk>";
}

// returns the bit file of bits: lines of 64 characters.
[[maybe_unused]] std::string bit_file(const std::string& bits) {
    std::string text;
    // The newline goes before each line except the first, so the text has no newline at its end.
    // The 544 bits of a 64-byte program and its name give eight full lines and a last one of 32.
    for (size_t i = 0; i < bits.size(); i += 64) text += (i ? "\n" : "") + bits.substr(i, 64);
    return text;
}

// returns the bits of the tape byte stream: the saved name PROG, then the program.
[[maybe_unused]] std::string tape_bits(const std::string& program) {
    // The last code of the name has bit 7 set (44 | 128 = 172), which marks where the name stops
    // and the program begins.
    std::string bytes = std::string("\x35\x37\x34", 3) + (char)(44 | 128) + program;
    std::string bits;
    for (unsigned char b : bytes)
        for (int m = 128; m > 0; m >>= 1) bits += (b & m) ? '1' : '0';
    return bits;
}

// The tape signal as a function of time, in ticks of 1/22050 s: every bit is 29
// ticks of silence and a sine burst of 6.5-tick periods, 4 for '0' and 9 for
// '1', framed by lead-in and lead-out silence.
struct Burst { double start, periods; };
constexpr double tick_rate = 22050.0;     // ticks per second
constexpr double gap_ticks = 29.0;        // silence before each burst
constexpr double period_ticks = 6.5;      // one pulse
constexpr double lead_ticks = 3000.0;     // silence before the first and after the last burst

// Lays the bits out one after another and hands back in end the tick at which the closing silence
// is over. A '0' takes 29 + 4 * 6.5 = 55 ticks and a '1' 29 + 9 * 6.5 = 87.5, so the first burst
// starts at tick 3029 and, after a '0', the second at 3084. This and the other helpers marked
// maybe_unused are called only from code compiled with libsndfile.
[[maybe_unused]] std::vector<Burst> tape_bursts(const std::string& bits, double* end) {
    std::vector<Burst> bursts;
    double t = lead_ticks;
    for (char b : bits) {
        t += gap_ticks;
        double periods = b == '1' ? 9 : 4;
        bursts.push_back({t, periods});
        t += periods * period_ticks;
    }
    *end = t + lead_ticks;
    return bursts;
}

// returns the signal sampled at rate, -1..1, amplitude 0.8.
[[maybe_unused]] std::vector<float> sample_tape(const std::vector<Burst>& bursts, double end, int rate) {
    const double pi = 3.14159265358979323846;
    // The fraction is dropped, so the recording may end up to one sample before end, well inside
    // the closing silence.
    size_t frames = (size_t)(end * rate / tick_rate);
    std::vector<float> s(frames, 0.0f);
    // Index of the first burst that has not ended yet. Time only grows, so it never has to move
    // back and one pass over the bursts serves all samples.
    size_t k = 0;
    for (size_t i = 0; i < frames; ++i) {
        // Sample i expressed in ticks: at 44100 samples per second sample 100 lies at tick 50, at
        // 11025 at tick 200.
        double t = i * tick_rate / rate;
        while (k < bursts.size() && t >= bursts[k].start + bursts[k].periods * period_ticks) ++k;
        // Before the burst starts the sample keeps its initial 0, which is the gap. The phase
        // counts from the burst's own start, so each burst begins at a zero crossing whatever the
        // rate.
        if (k < bursts.size() && t >= bursts[k].start)
            s[i] = (float)(0.8 * std::sin(2 * pi * (t - bursts[k].start) / period_ticks));
    }
    return s;
}

// returns the run's standard output with every number after "nplat = ", "n0=" and
// "n1=" kept as it came, everything else as a plain decode prints it; n0 and n1
// are handed back.
[[maybe_unused]] std::string decode_output(const std::string& out, const std::string& base, int* n0, int* n1) {
    // Values that cannot be read stay -1 and go into the rebuilt text as such, so output without
    // the expected timing lines fails the caller's comparison.
    int plat = -1, plat2 = -1;
    *n0 = *n1 = -1;
    size_t at = out.find("\nnplat = ");
    // White space in a sscanf format matches any run of white space, so this only extracts the
    // numbers. The exact layout is checked when the caller compares the text rebuilt below with
    // the real output.
    if (at != std::string::npos) sscanf(out.c_str() + at, "\nnplat = %d\n\nnplat = %d n0=%d n1=%d", &plat, &plat2, n0, n1);
    char timing[128];
    snprintf(timing, sizeof timing, "\nnplat = %d\n\nnplat = %d n0=%d n1=%d\n", plat, plat2, *n0, *n1);
    return "... creating war file " + base + ".war\n" + timing + "... creating bit file " + base +
           ".bit\npathbuf=[] ZxName=[prog]\n... creating P file prog.p\n";
}

}  // namespace

TEST(AudioRoundTrip, WavAndFlacTapesDecodeLikeTheRawTape) {
    NEEDS_SNDFILE();
    const std::string program = zxtest::random_bytes(400, 1);
    zxtest::TempDir made;
    zxtest::write_file(made.file("prog.p"), program);
    zxtest::RunResult raw_out = zxtest::run_in(made.path(), writer, {"prog.p", "t.raw"});
    ASSERT_EQ(raw_out.status, 0);
    const std::string raw = raw_out.files.at("t.raw");

    // the raw tape decoded under each name with -a, as the (always conditioned) audio runs must be decoded
    struct Row { const char* audio; const char* raw_twin; };
    // Each twin is named so that the reader derives the same output names from both. An extension
    // of four letters is not cut off, so t.flac yields t.flac.war and its twin has to be
    // t.flac.raw. T.WAV checks that capitals select the format too.
    const Row rows[] = {{"t.wav", "t.raw"}, {"T.WAV", "T.raw"}, {"t.flac", "t.flac.raw"}};
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("prog.p"), program);
        zxtest::RunResult w = zxtest::run_in(dir.path(), writer, {"prog.p", row.audio});
        EXPECT_EQ(w.status, 0) << row.audio;
        EXPECT_EQ(w.out + w.err, "") << row.audio;
        // The program and the tape, with no extra file left by the audio output.
        ASSERT_EQ(w.files.size(), 2u) << row.audio;
        const std::string audio = w.files.at(row.audio);
        if (std::string(row.audio) != "t.flac") {
            EXPECT_EQ(audio.substr(0, 4) + audio.substr(8, 4), "RIFFWAVE") << row.audio;
            // The WAV file must hold the raw tape's samples byte for byte. FLAC data is
            // compressed, so below only its marker is checked and its samples are proved by the
            // decoding that follows.
            EXPECT_EQ(wav_data(audio), raw) << row.audio;
        } else {
            EXPECT_EQ(audio.substr(0, 4), "fLaC");
        }

        // Separate directories, because both runs create files of the same names.
        zxtest::TempDir in_audio, in_raw;
        zxtest::write_file(in_audio.file(row.audio), audio);
        zxtest::write_file(in_raw.file(row.raw_twin), raw);
        zxtest::RunResult a = zxtest::run_in(in_audio.path(), reader, {row.audio});
        zxtest::RunResult r = zxtest::run_in(in_raw.path(), reader, {row.raw_twin, "-a"});
        EXPECT_EQ(r.status, 0) << row.audio;
        EXPECT_EQ(r.files.at("prog.p"), program) << row.audio;
        EXPECT_EQ(a.status, r.status) << row.audio;
        EXPECT_EQ(a.out, r.out) << row.audio;
        EXPECT_EQ(a.err, r.err) << row.audio;
        // The two runs may differ in their input file only, so the raw input is exchanged for the
        // audio one and the rest, war file included, must be identical.
        zxtest::FileMap want = r.files;
        want.erase(row.raw_twin);
        want[row.audio] = audio;
        EXPECT_EQ(a.files, want) << row.audio;
    }
}

TEST(AudioDecode, EveryRateFormatAndChannelCount) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    const std::string program = zxtest::random_bytes(64, 2);
    const std::string bits = tape_bits(program);
    double end = 0;
    const std::vector<Burst> bursts = tape_bursts(bits, &end);
    struct Format { const char* name; int subformat; };
    const Format formats[] = {{"8-bit", SF_FORMAT_PCM_U8}, {"16-bit", SF_FORMAT_PCM_16},
                              {"float", SF_FORMAT_FLOAT}};
    for (int rate : {11025, 22050, 44100, 48000, 96000, 192000}) {
        // The samples depend on the rate alone, so one signal serves the six combinations of
        // format and channel count.
        const std::vector<float> mono = sample_tape(bursts, end, rate);
        for (const Format& format : formats) {
            for (int channels : {1, 2}) {
                std::string name = std::to_string(rate) + " " + format.name + " " +
                                   (channels == 1 ? "mono" : "stereo");
                zxtest::TempDir dir;
                // the second channel carries the same signal at three quarters of the level
                std::vector<float> frames;
                for (float v : mono) {
                    frames.push_back(v);
                    // Samples are interleaved, left and right of one frame side by side.
                    if (channels == 2) frames.push_back(v * 0.75f);
                }
                SF_INFO info = {};
                info.samplerate = rate;
                info.channels = channels;
                info.format = SF_FORMAT_WAV | format.subformat;
                SNDFILE* f = sf_open(dir.file("in.wav").c_str(), SFM_WRITE, &info);
                ASSERT_NE(f, nullptr) << name << ": " << sf_strerror(nullptr);
                // sf_write_float counts single samples, not frames, so the size of the interleaved
                // vector is right for stereo as well.
                sf_write_float(f, frames.data(), (sf_count_t)frames.size());
                // Closing completes the header and flushes the data; the file must not be read
                // before this.
                sf_close(f);
                const std::string wav = zxtest::read_file(dir.file("in.wav"));

                zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"in.wav"});
                int n0 = 0, n1 = 0;
                EXPECT_EQ(r.out, decode_output(r.out, "in", &n0, &n1)) << name;
                EXPECT_EQ(r.err, "") << name;
                EXPECT_EQ(r.status, 0) << name;
                // the periods of a '0' (55 ticks) and a '1' (87.5 ticks) at the decoded rate
                int decoded_rate = rate > 96000 ? rate / 2 : rate;
                // At 44100 the lengths are 110 and 175 samples. At 192000, halved to 96000, they
                // are about 239.5 and 381. The tolerance of 2 absorbs the rounding to whole
                // samples.
                EXPECT_NEAR(n0, 55.0 * decoded_rate / tick_rate, 2.0) << name;
                EXPECT_NEAR(n1, 87.5 * decoded_rate / tick_rate, 2.0) << name;
                // Halving rounds up, so an odd last sample still counts: 5 samples become 3.
                size_t samples = rate > 96000 ? (mono.size() + 1) / 2 : mono.size();
                ASSERT_EQ(r.files.count("in.war"), 1u) << name;
                // The war file holds one byte per decoded sample and one end byte.
                EXPECT_EQ(r.files.at("in.war").size(), samples + 1) << name;
                // The war file's content is taken from the run itself, as only its size is
                // predicted. The comparison then pins the bits, the program and the absence of
                // other files.
                zxtest::FileMap want = {{"in.wav", wav}, {"in.war", r.files.at("in.war")},
                                        {"in.bit", bit_file(bits)}, {"prog.p", program}};
                EXPECT_EQ(r.files, want) << name;
            }
        }
    }
#endif
}

TEST(AudioDecode, MoreInfoDescribesTheAudioFile) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    const std::string program = zxtest::random_bytes(64, 3);
    double end = 0;
    const std::vector<Burst> bursts = tape_bursts(tape_bits(program), &end);
    struct Row { int rate, channels, format; const char* file; const char* line; };
    const Row rows[] = {
        {44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "in.wav",
         "audio file: WAV, 44100 frames/s, 2 channels, 16-bit PCM\n"},
        {192000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "in.wav",
         "audio file: WAV, 192000 frames/s, 1 channel, 32-bit float, reduced by 2 to 96000 frames/s\n"},
        {48000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "in.flac",
         "audio file: FLAC, 48000 frames/s, 1 channel, 24-bit PCM\n"},
        {22050, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "in.aif",
         "audio file: AIFF, 22050 frames/s, 1 channel, 8-bit signed PCM\n"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        std::vector<float> mono = sample_tape(bursts, end, row.rate), frames;
        // Repeats each sample once per channel, which makes identical interleaved channels.
        for (float v : mono) frames.insert(frames.end(), (size_t)row.channels, v);
        SF_INFO info = {};
        info.samplerate = row.rate;
        info.channels = row.channels;
        info.format = row.format;
        SNDFILE* f = sf_open(dir.file(row.file).c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << row.file << ": " << sf_strerror(nullptr);
        sf_write_float(f, frames.data(), (sf_count_t)frames.size());
        sf_close(f);
        std::string base = std::string(row.file).substr(0, std::string(row.file).find('.'));
        if (std::string(row.file) == "in.flac") base = row.file;  // four letters: no extension
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {row.file, "-m"});
        EXPECT_EQ(r.status, 0) << row.line;
        EXPECT_EQ(r.err, "") << row.line;
        // The audio line must come right after the war file message and before the threshold line.
        // Only this opening is compared, as the numbers after it depend on the signal.
        std::string head = "... creating war file " + base + ".war\n" + row.line + "treshhold=30 bread=";
        EXPECT_EQ(r.out.substr(0, head.size()), head);
        EXPECT_EQ(r.files.at("prog.p"), program) << row.line;
    }
#endif
}

TEST(AudioDecode, UndecodableAudioIsRefusedAndNothingWritten) {
    NEEDS_SNDFILE();
#if ZX_HAVE_SNDFILE
    zxtest::TempDir made;
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(made.file("good.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<short> silence(1000, 0);
    sf_write_short(f, silence.data(), (sf_count_t)silence.size());
    sf_close(f);
    const std::string good = zxtest::read_file(made.file("good.wav"));
    // The tag sits at offset 20, after the 12-byte RIFF header and the 8-byte header of the format
    // chunk. The assertion makes sure that the bytes overwritten next really are the tag. The
    // explicit length keeps the zero byte in the expected string.
    ASSERT_EQ(good.substr(20, 2), std::string("\x01\x00", 2));  // the format tag: PCM
    std::string unknown_codec = good;
    unknown_codec[20] = '\x34';
    unknown_codec[21] = '\x12';
    struct Row { const char* name; std::string data; };
    // Three ways to fail: a WAV file that ends inside its format chunk, one with an intact
    // structure but another codec tag, and a FLAC marker with no stream after it.
    const Row rows[] = {{"cut.wav", good.substr(0, 30)}, {"codec.wav", unknown_codec},
                        {"empty.flac", "fLaC"}};
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file(row.name), row.data);
        SF_INFO probe = {};
        // The same file is opened here first to learn libsndfile's own reason, so the expected
        // message does not depend on the library's wording. With a null handle sf_strerror reports
        // the last failed open, so it has to be asked at once.
        ASSERT_EQ(sf_open(dir.file(row.name).c_str(), SFM_READ, &probe), nullptr) << row.name;
        const std::string reason = sf_strerror(nullptr);
        std::string base = row.name;
        base = base.substr(0, base.rfind('.'));
        if (base == "empty") base = row.name;  // four letters: no extension
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {row.name, "-m"});
        EXPECT_EQ(r.out, "... creating war file " + base + ".war\n") << row.name;
        EXPECT_EQ(r.err, std::string(" *** error ***   Can't decode audio file ") + row.name + ": " +
                             reason + " \n") << row.name;
        EXPECT_EQ(r.status, 1) << row.name;
        // Only the input remains: the war file is announced but not left behind.
        EXPECT_EQ(r.files, (zxtest::FileMap{{row.name, row.data}})) << row.name;
    }
#endif
}

TEST(AudioDecode, AFlacStreamCutShortIsAReadError) {
    NEEDS_SNDFILE();
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), zxtest::random_bytes(400, 5));
    ASSERT_EQ(zxtest::run_in(dir.path(), writer, {"prog.p", "t.flac"}).status, 0);
    const std::string flac = zxtest::read_file(dir.file("t.flac"));
    zxtest::TempDir in;
    // Half of the file keeps the stream's beginning, so the failure comes while samples are being
    // read rather than on opening. That is why two messages are expected here and one for audio
    // refused at once.
    const std::string cut = flac.substr(0, flac.size() / 2);
    zxtest::write_file(in.file("cut.flac"), cut);
    zxtest::RunResult r = zxtest::run_in(in.path(), reader, {"cut.flac"});
    EXPECT_EQ(r.out, "... creating war file cut.flac.war\n");
    // libsndfile's reason, then the war stage's read error
    const std::string head = " *** error ***   Can't decode audio file cut.flac: ";
    const size_t line_end = r.err.find(" \n");
    ASSERT_NE(line_end, std::string::npos);
    // The reason must not be empty. Its wording is copied from the actual output into the expected
    // text, so only what surrounds it is fixed.
    EXPECT_GT(line_end, head.size());
    EXPECT_EQ(r.err, head + r.err.substr(head.size(), line_end - head.size()) +
                         " \n *** error ***   Can't read file cut.flac \n");
    EXPECT_EQ(r.status, 1);
    // the incomplete war file is removed
    EXPECT_EQ(r.files, (zxtest::FileMap{{"cut.flac", cut}}));
}

TEST(AudioWrite, AFullDeviceEndsTheRunAsForRawOutput) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    for (const char* name : {"f.raw", "f.wav", "f.FLAC"}) {
        zxtest::TempDir dir;
        const std::string program = zxtest::random_bytes(100, 6);
        zxtest::write_file(dir.file("prog.p"), program);
        // Writes to /dev/full fail for lack of space, and the link lets the output have a name
        // whose extension selects each format.
        ASSERT_EQ(symlink("/dev/full", dir.file(name).c_str()), 0);
        zxtest::RunResult r = zxtest::run_in(dir.path(), writer, {"prog.p", name});
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, std::string(" *** error ***   Can't write output file ") + name + " \n") << name;
        EXPECT_EQ(r.status, 1) << name;
        // The link must still be there after the failed run.
        EXPECT_EQ(r.files, (zxtest::FileMap{{"prog.p", program}, {name, "<other>"}})) << name;
    }
}

TEST(AudioWithoutLibsndfile, AudioNamesAreRawFiles) {
    if (ZX_HAVE_SNDFILE) GTEST_SKIP() << "built with libsndfile";
    const std::string program = zxtest::random_bytes(200, 4);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program);
    zxtest::RunResult raw = zxtest::run_in(dir.path(), writer, {"prog.p", "t.raw"});
    zxtest::RunResult wav = zxtest::run_in(dir.path(), writer, {"prog.p", "t.wav"});
    EXPECT_EQ(wav.status, 0);
    EXPECT_EQ(wav.out + wav.err, "");
    EXPECT_EQ(wav.files.at("t.wav"), raw.files.at("t.raw"));

    // a WAV file's bytes, header and all, are samples like any others
    const std::string header("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x22\x56\0\0\x22\x56\0\0\1\0\x08\0data", 40);
    const std::string bytes = header + raw.files.at("t.raw");
    zxtest::TempDir as_wav, as_raw;
    zxtest::write_file(as_wav.file("t.wav"), bytes);
    zxtest::write_file(as_raw.file("t.raw"), bytes);
    zxtest::RunResult a = zxtest::run_in(as_wav.path(), reader, {"t.wav", "-m"});
    zxtest::RunResult r = zxtest::run_in(as_raw.path(), reader, {"t.raw", "-m"});
    EXPECT_EQ(a.status, r.status);
    EXPECT_EQ(a.out, r.out);
    EXPECT_EQ(a.err, r.err);
    zxtest::FileMap want = r.files;
    want.erase("t.raw");
    want["t.wav"] = bytes;
    EXPECT_EQ(a.files, want);
    // One byte for every input byte, the 40 of the header included, plus the end byte.
    EXPECT_EQ(a.files.at("t.war").size(), bytes.size() + 1);
}
