// The robustness bench: builds every tape signal shape at every rate with
// every degradation, decodes each with the built tapereader, sorts the
// outcomes (byte for byte, reported, silently wrong), times conditioning
// against the plain decoder, and writes the results into a Markdown file
// between its results markers.
//
//   robustness [doc.md]      (default: print the results on standard output)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/signals.h"

namespace {

const char* const begin_marker = "<!-- robustness results -->";
const char* const end_marker = "<!-- end of robustness results -->";

constexpr size_t program_size = 200;       // P-file bytes of every recording
constexpr uint32_t program_seed = 1981;
constexpr size_t speed_program_size = 16000;  // P-file bytes of the timing recording
constexpr int speed_runs = 5;              // the best of this many runs is taken

enum Outcome { exact, reported, silent_wrong };

struct Case {
    std::string shape, degradation;
    int rate;
    Outcome outcome;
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
    how.clear();
    if (unknown) how += "unknown bits";
    if (lost) how += std::string(how.empty() ? "" : ", ") + "signal lost";
    if (r.status != 0) how += std::string(how.empty() ? "" : ", ") + "error";
    if (r.status == 0 && p != r.files.end() && p->second == want_p && r.err.empty()) return exact;
    return how.empty() ? silent_wrong : reported;
}

// decodes recording r (WAV at its rate, or raw with -a at 22,050 when raw) in a fresh folder.
zxtest::RunResult decode(const zxsig::Recording& r, bool raw) {
    zxtest::TempDir dir;
    const std::string input = raw ? "rec.raw" : "rec.wav";
    zxtest::write_file(dir.file(input), raw ? zxsig::to_raw(r) : zxsig::to_wav16(r));
    return zxtest::run_in(dir.path(), TAPEREADER_PATH, {input, "-a", "-c"});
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
        zxtest::RunResult r = zxtest::run_in(dir.path(), TAPEREADER_PATH, args);
        double t = now_s() - t0;
        if (r.status != 0) fprintf(stderr, "timing run failed: %s\n", r.err.c_str());
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<uint8_t> program = zxsig::program_bytes(program_size, program_seed);
    const std::string want_p(program.begin(), program.end());
    const zxsig::Shape shapes[] = {zxsig::square_unipolar, zxsig::bipolar_16, zxsig::exact_150us,
                                   zxsig::sine_7, zxsig::rails};
    const int rates[] = {11025, 22050, 44100, 48000};
    const std::vector<zxsig::Degradation> degradations = zxsig::all_degradations();

    std::vector<Case> cases;
    for (const zxsig::Degradation& d : degradations)
        for (int rate : rates)
            for (zxsig::Shape s : shapes) {
                zxsig::Recording r = zxsig::make_recording(s, rate, d, "TEST", program);
                zxtest::RunResult res = decode(r, rate == 22050);
                Case c{zxsig::shape_info(s).name, d.name, rate, exact, ""};
                c.outcome = judge(res, want_p, c.how);
                cases.push_back(c);
                fprintf(stderr, "%-16s %-14s %6d %s %s\n", c.shape.c_str(), c.degradation.c_str(), rate,
                        c.outcome == exact ? "exact" : c.outcome == reported ? "reported" : "SILENT WRONG",
                        c.how.c_str());
            }

    // beyond the targets: dropouts to nothing, which no decoder can read back
    std::vector<Case> lost;
    const zxsig::Degradation gone{"dropouts_15ms_to_nothing", zxsig::dropouts, 0.015, 2};
    for (int rate : rates)
        for (zxsig::Shape s : shapes) {
            zxsig::Recording r = zxsig::make_recording(s, rate, gone, "TEST", program);
            zxtest::RunResult res = decode(r, rate == 22050);
            Case c{zxsig::shape_info(s).name, gone.name, rate, exact, ""};
            c.outcome = judge(res, want_p, c.how);
            lost.push_back(c);
        }

    // speed: a long clean recording from tapewriter, plain and conditioned
    std::string long_raw;
    {
        zxtest::TempDir dir;
        const std::vector<uint8_t> big = zxsig::program_bytes(speed_program_size, program_seed);
        zxtest::write_file(dir.file("long.p"), std::string(big.begin(), big.end()));
        zxtest::run_in(dir.path(), TAPEWRITER_PATH, {"long.p", "long.raw"});
        long_raw = zxtest::read_file(dir.file("long.raw"));
    }
    const double plain_s = best_time(long_raw, {});
    const double conditioned_s = best_time(long_raw, {"-a"});

    // the results, as Markdown
    std::string md;
    char line[512];
    size_t total = cases.size(), good = 0, silent = 0, warned = 0;
    for (const Case& c : cases) {
        good += c.outcome == exact;
        silent += c.outcome == silent_wrong;
        warned += c.outcome == exact && !c.how.empty();
    }
    snprintf(line, sizeof line,
             "%zu recordings (%zu shapes x %zu rates x %zu degradations, \"clean\" included), "
             "%zu-byte program.\n\n"
             "- decoded byte for byte: **%zu of %zu (%.1f %%)**\n"
             "- not byte for byte but reported (unknown bits, \"signal lost\" or an error): %zu\n"
             "- silently wrong P file: **%zu**\n"
             "- byte for byte, yet with a warning (a dip the conditioner bridged): %zu\n\n",
             total, std::size(shapes), std::size(rates), degradations.size(), program_size, good, total,
             100.0 * good / total, total - good - silent, silent, warned);
    md += line;
    md += "| degradation | 11,025 | 22,050 (raw, -a) | 44,100 | 48,000 | not byte for byte |\n";
    md += "|---|---|---|---|---|---|\n";
    for (const zxsig::Degradation& d : degradations) {
        std::map<int, int> ok;
        std::string misses;
        for (const Case& c : cases) {
            if (c.degradation != d.name) continue;
            if (c.outcome == exact) {
                ++ok[c.rate];
            } else {
                misses += (misses.empty() ? "" : "; ") + c.shape + " " + std::to_string(c.rate) + ": " +
                          (c.outcome == silent_wrong ? "**silently wrong**" : c.how);
            }
        }
        snprintf(line, sizeof line, "| %s | %d/5 | %d/5 | %d/5 | %d/5 | ", d.name, ok[11025], ok[22050],
                 ok[44100], ok[48000]);
        md += line + misses + " |\n";
    }
    size_t lost_reported = 0, lost_silent = 0;
    for (const Case& c : lost) {
        lost_reported += c.outcome == reported;
        lost_silent += c.outcome == silent_wrong;
    }
    snprintf(line, sizeof line,
             "\nBeyond the targets, two 15 ms dropouts to nothing (the bits inside are gone): "
             "%zu of %zu recordings reported, %zu silently wrong, %zu byte for byte.\n",
             lost_reported, lost.size(), lost_silent, lost.size() - lost_reported - lost_silent);
    md += line;
    snprintf(line, sizeof line,
             "\nSpeed, a %zu-byte program from tapewriter (%zu samples, raw), best of %d runs: plain %.3f s, "
             "with -a %.3f s, **%.2f times** the plain decoder.\n",
             speed_program_size, long_raw.size(), speed_runs, plain_s, conditioned_s, conditioned_s / plain_s);
    md += line;

    if (argc < 2) {
        fputs(md.c_str(), stdout);
        return silent == 0 ? 0 : 1;
    }
    std::string doc = zxtest::read_file(argv[1]);
    size_t b = doc.find(begin_marker), e = doc.find(end_marker);
    if (b == std::string::npos || e == std::string::npos || e < b) {
        fprintf(stderr, "no results markers in %s\n", argv[1]);
        return 1;
    }
    b += std::string(begin_marker).size();
    doc = doc.substr(0, b) + "\n" + md + doc.substr(e);
    zxtest::write_file(argv[1], doc);
    return silent == 0 ? 0 : 1;
}
