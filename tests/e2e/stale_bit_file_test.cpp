// A reused bit file that is older than its recording by more than 2 seconds draws one warning line that -r makes it again; reuse itself is unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

const std::string stale_line =
    "*** warning *** rec.bit is older than the recording rec.raw: it may stand for another tape "
    "(-r makes it again)\n";

// sets the change time of path to seconds after the epoch.
void set_mtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(StaleBitFile, WarnsOnlyWhenOlderByMoreThanTwoSeconds) {
    // the bit file of another tape, reused as a plain run reuses any bit file
    std::mt19937 gen(5);
    std::string p;
    for (int i = 0; i < 50; ++i) p += static_cast<char>(gen() & 0xFF);
    zxtest::TempDir source;
    zxtest::write_file(source.file("in.p"), p);
    ASSERT_EQ(zxtest::run_in(source.path(), writer, {"in.p", "rec.raw", "-fPROG"}).status, 0);
    const std::string tape = zxtest::read_file(source.file("rec.raw"));
    const time_t now = 1700000000;
    struct Row { const char* name; int bit_age; std::vector<std::string> options; bool warned; };
    const Row rows[] = {
        {"ten_seconds_older", 10, {}, true},
        {"three_seconds_older", 3, {"-p"}, true},
        {"two_seconds_older", 2, {}, false},
        {"newer", -5, {}, false},
        {"made_again_with_r", 10, {"-r"}, false},
        {"made_again_with_b", 10, {"-b"}, false},
    };
    for (const Row& r : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), tape);
        zxtest::write_file(dir.file("rec.bit"), std::string(200, '0'));
        set_mtime(dir.file("rec.raw"), now);
        set_mtime(dir.file("rec.bit"), now - r.bit_age);
        std::vector<std::string> args = {"rec.raw"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        zxtest::RunResult run = zxtest::run_in(dir.path(), reader, args);
        EXPECT_EQ(run.status, 0) << r.name << ": " << run.err;
        const std::string reused = "... using existing file rec.bit\n";
        const size_t at = run.out.find(reused);
        if (r.warned) {
            ASSERT_NE(at, std::string::npos) << r.name;
            EXPECT_EQ(run.out.substr(at + reused.size(), stale_line.size()), stale_line) << r.name;
            EXPECT_EQ(run.files.at("rec.bit"), std::string(200, '0')) << r.name;
        } else {
            EXPECT_EQ(run.out.find("older than the recording"), std::string::npos) << r.name;
        }
    }
}

}  // namespace
