// --help and --version as the only argument answer with their texts and status 0, and every other command line is read as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli_extras.h"
#include "common/build_info.h"
#include "common/file_check.h"
#include "support/run.h"

namespace {

struct Program {
    const char* name;
    const char* path;
    const char* first_line_rest;  // the usage text's first line after the program path
};

const Program programs[] = {
    {"tapereader", TAPEREADER_PATH, "  filename.raw [n=NN] \n"},
    {"tapewriter", TAPEWRITER_PATH, "  filename.p filename.raw [options] \n"},
};

// returns the usage text the program prints without arguments, after checking
// its first line and the build stamp that ends its credit line.
std::string usage_of(const Program& p) {
    zxtest::TempDir dir;
    zxtest::RunResult r = zxtest::run_in(dir.path(), p.path, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string first = std::string(" ") + p.path + p.first_line_rest;
    EXPECT_EQ(r.out.substr(0, first.size()), first);
    std::string stamp = std::string(" ") + common::build_date() + " " + common::build_time() + " \n\n";
    size_t credit_end = r.out.find("\n\n", first.size());
    EXPECT_NE(credit_end, std::string::npos);
    if (credit_end != std::string::npos) {
        std::string credit = r.out.substr(first.size(), credit_end + 2 - first.size());
        EXPECT_GT(credit.size(), stamp.size());
        EXPECT_EQ(credit.substr(credit.size() - stamp.size()), stamp);
    }
    return r.out;
}

}  // namespace

TEST(CliExtras, HelpIsTheUsageTextAndWhatThisVersionAdds) {
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        std::string usage = usage_of(p);
        zxtest::TempDir dir;
        zxtest::RunResult r = zxtest::run_in(dir.path(), p.path, {"--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage + common::help_extra_text(p.name, ZX_HAVE_SNDFILE != 0));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.files.empty());
    }
}

TEST(CliExtras, VersionIsOneLine) {
    for (const Program& p : programs) {
        SCOPED_TRACE(p.name);
        zxtest::TempDir dir;
        zxtest::RunResult r = zxtest::run_in(dir.path(), p.path, {"--version"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(p.name) + " " + ZX_VERSION + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.files.empty());
    }
}

TEST(CliExtras, AFullStandardOutputIsAnError) {
    for (const Program& p : programs) {
        for (const char* arg : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + arg);
            zxtest::TempDir dir;
            std::string cmd = std::string("exec '") + p.path + "' " + arg + " > /dev/full";
            zxtest::RunResult r = zxtest::run_in(dir.path(), "/bin/sh", {"-c", cmd});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, " *** error ***   Can't write to standard output \n");
            EXPECT_TRUE(r.files.empty());
        }
    }
}

// Anything but a lone, exactly spelled --help or --version is read as it
// always was: as the input (and output) names of a normal run.
TEST(CliExtras, OtherCommandLinesAreReadAsBefore) {
    struct Row {
        const char* name;
        const Program& program;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Program& reader = programs[0];
    const Program& writer = programs[1];
    const Row rows[] = {
        {"reader --help with an option", reader, {"--help", "-m"}, 1,
         "... creating war file --help.war\n", " *** error ***   Can't read file --help \n"},
        {"reader -help", reader, {"-help"}, 1,
         "... creating war file -help.war\n", " *** error ***   Can't read file -help \n"},
        {"reader --Version", reader, {"--Version"}, 1,
         "... creating war file --Version.war\n", " *** error ***   Can't read file --Version \n"},
        {"writer --help with an output", writer, {"--help", "out.raw"}, 255,
         "", "*** invalid character [-] in ZXNAME (use -f option)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zxtest::TempDir dir;
        zxtest::RunResult r = zxtest::run_in(dir.path(), row.program.path, row.args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(r.files.empty());
    }
    // tapewriter with one argument that is not exactly --help prints its usage.
    std::string usage = usage_of(writer);
    zxtest::TempDir dir;
    zxtest::RunResult r = zxtest::run_in(dir.path(), writer.path, {"--HELP"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
}

// tapereader -h, as the first argument with no file of that name, prints the
// help as --help does, whatever follows it; a file named -h is still read.
TEST(CliExtras, ReaderDashHIsHelpUnlessSuchAFileExists) {
    const Program& reader = programs[0];
    std::string help = usage_of(reader) + common::help_extra_text(reader.name, ZX_HAVE_SNDFILE != 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-h", "rec.raw", "-r"}}) {
        zxtest::TempDir dir;
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader.path, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.files.empty());
    }
    zxtest::TempDir dir;
    const std::string silence(1000, '\x80');
    zxtest::write_file(dir.file("-h"), silence);
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader.path, {"-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "... creating war file -h.war\n");
    EXPECT_EQ(r.err, "*** error *** Could not compute 0,1 bit length in samples\n");
    EXPECT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files["-h"], silence);
    EXPECT_EQ(r.files["-h.war"], std::string(1000, '\0') + '\xff');  // silence, then the end byte
}
