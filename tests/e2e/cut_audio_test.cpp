// A WAV file cut short decodes with one warning line saying how much of it is missing; a whole one draws none.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/audio.h"
#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

TEST(CutAudio, ACutWavIsToldWithWhatIsMissing) {
    NEEDS_SNDFILE();
    std::mt19937 gen(3);
    std::string p;
    for (int i = 0; i < 200; ++i) p += static_cast<char>(gen() & 0xFF);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("in.p"), p);
    ASSERT_EQ(zxtest::run_in(dir.path(), writer, {"in.p", "tape.wav", "-fPROG"}).status, 0);
    const std::string wav = zxtest::read_file(dir.file("tape.wav"));
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const int64_t frames = int64_t(wav.size() - data - 8);  // 8-bit mono: a byte a frame
    const size_t kept = 30000;
    zxtest::write_file(dir.file("cut.wav"), wav.substr(0, data + 8 + kept));

    zxtest::RunResult whole = zxtest::run_in(dir.path(), reader, {"tape.wav"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.out.find("*** warning ***"), std::string::npos) << whole.out;

    zxtest::RunResult cut = zxtest::run_in(dir.path(), reader, {"cut.wav"});
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.2f", double(frames - int64_t(kept)) / 22050);
    const std::string want = "... creating war file cut.war\n*** warning *** cut.wav is cut short "
                             "(premature end): " + std::to_string(frames - int64_t(kept)) +
                             " of its " + std::to_string(frames) + " frames are missing (" +
                             seconds + " s)\n";
    EXPECT_EQ(cut.out.substr(0, want.size()), want);
}

}  // namespace
