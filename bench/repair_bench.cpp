// The repair bench: a BASIC program of typical structure (lines with
// numbers, strings, a REM of machine code, a full display file, variables)
// recorded in every tape shape, at several rates, with every degradation of
// the robustness bench; each recording is decoded with repair by structure
// and again with --no-repair, and the outcomes are counted side by side:
// byte for byte, byte for byte with a false alarm, reported, silently
// wrong, and P files that a repair left wrong. The results go into a
// Markdown file between its results markers.
//
//   repair_bench [--jobs=N] [doc.md]     the table (default: print it)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/pfile_builder.h"
#include "results_doc.h"
#include "support/run.h"
#include "support/signals.h"

namespace {

const char* const begin_marker = "<!-- repair results -->";
const char* const end_marker = "<!-- end of repair results -->";

constexpr int raw_rate = 22050;  // the rate given as a raw file with -a (8 bits)

enum Outcome { exact, false_alarm, reported, silent_wrong };

// How one decoding run ended.
struct Judged {
    Outcome outcome = exact;
    size_t unknown = 0;        // unknown-bit lines
    bool warned = false;       // a warning line
    size_t repairs = 0;        // repair lines
    size_t wrong_repairs = 0;  // repairs whose value is not the bit on tape
    bool wrong_p = false;      // the P file is not the program
};

struct Case {
    zxsig::Shape shape;
    zxsig::Degradation degradation;
    int rate;
    Judged with, without;
};

// returns how many lines of text begin with prefix.
size_t lines_with(const std::string& text, const char* prefix) {
    size_t n = 0;
    const size_t len = strlen(prefix);
    for (size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, len, prefix) == 0) ++n;
        const size_t end = text.find('\n', pos);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

// returns how a run ended against the expected P file: an unknown bit that
// a repair settled is no longer unknown.
Judged judge(const zxtest::RunResult& r, const std::string& want_p, const std::string& truth) {
    Judged j;
    auto p = r.files.find("test.p");
    j.repairs = lines_with(r.out, "*** repaired ***");
    // each repair against the bits on tape: "*** repaired *** bit N of rec.bit (a ?, read as V)",
    // V one bit or "the two bits 00" ...; the repairs before it move it by the bits they add
    long shift = 0;
    for (size_t pos = r.out.find("*** repaired *** bit "); pos != std::string::npos;
         pos = r.out.find("*** repaired *** bit ", pos + 1)) {
        const long bit = strtol(r.out.c_str() + pos + 21, nullptr, 10) + shift;
        const size_t end = r.out.find('\n', pos);
        const size_t what = r.out.find('(', pos) + 1;
        const long count = r.out.compare(what, 5, "two ?") == 0 || r.out.compare(what, 18, "the doubtful bits ") == 0
                               ? 2
                           : r.out.compare(what, 10, "a lost bit") == 0 ? 0
                                                                         : 1;
        size_t as = r.out.find("read as ", pos);
        if (as > end) {  // left out: no bit to compare
            shift -= count;
            continue;
        }
        as += 8;
        if (r.out.compare(as, 4, "the ") == 0) as = r.out.find("bits ", as) + 5;
        std::string value;
        while (as < end && (r.out[as] == '0' || r.out[as] == '1')) value += r.out[as++];
        if (bit < 0 || truth.compare(static_cast<size_t>(bit), value.size(), value) != 0) ++j.wrong_repairs;
        shift += static_cast<long>(value.size()) - count;
    }
    const bool unknown = lines_with(r.out, "unknown bit") > j.repairs || lines_with(r.out, "error at cnt=") > 0;
    const bool warned = r.out.find("warning") != std::string::npos;
    j.unknown = lines_with(r.out, "unknown bit");
    j.warned = warned;
    const bool said = unknown || warned || r.status != 0 || !r.err.empty();
    j.wrong_p = p == r.files.end() || p->second != want_p;
    const bool right = r.status == 0 && !j.wrong_p && r.err.empty();
    if (right) j.outcome = said ? false_alarm : exact;
    else j.outcome = said || j.repairs > 0 ? reported : silent_wrong;
    return j;
}

// returns the program the bench records: about 1 KB of typical BASIC.
std::vector<uint8_t> bench_program() {
    using namespace zxtest;
    std::mt19937 rng(1981);
    Bytes code(40);
    for (auto& b : code) b = static_cast<unsigned char>(rng() >> 24);
    PFile f;
    f.lines.push_back(BasicLine(1).kw(tk_rem).raw(code));
    f.lines.push_back(BasicLine(5).kw(tk_let).text("S=").num("0"));
    unsigned n = 10;
    for (int k = 0; k < 12; ++k, n += 10) {
        switch (k % 4) {
        case 0:
            f.lines.push_back(BasicLine(n).kw(tk_for).text("I=").num("1").kw(tk_to).num(std::to_string(10 + k)));
            break;
        case 1:
            f.lines.push_back(BasicLine(n).kw(tk_print).kw(tk_at).num(std::to_string(k)).text(",").num("3")
                                  .text(";\"SCORE \";S"));
            break;
        case 2:
            f.lines.push_back(BasicLine(n).kw(tk_let).text("S=S+I*").num(std::to_string(k) + ".5"));
            break;
        default:
            f.lines.push_back(BasicLine(n).kw(tk_if).text("S>").num(std::to_string(100 * k)).kw(tk_then)
                                  .kw(tk_goto).num(std::to_string(n + 200)));
            break;
        }
    }
    f.lines.push_back(BasicLine(n).kw(tk_next).text("I"));
    f.lines.push_back(BasicLine(n + 10).kw(tk_gosub).num("9000"));
    f.lines.push_back(BasicLine(9000).kw(tk_print).text("\"GAME OVER\""));
    f.lines.push_back(BasicLine(9010).kw(tk_return));
    f.full_display = true;
    f.variables = numeric_variable('S', 42);
    Bytes more = numeric_variable('I', 13);
    f.variables.insert(f.variables.end(), more.begin(), more.end());
    const Bytes p = f.build();
    return std::vector<uint8_t>(p.begin(), p.end());
}

// returns the file of recording r: raw 8-bit at raw_rate, else a 16-bit WAV.
std::string recording_file(const zxsig::Recording& r) {
    return r.rate == raw_rate ? zxsig::to_raw(r) : zxsig::to_wav16(r);
}

// decodes the recording of case c in a fresh folder, with and without repair.
void run_case(Case& c, const std::vector<uint8_t>& program, const std::string& want_p, const std::string& truth) {
    zxsig::Recording r = zxsig::make_recording(c.shape, c.rate, c.degradation, "TEST", program);
    const std::string input = c.rate == raw_rate ? "rec.raw" : "rec.wav";
    const std::string data = recording_file(r);
    for (bool repair : {true, false}) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file(input), data);
        std::vector<std::string> args = {input, "-a", "-c"};
        if (!repair) args.push_back("--no-repair");
        const zxtest::RunResult res = zxtest::run_unaudited(zxtest::RunAs(), dir.path(), TAPEREADER_PATH, args);
        (repair ? c.with : c.without) = judge(res, want_p, truth);
    }
}

// decodes every case, jobs at a time.
void run_all(std::vector<Case>& cases, const std::vector<uint8_t>& program, int jobs) {
    const std::string want_p(program.begin(), program.end());
    std::string truth;  // the bits on tape, as the bit file would hold them
    for (int b : zxsig::tape_bits(zxsig::tape_bytes("TEST", program))) truth += b ? '1' : '0';
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (size_t k; (k = next++) < cases.size();) run_case(cases[k], program, want_p, truth);
    };
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
}

const char* outcome_name(Outcome o) {
    switch (o) {
    case exact: return "byte for byte";
    case false_alarm: return "right, with a false alarm";
    case reported: return "reported";
    case silent_wrong: return "SILENTLY WRONG";
    }
    return "";
}

struct Tally {
    size_t exact = 0, alarms = 0, reported = 0, silent = 0, repaired_runs = 0, repairs = 0, wrong_after_repair = 0,
           wrong_repairs = 0;
};

// returns the counts of one side of the cases (with or without repair).
Tally tally_of(const std::vector<Case>& cases, bool with) {
    Tally t;
    for (const Case& c : cases) {
        const Judged& j = with ? c.with : c.without;
        t.exact += j.outcome == exact;
        t.alarms += j.outcome == false_alarm;
        t.reported += j.outcome == reported;
        t.silent += j.outcome == silent_wrong;
        t.repaired_runs += j.repairs > 0;
        t.repairs += j.repairs;
        t.wrong_after_repair += j.repairs > 0 && j.wrong_p;
        t.wrong_repairs += j.wrong_repairs;
    }
    return t;
}

// returns the value of option --name=N in argv, or fallback.
long option_value(int argc, char** argv, const char* name, long fallback) {
    const size_t n = strlen(name);
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return strtol(argv[i] + n + 1, nullptr, 10);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned hw = std::thread::hardware_concurrency();
    const int jobs = static_cast<int>(option_value(argc, argv, "--jobs", hw > 1 ? std::min(hw, 12u) : 2));
    const std::vector<uint8_t> program = bench_program();

    const std::vector<zxsig::Shape> shapes = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::sine_7,
                                              zxsig::smoothed};
    const std::vector<int> rates = {11025, 22050, 44100};
    std::vector<zxsig::Degradation> degradations = zxsig::all_degradations();
    for (const zxsig::Degradation& d : zxsig::hard_degradations()) degradations.push_back(d);
    std::vector<Case> cases;
    for (const zxsig::Degradation& d : degradations)
        for (int rate : rates)
            for (zxsig::Shape s : shapes) {
                if (rate == raw_rate && d.kind == zxsig::gain && d.a < 0.01) continue;  // 8 bits cannot carry it
                cases.push_back(Case{s, d, rate, {}, {}});
            }
    run_all(cases, program, jobs);

    for (const Case& c : cases)
        if (c.with.outcome != exact)
            fprintf(stderr, "%-16s %-20s %6d %-26s %zu unknown, %zu repaired%s\n", zxsig::shape_info(c.shape).name,
                    c.degradation.name, c.rate, outcome_name(c.with.outcome), c.with.unknown, c.with.repairs,
                    c.with.warned ? ", a warning" : "");
    const Tally on = tally_of(cases, true), off = tally_of(cases, false);
    std::string md;
    char line[1024];
    snprintf(line, sizeof line,
             "%zu recordings of a %zu-byte BASIC program (%zu shapes x %zu rates x %zu degradations, the "
             "degradations of the robustness bench; 22,050 Hz as raw files with -a, the others as 16-bit WAV "
             "files), each decoded with repair by structure and with --no-repair.\n\n"
             "| | with repair | with --no-repair |\n|---|---|---|\n"
             "| byte for byte, nothing reported | **%zu** | %zu |\n"
             "| byte for byte, with a false alarm | %zu | %zu |\n"
             "| not byte for byte, reported | %zu | %zu |\n"
             "| silently wrong | **%zu** | %zu |\n"
             "| runs that repaired a bit (bits repaired) | %zu (%zu) | - |\n"
             "| repaired bits whose value is not the bit on tape | **%zu** | - |\n"
             "| runs that repaired a bit, yet whose P file is wrong (other bits unknown) | %zu | - |\n\n",
             cases.size(), program.size(), shapes.size(), rates.size(), degradations.size(), on.exact, off.exact,
             on.alarms, off.alarms, on.reported, off.reported, on.silent, off.silent, on.repaired_runs, on.repairs,
             on.wrong_repairs, on.wrong_after_repair);
    md += line;
    std::string changed;
    for (const Case& c : cases) {
        if (c.with.outcome == c.without.outcome && c.with.repairs == 0) continue;
        snprintf(line, sizeof line, "| %s | %s | %d | %s (%zu repaired%s) | %s |\n", c.degradation.name,
                 zxsig::shape_info(c.shape).name, c.rate, outcome_name(c.with.outcome), c.with.repairs,
                 c.with.wrong_repairs ? ", **some wrong**" : "", outcome_name(c.without.outcome));
        changed += line;
    }
    if (!changed.empty())
        md += "Recordings where repair acted:\n\n| degradation | shape | rate | with repair | with --no-repair |\n"
              "|---|---|---|---|---|\n" + changed;
    const int status = on.silent <= off.silent && on.wrong_repairs == 0 ? 0 : 1;
    return zxbench::publish_results(md, argc, argv, begin_marker, end_marker, status);
}
