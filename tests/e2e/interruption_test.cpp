// A run killed at any point of the war, bit or P stage, or of tapewriter, leaves no cut file under a final name, and a plain second run then gives the right P file byte for byte; two runs at once on one recording leave only whole files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/interrupt.h"
#include "support/run.h"
#include "support/text.h"

namespace {

using zxtest::TempDir;

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// A recording made by tapewriter and what a plain run of tapereader makes of
// it; the recording stays in its own folder, linked into each test's folder.
struct Decoded {
    TempDir home;
    std::string p, war, bit;
    explicit Decoded(size_t p_bytes) {
        p = zxtest::random_bytes(p_bytes, static_cast<unsigned>(p_bytes));
        zxtest::write_file(home.file("in.p"), p);
        if (zxtest::run_unaudited({}, home.path(), writer, {"in.p", "rec.raw", "-fPROG"}).status != 0)
            throw std::runtime_error("tapewriter failed");
        TempDir dir;
        give(dir);
        zxtest::RunResult r = zxtest::run_unaudited({}, dir.path(), reader, {"rec.raw"});
        if (r.status != 0 || r.files["prog.p"] != p) throw std::runtime_error("no round trip");
        war = r.files["rec.war"];
        bit = r.files["rec.bit"];
    }
    // links the recording into dir as rec.raw.
    void give(const TempDir& dir) const {
        if (link(home.file("rec.raw").c_str(), dir.file("rec.raw").c_str()) != 0)
            throw std::runtime_error("link failed");
    }
};

// The large recording: about 7 MB of samples, a war file as long and a bit file of about 100 KB.
const Decoded& large() {
    static const Decoded d(12000);
    return d;
}

// returns the entries of dir that are temporary files of the programs.
std::string temporaries(const TempDir& dir) {
    std::string names;
    DIR* d = opendir(dir.path().c_str());
    while (d && (errno = 0, true)) {
        struct dirent* e = readdir(d);
        if (!e) break;
        if (strstr(e->d_name, ".tmp-")) names += std::string(e->d_name) + "\n";
    }
    if (d) closedir(d);
    return names;
}

// returns a line for every final name in dir that holds other bytes than it
// should (a null content: any bytes, the file is not looked at).
std::string cut_files(const TempDir& dir, const std::vector<std::pair<std::string, const std::string*>>& whole) {
    std::string report;
    for (const auto& [name, bytes] : whole) {
        if (!bytes || !zxtest::file_exists(dir.file(name))) continue;
        const std::string held = zxtest::read_file(dir.file(name));
        if (held != *bytes) report += name + " holds " + std::to_string(held.size()) + " bytes\n";
    }
    return report;
}

// runs program with args in dir to its end; returns true when it ended with status 0.
bool run_to_end(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    zxtest::Spawned s = zxtest::spawn_in(dir.path(), program, args);
    zxtest::reap(s);
    return WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0;
}

// A point to stop a run at: an output whose name holds stem has reached bytes
// (0: as soon as it is made or opened), or the run has read the input stem
// up to read_bytes (taken from its descriptor's offset: read events of
// inotify are merged under load and cannot be counted).
struct KillPoint {
    const char* stage;
    std::string stem;
    long long bytes;
    long long read_bytes;
};

// returns the offset of pid's descriptor open on the file named name in its
// folder, -1 when it has none open.
long long read_offset(pid_t pid, const std::string& name) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    long long offset = -1;
    DIR* d = opendir(fds.c_str());
    while (d) {
        struct dirent* e = readdir(d);
        if (!e) break;
        char target[4096];
        const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        const std::string t(target);
        if (t.size() < name.size() + 1 || t.compare(t.size() - name.size() - 1, std::string::npos, "/" + name) != 0)
            continue;
        FILE* info = fopen(("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name).c_str(), "r");
        long long pos = -1;
        if (info && fscanf(info, "pos: %lld", &pos) == 1 && pos > offset) offset = pos;
        if (info) fclose(info);
    }
    if (d) closedir(d);
    return offset;
}

// returns true when the event on name (mask) of the run pid reaches the point.
bool reached(const KillPoint& k, zxtest::FolderWatch& watch, pid_t pid, const std::string& name, uint32_t mask) {
    if (name.find(k.stem) == std::string::npos) return false;
    if (k.read_bytes > 0) return (mask & IN_ACCESS) && read_offset(pid, name) >= k.read_bytes;
    if (mask & IN_ACCESS) return false;
    return k.bytes == 0 || watch.size_of(name) >= k.bytes;
}

struct Tally {
    int kills = 0, sigkill = 0, sigterm = 0, second_runs = 0;
};

// starts program with args in dir, kills it by sig at point k; returns true
// when the signal ended it there (false: it ended before the point).
bool kill_at(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
             const KillPoint& k, int sig) {
    zxtest::FolderWatch watch(dir.path(), k.read_bytes > 0);
    zxtest::Spawned s = zxtest::spawn_in(dir.path(), program, args);
    const bool at_point = watch.until(s, [&](const std::string& name, uint32_t mask) {
        return reached(k, watch, s.pid, name, mask);
    });
    if (at_point) kill(s.pid, sig);
    zxtest::reap(s);
    return at_point && WIFSIGNALED(s.status) && WTERMSIG(s.status) == sig;
}

// Attempts at a kill point before a test gives up: a run may, rarely, end
// between the event that marks the point and the signal.
constexpr int kill_attempts = 6;

TEST(Interruption, KillsInEveryStageOfADecodeLeaveNoCutFile) {
    const Decoded& d = large();
    // a plain run keeps its bits and writes the bit file at the end of the
    // war stage; a conditioned one (-a, the same bits on this clean tape)
    // writes it while it reads the war file back
    struct Point {
        KillPoint at;
        std::vector<std::string> args;
    };
    const std::vector<std::string> plain = {"rec.raw"}, conditioned = {"rec.raw", "-a"};
    // (a conditioned run takes some twenty times as long: two points of it)
    const Point points[] = {
        {{"war", "rec.war", 500000, 0}, plain},       {{"war", "rec.war", 3500000, 0}, plain},
        {{"war", "rec.war", 5500000, 0}, plain},      {{"war", "rec.war", 3000000, 0}, conditioned},
        {{"bit", "rec.bit", 0, 0}, plain},            {{"bit", "rec.bit", 20000, 0}, conditioned},
        {{"P", "prog.p", 0, 0}, plain},
    };
    Tally t;
    for (const Point& point : points) {
        const KillPoint& k = point.at;
        for (int sig : {SIGKILL, SIGTERM}) {
            const std::string where = std::string(k.stage) + " stage at " + std::to_string(k.bytes) +
                                      " bytes" + (point.args.size() > 1 ? " with -a" : "") +
                                      ", signal " + std::to_string(sig);
            TempDir dir;
            d.give(dir);
            bool killed = false;
            for (int attempt = 0; attempt < kill_attempts && !killed; ++attempt) {
                killed = kill_at(dir, reader, point.args, k, sig);
                if (!killed) {
                    for (const char* f : {"rec.war", "rec.bit", "prog.p"}) remove(dir.file(f).c_str());
                }
            }
            ASSERT_TRUE(killed) << where << ": the run ended before the point every time";
            t.kills += 1;
            (sig == SIGKILL ? t.sigkill : t.sigterm) += 1;
            EXPECT_EQ(cut_files(dir, {{"rec.war", point.args.size() > 1 ? nullptr : &d.war},
                                      {"rec.bit", &d.bit},
                                      {"prog.p", &d.p}}),
                      "")
                << where;
            if (sig == SIGTERM) {
                EXPECT_EQ(temporaries(dir), "") << where;
            }
            t.second_runs += 1;
            EXPECT_TRUE(run_to_end(dir, reader, {"rec.raw"})) << where;
            EXPECT_TRUE(zxtest::read_file(dir.file("prog.p")) == d.p) << where << ": the P file differs";
            EXPECT_TRUE(zxtest::read_file(dir.file("rec.bit")) == d.bit) << where;
        }
    }
    printf("interruption: %d kills of decodes (%d SIGKILL, %d SIGTERM), %d second runs, "
           "every P file right unless reported above\n", t.kills, t.sigkill, t.sigterm, t.second_runs);
}

// returns the bit file of a tape that carries the saved name PROG and then p.
std::string bit_file_of(const std::string& p) {
    const std::string name = {char(53), char(55), char(52), char(44 | 0x80)};
    std::string bits;
    int column = 0;
    for (unsigned char byte : name + p) {
        for (int mask = 0x80; mask; mask >>= 1) {
            if (column == 64) {
                bits += '\n';
                column = 0;
            }
            bits += (byte & mask) ? '1' : '0';
            column += 1;
        }
    }
    return bits;
}

TEST(Interruption, AKilledPStageKeepsTheGoodPFile) {
    // a program of 1,000,000 bytes, assembled again from its bit file with -p
    static const std::string p = zxtest::random_bytes(1000000, 7);
    static const std::string bits = bit_file_of(p);
    Tally t;
    // its bit file is some 8 MB
    for (long long read : {100000LL, 2000000LL, 6000000LL}) {
        for (int sig : {SIGKILL, SIGTERM}) {
            const std::string where = "P stage after " + std::to_string(read) + " bytes read, signal " +
                                      std::to_string(sig);
            TempDir dir;
            zxtest::write_file(dir.file("big.bit"), bits);
            ASSERT_EQ(zxtest::run_in(dir.path(), reader, {"big.bit"}).status, 0);
            ASSERT_TRUE(zxtest::read_file(dir.file("prog.p")) == p);
            bool killed = false;
            for (int attempt = 0; attempt < kill_attempts && !killed; ++attempt)
                killed = kill_at(dir, reader, {"big.bit", "-p"}, {"P", "big.bit", 0, read}, sig);
            ASSERT_TRUE(killed) << where << ": the run ended before the point every time";
            t.kills += 1;
            (sig == SIGKILL ? t.sigkill : t.sigterm) += 1;
            EXPECT_EQ(cut_files(dir, {{"prog.p", &p}, {"big.bit", &bits}}), "") << where;
            if (sig == SIGTERM) {
                EXPECT_EQ(temporaries(dir), "") << where;
            }
            t.second_runs += 1;
            EXPECT_TRUE(run_to_end(dir, reader, {"big.bit"})) << where;
            EXPECT_TRUE(zxtest::read_file(dir.file("prog.p")) == p) << where << ": the P file differs";
        }
    }
    printf("interruption: %d kills of P stages (%d SIGKILL, %d SIGTERM), %d second runs\n", t.kills,
           t.sigkill, t.sigterm, t.second_runs);
}

TEST(Interruption, AKilledTapewriterKeepsTheOldTape) {
    const Decoded& d = large();
    const std::string old_tape = "an older tape";
    const std::string reference = zxtest::read_file(d.home.file("rec.raw"));
    const struct { long long bytes; int sig; } kills[] = {
        {500000, SIGKILL},  {2500000, SIGKILL}, {5000000, SIGKILL}, {1000000, SIGTERM}, {4000000, SIGTERM},
        {1500000, SIGINT},  {3000000, SIGHUP},
    };
    for (const auto& k : kills) {
        const std::string where = "tapewriter at " + std::to_string(k.bytes) + " bytes, signal " +
                                  std::to_string(k.sig);
        TempDir dir;
        zxtest::write_file(dir.file("prog.p"), d.p);
        bool killed = false;
        for (int attempt = 0; attempt < kill_attempts && !killed; ++attempt) {
            zxtest::write_file(dir.file("tape.raw"), old_tape);
            killed = kill_at(dir, writer, {"prog.p", "tape.raw"}, {"writer", "tape.raw", k.bytes, 0}, k.sig);
        }
        ASSERT_TRUE(killed) << where << ": the run ended before the point every time";
        // the old tape, or the whole new one when the signal came just after it was renamed into place
        const std::string left = zxtest::read_file(dir.file("tape.raw"));
        EXPECT_TRUE(left == old_tape || left == reference) << where << ": tape.raw holds " << left.size() << " bytes";
        // a signal that can be caught removes the temporary file, then ends the run by itself
        if (k.sig != SIGKILL) {
            EXPECT_EQ(temporaries(dir), "") << where;
        }
        EXPECT_TRUE(run_to_end(dir, writer, {"prog.p", "tape.raw"})) << where;
        EXPECT_TRUE(zxtest::read_file(dir.file("tape.raw")) == reference) << where << ": the tape differs";
    }
    printf("interruption: %zu kills of tapewriter\n", sizeof kills / sizeof kills[0]);
}

TEST(Interruption, TwoRunsAtOnceLeaveOnlyWholeFiles) {
    const Decoded& d = large();
    // started together, plain or making every file again; or the second one
    // started when the first one's war file has grown; a plain run that joins
    // a slower conditioned one (-a, the same bits on this clean tape) makes
    // its bit file while the other is about to look for one, or looks for
    // one while the other is writing it
    struct Way {
        const char* name;
        std::vector<std::string> first, second;
        const char* stem;
        long long bytes;
    };
    const Way ways[] = {
        {"together", {"rec.raw"}, {"rec.raw"}, nullptr, 0},
        {"together_with_r", {"rec.raw", "-r"}, {"rec.raw", "-r"}, nullptr, 0},
        {"second_at_war_2MB", {"rec.raw"}, {"rec.raw"}, "rec.war", 2000000},
        {"plain_joins_a_conditioned_run", {"rec.raw", "-a"}, {"rec.raw"}, "rec.war", 5500000},
        {"plain_joins_a_conditioned_run_sooner", {"rec.raw", "-a"}, {"rec.raw"}, "rec.war", 4000000},
    };
    // the conditioned run's war file holds other values
    std::string conditioned_war;
    {
        TempDir dir;
        d.give(dir);
        ASSERT_TRUE(run_to_end(dir, reader, {"rec.raw", "-a"}));
        conditioned_war = zxtest::read_file(dir.file("rec.war"));
        ASSERT_TRUE(zxtest::read_file(dir.file("rec.bit")) == d.bit);
    }
    // the way of each pair: the conditioned ones, slow, fewer times
    const int way_of_pair[] = {0, 1, 2, 4, 0, 1, 2, 0, 1, 3, 0, 1, 2, 4, 0, 1, 2, 0, 1, 3};
    const int pairs = sizeof way_of_pair / sizeof way_of_pair[0];
    int whole = 0;
    for (int i = 0; i < pairs; ++i) {
        const Way& w = ways[way_of_pair[i]];
        const std::string where = std::string(w.name) + " (pair " + std::to_string(i) + ")";
        TempDir dir;
        d.give(dir);
        zxtest::Spawned a, b;
        if (!w.stem) {
            zxtest::Barrier barrier;
            a = zxtest::spawn_in(dir.path(), reader, w.first, &barrier);
            b = zxtest::spawn_in(dir.path(), reader, w.second, &barrier);
            barrier.open_now();
        } else {
            zxtest::FolderWatch watch(dir.path());
            a = zxtest::spawn_in(dir.path(), reader, w.first);
            const KillPoint start = {"second", w.stem, w.bytes, 0};
            EXPECT_TRUE(watch.until(a, [&](const std::string& name, uint32_t mask) {
                return reached(start, watch, a.pid, name, mask);
            })) << where << ": the first run ended before the second began";
            b = zxtest::spawn_in(dir.path(), reader, w.second);
        }
        zxtest::reap(a);
        zxtest::reap(b);
        EXPECT_TRUE(WIFEXITED(a.status) && WEXITSTATUS(a.status) == 0) << where;
        EXPECT_TRUE(WIFEXITED(b.status) && WEXITSTATUS(b.status) == 0) << where;
        const bool mixed = w.first != w.second;
        const bool war_conditioned = mixed && zxtest::read_file(dir.file("rec.war")) == conditioned_war;
        const std::string cut = cut_files(dir, {{"rec.war", war_conditioned ? &conditioned_war : &d.war},
                                                {"rec.bit", &d.bit},
                                                {"prog.p", &d.p}});
        EXPECT_EQ(cut, "") << where;
        EXPECT_EQ(temporaries(dir), "") << where;
        EXPECT_TRUE(zxtest::file_exists(dir.file("prog.p"))) << where;
        if (cut.empty() && zxtest::file_exists(dir.file("prog.p"))) whole += 1;
    }
    printf("concurrency: %d pairs of runs at once on one recording, %d left every file whole\n", pairs,
           whole);
}

}  // namespace
