// tapereader -s writes every program of a whole side to its own P file, byte for byte, split by the pauses and by each program's own length, and reports what it cannot place.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/audio.h"
#include "support/pfile_builder.h"
#include "support/run.h"
#include "support/text.h"
#include "support/signals.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

using zxtest::BasicLine;
using zxtest::Bytes;
using zxtest::PFile;

// returns bytes drawn with a fixed seed.
Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(gen() & 0xFF);
    return b;
}

// returns a real-looking program: a REM of code bytes of machine code, then a few lines of BASIC.
std::string program(size_t code, unsigned seed) {
    PFile p;
    if (code > 0) p.lines.push_back(BasicLine(1).kw(zxtest::tk_rem).raw(random_bytes(code, seed)));
    p.lines.push_back(BasicLine(10).kw(zxtest::tk_print).text("\"HELLO\""));
    p.lines.push_back(BasicLine(20).kw(zxtest::tk_goto).num("10"));
    p.variables = zxtest::numeric_variable('A', seed);
    const Bytes b = p.build();
    return std::string(b.begin(), b.end());
}

// The programs of the test side: from a line of BASIC to beyond 16 KB.
struct Prog {
    std::string file;  // P file the tape is written from (its name is the saved name)
    std::string bytes;
};

const std::vector<Prog>& side_programs() {
    static const std::vector<Prog> progs = {
        {"tiny.p", program(0, 1)},   {"clock.p", program(300, 2)},
        {"chess.p", program(1500, 3)}, {"big.p", program(16600, 4)},
    };
    return progs;
}

// returns the raw tape tapewriter writes of the programs, with args.
std::string compilation(const std::vector<Prog>& progs, const std::vector<std::string>& args) {
    zxtest::TempDir dir;
    std::vector<std::string> all;
    for (const Prog& p : progs) {
        zxtest::write_file(dir.file(p.file), p.bytes);
        all.push_back(p.file);
    }
    all.push_back("side.raw");
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_EQ(zxtest::run_in(dir.path(), writer, all).status, 0);
    return zxtest::read_file(dir.file("side.raw"));
}

// returns the single tape of p under name with args (no lead-in or lead-out).
std::string single(const std::string& name, const std::string& p, const std::vector<std::string>& args = {}) {
    return compilation({{name + ".p", p}}, [&] {
        std::vector<std::string> a = {"i=0", "o=0"};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    }());
}

// runs tapereader with args in a fresh folder holding files.
zxtest::RunResult run(const zxtest::FileMap& files, const std::vector<std::string>& args) {
    zxtest::TempDir dir;
    for (const auto& [name, bytes] : files) zxtest::write_file(dir.file(name), bytes);
    return zxtest::run_in(dir.path(), reader, args);
}

// returns the table's rows (the lines after its heading).
std::string table_rows(const std::string& out) {
    const size_t at = out.find("  #  saved name");
    if (at == std::string::npos) return "<no table>";
    return out.substr(out.find('\n', at) + 1);
}

// returns the verdicts of the table's rows, one word each, joined by blanks.
std::string verdicts(const std::string& out) {
    std::string rows = table_rows(out), v;
    size_t pos = 0;
    while (pos < rows.size()) {
        const size_t end = rows.find('\n', pos);
        const std::string row = rows.substr(pos, end - pos);
        for (const char* w : {"whole", "damaged", "cut off", "reused"})
            if (row.find(std::string("  ") + w + " ") != std::string::npos) v += (v.empty() ? "" : " ") + std::string(w);
        pos = end + 1;
    }
    return v;
}

std::string pause(double seconds, int rate = 22050) { return std::string(static_cast<size_t>(seconds * rate), '\x80'); }

}  // namespace

TEST(Side, ARawSideGivesEveryProgramByteForByte) {
    const std::string raw = compilation(side_programs(), {});
    const zxtest::RunResult r = run({{"side.raw", raw}}, {"side.raw", "-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const Prog& p : side_programs()) {
        ASSERT_EQ(r.files.count(p.file), 1u) << p.file;
        EXPECT_EQ(r.files.at(p.file), p.bytes) << p.file;
    }
    EXPECT_EQ(r.files.size(), 3 + side_programs().size());  // the recording, its war and bit files
    const std::string created = "pathbuf=[] ZxName=[tiny]\n... creating P file tiny.p\npathbuf=[] ZxName=[clock]\n"
                                "... creating P file clock.p\npathbuf=[] ZxName=[chess]\n... creating P file chess.p\n"
                                "pathbuf=[] ZxName=[big]\n... creating P file big.p\n\nside: 4 programs, 0 stray stretches\n";
    EXPECT_EQ(r.out,
              "... creating war file side.war\n\nnplat = 18\n\nnplat = 18 n0=56 n1=88\n... creating bit file side.bit\n" +
                  created +
                  "  #  saved name        start      sample   bytes  unknown  errors  repairs  verdict  P file\n"
                  "  1  tiny             0:00.999       22028     175        0       0        0  whole    tiny.p\n"
                  "  2  clock            0:08.068      177889     481        0       0        0  whole    clock.p\n"
                  "  3  chess            0:23.162      510731    1681        0       0        0  whole    chess.p\n"
                  "  4  big              1:09.392     1530101   16781        0       0        0  whole    big.p\n");
    EXPECT_EQ(verdicts(r.out), "whole whole whole whole");

    // the same side from its bit file: split by the programs' lengths only
    zxtest::FileMap again = {{"side.bit", r.files.at("side.bit")}};
    const zxtest::RunResult b = run(again, {"side.bit", "-s"});
    EXPECT_EQ(b.status, 0);
    for (const Prog& p : side_programs()) EXPECT_EQ(b.files.at(p.file), p.bytes) << p.file;
    EXPECT_EQ(b.out, created +
                         "  #  saved name        start         bit   bytes  unknown  errors  repairs  verdict  P file\n"
                         "  1  tiny                    -           0     175        0       0        0  whole    tiny.p\n"
                         "  2  clock                   -        1432     481        0       0        0  whole    clock.p\n"
                         "  3  chess                   -        5320    1681        0       0        0  whole    chess.p\n"
                         "  4  big                     -       18808   16781        0       0        0  whole    big.p\n");
    EXPECT_EQ(b.err, "");
}

TEST(Side, AWavSideWithHissAndClicksBetweenThePrograms) {
    NEEDS_SNDFILE();
    const int rate = 44100;
    std::vector<Prog> progs(side_programs().begin(), side_programs().begin() + 3);
    zxsig::Recording side;
    side.rate = rate;
    std::mt19937 rng(5);
    std::normal_distribution<double> hiss(0.0, 0.004);
    for (size_t k = 0; k < progs.size(); ++k) {
        const std::string name = progs[k].file.substr(0, progs[k].file.size() - 2);
        const std::vector<uint8_t> p(progs[k].bytes.begin(), progs[k].bytes.end());
        zxsig::Recording one = zxsig::synthesize(zxsig::exact_150us, zxsig::tape_bits(zxsig::tape_bytes(name, p)), rate);
        // two seconds of hiss with a click in it before each program
        std::vector<float> gap(2 * rate);
        for (float& s : gap) s = static_cast<float>(hiss(rng));
        for (int i = 0; i < 20; ++i) gap[rate + static_cast<size_t>(i)] = 0.7f * ((i % 2) ? 1 : -1);
        side.x.insert(side.x.end(), gap.begin(), gap.end());
        side.burst.insert(side.burst.end(), gap.size(), 0);
        side.x.insert(side.x.end(), one.x.begin(), one.x.end());
        side.burst.insert(side.burst.end(), one.burst.begin(), one.burst.end());
    }
    zxsig::add_noise(side, 30, 9);
    const std::string wav = zxsig::to_wav16(side);
    const zxtest::RunResult r = run({{"side.wav", wav}}, {"side.wav", "-s", "-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    zxtest::FileMap want = {{"side.wav", wav}};
    for (const Prog& p : progs) want[p.file] = p.bytes;
    EXPECT_EQ(r.files, want);
    EXPECT_EQ(verdicts(r.out), "whole whole whole");
}

TEST(Side, PausesAndLengthsDisagree) {
    const std::string a = program(200, 11), b = program(100, 12);
    const std::string ta = single("ONE", a), tb = single("TWO", b);
    struct Row {
        const char* name;
        std::string raw;
        std::string out;      // what the run prints
        std::string verdicts;
        zxtest::FileMap programs;
    };
    const std::string heading =
        "  #  saved name        start      sample   bytes  unknown  errors  repairs  verdict  P file\n";
    const std::string cleaned =
        "... cleaning up intermediate file: side.war\n... cleaning up intermediate file: side.bit\n";
    // a program with 1 s of dropout in its middle: the bits there are gone
    const size_t cut = ta.size() / 2;
    const std::string dropped = ta.substr(0, cut) + pause(1.0) + ta.substr(cut + 22050 / 4);
    const Row rows[] = {
        {"two_programs_0_1_s_apart", pause(1) + ta + pause(0.1) + tb + pause(1),
         // the dropout tracker sees the 0.1 s between them as signal lost
         "... creating war file side.war\n*** warning *** signal lost at 10.388 s for 101.2 ms: about 38 bits may be "
         "missing\n\nnplat = 18\n\nnplat = 18 n0=56 n1=88\n... creating bit file side.bit\npathbuf=[] ZxName=[one]\n"
         "... creating P file one.p\n"
         "*** note *** program 2 (two) follows the one before with no pause: split by its length\n"
         "pathbuf=[] ZxName=[two]\n... creating P file two.p\n\nside: 2 programs, 0 stray stretches\n" + heading +
             "  1  one              0:01.001       22078     381        0       0        0  whole    one.p\n"
             "  2  two              0:10.489      231287     281        0       0        0  whole    two.p\n" +
             cleaned,
         "whole whole",
         {{"one.p", a}, {"two.p", b}}},
        {"a_dropout_inside_one_program", pause(1) + dropped + pause(1),
         "... creating war file side.war\n\nnplat = 18\n\nnplat = 18 n0=56 n1=88\n... creating bit file side.bit\n"
         "*** note *** a pause before 0:06.694 (sample 147607) lies inside program 1 (one): its length says it goes "
         "on\npathbuf=[] ZxName=[one]\n... creating P file one.p\n\nside: 1 program, 0 stray stretches\n" + heading +
             "  1  one              0:01.001       22078     371        0       0        0  damaged  one.p\n" + cleaned,
         "damaged", {}},
    };
    for (const Row& r : rows) {
        const zxtest::RunResult res = run({{"side.raw", r.raw}}, {"side.raw", "-s", "-c"});
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.out, r.out) << r.name;
        EXPECT_EQ(res.err, "") << r.name;
        EXPECT_EQ(verdicts(res.out), r.verdicts) << r.name << "\n" << res.out;
        for (const auto& [file, bytes] : r.programs) EXPECT_EQ(res.files.at(file), bytes) << r.name << " " << file;
        if (r.programs.empty()) {
            EXPECT_EQ(res.files.count("one.p"), 1u) << r.name;
            EXPECT_EQ(res.files.size(), 2u) << r.name;  // one P file besides the recording
        }
    }
}

TEST(Side, CutOffStrayBytesAndNames) {
    // a program, a click alone in a pause, then a second program of the same name cut off by the end
    const std::string a = program(200, 21), b = program(400, 22);
    const std::string ta = single("GAME", a), tb = single("GAME", b);
    const std::string noise = single("X", "").substr(0, 3 * 90);  // three bursts
    const std::string raw = pause(1) + ta + pause(1) + noise + pause(1) + tb.substr(0, tb.size() * 3 / 4) + pause(0.5);
    const std::string cut = b.substr(0, 438);  // its bytes up to the end of the recording
    const std::string head = "... creating war file side.war\n\nnplat = 18\n\nnplat = 18 n0=56 n1=88\n"
                             "... creating bit file side.bit\nunknown bit, nsample=273770 in war file\n"
                             "unknown bit, nsample=527670 in war file\n";
    const std::string stray =
        "*** note *** stray bits at 0:11.404 (sample 251450): 4 bits that belong to no program, not written\n";
    auto table = [](const char* first, const char* second) {
        return std::string("\nside: 2 programs, 1 stray stretch\n"
                           "  #  saved name        start      sample   bytes  unknown  errors  repairs  verdict  P file\n"
                           "  1  game             0:01.001       22078     381        0       0        0  whole    ") +
               first + "\n  2  game             0:12.416      273770     438        1       1        0  cut off  " +
               second + "\n";
    };
    const std::string aborted = "** aborted because of 1 error(s) !! (use -i or -o to try again)\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string out;
        std::vector<std::string> files;  // besides the recording and the P files
        const char* first;
        const char* second;
    };
    const Row rows[] = {
        {"names_in_the_order_they_come_with_listings", {"side.raw", "-s", "-l"},
         head + "pathbuf=[] ZxName=[game]\n... creating P file game.p\n... creating listing file game.lst\n" + stray +
             "pathbuf=[] ZxName=[game]\n... creating P file game-2.p\nerror at cnt=438 (0x01B6)\n"
             "... creating listing file game-2.lst\n" + table("game.p", "game-2.p"),
         {"side.war", "side.bit", "game.lst", "game-2.lst"}, "game.p", "game-2.p"},
        {"given_name_numbered_in_the_order_of_the_side", {"side.raw", "-s", "-c", "-fout.p"},
         head + "... creating P file out-1.p\n" + stray + "... creating P file out-2.p\nerror at cnt=438 (0x01B6)\n" +
             table("out-1.p", "out-2.p") + "... cleaning up intermediate file: side.war\n"
             "... cleaning up intermediate file: side.bit\n",
         {}, "out-1.p", "out-2.p"},
    };
    for (const Row& r : rows) {
        const zxtest::RunResult res = run({{"side.raw", raw}}, r.args);
        EXPECT_EQ(res.status, 0) << r.name;
        EXPECT_EQ(res.err, aborted) << r.name;
        EXPECT_EQ(res.out, r.out) << r.name;
        zxtest::FileMap want = {{"side.raw", raw}, {r.first, a}, {r.second, cut}};
        for (const std::string& f : r.files) want[f] = res.files.count(f) ? res.files.at(f) : "<missing>";
        EXPECT_EQ(res.files, want) << r.name;
    }

    // on a P file -s changes nothing
    const zxtest::RunResult p = run({{"game.p", a}}, {"game.p", "-s"});
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out + p.err, "");
    EXPECT_EQ(p.files, (zxtest::FileMap{{"game.p", a}}));
}

TEST(Side, EachProgramAtItsOwnSpeedAndReuse) {
    const std::string a = program(600, 31), b = program(600, 32);
    // a tape 5 % fast (shorter bits) and one 5 % slow (longer bits)
    const std::string fast = single("FAST", a, {"p=27", "q=27", "1=0", "0=0"});
    const std::string slow = single("SLOW", b, {"p=31", "q=31", "1=100", "0=100"});
    std::string fast_short, slow_long;
    for (size_t i = 0; i < fast.size(); ++i)
        if (i % 20 != 19) fast_short += fast[i];
    for (size_t i = 0; i < slow.size(); ++i) {
        slow_long += slow[i];
        if (i % 20 == 19) slow_long += slow[i];
    }
    const std::string raw = pause(1) + fast_short + pause(2) + slow_long + pause(1);
    const zxtest::RunResult r = run({{"side.raw", raw}}, {"side.raw", "-s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("fast.p"), a);
    EXPECT_EQ(r.files.at("slow.p"), b);
    EXPECT_EQ(zxtest::lines_starting(r.out, "unknown bit"), "");

    // a second run reuses both P files and says so
    zxtest::FileMap files = r.files;
    const zxtest::RunResult again = run(files, {"side.raw", "-s"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(verdicts(again.out), "reused reused");
    EXPECT_EQ(again.files, files);
}


// A 1K program (its system variables overlaid with code, out of order) 0.18 s after another program,
// and a byte after the first one's E_LINE, as some saved files carry: both programs come back whole or as
// they are, and the byte is stray, named after its program.
TEST(Side, AOneKProgramRightAfterAnotherAndAByteAfterEline) {
    const std::string first = program(300, 41) + "\x0b";
    std::string overlaid = program(100, 42);
    overlaid[3] = '\x14', overlaid[4] = '\xEC';  // D_FILE 0xEC14
    overlaid[7] = '\x7E', overlaid[8] = '\x8F';  // VARS 0x8F7E
    const std::string raw = compilation({{"first.p", first}, {"onek.p", overlaid}}, {"g=4"});
    const zxtest::RunResult r = run({{"side.raw", raw}}, {"side.raw", "-s", "-c"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (zxtest::FileMap{{"side.raw", raw},
                                        {"first.p", first.substr(0, first.size() - 1)},
                                        {"onek.p", overlaid}}));
    EXPECT_EQ(zxtest::lines_starting(r.out, "*** note ***"),
              "*** note *** stray bytes at 0:13.053 (sample 287812): 1 byte (8 bits) after the end of program 1 "
              "(first), not written\n"
              "*** note *** program 2 (onek) follows the one before with no pause: split by its length\n");
    EXPECT_EQ(verdicts(r.out), "whole damaged");
}
