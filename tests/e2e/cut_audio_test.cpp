// A WAV or AIFF file cut short decodes with one warning line saying how much of it is missing; a whole one draws none.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "support/audio.h"
#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

TEST(CutAudio, ACutWavOrAiffIsToldWithWhatIsMissing) {
    NEEDS_SNDFILE();
    std::mt19937 gen(3);
    std::string p;
    for (int i = 0; i < 200; ++i) p += static_cast<char>(gen() & 0xFF);
    // the tape's container, and where its samples begin after the chunk name
    // (8-bit mono: a byte a frame)
    struct Row {
        const char* ext;
        const char* chunk;
        size_t header;
        const char* war;  // the war file the cut recording gets
    };
    const Row rows[] = {{"wav", "data", 8, "cut.war"}, {"aiff", "SSND", 16, "cut.aiff.war"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ext);
        const std::string tape = std::string("tape.") + row.ext, cut_name = std::string("cut.") + row.ext;
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("in.p"), p);
        ASSERT_EQ(zxtest::run_in(dir.path(), writer, {"in.p", tape, "-fPROG"}).status, 0);
        const std::string audio = zxtest::read_file(dir.file(tape));
        const size_t chunk = audio.find(row.chunk);
        ASSERT_NE(chunk, std::string::npos);
        const size_t start = chunk + row.header;
        const int64_t frames = int64_t(audio.size() - start);
        const size_t kept = 30000;
        zxtest::write_file(dir.file(cut_name), audio.substr(0, start + kept));

        zxtest::RunResult whole = zxtest::run_in(dir.path(), reader, {tape});
        EXPECT_EQ(whole.status, 0);
        EXPECT_EQ(whole.out.find("*** warning ***"), std::string::npos) << whole.out;

        zxtest::RunResult cut = zxtest::run_in(dir.path(), reader, {cut_name});
        char seconds[32];
        snprintf(seconds, sizeof seconds, "%.2f", double(frames - int64_t(kept)) / 22050);
        const std::string want = "... creating war file " + std::string(row.war) + "\n*** warning *** " + cut_name +
                                 " is cut short (premature end): " + std::to_string(frames - int64_t(kept)) +
                                 " of its " + std::to_string(frames) + " frames are missing (" + seconds +
                                 " s)\n";
        EXPECT_EQ(cut.out.substr(0, want.size()), want);
    }
}

}  // namespace
