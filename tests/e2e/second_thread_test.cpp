// A conditioned run gives the same files, lines and status on two processors and on every one the machine has (its stages on threads of their own where processors are free) as on one processor alone, with lost signal, heavy noise, -m, a report, an audio file, a stream cut short and a recording shorter than the first levels' stretch.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "support/audio.h"
#include "support/run.h"
#include "support/signals.h"
#include "support/text.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// A recording and the arguments it is read with.
struct Case {
    std::string name;
    std::string data;
    std::vector<std::string> args;
};

// runs tapereader on c in a fresh folder; on the first processors of those
// this process may use (0: on all of them).
zxtest::RunResult run_case(const Case& c, int processors) {
    cpu_set_t all;
    EXPECT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const bool held = processors > 0;
    if (held) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int i = 0, n = 0; i < CPU_SETSIZE && n < processors; ++i) {
            if (!CPU_ISSET(i, &all)) continue;
            CPU_SET(i, &some);
            ++n;
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);  // the program inherits it
    }
    zxtest::TempDir dir;
    zxtest::write_file(dir.file(c.name), c.data);
    std::vector<std::string> args = {c.name};
    args.insert(args.end(), c.args.begin(), c.args.end());
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, args);
    if (held) {
        EXPECT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    }
    return r;
}

// returns the tape tapewriter makes of program as name (in its format).
std::string tape_of(const std::string& program, const std::string& name) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("prog.p"), program);
    EXPECT_EQ(zxtest::run_in(dir.path(), writer, {"prog.p", name}).status, 0);
    return zxtest::read_file(dir.file(name));
}

}  // namespace

TEST(SecondThread, EveryResultIsTheOneOfASingleProcessor) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: no second thread";
    const std::vector<uint8_t> program = zxsig::program_bytes(300, 1982);
    const zxsig::Degradation gone{"dropouts", zxsig::dropouts, 0.015, 2};
    const std::string lost =
        zxsig::to_raw(zxsig::make_recording(zxsig::exact_150us, 22050, gone, "TEST", program));
    std::vector<Case> cases = {
        {"rec.raw", lost, {"-a", "-m"}},
        {"rec.raw", lost, {"-a", "-v"}},
        {"rec.raw", lost, {"-a", "-s", "-m"}},
        // shorter than the stretch that sets the first levels
        {"short.raw", lost.substr(0, 600), {"-a", "-m"}},
    };
    // in heavy noise, where the level of the data the search follows moves
    // at its trace backs (where the search's inputs are cut must not matter)
    for (double snr : {12.0, 6.0}) {
        const zxsig::Degradation hiss{"noise", zxsig::noise, snr, 0};
        cases.push_back({"noisy.raw", zxsig::to_raw(zxsig::make_recording(zxsig::square_unipolar, 22050, hiss,
                                                                          "TEST", program)),
                         {"-a", "-i"}});
    }
#if ZX_HAVE_SNDFILE
    const std::string text = zxtest::random_bytes(400, 5);
    cases.push_back({"t.wav", tape_of(text, "t.wav"), {"-m"}});
    const std::string flac = tape_of(text, "t.flac");
    // a stream cut short: libsndfile's reason, then the read error
    cases.push_back({"cut.flac", flac.substr(0, flac.size() / 2), {}});
#endif
    for (const Case& c : cases) {
        const std::string row = c.name + " " + std::to_string(c.args.size());
        const zxtest::RunResult one = run_case(c, 1);
        for (int processors : {2, 0}) {
            const zxtest::RunResult more = run_case(c, processors);
            const std::string where = row + " on " + (processors > 0 ? std::to_string(processors) : "all");
            EXPECT_EQ(more.status, one.status) << where;
            EXPECT_EQ(more.out, one.out) << where;
            EXPECT_EQ(more.err, one.err) << where;
            EXPECT_TRUE(more.files == one.files) << where;
        }
    }
}
