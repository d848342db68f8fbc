// tapewriter refuses a command line with its two names swapped before it opens any output, and takes every other P file as opaque bytes.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace {

// Gives the writer its names in the wrong order, or inputs that only come close to that, and
// checks whether it stops. Refusals are recognised either by an audio signature at the head of the
// input or by an output that is already there as a P file, and the folder must then be just as
// before. The last test holds the other side: inputs without such a head, and outputs that are new
// or end in something else, must go through.
const std::string writer = TAPEWRITER_PATH;

// returns an audio file's head: its signature and some bytes after it.
std::string audio_head(const std::string& first, const std::string& at8) {
    // The four bytes are given with their length because the literal holds NULs. They put at8 at
    // offset 8, after the 4-byte signature and the 4-byte size field.
    std::string head = first + std::string("\x24\x10\x00\x00", 4) + at8;
    return head + std::string(40, '\x80');
}

TEST(SwappedNames, ARecordingGivenAsThePFileIsRefused) {
    struct Row { const char* name; std::string bytes; const char* kind; };
    const Row rows[] = {
        {"wav", audio_head("RIFF", "WAVEfmt "), "WAV"},
        {"rifx", audio_head("RIFX", "WAVEfmt "), "RIFX WAV"},
        {"rf64", audio_head("RF64", "WAVEds64"), "RF64 WAV"},
        {"aiff", audio_head("FORM", "AIFFCOMM"), "AIFF"},
        {"aifc", audio_head("FORM", "AIFCFVER"), "AIFC"},
        {"flac", "fLaC" + std::string(40, '\0'), "FLAC"},
        {"ogg", "OggS" + std::string(40, '\0'), "Ogg"},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("clock.wav"), r.bytes);
        zxtest::write_file(dir.file("clock.p"), "the user's program");
        // One output exists and one does not. Both runs can share the folder because a refused run
        // must leave it unchanged.
        for (const char* out : {"clock.p", "tape.raw"}) {
            zxtest::RunResult run = zxtest::run_in(dir.path(), writer, {"clock.wav", out});
            EXPECT_EQ(run.status, 1) << r.name;
            EXPECT_EQ(run.out, "") << r.name;
            EXPECT_EQ(run.err, std::string(" *** error ***   clock.wav is a ") + r.kind +
                                   " recording, not a P file (are the two names swapped?) \n")
                << r.name;
            EXPECT_EQ(run.files, run.before) << r.name << " " << out;
        }
    }
}

TEST(SwappedNames, AnExistingPFileAsTheOutputIsRefused) {
    // Both spellings are made as files below, so the refusal has to hold for the ending in
    // capitals too.
    for (const char* out : {"clock.p", "CLOCK.P"}) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), std::string(100, '\x80'));
        zxtest::write_file(dir.file("clock.p"), "the user's program");
        zxtest::write_file(dir.file("CLOCK.P"), "another program");
        zxtest::RunResult run = zxtest::run_in(dir.path(), writer, {"rec.raw", out, "-fCLOCK"});
        EXPECT_EQ(run.status, 1) << out;
        EXPECT_EQ(run.err, std::string(" *** error ***   Output file ") + out +
                               " is an existing P file (are the two names swapped?) \n");
        EXPECT_EQ(run.files, run.before) << out;
    }
}

TEST(SwappedNames, EveryOtherPFileIsOpaqueBytes) {
    struct Row { const char* name; std::string bytes; const char* out; };
    const Row rows[] = {
        {"riff_without_wave", "RIFF\x10\0\0\0AVI LIST" + std::string(20, '\x01'), "tape.raw"},
        {"signature_not_at_the_start", "\x01OggS" + std::string(20, '\0'), "tape.raw"},
        {"shorter_than_a_signature", "fLa", "tape.raw"},
        {"empty", "", "tape.raw"},
        {"new_output_ending_in_p", "\x01\x02", "new.p"},
        {"output_ending_in_pp", "\x01\x02", "old.pp"},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("in.p"), r.bytes);
        zxtest::write_file(dir.file("old.pp"), "x");
        // Without the lead-in and lead-out, which default to 22000 samples each, the length of the
        // output comes from the bits alone.
        zxtest::RunResult run = zxtest::run_in(dir.path(), writer, {"in.p", r.out, "i=0", "o=0"});
        EXPECT_EQ(run.status, 0) << r.name << ": " << run.err;
        EXPECT_EQ(run.err, "") << r.name;
        // A '0', the shorter bit, takes at least 29 + 26 = 55 samples, so 50 a bit is a sure lower
        // limit: 2 bytes must give more than 800. For the empty file the saved name still makes
        // the output longer than 0.
        EXPECT_GT(run.files[r.out].size(), r.bytes.size() * 8 * 50) << r.name;
    }
}

}  // namespace
