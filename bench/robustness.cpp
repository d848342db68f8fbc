// The robustness bench: builds every tape signal shape at every rate with
// every degradation (and stereo recordings whose channels disagree), decodes
// each with the built tapereader, sorts the outcomes (byte for byte, byte for
// byte yet with a false alarm, reported, silently wrong), times conditioning
// against the plain decoder, and writes the results into a Markdown file
// between its results markers.
//
//   robustness [--jobs=N] [doc.md]     the whole table (default: print it)
//   robustness --quick --min-exact=N --max-alarms=N [--jobs=N]
//       a small part of the table, for the test suite: fails when fewer than
//       N recordings read byte for byte, when more than N raise a false
//       alarm, or when any P file is silently wrong
//   robustness --only=NAME[,NAME...] --rates=RATE[,RATE...] [--reader=PATH]
//       only those degradations and rates (either may be left out), printed,
//       not written; --reader runs another tapereader build (another commit's)
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "results_doc.h"
#include "support/run.h"
#include "support/signals.h"

namespace {

const char* const begin_marker = "<!-- robustness results -->";
const char* const end_marker = "<!-- end of robustness results -->";

constexpr size_t program_size = 200;       // P-file bytes of every recording
constexpr uint32_t program_seed = 1981;
constexpr size_t speed_program_size = 16000;  // P-file bytes of the timing recording
constexpr int speed_runs = 5;              // the best of this many runs is taken
constexpr int raw_rate = 22050;            // the rate given as a raw file with -a (8 bits)

enum Outcome { exact, false_alarm, reported, silent_wrong };

// How a recording's channels are laid out.
enum Layout { mono, stereo_inverted, stereo_noise_right, stereo_noise_left };

struct Case {
    zxsig::Shape shape;
    zxsig::Degradation degradation;
    int rate;
    Layout layout = mono;
    Outcome outcome = exact;
    std::string how;  // what was reported
};

// returns the wall-clock time now in seconds.
double now_s() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// returns how a decoding run ended against the expected P file.
Outcome judge(const zxtest::RunResult& r, const std::string& want_p, std::string& how) {
    auto p = r.files.find("test.p");
    bool unknown = r.out.find("unknown bit") != std::string::npos;
    bool lost = r.out.find("signal lost") != std::string::npos;
    bool warned = r.out.find("warning") != std::string::npos && !lost;
    how.clear();
    if (unknown) how += "unknown bits";
    if (lost) how += std::string(how.empty() ? "" : ", ") + "signal lost";
    if (warned) how += std::string(how.empty() ? "" : ", ") + "warning";
    if (r.status != 0) how += std::string(how.empty() ? "" : ", ") + "error";
    const bool right = r.status == 0 && p != r.files.end() && p->second == want_p && r.err.empty();
    if (right) return how.empty() ? exact : false_alarm;
    return how.empty() ? silent_wrong : reported;
}

// returns the file of recording r as c lays it out: raw 8-bit at raw_rate, else a 16-bit WAV.
std::string recording_file(const zxsig::Recording& r, Layout layout) {
    if (layout == mono) return r.rate == raw_rate ? zxsig::to_raw(r) : zxsig::to_wav16(r);
    const double sigma = zxsig::burst_rms(r) / 4;  // noise 12 dB below the tape
    if (layout == stereo_inverted) {
        std::vector<float> right(r.x.size());
        for (size_t i = 0; i < r.x.size(); ++i) right[i] = -r.x[i];
        return zxsig::to_wav16_stereo(r, right);
    }
    std::vector<float> other = zxsig::noise_only(r.x.size(), sigma, 99);
    if (layout == stereo_noise_right) return zxsig::to_wav16_stereo(r, other);
    zxsig::Recording swapped = r;
    swapped.x = other;
    return zxsig::to_wav16_stereo(swapped, r.x);
}

// decodes case c in a fresh folder with the tapereader at reader and judges it.
void run_case(Case& c, const std::vector<uint8_t>& program, const std::string& want_p, const std::string& reader) {
    zxsig::Recording r = zxsig::make_recording(c.shape, c.rate, c.degradation, "TEST", program);
    zxtest::TempDir dir;
    const bool raw = c.layout == mono && c.rate == raw_rate;
    const std::string input = raw ? "rec.raw" : "rec.wav";
    zxtest::write_file(dir.file(input), recording_file(r, c.layout));
    zxtest::RunResult res = zxtest::run_unaudited(zxtest::RunAs(), dir.path(), reader, {input, "-a", "-c"});
    c.outcome = judge(res, want_p, c.how);
}

// decodes every case, jobs at a time.
void run_all(std::vector<Case>& cases, const std::vector<uint8_t>& program, int jobs, const std::string& reader) {
    const std::string want_p(program.begin(), program.end());
    std::atomic<size_t> next{0};
    auto worker = [&]() {
        for (size_t k; (k = next++) < cases.size();) run_case(cases[k], program, want_p, reader);
    };
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j) pool.emplace_back(worker);
    for (auto& t : pool) t.join();
}

// returns the best wall time of decoding the file at path with args, in a fresh folder each time.
double best_time(const std::string& data, const std::vector<std::string>& extra) {
    double best = 1e9;
    for (int k = 0; k < speed_runs; ++k) {
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("long.raw"), data);
        std::vector<std::string> args = {"long.raw"};
        args.insert(args.end(), extra.begin(), extra.end());
        double t0 = now_s();
        zxtest::RunResult r = zxtest::run_unaudited(zxtest::RunAs(), dir.path(), TAPEREADER_PATH, args);
        double t = now_s() - t0;
        if (r.status != 0) fprintf(stderr, "timing run failed: %s\n", r.err.c_str());
        best = std::min(best, t);
    }
    return best;
}

const char* outcome_name(Outcome o) {
    switch (o) {
    case exact: return "exact";
    case false_alarm: return "exact, false alarm";
    case reported: return "reported";
    case silent_wrong: return "SILENT WRONG";
    }
    return "";
}

const char* layout_name(Layout l) {
    switch (l) {
    case mono: return "mono";
    case stereo_inverted: return "right channel inverted";
    case stereo_noise_right: return "right channel noise only";
    case stereo_noise_left: return "left channel noise only";
    }
    return "";
}

// returns rate written with a thousands comma.
std::string rate_label(int rate) {
    std::string s = std::to_string(rate);
    if (s.size() > 3) s.insert(s.size() - 3, ",");
    return s;
}

struct Tally {
    size_t total = 0, good = 0, alarms = 0, silent = 0;
};

Tally tally_of(const std::vector<Case>& cases) {
    Tally t;
    for (const Case& c : cases) {
        ++t.total;
        t.good += c.outcome == exact;
        t.alarms += c.outcome == false_alarm;
        t.silent += c.outcome == silent_wrong;
    }
    return t;
}

// returns the Markdown table of cases: one row per degradation (or layout), one column per rate.
std::string table_of(const std::vector<Case>& cases, const std::vector<int>& rates, bool by_layout) {
    std::string md = by_layout ? "| channels |" : "| degradation |";
    for (int rate : rates) md += " " + rate_label(rate) + (rate == raw_rate && !by_layout ? " (raw, -a)" : "") + " |";
    md += " not byte for byte, or a false alarm |\n|---|";
    for (size_t k = 0; k < rates.size(); ++k) md += "---|";
    md += "---|\n";
    std::vector<std::string> rows;
    for (const Case& c : cases) {
        std::string row = by_layout ? layout_name(c.layout) : c.degradation.name;
        if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    }
    for (const std::string& row : rows) {
        std::map<int, int> ok, tried;
        std::string misses;
        for (const Case& c : cases) {
            if ((by_layout ? layout_name(c.layout) : c.degradation.name) != row) continue;
            ++tried[c.rate];
            if (c.outcome == exact) {
                ++ok[c.rate];
            } else {
                misses += (misses.empty() ? "" : "; ") + std::string(zxsig::shape_info(c.shape).name) + " " +
                          std::to_string(c.rate) + ": " +
                          (c.outcome == silent_wrong ? "**silently wrong**"
                           : c.outcome == false_alarm ? "right, yet " + c.how : c.how);
            }
        }
        md += "| " + row + " |";
        for (int rate : rates)
            md += tried[rate] ? " " + std::to_string(ok[rate]) + "/" + std::to_string(tried[rate]) + " |" : " - |";
        md += " " + misses + " |\n";
    }
    return md;
}

// returns the value of option --name=N in argv, or fallback.
long option_value(int argc, char** argv, const char* name, long fallback) {
    const size_t n = strlen(name);
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return strtol(argv[i] + n + 1, nullptr, 10);
    return fallback;
}

// returns the text of option --name=TEXT in argv, or "" without it.
std::string option_text(int argc, char** argv, const char* name) {
    const size_t n = strlen(name);
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return argv[i] + n + 1;
    return "";
}

// returns whether word is one of the comma-separated words of list.
bool listed(const std::string& list, const std::string& word) {
    size_t from = 0;
    while (from <= list.size()) {
        size_t to = list.find(',', from);
        if (to == std::string::npos) to = list.size();
        if (list.compare(from, to - from, word) == 0) return true;
        from = to + 1;
    }
    return false;
}

// returns whether flag is one of argv's arguments.
bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = has_flag(argc, argv, "--quick");
    const unsigned hw = std::thread::hardware_concurrency();
    const int jobs = static_cast<int>(option_value(argc, argv, "--jobs", hw > 1 ? std::min(hw, 12u) : 2));
    const std::vector<uint8_t> program = zxsig::program_bytes(program_size, program_seed);

    std::vector<zxsig::Shape> shapes = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::exact_150us,
                                        zxsig::sine_7, zxsig::rails, zxsig::smoothed};
    std::vector<int> rates = {8000, 11025, 22050, 44100, 48000, 96000, 192000};
    std::vector<zxsig::Degradation> degradations = zxsig::all_degradations();
    for (const zxsig::Degradation& d : zxsig::hard_degradations()) degradations.push_back(d);
    if (quick) {
        // one shape of each kind, the rates that are hardest, the kinds that fail first
        shapes = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::sine_7, zxsig::smoothed};
        rates = {8000, 11025, 22050, 44100};
        const char* kept[] = {"clean", "highpass_300", "noise_12db", "noise_6db", "dips_15ms", "speed_plus_5",
                              "sag_30", "lowpass_3k_steep", "ac_300hz", "fade_5pct_15ms", "wow_3",
                              "level_minus_45db"};
        std::vector<zxsig::Degradation> some;
        for (const zxsig::Degradation& d : degradations)
            for (const char* k : kept)
                if (strcmp(k, d.name) == 0) some.push_back(d);
        degradations = some;
    }
    const std::string only = option_text(argc, argv, "--only"), only_rates = option_text(argc, argv, "--rates");
    const std::string reader_arg = option_text(argc, argv, "--reader");
    const std::string reader = reader_arg.empty() ? std::string(TAPEREADER_PATH) : reader_arg;
    const bool subset = !only.empty() || !only_rates.empty();
    if (!only.empty()) {
        std::vector<zxsig::Degradation> some;
        for (const zxsig::Degradation& d : degradations)
            if (listed(only, d.name)) some.push_back(d);
        degradations = some;
    }
    if (!only_rates.empty()) {
        std::vector<int> some;
        for (int rate : rates)
            if (listed(only_rates, std::to_string(rate))) some.push_back(rate);
        rates = some;
    }

    std::vector<Case> cases;
    for (const zxsig::Degradation& d : degradations)
        for (int rate : rates)
            for (zxsig::Shape s : shapes) {
                // 8-bit raw samples cannot carry a -45 dBFS recording: only 16-bit files are tried
                if (rate == raw_rate && d.kind == zxsig::gain && d.a < 0.01) continue;
                cases.push_back(Case{s, d, rate, mono, exact, ""});
            }
    // channels that disagree: WAV rates only
    std::vector<Case> stereo;
    std::vector<int> stereo_rates;
    for (int rate : rates)
        if (rate != raw_rate) stereo_rates.push_back(rate);
    const zxsig::Degradation clean{"clean", zxsig::none};
    for (Layout l : {stereo_inverted, stereo_noise_right, stereo_noise_left})
        for (int rate : stereo_rates)
            for (zxsig::Shape s : shapes) stereo.push_back(Case{s, clean, rate, l, exact, ""});
    // beyond the targets: dropouts to nothing, which no decoder can read back
    std::vector<Case> lost;
    const zxsig::Degradation gone{"dropouts_15ms_to_nothing", zxsig::dropouts, 0.015, 2};
    if (!quick && !subset)
        for (int rate : rates)
            for (zxsig::Shape s : shapes) lost.push_back(Case{s, gone, rate, mono, exact, ""});

    const double t0 = now_s();
    if (subset) stereo.clear();
    run_all(cases, program, jobs, reader);
    run_all(stereo, program, jobs, reader);
    run_all(lost, program, jobs, reader);
    const double elapsed = now_s() - t0;
    for (const std::vector<Case>* group : {&cases, &stereo, &lost})
        for (const Case& c : *group)
            if (c.outcome != exact)
                fprintf(stderr, "%-16s %-20s %6d %-24s %s %s\n", zxsig::shape_info(c.shape).name,
                        c.degradation.name, c.rate, layout_name(c.layout), outcome_name(c.outcome), c.how.c_str());

    std::vector<Case> all = cases;
    all.insert(all.end(), stereo.begin(), stereo.end());
    const Tally t = tally_of(all);
    if (subset) {
        printf("robustness (part): %zu recordings, %zu byte for byte, %zu false alarms, %zu silently wrong, %.1f s\n",
               t.total, t.good, t.alarms, t.silent, elapsed);
        return 0;
    }
    if (quick) {
        const long min_exact = option_value(argc, argv, "--min-exact", 0);
        const long max_alarms = option_value(argc, argv, "--max-alarms", 0);
        printf("robustness (quick): %zu recordings, %zu byte for byte (at least %ld wanted), %zu false alarms "
               "(at most %ld), %zu silently wrong, %.1f s\n",
               t.total, t.good, min_exact, t.alarms, max_alarms, t.silent, elapsed);
        const bool pass = t.silent == 0 && static_cast<long>(t.good) >= min_exact &&
                          static_cast<long>(t.alarms) <= max_alarms;
        printf("%d passed, %d failed\n", pass ? 1 : 0, pass ? 0 : 1);
        return pass ? 0 : 1;
    }

    // speed: a long clean recording from tapewriter, plain and conditioned
    std::string long_raw;
    {
        zxtest::TempDir dir;
        const std::vector<uint8_t> big = zxsig::program_bytes(speed_program_size, program_seed);
        zxtest::write_file(dir.file("long.p"), std::string(big.begin(), big.end()));
        zxtest::run_unaudited(zxtest::RunAs(), dir.path(), TAPEWRITER_PATH, {"long.p", "long.raw"});
        long_raw = zxtest::read_file(dir.file("long.raw"));
    }
    const double plain_s = best_time(long_raw, {});
    const double conditioned_s = best_time(long_raw, {"-a"});

    // the results, as Markdown
    std::string md;
    char line[1024];
    const Tally m = tally_of(cases), st = tally_of(stereo);
    snprintf(line, sizeof line,
             "%zu recordings: %zu mono (%zu shapes x %zu rates x %zu degradations, \"clean\" included; "
             "the -45 dBFS one only as 16-bit files) and %zu stereo ones whose channels disagree; "
             "%zu-byte program.\n\n"
             "- decoded byte for byte, nothing reported: **%zu of %zu (%.1f %%)**\n"
             "- byte for byte, yet with a false alarm (an unknown bit or a warning): **%zu**\n"
             "- not byte for byte but reported (unknown bits, \"signal lost\", a warning or an error): %zu\n"
             "- silently wrong P file: **%zu**\n\n",
             t.total, m.total, shapes.size(), rates.size(), degradations.size(), st.total, program_size, t.good,
             t.total, 100.0 * t.good / t.total, t.alarms, t.total - t.good - t.alarms - t.silent, t.silent);
    md += line;
    md += table_of(cases, rates, false);
    snprintf(line, sizeof line,
             "\nStereo 16-bit WAV files, clean tape on one channel; the other inverted, or noise only "
             "(12 dB below the tape): %zu of %zu byte for byte, %zu false alarms, %zu silently wrong.\n\n",
             st.good, st.total, st.alarms, st.silent);
    md += line;
    md += table_of(stereo, stereo_rates, true);
    const Tally l = tally_of(lost);
    snprintf(line, sizeof line,
             "\nBeyond the targets, two 15 ms dropouts to nothing (the bits inside are gone): "
             "%zu of %zu recordings reported, %zu silently wrong, %zu byte for byte.\n",
             l.total - l.good - l.alarms - l.silent, l.total, l.silent, l.good + l.alarms);
    md += line;
    snprintf(line, sizeof line,
             "\nSpeed, a %zu-byte program from tapewriter (%zu samples, raw), best of %d runs: plain %.3f s, "
             "with -a %.3f s, **%.2f times** the plain decoder.\n",
             speed_program_size, long_raw.size(), speed_runs, plain_s, conditioned_s, conditioned_s / plain_s);
    md += line;

    const int status = t.silent == 0 && l.silent == 0 ? 0 : 1;
    return zxbench::publish_results(md, argc, argv, begin_marker, end_marker, status);
}
