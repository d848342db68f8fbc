// A '1' whose middle pulses were lost, so that it comes out as two clear '0's a gap much shorter than the usual gap apart (at 44,100 and 48,000 samples/s), is never a silently wrong P file: repair by structure reads it back as the '1' (said in the run's lines, the bit file as repaired), and with --no-repair the run says the P file may be damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/repair_fixture.h"
#include "support/run.h"
#include "support/signals.h"

#if ZX_HAVE_SNDFILE
namespace {

const zxtest::Bytes program = zxtest::repair_program_bytes();
const std::string program_text(program.begin(), program.end());

// The '1' that comes out as two '0's: bit 1 of the NEWLINE that ends line 10.
const size_t split_bit = zxtest::repair_bit_of(126, 1);

// returns the recording of the program saved as TEST in shape s at rate, the
// '1' at split_bit two '0' bursts (four pulses each) gap samples apart.
zxsig::Recording split_recording(zxsig::Shape s, int rate, size_t gap) {
    const std::vector<uint8_t> p(program.begin(), program.end());
    std::vector<int> bits = zxsig::tape_bits(zxsig::tape_bytes("TEST", p));
    bits[split_bit] = 0;
    bits.insert(bits.begin() + static_cast<long>(split_bit), 0);
    zxsig::Recording r = zxsig::synthesize(s, bits, rate);
    // the silence after burst split_bit, up to the next burst
    size_t seen = 0, end = 0, next = 0;
    for (size_t i = 1; i < r.x.size(); ++i) {
        if (r.burst[i] && !r.burst[i - 1] && seen++ == split_bit + 1) next = i;
        if (!r.burst[i] && r.burst[i - 1] && seen == split_bit + 1) end = i;
    }
    EXPECT_GT(next, end + gap);
    const long cut = static_cast<long>(next - end - gap), from = static_cast<long>(end + gap / 2);
    r.x.erase(r.x.begin() + from, r.x.begin() + from + cut);
    r.burst.erase(r.burst.begin() + from, r.burst.begin() + from + cut);
    return r;
}

// runs the reader on wav saved as rec.wav with args in a fresh folder.
zxtest::RunResult decode(const std::string& wav, const std::vector<std::string>& args) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.wav"), wav);
    std::vector<std::string> all = {"rec.wav"};
    all.insert(all.end(), args.begin(), args.end());
    return zxtest::run_in(dir.path(), TAPEREADER_PATH, all);
}

}  // namespace

TEST(SplitOne, TwoClearZerosAShortGapApartAreReadAsTheOneOrSaid) {
    struct Row {
        zxsig::Shape shape;
        int rate;
        size_t gap;          // samples between the two halves (the usual gap is 1.3 ms)
        const char* timing;  // the lines the timing is measured in
    };
    const Row rows[] = {
        {zxsig::square_unipolar, 44100, 38, "\nnplat = 30\n\nnplat = 30 n0=113 n1=183\n"},
        {zxsig::square_unipolar, 44100, 46, "\nnplat = 30\n\nnplat = 30 n0=113 n1=183\n"},
        {zxsig::sine_7, 44100, 42, "\nnplat = 30\n\nnplat = 30 n0=113 n1=183\n"},
        {zxsig::exact_150us, 48000, 44, "\nnplat = 30\n\nnplat = 30 n0=120 n1=192\n"},
    };
    const std::vector<char> clean = zxtest::repair_tape_bits(program);
    std::vector<char> split = clean;
    split[split_bit] = '0';
    split.insert(split.begin() + static_cast<long>(split_bit), '0');
    char repaired[300], warned[300];
    snprintf(repaired, sizeof repaired,
             "*** repaired *** bit %zu of rec.bit (the doubtful bits 00, read as 1) at P-file byte 126 (0x007E): "
             "line 10 ends in NEWLINE where its length says\n",
             split_bit);
    snprintf(warned, sizeof warned,
             "*** warning *** test.p may be damaged: its rules break at the doubtful bit %zu of rec.bit, which "
             "repair would read otherwise (off: --no-repair)\n",
             split_bit);
    for (const Row& row : rows) {
        const std::string wav = zxsig::to_wav16(split_recording(row.shape, row.rate, row.gap));
        const std::string name =
            std::string(zxsig::shape_info(row.shape).name) + " " + std::to_string(row.rate) + " " + std::to_string(row.gap);
        const std::string lines = std::string("... creating war file rec.war\n") + row.timing +
                                  "... creating bit file rec.bit\n"
                                  "pathbuf=[] ZxName=[test]\n"
                                  "... creating P file test.p\n";

        // with repair: the two '0's read as the '1', said last, the bit file as repaired
        const zxtest::RunResult on = decode(wav, {});
        EXPECT_EQ(on.status, 0) << name;
        EXPECT_EQ(on.err, "") << name;
        EXPECT_EQ(on.out, lines + repaired) << name;
        ASSERT_EQ(on.files.count("rec.war"), 1u) << name;
        const zxtest::FileMap want_on = {{"rec.wav", wav},
                                         {"rec.war", on.files.at("rec.war")},
                                         {"rec.bit", zxtest::bit_file_text(clean)},
                                         {"test.p", program_text}};
        EXPECT_EQ(on.files, want_on) << name;

        // without it: the P file as the two '0's make it, and the run says it may be damaged
        const zxtest::RunResult off = decode(wav, {"--no-repair"});
        EXPECT_EQ(off.status, 0) << name;
        EXPECT_EQ(off.err, "") << name;
        EXPECT_EQ(off.out, lines + warned) << name;
        ASSERT_EQ(off.files.count("test.p"), 1u) << name;
        EXPECT_NE(off.files.at("test.p"), program_text) << name;
        const zxtest::FileMap want_off = {{"rec.wav", wav},
                                          {"rec.war", on.files.at("rec.war")},
                                          {"rec.bit", zxtest::bit_file_text(split)},
                                          {"test.p", off.files.at("test.p")}};
        EXPECT_EQ(off.files, want_off) << name;
    }
}
#endif
