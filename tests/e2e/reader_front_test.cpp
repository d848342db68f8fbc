// tapereader's front decides usage, complaints, P-file inputs, the war file and the war stage's failures as its users see them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "common/build_info.h"
#include "common/file_check.h"
#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string no_timing = "*** error *** Could not compute 0,1 bit length in samples\n";
const std::string creating = "... creating war file rec.war\n";

// returns n copies of byte b.
std::string rep(size_t n, unsigned char b) { return std::string(n, static_cast<char>(b)); }

// compares two file maps without printing large contents.
void expect_files(const zxtest::FileMap& got, const zxtest::FileMap& want, const std::string& name) {
    for (const auto& [file, bytes] : want) {
        auto it = got.find(file);
        if (it == got.end()) {
            ADD_FAILURE() << name << ": missing " << file;
            continue;
        }
        if (bytes.size() < 200) EXPECT_EQ(it->second, bytes) << name << ": " << file;
        else EXPECT_TRUE(it->second == bytes) << name << ": " << file << " differs";
    }
    for (const auto& [file, bytes] : got)
        if (!want.count(file)) ADD_FAILURE() << name << ": unexpected " << file;
}

// A recording and the war file it must give, built side by side.
struct Tape {
    std::string raw, war;
    void add(size_t n, unsigned char sample, unsigned char war_value) {
        raw += rep(n, sample);
        war += rep(n, war_value);
    }
    void signal(size_t n) { add(n, 200, 240); }
    void silence_kept(size_t n) { add(n, 128, 0); }
    void silence_filled(size_t n) { add(n, 128, 240); }
    // 29 silent samples, then a train of 26 ('0') or 58 ('1') samples whose
    // every 13th sample, the first included, is silent; gap fill closes the train
    void bit(bool one) {
        int train = one ? 58 : 26;
        raw += rep(29, 128);
        for (int i = 0; i < train; ++i) raw += static_cast<char>(i % 13 == 0 ? 128 : 200);
        war += rep(30, 0) + rep(train - 1, 240);
    }
};

}  // namespace

TEST(ReaderFront, UsageText) {
    const std::string want =
        " ./tapereader  filename.raw [n=NN] \n"
        " tapereader - ZX81 tape to P file " + std::string(common::build_date()) + " " + common::build_time() + " \n\n"
        " use <your favorite wave-editor> to sample your old zx81 tape\n"
        " [8-bit mono and preferably 22KhZ (although other sample \n"
        " frequencies can be used)]. Remove all leading and trailing \n"
        " noise and silence (the first signal should represent the \n"
        " name of the program). Make sure recording level is > 50% of\n"
        " the maximum. The data MUST be save in RAW format (that is\n"
        " just a long sequence of 8-bit samples).\n\n"
        " command line arguments and options:\n"
        "   filename.raw       // the file with the raw data \n"
        "   n=NN               // threshold (0..239) default = 30 \n"
        "   k=NN               // default is 3 (higher, smaller tolerance)\n"
        "   -e                 // stop on unknown bits (default)\n"
        "   -i                 // set undeterminable bits to 0 (default is stop)\n"
        "   -o                 // set undeterminable bits to 1\n"
        "   -r                 // restart (overwrite intermediate files)\n"
        "   -p                 // overwrite P-file (default is use existing)\n"
        "   -b                 // overwrite Bit-file (default is use existing)\n"
        "   -z                 // use 'saved' name for p.file (default)\n"
        "   -ffilename.p       // use 'filename.p' for p.file\n"
        "   -l                 // generate listing 'name'.lst\n"
        "   -c                 // clean up intermediate files\n"
        "   -m                 // more information when processing\n"
        " intermediate files:\n"
        "    filename.war      // normalized raw file\n"
        "    filename.bit      // converted war file ('0','1','?')\n"
        "    'name'.p          // bit file => p file\n";
    zxtest::TempDir dir;
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {}, "./tapereader");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.files.empty());
}

TEST(ReaderFront, PFileInputDoesNothing) {
    struct Row { const char* name; std::vector<std::string> args; std::string err; };
    const Row rows[] = {
        {"rec_p", {"rec.p"}, ""},
        {"rec_P", {"rec.P"}, ""},
        {"rec_prg", {"rec.prg"}, ""},
        {"complaints_go_on", {"rec.p", "-e", "-x", "-", "q=5", "-f", "k=0", "k=", "k=abc", "out.p", "-m"},
         "unknown option -e\nunknown option -x\nunknown option -\nunknown option q=5\n"
         "missing p-filename -f\ntolerance divisor must not be 0 k=0\n"
         "tolerance divisor must not be 0 k=\ntolerance divisor must not be 0 k=abc\n"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;  // the P file does not exist: it is never opened
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, row.args);
        EXPECT_EQ(r.status, 0) << row.name;
        EXPECT_EQ(r.out, "") << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        EXPECT_TRUE(r.files.empty()) << row.name;
    }
}

TEST(ReaderFront, WarFileWithoutTiming) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::string raw, old_war, war, out;
    };
    const std::string all_signal_chunk = rep(2000000, 200);
    std::string one_gap_chunk = all_signal_chunk;  // one closed run of 10 in the window, no distance
    one_gap_chunk.replace(1200000, 10, rep(10, 128));
    std::string one_gap_war = rep(2000000, 240);
    one_gap_war.replace(1200000, 10, rep(10, 0));
    const Row rows[] = {
        {"empty", {}, "", "", "\xff", creating},
        {"empty_with_m_remakes_old_war", {"-m"}, "", "old war file", "\xff",
         creating + "treshhold=30 bread=0 nfill=0\n"},
        {"three_samples", {"-m", "N=40"}, "\x6b\x80\x94", "", std::string("\xf0\x00\xf0\xff", 4),
         creating + "treshhold=40 bread=3 nfill=0\n"},
        {"threshold_0_all_signal", {"n=0"}, "\x80\x7f\x80\x7f\x80\x7f\x80\x7f",
         "", rep(8, 240) + "\xff", creating},
        {"full_chunk_then_empty_chunk", {"-m"}, all_signal_chunk, "", rep(2000000, 240) + "\xff",
         creating + "treshhold=30 bread=2000000 nfill=0\ntreshhold=30 bread=0 nfill=0\n"},
        {"empty_histogram_tried_again", {"-m"}, one_gap_chunk, "", one_gap_war + "\xff",
         creating + "treshhold=30 bread=2000000 nfill=10\n\nnplat = 6\n\nnplat = 6 n0=0 n1=0\n"
                    "\nnplat = 6\n\nnplat = 6 n0=0 n1=0\n"},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), row.raw);
        if (!row.old_war.empty()) zxtest::write_file(dir.file("rec.war"), row.old_war);
        std::vector<std::string> args = {"rec.raw"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, args);
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_EQ(r.err, no_timing) << row.name;
        expect_files(r.files, {{"rec.raw", row.raw}, {"rec.war", row.war}}, row.name);
    }
}

TEST(ReaderFront, SeveralChunksKeepTheirOwnWindowsAndTiming) {
    Tape t;
    // chunk 1: no silent run in its window, so no timing and no gap fill
    t.signal(10);
    t.silence_kept(3);
    t.signal(2000000 - t.raw.size());
    // chunk 2: the bit stream that the timing is measured on
    std::mt19937 rng(1981);
    while (t.raw.size() < 4000000 - 200) t.bit(rng() & 1);
    t.signal(4000000 - 2 - t.raw.size());
    t.silence_kept(2);  // a run across the chunk boundary is never filled
    // chunk 3 (short): gap fill at work, but not within lim of its start nor at the end
    t.silence_kept(2);
    t.signal(20);
    t.silence_filled(6);
    t.signal(1);
    t.silence_kept(7);
    t.signal(5);
    t.silence_filled(1);
    t.signal(10);
    t.silence_kept(4);

    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), t.raw);
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"rec.raw", "-m"});
    // only what the war stage prints is checked: the later stages follow it
    const std::string want_out = creating +
        "treshhold=30 bread=2000000 nfill=0\n"
        "treshhold=30 bread=2000000 nfill=30\n"
        "\nnplat = 20\n"
        "\nnplat = 20 n0=55 n1=87\n";
    EXPECT_EQ(r.out.substr(0, want_out.size()), want_out);
    ASSERT_TRUE(r.files.count("rec.war"));
    EXPECT_EQ(r.files["rec.war"].size(), t.raw.size() + 1);
    EXPECT_TRUE(r.files["rec.war"] == t.war + "\xff");
    EXPECT_TRUE(r.files["rec.raw"] == t.raw);
}

TEST(ReaderFront, Failures) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        void (*prepare)(const zxtest::TempDir&);
        std::string out, err;
        zxtest::FileMap files;
    };
    const std::string big = rep(2000001, 200);
    const Row rows[] = {
        {"missing_input", {"rec.raw"}, [](const zxtest::TempDir&) {},
         creating, " *** error ***   Can't read file rec.raw \n", {}},
        {"option_taken_as_input", {"-r", "rec.raw"},
         [](const zxtest::TempDir& d) { zxtest::write_file(d.file("rec.raw"), "abc"); },
         "... creating war file -r.war\n", " *** error ***   Can't read file -r \n", {{"rec.raw", "abc"}}},
        {"input_is_a_directory", {"rec.raw"},
         [](const zxtest::TempDir& d) { mkdir(d.file("rec.raw").c_str(), 0700); },
         creating, " *** error ***   Can't read file rec.raw \n", {{"rec.raw", "<dir>"}}},
        {"input_is_its_own_war_file", {"rec.war"},
         [](const zxtest::TempDir& d) { zxtest::write_file(d.file("rec.war"), "abc"); },
         "", " *** error ***   Input file rec.war is its own war file \n", {{"rec.war", "abc"}}},
        {"war_file_links_to_input", {"rec.raw"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), "abc");
             if (symlink("rec.raw", d.file("rec.war").c_str()) != 0) FAIL();
         },
         "", " *** error ***   Input file rec.raw is its own war file \n",
         {{"rec.raw", "abc"}, {"rec.war", "<other>"}}},
        {"war_file_hard_link_of_input", {"rec.raw"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), "abc");
             if (link(d.file("rec.raw").c_str(), d.file("rec.war").c_str()) != 0) FAIL();
         },
         "", " *** error ***   Input file rec.raw is its own war file \n",
         {{"rec.raw", "abc"}, {"rec.war", "abc"}}},
        {"bit_file_links_to_input_with_b", {"rec.raw", "-b"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), "abc");
             if (symlink("rec.raw", d.file("rec.bit").c_str()) != 0) FAIL();
         },
         "", " *** error ***   Bit file rec.bit would overwrite the input file \n",
         {{"rec.raw", "abc"}, {"rec.bit", "<other>"}}},
        {"bit_file_hard_link_of_input_with_r", {"rec.raw", "-r"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), "abc");
             if (link(d.file("rec.raw").c_str(), d.file("rec.bit").c_str()) != 0) FAIL();
         },
         "", " *** error ***   Bit file rec.bit would overwrite the input file \n",
         {{"rec.raw", "abc"}, {"rec.bit", "abc"}}},
        {"war_file_cannot_be_opened", {"rec.raw"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), "abc");
             mkdir(d.file("rec.war").c_str(), 0700);
         },
         creating, " *** error ***   Can't open output file rec.war \n",
         {{"rec.raw", "abc"}, {"rec.war", "<dir>"}}},
        {"war_file_close_fails", {"rec.raw"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), "abc");
             if (symlink("/dev/full", d.file("rec.war").c_str()) != 0) FAIL();
         },
         creating, " *** error ***   Can't write file rec.war \n",
         {{"rec.raw", "abc"}, {"rec.war", "<other>"}}},
        {"war_file_write_fails", {"rec.raw"},
         [](const zxtest::TempDir& d) {
             zxtest::write_file(d.file("rec.raw"), rep(2000001, 200));
             if (symlink("/dev/full", d.file("rec.war").c_str()) != 0) FAIL();
         },
         creating, " *** error ***   Can't write file rec.war \n",
         {{"rec.raw", big}, {"rec.war", "<other>"}}},
    };
    for (const Row& row : rows) {
        zxtest::TempDir dir;
        row.prepare(dir);
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, row.args);
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
        expect_files(r.files, row.files, row.name);
    }
}

TEST(ReaderFront, LongNamesAreKeptWhole) {
    zxtest::TempDir dir;
    const std::string a(120, 'a'), b(120, 'b'), c(120, 'c');
    mkdir(dir.file(a).c_str(), 0700);
    mkdir(dir.file(a + "/" + b).c_str(), 0700);
    const std::string stem = a + "/" + b + "/" + c;
    zxtest::write_file(dir.file(stem + ".raw"), "");
    zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {stem + ".raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "... creating war file " + stem + ".war\n");
    EXPECT_EQ(r.err, no_timing);
    expect_files(r.files, {{a, "<dir>"}, {a + "/" + b, "<dir>"}, {stem + ".raw", ""}, {stem + ".war", "\xff"}},
                 "long");
}
