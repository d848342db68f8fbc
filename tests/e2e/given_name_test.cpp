// A -f name that names the recording or the bit file is reused as an existing P file, never written: the recording survives with and without -p.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/run.h"

namespace {

// Each row makes a tape with tapewriter and decodes it once, so that the folder holds both the
// recording and its bit file. A second decode is then given one of those two names with -f, and
// its exit status, its message and the bytes of the named file are checked.
const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

TEST(GivenName, NamingAnInputNeverWritesIt) {
    // The fixed seed gives the same 30 bytes on each run, so a failure can be repeated.
    std::mt19937 gen(11);
    std::string p;
    for (int i = 0; i < 30; ++i) p += static_cast<char>(gen() & 0xFF);
    struct Row { const char* name; const char* given; std::vector<std::string> options; int status; };
    const Row rows[] = {
        {"recording", "-frec.raw", {}, 0},
        {"bit_file", "-frec.bit", {}, 0},
        {"recording_with_p", "-frec.raw", {"-p"}, 1},
        {"bit_file_with_p", "-frec.bit", {"-p"}, 1},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("in.p"), p);
        ASSERT_EQ(zxtest::run_in(dir.path(), writer, {"in.p", "rec.raw", "-fPROG"}).status, 0);
        // This first decode leaves rec.bit behind; without it the bit_file rows would have no file
        // to name.
        ASSERT_EQ(zxtest::run_in(dir.path(), reader, {"rec.raw"}).status, 0);
        std::vector<std::string> args = {"rec.raw", r.given};
        args.insert(args.end(), r.options.begin(), r.options.end());
        zxtest::RunResult run = zxtest::run_in(dir.path(), reader, args);
        // Drops the two characters of -f: "-frec.bit" becomes "rec.bit".
        const std::string target = std::string(r.given).substr(2);
        EXPECT_EQ(run.status, r.status) << r.name;
        if (r.status == 0) {
            EXPECT_TRUE(zxtest::ends_with(run.out, "... using existing file " + target + "\n")) << r.name;
            EXPECT_EQ(run.err, "") << r.name;
        } else {
            EXPECT_EQ(run.err, " *** error ***   P file " + target + " would overwrite an input file \n")
                << r.name;
        }
        EXPECT_TRUE(run.files.at(target) == run.before.at(target)) << r.name;
    }
}

}  // namespace
