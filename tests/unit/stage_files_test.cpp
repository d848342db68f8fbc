// The bit and P stages open, refuse and finish their files alike: every failure writes its one
// message, returns false and leaves the folder as it was.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/run.h"
#include "tapereader/assembly.h"
#include "tapereader/classifier.h"

using namespace tapereader;

namespace {

// A stage as the table runs it: the input it reads and what running it means.
struct Stage {
    const char* input;      // the file the stage reads, in the folder
    std::string contents;   // what that file holds when it is present
    std::function<bool(const std::string& in, const std::string& out)> run;
    const char* refusal;    // the stage's message when its output is its input
};

// returns the bit stage and the P stage.
std::vector<std::pair<const char*, Stage>> stages() {
    BitTiming timing;
    timing.nfill = 24;
    timing.n0 = 55;
    timing.n1 = 87;
    const std::string war = std::string(30, '\0') + std::string(25, '\xf0') + std::string(30, '\0') + "\xff";
    return {
        {"bit", {"rec.war", war,
                 [timing](const std::string& in, const std::string& out) {
                     return make_bit_file(DecoderOptions(), timing, in, out);
                 },
                 " *** error ***   Output file @rec.war is the file being read \n"}},
        {"p", {"rec.bit", "00110101001101110011010010101100" "00000001",
               [](const std::string& in, const std::string& out) {
                   return make_p_file(DecoderOptions(), in, out, 4);
               },
               " *** error ***   P file @rec.bit would overwrite an input file \n"}},
    };
}

}  // namespace

TEST(StageFiles, Failures) {
    enum Input { present, missing, folder };
    struct Row { const char* name; Input input; const char* output; const char* err; };
    const Row rows[] = {
        {"input_missing", missing, "out", " *** error ***   Can't read file @IN \n"},
        {"read_error", folder, "out", " *** error ***   Can't read file @IN \n"},
        {"output_cannot_be_opened", present, "no/such/out",
         " *** error ***   Can't open output file @no/such/out \n"},
        {"output_is_the_input", present, "IN", nullptr},
        {"write_fails", present, "/dev/full", " *** error ***   Can't write file /dev/full \n"},
    };
    for (const auto& named : stages()) {
        const Stage& stage = named.second;
        for (const Row& r : rows) {
            const std::string what = std::string(named.first) + " " + r.name;
            zxtest::TempDir dir;
            const std::string in = dir.file(stage.input);
            if (r.input == folder)
                ASSERT_EQ(mkdir(in.c_str(), 0700), 0);
            else if (r.input == present)
                zxtest::write_file(in, stage.contents);
            std::string out = r.output;
            if (out == "IN") out = stage.input;
            if (out[0] != '/') out = dir.file(out);
            std::string want = r.err ? r.err : stage.refusal;
            size_t at = want.find("@IN");
            if (at != std::string::npos) want.replace(at, 3, std::string("@") + stage.input);
            at = want.find('@');
            if (at != std::string::npos) want.replace(at, 1, dir.path() + "/");

            const zxtest::FileMap before = zxtest::snapshot(dir.path());
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const bool ok = stage.run(in, out);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), want) << what;
            EXPECT_FALSE(ok) << what;
            EXPECT_EQ(zxtest::snapshot(dir.path()), before) << what;
        }
    }
}
