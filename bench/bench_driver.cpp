// zx_bench: times both programs against the cost of copying the same bytes,
// and prints one table. Every figure is the median of several runs, all runs
// interleaved in one session so that the ratios hold on a noisy machine.
//
//   zx_bench TAPEREADER TAPEWRITER [runs]
//
// The recordings are made here with tapewriter from generated P files, in a
// scratch folder that is removed at the end. Every decoded P file is compared
// with the one that made the recording before any figure is printed.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

// P-file sizes (bytes) that give recordings of about 20 MB, 172 MB (the
// recording every ratio is measured on) and 200 MB (for the memory row).
constexpr size_t small_p_bytes = 36000;
constexpr size_t large_p_bytes = 300000;
constexpr size_t memory_p_bytes = 360000;
// and of about 2 MB, the short recording of the memory rows of other WAV forms
constexpr size_t tiny_p_bytes = 3000;
// Playback rate of tapewriter's output (samples per second).
constexpr double tape_rate_hz = 22050.0;
// Figures are medians of this many runs unless the command line says otherwise.
constexpr int default_runs = 7;
constexpr int min_runs = 5;
// Bytes per megabyte in the table (decimal megabytes).
constexpr double bytes_per_mb = 1e6;
// Samples converted per block when the WAV copy of a recording is made.
constexpr size_t wav_block_samples = 65536;
// The sound card's form of a recording: frames per second, channels, and the
// hiss added to it (peak, in 16-bit units; a fixed pseudo-random sequence).
constexpr int card_rate_hz = 44100;
constexpr int card_channels = 2;
constexpr int card_hiss_peak = 512;
// Programs on the cassette side of the -s row (copies of the bundled example).
constexpr int side_programs = 20;
// Bytes written per block by the writer's floor (dd bs=1M).
constexpr const char* floor_block = "bs=1M";

// Targets.
constexpr double reader_ratio_target = 1.5;      // plain run against cat
constexpr double conditioned_ratio_target = 3.0; // -a against the plain run
constexpr double writer_ratio_target = 1.5;      // tapewriter against dd bs=1M
constexpr double peak_rss_limit_mb = 8.0;
constexpr double peak_rss_growth_mb = 1.0;

// The stereo WAV files of the memory rows of other sample formats and rates.
enum StereoCoding { stereo_pcm16, stereo_pcm24, stereo_float };
struct StereoForm {
    const char* name;     // as the row names it
    const char* file;     // the copy's name, its extension left for the recording's
    int rate;             // frames per second
    StereoCoding coding;
};
constexpr StereoForm stereo_forms[] = {
    {"24-bit stereo 44.1k", "s24", 44100, stereo_pcm24},
    {"float stereo 44.1k", "f32", 44100, stereo_float},
    {"16-bit stereo 192k", "s16_192k", 192000, stereo_pcm16},
};
constexpr size_t stereo_form_count = sizeof stereo_forms / sizeof stereo_forms[0];

struct Settings {
    std::string tapereader;
    std::string tapewriter;
    std::string dir;  // scratch folder
    int runs = default_runs;
};

// One finished run of a program.
struct RunResult {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the child
    double peak_rss_mb = 0;
    bool ok = false;
};

// The runs of one measured command.
struct Series {
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    std::vector<double> peak_rss_mb;
};

// returns the monotonic clock in seconds.
double now_seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// returns the median of values (0 for none).
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// runs args in dir with standard output sent to out_name (a file in dir,
// created or emptied as the shell's ">" does) or to /dev/null when it is
// null; returns the wall time and the peak resident memory of the child.
RunResult run_program(const Settings& s, const std::vector<std::string>& args,
                      const char* out_name) {
    RunResult r;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const double start = now_seconds();
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        if (chdir(s.dir.c_str()) != 0) _exit(126);
        int out = out_name ? open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                           : open("/dev/null", O_WRONLY);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(in, 0) < 0) _exit(126);
        close(out);
        close(in);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return r;
    r.seconds = now_seconds() - start;
    const auto in_seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    r.cpu_seconds = in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime);
    r.peak_rss_mb = static_cast<double>(usage.ru_maxrss) * 1024.0 / bytes_per_mb;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!r.ok) fprintf(stderr, "zx_bench: %s failed (status %d)\n", args[0].c_str(), status);
    return r;
}

// runs args once more and appends its figures to series; false when it failed.
bool measure(const Settings& s, const std::vector<std::string>& args, const char* out_name,
             Series* series) {
    RunResult r = run_program(s, args, out_name);
    if (!r.ok) return false;
    if (series) {
        series->seconds.push_back(r.seconds);
        series->cpu_seconds.push_back(r.cpu_seconds);
        series->peak_rss_mb.push_back(r.peak_rss_mb);
    }
    return true;
}

// returns the path of name in the scratch folder.
std::string in_dir(const Settings& s, const char* name) { return s.dir + "/" + name; }

// waits until the files named (in the scratch folder; those missing are
// passed over) are on the disk, so that the run that replaces them next finds
// them as it would after a while: tapereader's outputs are renamed into place,
// which has ext4 give them their blocks at once, and freeing the blocks of an
// old output then costs the run that replaces it; cat's output, emptied and
// written in place, keeps none until the kernel writes it back, and a run of
// cat right after the last one would free none.
void settle(const Settings& s, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const int fd = open(in_dir(s, name.c_str()).c_str(), O_RDONLY);
        if (fd < 0) continue;
        if (fdatasync(fd) != 0) fprintf(stderr, "zx_bench: cannot settle %s: %s\n", name.c_str(), strerror(errno));
        close(fd);
    }
}

// removes the files named in the scratch folder (those missing are passed over).
void remove_files(const Settings& s, const std::vector<std::string>& names) {
    for (const std::string& name : names) remove(in_dir(s, name.c_str()).c_str());
}

// returns the size of the file at path in bytes, 0 if it cannot be read.
uint64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Offset of E_LINE in a P file: zeroed, so that no part of the random bytes
// passes for a second program after the first (a conditioned run would look for it).
constexpr size_t e_line_offset = 11;

// writes n pseudo-random bytes (a fixed sequence per seed) to path, E_LINE
// zero; false on failure.
bool write_p_file(const std::string& path, size_t n, uint64_t seed) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint64_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;  // xorshift64
        x ^= x >> 7;
        x ^= x << 17;
        const bool e_line = i == e_line_offset || i == e_line_offset + 1;
        putc(e_line ? 0 : static_cast<int>(x >> 56), f);
    }
    return fclose(f) == 0;
}

// returns true when the two files hold the same bytes.
bool same_content(const std::string& a, const std::string& b) {
    FILE* fa = fopen(a.c_str(), "rb");
    FILE* fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    while (same) {
        int ca = getc(fa), cb = getc(fb);
        if (ca != cb) same = false;
        if (ca == EOF) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

#if ZX_HAVE_SNDFILE
// writes the 8-bit raw recording at raw_path as a 16-bit mono WAV file at
// the tape rate (each sample s as (s - 128) * 256); false on failure.
bool make_wav_copy(const std::string& raw_path, const std::string& wav_path) {
    FILE* raw = fopen(raw_path.c_str(), "rb");
    if (!raw) return false;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = static_cast<int>(tape_rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(wav_path.c_str(), SFM_WRITE, &info);
    bool ok = wav != nullptr;
    std::vector<unsigned char> in(wav_block_samples);
    std::vector<short> out(wav_block_samples);
    size_t got;
    while (ok && (got = fread(in.data(), 1, in.size(), raw)) > 0) {
        for (size_t i = 0; i < got; ++i) out[i] = static_cast<short>((in[i] - 128) * 256);
        ok = sf_write_short(wav, out.data(), static_cast<sf_count_t>(got)) ==
             static_cast<sf_count_t>(got);
    }
    if (wav && sf_close(wav) != 0) ok = false;
    fclose(raw);
    return ok;
}

// writes the 8-bit raw recording at raw_path as a sound card would give it:
// 16-bit stereo at 44,100 frames per second (every sample twice), the same
// signal on both channels, each with its own hiss; false on failure.
bool make_card_copy(const std::string& raw_path, const std::string& wav_path) {
    FILE* raw = fopen(raw_path.c_str(), "rb");
    if (!raw) return false;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = card_rate_hz;
    info.channels = card_channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* wav = sf_open(wav_path.c_str(), SFM_WRITE, &info);
    bool ok = wav != nullptr;
    const int repeat = card_rate_hz / static_cast<int>(tape_rate_hz);
    std::vector<unsigned char> in(wav_block_samples);
    std::vector<short> out(wav_block_samples * static_cast<size_t>(repeat * card_channels));
    uint64_t x = 0x2545F4914F6CDD1Dull;
    size_t got;
    while (ok && (got = fread(in.data(), 1, in.size(), raw)) > 0) {
        size_t at = 0;
        for (size_t i = 0; i < got; ++i) {
            for (int r = 0; r < repeat * card_channels; ++r) {
                x ^= x << 13;  // xorshift64
                x ^= x >> 7;
                x ^= x << 17;
                const int hiss = static_cast<int>(x % (2 * card_hiss_peak + 1)) - card_hiss_peak;
                out[at++] = static_cast<short>(std::clamp((in[i] - 128) * 256 + hiss, -32768, 32767));
            }
        }
        const sf_count_t frames = static_cast<sf_count_t>(got) * repeat;
        ok = sf_writef_short(wav, out.data(), frames) == frames;
    }
    if (wav && sf_close(wav) != 0) ok = false;
    fclose(raw);
    return ok;
}

// Seconds of blank tape (hiss only) after the program in the long copy of each form.
constexpr double stereo_blank_seconds = 900.0;

// writes the 8-bit raw recording at raw_path, followed by blank seconds of
// silence, as a stereo WAV file of form (each sample held for its time at the
// form's rate), the same signal on both channels, each with its own hiss as
// make_card_copy adds; false on failure.
bool make_stereo_copy(const std::string& raw_path, const std::string& wav_path, const StereoForm& form,
                      double blank) {
    FILE* raw = fopen(raw_path.c_str(), "rb");
    if (!raw) return false;
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = form.rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | (form.coding == stereo_pcm24   ? SF_FORMAT_PCM_24
                                   : form.coding == stereo_float ? SF_FORMAT_FLOAT
                                                                 : SF_FORMAT_PCM_16);
    SNDFILE* wav = sf_open(wav_path.c_str(), SFM_WRITE, &info);
    bool ok = wav != nullptr;
    std::vector<unsigned char> in(wav_block_samples);
    std::vector<float> out;
    uint64_t x = 0x2545F4914F6CDD1Dull;
    uint64_t sample = 0, frame = 0;  // samples read, frames written
    uint64_t blank_left = static_cast<uint64_t>(blank * tape_rate_hz);
    size_t got;
    while (ok && ((got = fread(in.data(), 1, in.size(), raw)) > 0 || blank_left > 0)) {
        if (got == 0) {
            // the blank tape after the recording, a block at a time
            got = static_cast<size_t>(std::min<uint64_t>(blank_left, in.size()));
            std::fill(in.begin(), in.begin() + static_cast<long>(got), 128);
            blank_left -= got;
        }
        out.clear();
        const uint64_t end = sample + got;
        // frame f holds the sample at f / rate seconds
        for (; static_cast<uint64_t>(static_cast<double>(frame) * tape_rate_hz / form.rate) < end; ++frame) {
            const size_t i = static_cast<size_t>(static_cast<uint64_t>(static_cast<double>(frame) * tape_rate_hz / form.rate) - sample);
            for (int c = 0; c < 2; ++c) {
                x ^= x << 13;  // xorshift64
                x ^= x >> 7;
                x ^= x << 17;
                const int hiss = static_cast<int>(x % (2 * card_hiss_peak + 1)) - card_hiss_peak;
                out.push_back(static_cast<float>(std::clamp((in[i] - 128) * 256 + hiss, -32768, 32767)) / 32768.0f);
            }
        }
        sample = end;
        const sf_count_t frames = static_cast<sf_count_t>(out.size() / 2);
        ok = sf_writef_float(wav, out.data(), frames) == frames;
    }
    if (wav && sf_close(wav) != 0) ok = false;
    fclose(raw);
    return ok;
}
#endif

// removes the scratch folder and everything in it.
void remove_scratch(const Settings& s) {
    if (s.dir.empty()) return;
    std::vector<std::string> args = {"/bin/rm", "-rf", s.dir};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status;
    if (pid > 0) waitpid(pid, &status, 0);
}

// returns the path of a program found in the usual places ("" if none).
std::string system_program(const char* name) {
    const char* dirs[] = {"/usr/bin/", "/bin/", "/usr/local/bin/"};
    for (const char* d : dirs) {
        std::string p = std::string(d) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// returns path made absolute against the current folder.
std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// returns the folder part of path ("." when it has none).
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// returns the name of side program k (1 to side_programs) with the extension given.
std::string side_name(int k, const char* extension) {
    char name[32];
    snprintf(name, sizeof name, "side%02d%s", k, extension);
    return name;
}

// prints one line of the table.
void row(const char* what, const char* input, const char* result, const char* floor,
         const char* ratio, const char* target, const char* met) {
    printf("%-34s %-12s %-22s %-22s %-8s %-16s %s\n", what, input, result, floor, ratio, target,
           met);
}

// returns "yes" or "NO".
const char* verdict(bool met) { return met ? "yes" : "NO"; }

// formats seconds and throughput of bytes into text.
void time_text(char* text, size_t size, double seconds, uint64_t bytes) {
    snprintf(text, size, "%.3f s %7.1f MB/s", seconds,
             seconds > 0 ? static_cast<double>(bytes) / bytes_per_mb / seconds : 0.0);
}

// P-file size (bytes) that gives a recording of about 30 minutes (40 M samples).
constexpr size_t half_hour_p_bytes = 70000;
// The damage of the report's damaged recording: silence over a few bits, this
// far into the recording, so that its close-ups read nearly all of it again.
constexpr double damage_at = 0.95;
constexpr size_t damage_samples = 400;
// What -v may cost over the same run without it (seconds).
constexpr double report_cost_target_s = 0.5;
// The wear of the report's worn recording: this many samples silenced in
// every stretch of worn_every, so that it has far more problems than a report keeps.
constexpr size_t worn_samples = 25;
constexpr size_t worn_every = 2000;

// The runs of -v against the same runs without it, on a clean and a damaged recording.
struct ReportCost {
    bool ok = false;
    uint64_t bytes = 0;
    Series clean, clean_v, damaged, damaged_v;
    Series worn, worn_v;           // damage everywhere, conditioned (-a)
    uint64_t worn_page = 0;        // bytes of the worn recording's report
    bool have_wav = false;  // the same as 16-bit WAV files, which are conditioned
    Series wav, wav_v, wav_damaged, wav_damaged_v;
};

// silences damage_samples samples at damage_at of the raw recording at path.
bool damage_recording(const std::string& path) {
    const uint64_t size = file_size(path);
    FILE* f = fopen(path.c_str(), "r+b");
    if (!f) return false;
    const std::vector<unsigned char> silence(damage_samples, 128);
    bool ok = fseeko(f, static_cast<off_t>(size * damage_at), SEEK_SET) == 0 &&
              fwrite(silence.data(), 1, silence.size(), f) == silence.size();
    return fclose(f) == 0 && ok;
}

// silences worn_samples samples in every worn_every of the raw recording at path.
bool wear_recording(const std::string& path) {
    FILE* f = fopen(path.c_str(), "r+b");
    if (!f) return false;
    std::vector<unsigned char> s(file_size(path));
    bool ok = fread(s.data(), 1, s.size(), f) == s.size();
    for (size_t at = worn_every; at + worn_samples < s.size(); at += worn_every)
        std::fill(s.begin() + static_cast<std::ptrdiff_t>(at),
                  s.begin() + static_cast<std::ptrdiff_t>(at + worn_samples), 128);
    ok = ok && fseeko(f, 0, SEEK_SET) == 0 && fwrite(s.data(), 1, s.size(), f) == s.size();
    return fclose(f) == 0 && ok;
}

// makes the 30-minute recordings and times tapereader on them with and without -v.
ReportCost time_report_cost(const Settings& s) {
    ReportCost c;
    bool ok = write_p_file(in_dir(s, "src_half.p"), half_hour_p_bytes, 0x94D049BB133111EBull);
    ok = ok && measure(s, {s.tapewriter, "src_half.p", "half.raw", "-fHALF"}, nullptr, nullptr);
    ok = ok && measure(s, {s.tapewriter, "src_half.p", "half_damaged.raw", "-fHALF"}, nullptr, nullptr);
    ok = ok && damage_recording(in_dir(s, "half_damaged.raw"));
    c.bytes = file_size(in_dir(s, "half.raw"));
    // once each before timing: the page cache, and the report's files made once
    ok = ok && measure(s, {s.tapereader, "half.raw", "-r", "-v"}, nullptr, nullptr) &&
         same_content(in_dir(s, "half.p"), in_dir(s, "src_half.p"));
    ok = ok && measure(s, {s.tapereader, "half_damaged.raw", "-r", "-v", "-fdamaged.p"}, nullptr, nullptr);
    ok = ok && measure(s, {s.tapewriter, "src_half.p", "half_worn.raw", "-fHALF"}, nullptr, nullptr) &&
         wear_recording(in_dir(s, "half_worn.raw"));
    ok = ok && measure(s, {s.tapereader, "half_worn.raw", "-r", "-a", "-i", "-v", "-fworn.p"}, nullptr, nullptr);
    c.worn_page = ok ? file_size(in_dir(s, "half_worn.html")) : 0;
#if ZX_HAVE_SNDFILE
    c.have_wav = ok && make_wav_copy(in_dir(s, "half.raw"), in_dir(s, "half_wav.wav")) &&
                 make_wav_copy(in_dir(s, "half_damaged.raw"), in_dir(s, "half_damaged_wav.wav"));
    c.have_wav = c.have_wav &&
                 measure(s, {s.tapereader, "half_wav.wav", "-r", "-v", "-fwav.p"}, nullptr, nullptr) &&
                 measure(s, {s.tapereader, "half_damaged_wav.wav", "-r", "-v", "-fwav.p"}, nullptr, nullptr);
#endif
    for (int run = 0; run < s.runs && ok; ++run) {
        ok = ok && measure(s, {s.tapereader, "half.raw", "-r"}, nullptr, &c.clean);
        ok = ok && measure(s, {s.tapereader, "half.raw", "-r", "-v"}, nullptr, &c.clean_v);
        ok = ok && measure(s, {s.tapereader, "half_damaged.raw", "-r", "-fdamaged.p"}, nullptr, &c.damaged);
        ok = ok && measure(s, {s.tapereader, "half_damaged.raw", "-r", "-v", "-fdamaged.p"}, nullptr,
                           &c.damaged_v);
        ok = ok && measure(s, {s.tapereader, "half_worn.raw", "-r", "-a", "-i", "-fworn.p"}, nullptr, &c.worn);
        ok = ok && measure(s, {s.tapereader, "half_worn.raw", "-r", "-a", "-i", "-v", "-fworn.p"}, nullptr,
                           &c.worn_v);
        if (!c.have_wav) continue;
        ok = ok && measure(s, {s.tapereader, "half_wav.wav", "-r", "-fwav.p"}, nullptr, &c.wav);
        ok = ok && measure(s, {s.tapereader, "half_wav.wav", "-r", "-v", "-fwav.p"}, nullptr, &c.wav_v);
        ok = ok && measure(s, {s.tapereader, "half_damaged_wav.wav", "-r", "-fwav.p"}, nullptr,
                           &c.wav_damaged);
        ok = ok && measure(s, {s.tapereader, "half_damaged_wav.wav", "-r", "-v", "-fwav.p"}, nullptr,
                           &c.wav_damaged_v);
    }
    c.ok = ok;
    return c;
}

// prints the rows of the report's cost.
void print_report_cost(const ReportCost& c) {
    if (!c.ok) {
        row("tapereader -v, 30-minute raw", "-", "failed", "-", "-", "-", "");
        return;
    }
    char input[64], result[64], floor[64], extra[32], target[32];
    snprintf(input, sizeof input, "%.1f MB", c.bytes / bytes_per_mb);
    snprintf(target, sizeof target, "+<= %.1f s", report_cost_target_s);
    const struct {
        const char* what;
        const Series& with_v;
        const Series& without;
    } rows[] = {{"tapereader -r -v, 30 min, clean", c.clean_v, c.clean},
                {"tapereader -r -v, 30 min, damaged", c.damaged_v, c.damaged},
                {"  -a, worn everywhere", c.worn_v, c.worn},
                {"  the same as 16-bit WAV, clean", c.wav_v, c.wav},
                {"  the same as 16-bit WAV, damaged", c.wav_damaged_v, c.wav_damaged}};
    for (const auto& r : rows) {
        if (r.with_v.seconds.empty()) continue;
        const double t_v = median(r.with_v.seconds), t = median(r.without.seconds);
        snprintf(result, sizeof result, "%.3f s, %.2f MB", t_v, median(r.with_v.peak_rss_mb));
        if (&r.with_v == &c.worn_v)
            snprintf(result, sizeof result, "%.3f s, %.2f MB, page %.2f MB", t_v, median(r.with_v.peak_rss_mb),
                     c.worn_page / bytes_per_mb);
        snprintf(floor, sizeof floor, "no -v %.3f s", t);
        snprintf(extra, sizeof extra, "%+.3f s", t_v - t);
        row(r.what, input, result, floor, extra, target, verdict(t_v - t <= report_cost_target_s));
    }
}

// The side of the cost of -s: side_programs programs one after another on one
// tape (tapewriter's default 3 s between them), the k-th of side_first_bytes +
// k * side_step_bytes.
constexpr size_t side_first_bytes = 800;
constexpr size_t side_step_bytes = 80;
// What -s may cost over the conditioned run without it (a fraction of its time).
constexpr double side_cost_target = 0.10;
// Bytes of a P file's system variables, and the address of its first byte.
constexpr size_t side_sysvar_bytes = 116;
constexpr unsigned side_p_origin = 0x4009;

// -s on a side against the conditioned run without it on the same recording.
struct SideCost {
    bool ok = false;
    uint64_t bytes = 0;
    Series with_s, without;
};

// writes a P file of n bytes (n > 116) whose system variables give its own
// length and lie in order, its program and the rest pseudo-random bytes
// from seed, its last byte the end marker; false on failure.
bool write_side_p_file(const std::string& path, size_t n, uint64_t seed) {
    std::vector<unsigned char> p(n);
    uint64_t x = seed;
    for (size_t i = side_sysvar_bytes; i < n; ++i) {
        x ^= x << 13;  // xorshift64
        x ^= x >> 7;
        x ^= x << 17;
        p[i] = static_cast<unsigned char>(x >> 56);
    }
    auto put = [&p](size_t offset, unsigned value) {
        p[offset] = static_cast<unsigned char>(value);
        p[offset + 1] = static_cast<unsigned char>(value >> 8);
    };
    const unsigned e_line = side_p_origin + static_cast<unsigned>(n);
    put(3, side_p_origin + static_cast<unsigned>(side_sysvar_bytes) + 16);  // D_FILE
    put(7, e_line - 2);                                                     // VARS
    put(11, e_line);                                                        // E_LINE
    p[n - 1] = 0x80;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(p.data(), 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

// makes a side of side_programs programs with tapewriter, checks that -s
// gives every one back, and times -r -a -s against -r -a on it.
SideCost time_side_cost(const Settings& s) {
    SideCost c;
    std::vector<std::string> writer = {s.tapewriter};
    bool ok = true;
    for (int k = 0; k < side_programs && ok; ++k) {
        const std::string name = std::string("side") + static_cast<char>('a' + k) + ".p";
        // the tape is written from name (its saved name), the decode compared with src_name
        const size_t bytes = side_first_bytes + static_cast<size_t>(k) * side_step_bytes;
        const uint64_t seed = 0xA0761D6478BD642Full + static_cast<uint64_t>(k);
        ok = write_side_p_file(in_dir(s, name.c_str()), bytes, seed) &&
             write_side_p_file(in_dir(s, ("src_" + name).c_str()), bytes, seed);
        writer.push_back(name);
    }
    writer.push_back("side.raw");
    ok = ok && measure(s, writer, nullptr, nullptr);
    for (int k = 0; k < side_programs && ok; ++k) {
        const std::string name = std::string("side") + static_cast<char>('a' + k) + ".p";
        ok = remove(in_dir(s, name.c_str()).c_str()) == 0;
    }
    c.bytes = file_size(in_dir(s, "side.raw"));
    // once each before timing: every program comes back, and the page cache
    ok = ok && measure(s, {s.tapereader, "side.raw", "-r", "-a", "-s"}, nullptr, nullptr);
    for (int k = 0; k < side_programs && ok; ++k) {
        const std::string name = std::string("side") + static_cast<char>('a' + k) + ".p";
        ok = same_content(in_dir(s, name.c_str()), in_dir(s, ("src_" + name).c_str()));
    }
    ok = ok && measure(s, {s.tapereader, "side.raw", "-r", "-a", "-fall.p"}, nullptr, nullptr);
    if (!ok) fprintf(stderr, "zx_bench: the side did not decode into its programs\n");
    for (int run = 0; run < s.runs && ok; ++run) {
        ok = ok && measure(s, {s.tapereader, "side.raw", "-r", "-a", "-fall.p"}, nullptr, &c.without);
        ok = ok && measure(s, {s.tapereader, "side.raw", "-r", "-a", "-s"}, nullptr, &c.with_s);
    }
    c.ok = ok;
    return c;
}

// prints the row of -s's cost.
void print_side_cost(const SideCost& c) {
    char input[64], result[64], floor[64], ratio[32], target[32];
    snprintf(input, sizeof input, "%.1f MB", c.bytes / bytes_per_mb);
    if (!c.ok) {
        row("tapereader -r -a -s, 20 programs", input, "failed", "-", "-", "-", "");
        return;
    }
    const double t_s = median(c.with_s.seconds), t = median(c.without.seconds);
    snprintf(result, sizeof result, "%.3f s, %.1f MB", t_s, median(c.with_s.peak_rss_mb));
    snprintf(floor, sizeof floor, "no -s %.3f s", t);
    snprintf(ratio, sizeof ratio, "%.2f", t > 0 ? t_s / t : 0.0);
    snprintf(target, sizeof target, "<= %.2f", 1 + side_cost_target);
    row("tapereader -r -a -s, 20 programs", input, result, floor, ratio, target,
        verdict(t > 0 && t_s / t <= 1 + side_cost_target));
}

// The sides of the memory rows of -s: programs of side_memory_bytes each
// (tapewriter's default 3 s between them), few enough for about 20 MB and
// many enough for about 200 MB.
constexpr size_t side_memory_bytes = 8192;
constexpr int side_memory_small = 4;
constexpr int side_memory_large = 40;

// The peak memory of the runs of a whole side, on a short side and a long one.
struct SideMemory {
    bool ok = false;
    uint64_t small_bytes = 0, large_bytes = 0;
    // -s; -s -v -l; -s from the side's bit file; the conditioned run without -s (its note)
    double s_small = 0, s_large = 0, vl_small = 0, vl_large = 0, bits_small = 0, bits_large = 0,
           note_small = 0, note_large = 0;
};

// makes a side of n programs named prefix-k in its own folder dir (under
// s.dir), checks that -s gives every one back, and measures the peak memory
// of each run of a whole side once; false on failure.
bool measure_side_memory(const Settings& s, const char* dir, int n, uint64_t& bytes, double& rss_s,
                         double& rss_vl, double& rss_bits, double& rss_note) {
    Settings d = s;
    d.dir = in_dir(s, dir);
    bool ok = mkdir(d.dir.c_str(), 0700) == 0;
    std::vector<std::string> writer = {s.tapewriter};
    for (int k = 0; k < n && ok; ++k) {
        char name[32];
        snprintf(name, sizeof name, "m%02d.p", k);
        ok = write_side_p_file(in_dir(d, name), side_memory_bytes, 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(k)) &&
             write_side_p_file(in_dir(d, (std::string("src_") + name).c_str()), side_memory_bytes,
                               0x2545F4914F6CDD1Dull + static_cast<uint64_t>(k));
        writer.push_back(name);
    }
    writer.push_back("side.raw");
    ok = ok && measure(d, writer, nullptr, nullptr);
    bytes = ok ? file_size(in_dir(d, "side.raw")) : 0;
    Series one, vl, from_bits, note;
    ok = ok && measure(d, {s.tapereader, "side.raw", "-r", "-s"}, nullptr, &one);
    for (int k = 0; k < n && ok; ++k) {
        char name[32];
        snprintf(name, sizeof name, "m%02d.p", k);
        ok = same_content(in_dir(d, name), in_dir(d, (std::string("src_") + name).c_str()));
    }
    ok = ok && measure(d, {s.tapereader, "side.raw", "-r", "-s", "-v", "-l"}, nullptr, &vl);
    ok = ok && measure(d, {s.tapereader, "side.bit", "-p", "-s"}, nullptr, &from_bits);
    ok = ok && measure(d, {s.tapereader, "side.raw", "-r", "-a", "-fall.p"}, nullptr, &note);
    if (!ok) return false;
    rss_s = median(one.peak_rss_mb);
    rss_vl = median(vl.peak_rss_mb);
    rss_bits = median(from_bits.peak_rss_mb);
    rss_note = median(note.peak_rss_mb);
    return true;
}

// measures the memory of the runs of a whole side on both sides.
SideMemory time_side_memory(const Settings& s) {
    SideMemory m;
    m.ok = measure_side_memory(s, "side_small", side_memory_small, m.small_bytes, m.s_small, m.vl_small,
                               m.bits_small, m.note_small) &&
           measure_side_memory(s, "side_large", side_memory_large, m.large_bytes, m.s_large, m.vl_large,
                               m.bits_large, m.note_large);
    if (!m.ok) fprintf(stderr, "zx_bench: a side of the memory rows did not decode into its programs\n");
    return m;
}

// prints the memory rows of a whole side: each run on the long side against the short one.
void print_side_memory(const SideMemory& m) {
    struct Line {
        const char* what;
        double small, large;
    };
    const Line lines[] = {
        {"peak memory, -s", m.s_small, m.s_large},
        {"peak memory, -s -v -l", m.vl_small, m.vl_large},
        {"peak memory, -s from the bit file", m.bits_small, m.bits_large},
        {"peak memory, -a on a side (the note)", m.note_small, m.note_large},
    };
    char input[64], result[64], target[32];
    snprintf(target, sizeof target, "flat, +-%.0f MB", peak_rss_growth_mb);
    for (const Line& l : lines) {
        if (!m.ok) {
            row(l.what, "-", "failed", "-", "-", "-", "");
            continue;
        }
        snprintf(input, sizeof input, "%.1f MB", m.small_bytes / bytes_per_mb);
        snprintf(result, sizeof result, "%.2f MB", l.small);
        row(l.what, input, result, "-", "-", "-", "");
        snprintf(input, sizeof input, "%.1f MB", m.large_bytes / bytes_per_mb);
        snprintf(result, sizeof result, "%.2f MB (%+.2f)", l.large, l.large - l.small);
        row(l.what, input, result, "-", "-", target, verdict(l.large - l.small <= peak_rss_growth_mb));
    }
}

// prints what the machine is: processor model, cores and memory.
void print_machine() {
    FILE* f = fopen("/proc/cpuinfo", "r");
    char line[512];
    std::string model = "unknown processor";
    if (f) {
        while (fgets(line, sizeof line, f)) {
            if (strncmp(line, "model name", 10) == 0) {
                const char* colon = strchr(line, ':');
                if (colon) model = colon + 2;
                if (!model.empty() && model.back() == '\n') model.pop_back();
                break;
            }
        }
        fclose(f);
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    double mem_gb = static_cast<double>(sysconf(_SC_PHYS_PAGES)) *
                    static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e9;
    printf("machine: %s, %ld cores, %.1f GB memory\n", model.c_str(), cores, mem_gb);
}

}  // namespace

// makes the recordings, runs every measurement runs times and prints the table.
int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: zx_bench TAPEREADER TAPEWRITER [runs]\n");
        return 2;
    }
    Settings s;
    s.tapereader = absolute(argv[1]);
    s.tapewriter = absolute(argv[2]);
    if (argc > 3) s.runs = std::max(min_runs, atoi(argv[3]));
    const std::string cat = system_program("cat");
    const std::string dd = system_program("dd");
    if (cat.empty() || dd.empty()) {
        fprintf(stderr, "zx_bench: cat and dd are needed for the floors\n");
        return 2;
    }
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zx_bench.XXXXXX";
    std::vector<char> templ(pattern.begin(), pattern.end());
    templ.push_back('\0');
    if (!mkdtemp(templ.data())) {
        fprintf(stderr, "zx_bench: cannot make a scratch folder: %s\n", strerror(errno));
        return 2;
    }
    s.dir = templ.data();

    bool ok = true;
    // the recordings: small.p and large.p are what tapereader names its output
    ok = ok && write_p_file(in_dir(s, "src_small.p"), small_p_bytes, 0x9E3779B97F4A7C15ull);
    ok = ok && write_p_file(in_dir(s, "src_large.p"), large_p_bytes, 0xD1B54A32D192ED03ull);
    ok = ok && write_p_file(in_dir(s, "src_memory.p"), memory_p_bytes, 0xBF58476D1CE4E5B9ull);
    ok = ok && write_p_file(in_dir(s, "src_tiny.p"), tiny_p_bytes, 0x94D049BB133111EBull);
    printf("making the recordings with tapewriter ...\n");
    fflush(stdout);
    ok = ok && measure(s, {s.tapewriter, "src_small.p", "rec_small.raw", "-fSMALL"}, nullptr, nullptr);
    ok = ok && measure(s, {s.tapewriter, "src_large.p", "rec_large.raw", "-fLARGE"}, nullptr, nullptr);
    ok = ok && measure(s, {s.tapewriter, "src_memory.p", "rec_memory.raw", "-fMEMORY"}, nullptr, nullptr);
    ok = ok && measure(s, {s.tapewriter, "src_tiny.p", "rec_tiny.raw", "-fTINY"}, nullptr, nullptr);
    bool have_wav = false;
#if ZX_HAVE_SNDFILE
    if (ok) {
        have_wav = make_wav_copy(in_dir(s, "rec_large.raw"), in_dir(s, "wav_large.wav")) &&
                   make_card_copy(in_dir(s, "rec_small.raw"), in_dir(s, "card_small.wav"));
        if (!have_wav) fprintf(stderr, "zx_bench: could not make the WAV copies\n");
    }
#endif
    // a cassette side: the bundled example twenty times, each under its own name
    const std::string make_example = folder_of(s.tapereader) + "/make_example";
    ok = ok && measure(s, {make_example, "example.p"}, nullptr, nullptr);
    std::vector<std::string> side_command = {s.tapewriter};
    for (int k = 1; k <= side_programs; ++k) {
        const std::string name = side_name(k, ".p");
        ok = ok && measure(s, {"/bin/cp", "example.p", name}, nullptr, nullptr);
        side_command.push_back(name);
    }
    // the side is read in a folder of its own, so that its P files do not replace the sources
    Settings side = s;
    side.dir = in_dir(s, "side");
    side_command.push_back("side/side.raw");
    ok = ok && mkdir(side.dir.c_str(), 0700) == 0 && measure(s, side_command, nullptr, nullptr);
    const uint64_t small_bytes = file_size(in_dir(s, "rec_small.raw"));
    const uint64_t side_bytes = file_size(in_dir(s, "side/side.raw"));
    const uint64_t large_bytes = file_size(in_dir(s, "rec_large.raw"));
    const uint64_t memory_bytes = file_size(in_dir(s, "rec_memory.raw"));
    const uint64_t wav_bytes = have_wav ? file_size(in_dir(s, "wav_large.wav")) : 0;
    const uint64_t card_bytes = have_wav ? file_size(in_dir(s, "card_small.wav")) : 0;
    // the writer's floor: dd writing as many zero bytes, a megabyte per write
    const std::vector<std::string> zeros_command = {
        dd, "if=/dev/zero", "of=zero.raw", floor_block, "count=" + std::to_string(large_bytes),
        "iflag=count_bytes", "status=none"};

    // every command once, with its output checked, before any run is timed
    // (this also brings every input into the page cache); each command keeps
    // its own output file, so that no run empties a file of another size
    printf("checking the decoded P files and warming the page cache ...\n");
    fflush(stdout);
    ok = ok && measure(s, {s.tapereader, "rec_small.raw", "-r"}, nullptr, nullptr) &&
         same_content(in_dir(s, "small.p"), in_dir(s, "src_small.p"));
    ok = ok && measure(s, {s.tapereader, "rec_large.raw", "-r"}, nullptr, nullptr) &&
         same_content(in_dir(s, "large.p"), in_dir(s, "src_large.p"));
    ok = ok && measure(s, {s.tapereader, "rec_memory.raw", "-r"}, nullptr, nullptr) &&
         same_content(in_dir(s, "memory.p"), in_dir(s, "src_memory.p"));
    if (ok) {
        remove(in_dir(s, "large.p").c_str());
        ok = measure(s, {s.tapereader, "rec_large.raw", "-r", "-a"}, nullptr, nullptr) &&
             same_content(in_dir(s, "large.p"), in_dir(s, "src_large.p"));
    }
    if (ok && have_wav) {
        remove(in_dir(s, "large.p").c_str());
        ok = measure(s, {s.tapereader, "wav_large.wav", "-r"}, nullptr, nullptr) &&
             same_content(in_dir(s, "large.p"), in_dir(s, "src_large.p"));
        remove(in_dir(s, "small.p").c_str());
        ok = ok && measure(s, {s.tapereader, "card_small.wav", "-r"}, nullptr, nullptr) &&
             same_content(in_dir(s, "small.p"), in_dir(s, "src_small.p"));
    }
    ok = ok && measure(side, {s.tapereader, "side.raw", "-r", "-s"}, nullptr, nullptr);
    for (int k = 1; ok && k <= side_programs; ++k)
        ok = same_content(in_dir(s, ("side/" + side_name(k, ".p")).c_str()), in_dir(s, "example.p"));
    ok = ok && measure(s, {cat, "rec_small.raw"}, "copy_small.war", nullptr);
    ok = ok && measure(s, {cat, "rec_large.raw"}, "copy_large.war", nullptr);
    ok = ok && measure(side, {cat, "side.raw"}, "copy_side.war", nullptr);
    ok = ok && measure(s, {s.tapewriter, "src_large.p", "out.raw", "-fLARGE"}, nullptr, nullptr) &&
         same_content(in_dir(s, "out.raw"), in_dir(s, "rec_large.raw"));
    ok = ok && measure(s, zeros_command, nullptr, nullptr);
    // the writer's WAV output (8-bit mono at the tape's rate, the default) and its floor
    ok = ok && measure(s, {s.tapewriter, "src_large.p", "out.wav", "-fLARGE"}, nullptr, nullptr);
    const uint64_t writer_wav_bytes = file_size(in_dir(s, "out.wav"));
    const std::vector<std::string> wav_zeros_command = {
        dd, "if=/dev/zero", "of=zero.wav", floor_block, "count=" + std::to_string(writer_wav_bytes),
        "iflag=count_bytes", "status=none"};
    ok = ok && writer_wav_bytes > 0 && measure(s, wav_zeros_command, nullptr, nullptr);
    // the peak memory of a conditioned run of the short recording, once (the
    // long one is timed below): a flat peak is the same on both
    Series reader_cond_small;
    ok = ok && measure(s, {s.tapereader, "rec_small.raw", "-r", "-a"}, nullptr, &reader_cond_small);
    // the peak memory of -s on the 200 MB recording, once, in a folder of its own
    // (the recording linked into it), so that the files it makes replace nothing
    Settings side_memory = s;
    side_memory.dir = in_dir(s, "side_memory");
    Series reader_side_memory;
    ok = ok && mkdir(side_memory.dir.c_str(), 0700) == 0 &&
         link(in_dir(s, "rec_memory.raw").c_str(), in_dir(side_memory, "rec_memory.raw").c_str()) == 0 &&
         measure(side_memory, {s.tapereader, "rec_memory.raw", "-r", "-s"}, nullptr, &reader_side_memory);
    // the peak memory of stereo WAV files of other sample formats and rates,
    // once each, on a recording of a short program, and on the same with 15
    // minutes of blank tape after it, in a folder of their own;
    // each copy and what its run left is removed once measured
    double stereo_rss[stereo_form_count][2] = {};
    uint64_t stereo_bytes[stereo_form_count][2] = {};
#if ZX_HAVE_SNDFILE
    Settings stereo = s;
    stereo.dir = in_dir(s, "stereo");
    ok = ok && mkdir(stereo.dir.c_str(), 0700) == 0;
    for (size_t f = 0; ok && have_wav && f < stereo_form_count; ++f) {
        for (int k = 0; ok && k < 2; ++k) {
            const std::string base = std::string(stereo_forms[f].file) + (k ? "_long" : "_short");
            const std::string wav = base + ".wav";
            Series one;
            ok = make_stereo_copy(in_dir(s, "rec_tiny.raw"), in_dir(stereo, wav.c_str()), stereo_forms[f],
                                  k ? stereo_blank_seconds : 0.0) &&
                 measure(stereo, {s.tapereader, wav, "-r"}, nullptr, &one) &&
                 same_content(in_dir(stereo, "tiny.p"), in_dir(s, "src_tiny.p"));
            stereo_bytes[f][k] = file_size(in_dir(stereo, wav.c_str()));
            stereo_rss[f][k] = ok ? one.peak_rss_mb[0] : 0;
            for (const std::string& left : {wav, base + ".war", base + ".bit", std::string("tiny.p")})
                remove(in_dir(stereo, left.c_str()).c_str());
        }
    }
#endif
    if (!ok) {
        fprintf(stderr, "zx_bench: a program failed or a decoded P file differs; no figures\n");
        remove_scratch(s);
        return 1;
    }

    Series reader_small, reader_large, reader_memory, reader_cond, reader_wav, reader_card, reader_side,
        cat_small, cat_large, cat_side, writer, zeros, writer_wav, wav_zeros;
    printf("timing %d runs of each command ...\n\n", s.runs);
    fflush(stdout);
    // the outputs of each command measured against a floor (and of its
    // floor) are on the disk before it runs, so that both replace an old
    // output in the same state (see settle); a pair of runs that replace
    // nothing (their outputs removed first) is timed beside them
    const std::vector<std::string> small_outputs = {"copy_small.war", "rec_small.war", "rec_small.bit", "small.p"};
    const std::vector<std::string> large_outputs = {"copy_large.war", "rec_large.war", "rec_large.bit", "large.p"};
    const std::vector<std::string> new_outputs = {"copy_new.war", "rec_new.war", "rec_new.bit", "new.p"};
    const std::vector<std::string> side_outputs = {"copy_side.war", "side.war", "side.bit"};
    const std::vector<std::string> writer_outputs = {"zero.raw", "out.raw", "zero.wav", "out.wav"};
    Series reader_new, cat_new;
    ok = ok && link(in_dir(s, "rec_large.raw").c_str(), in_dir(s, "rec_new.raw").c_str()) == 0;
    for (int run = 0; run < s.runs && ok; ++run) {
        settle(s, small_outputs);
        ok = ok && measure(s, {cat, "rec_small.raw"}, "copy_small.war", &cat_small);
        ok = ok && measure(s, {s.tapereader, "rec_small.raw", "-r"}, nullptr, &reader_small);
        settle(s, large_outputs);
        ok = ok && measure(s, {cat, "rec_large.raw"}, "copy_large.war", &cat_large);
        ok = ok && measure(s, {s.tapereader, "rec_large.raw", "-r"}, nullptr, &reader_large);
        remove_files(s, new_outputs);
        ok = ok && measure(s, {cat, "rec_new.raw"}, "copy_new.war", &cat_new);
        ok = ok && measure(s, {s.tapereader, "rec_new.raw", "-r", "-fnew.p"}, nullptr, &reader_new);
        remove_files(s, new_outputs);
        ok = ok && measure(s, {s.tapereader, "rec_large.raw", "-r", "-a"}, nullptr, &reader_cond);
        ok = ok && measure(s, {s.tapereader, "rec_memory.raw", "-r"}, nullptr, &reader_memory);
        if (have_wav) {
            ok = ok && measure(s, {s.tapereader, "wav_large.wav", "-r"}, nullptr, &reader_wav);
            ok = ok && measure(s, {s.tapereader, "card_small.wav", "-r"}, nullptr, &reader_card);
        }
        settle(side, side_outputs);
        ok = ok && measure(side, {cat, "side.raw"}, "copy_side.war", &cat_side);
        ok = ok && measure(side, {s.tapereader, "side.raw", "-r", "-s"}, nullptr, &reader_side);
        settle(s, writer_outputs);
        ok = ok && measure(s, zeros_command, nullptr, &zeros);
        ok = ok && measure(s, {s.tapewriter, "src_large.p", "out.raw", "-fLARGE"}, nullptr, &writer);
        ok = ok && measure(s, wav_zeros_command, nullptr, &wav_zeros);
        ok = ok && measure(s, {s.tapewriter, "src_large.p", "out.wav", "-fLARGE"}, nullptr, &writer_wav);
    }
    const ReportCost report_cost = ok ? time_report_cost(s) : ReportCost();
    const SideCost side_cost = ok ? time_side_cost(s) : SideCost();
    const SideMemory whole_side_memory = ok ? time_side_memory(s) : SideMemory();
    remove_scratch(s);
    if (!ok) {
        fprintf(stderr, "zx_bench: a timed run failed; no figures\n");
        return 1;
    }

    const double t_rs = median(reader_small.seconds), t_rl = median(reader_large.seconds);
    const double t_cs = median(cat_small.seconds), t_cl = median(cat_large.seconds);
    const double t_w = median(writer.seconds), t_z = median(zeros.seconds);
    const double t_wav = median(reader_wav.seconds), t_card = median(reader_card.seconds);
    const double t_cond = median(reader_cond.seconds);
    const double rss_s = median(reader_small.peak_rss_mb), rss_l = median(reader_memory.peak_rss_mb);
    const double rss_cond = median(reader_cond.peak_rss_mb), rss_card = median(reader_card.peak_rss_mb);
    const double audio_seconds = static_cast<double>(large_bytes) / tape_rate_hz;
    const double ratio_large = t_rl / t_cl, ratio_writer = t_w / t_z, ratio_cond = t_cond / t_rl;

    print_machine();
    printf("warm page cache (every input read once before timing); medians of %d runs; "
           "MB = 10^6 bytes\n\n", s.runs);
    row("measure", "input", "result", "floor", "ratio", "target", "met");
    char input[64], result[64], floor[64], ratio[32], target[32];

    snprintf(input, sizeof input, "%.1f MB", small_bytes / bytes_per_mb);
    time_text(result, sizeof result, t_rs, small_bytes);
    time_text(floor, sizeof floor, t_cs, small_bytes);
    snprintf(ratio, sizeof ratio, "%.2f", t_rs / t_cs);
    row("tapereader -r, raw (floor: cat)", input, result, floor, ratio, "-", "");

    snprintf(input, sizeof input, "%.1f MB", large_bytes / bytes_per_mb);
    time_text(result, sizeof result, t_rl, large_bytes);
    time_text(floor, sizeof floor, t_cl, large_bytes);
    snprintf(ratio, sizeof ratio, "%.2f", ratio_large);
    snprintf(target, sizeof target, "<= %.1f", reader_ratio_target);
    row("tapereader -r, raw (floor: cat)", input, result, floor, ratio, target,
        verdict(ratio_large <= reader_ratio_target));

    const double t_rn = median(reader_new.seconds), t_cn = median(cat_new.seconds);
    snprintf(input, sizeof input, "%.1f MB", large_bytes / bytes_per_mb);
    time_text(result, sizeof result, t_rn, large_bytes);
    time_text(floor, sizeof floor, t_cn, large_bytes);
    snprintf(ratio, sizeof ratio, "%.2f", t_rn / t_cn);
    row("  the same, no output replaced", input, result, floor, ratio, "-", "");

    snprintf(input, sizeof input, "%.1f MB", large_bytes / bytes_per_mb);
    time_text(result, sizeof result, t_cond, large_bytes);
    snprintf(floor, sizeof floor, "plain %.3f s", t_rl);
    snprintf(ratio, sizeof ratio, "%.2f", ratio_cond);
    snprintf(target, sizeof target, "<= %.1f", conditioned_ratio_target);
    row("tapereader -r -a, raw (floor: plain)", input, result, floor, ratio, target,
        verdict(ratio_cond <= conditioned_ratio_target));

    if (have_wav) {
        snprintf(input, sizeof input, "%.1f MB", wav_bytes / bytes_per_mb);
        time_text(result, sizeof result, t_wav, large_bytes);
        snprintf(floor, sizeof floor, "plain %.3f s", t_rl);
        snprintf(ratio, sizeof ratio, "%.2f", t_wav / t_rl);
        row("tapereader -r, 16-bit mono WAV", input, result, floor, ratio, "-", "");
        snprintf(input, sizeof input, "%.1f MB", card_bytes / bytes_per_mb);
        time_text(result, sizeof result, t_card, card_bytes);
        snprintf(floor, sizeof floor, "plain %.3f s", t_rs);
        snprintf(ratio, sizeof ratio, "%.2f", t_card / t_rs);
        row("tapereader -r, 16-bit stereo 44.1k", input, result, floor, ratio, "-", "");
    } else {
        row("tapereader -r, WAV", "-", "built without libsndfile", "-", "-", "-", "");
    }

    snprintf(input, sizeof input, "%.1f MB", side_bytes / bytes_per_mb);
    time_text(result, sizeof result, median(reader_side.seconds), side_bytes);
    time_text(floor, sizeof floor, median(cat_side.seconds), side_bytes);
    snprintf(ratio, sizeof ratio, "%.2f", median(reader_side.seconds) / median(cat_side.seconds));
    row("tapereader -r -s, 20 programs", input, result, floor, ratio, "-", "");

    snprintf(input, sizeof input, "%.1f KB P", large_p_bytes / 1e3);
    time_text(result, sizeof result, t_w, large_bytes);
    time_text(floor, sizeof floor, t_z, large_bytes);
    snprintf(ratio, sizeof ratio, "%.2f", ratio_writer);
    snprintf(target, sizeof target, "<= %.1f", writer_ratio_target);
    row("tapewriter (floor: dd bs=1M)", input, result, floor, ratio, target,
        verdict(ratio_writer <= writer_ratio_target));
    const double t_ww = median(writer_wav.seconds), t_wz = median(wav_zeros.seconds);
    time_text(result, sizeof result, t_ww, writer_wav_bytes);
    time_text(floor, sizeof floor, t_wz, writer_wav_bytes);
    snprintf(ratio, sizeof ratio, "%.2f", t_ww / t_wz);
    row("tapewriter, 8-bit WAV (floor: dd)", input, result, floor, ratio, target,
        verdict(t_ww / t_wz <= writer_ratio_target));

    snprintf(input, sizeof input, "%.1f MB", small_bytes / bytes_per_mb);
    snprintf(result, sizeof result, "%.2f MB", rss_s);
    snprintf(target, sizeof target, "< %.0f MB", peak_rss_limit_mb);
    row("tapereader peak resident memory", input, result, "-", "-", target,
        verdict(rss_s < peak_rss_limit_mb));
    snprintf(input, sizeof input, "%.1f MB", memory_bytes / bytes_per_mb);
    snprintf(result, sizeof result, "%.2f MB (%+.2f)", rss_l, rss_l - rss_s);
    snprintf(target, sizeof target, "< %.0f, +-%.0f MB", peak_rss_limit_mb, peak_rss_growth_mb);
    row("tapereader peak resident memory", input, result, "-", "-", target,
        verdict(rss_l < peak_rss_limit_mb && rss_l - rss_s <= peak_rss_growth_mb &&
                rss_s - rss_l <= peak_rss_growth_mb));

    snprintf(input, sizeof input, "%.1f MB", large_bytes / bytes_per_mb);
    snprintf(result, sizeof result, "%.2f MB", rss_cond);
    snprintf(target, sizeof target, "< %.0f MB", peak_rss_limit_mb);
    row("peak memory, -a", input, result, "-", "-", target, verdict(rss_cond < peak_rss_limit_mb));
    const double rss_cond_small = median(reader_cond_small.peak_rss_mb);
    snprintf(input, sizeof input, "%.1f MB", small_bytes / bytes_per_mb);
    snprintf(result, sizeof result, "%.2f MB (%+.2f, one run)", rss_cond_small, rss_cond_small - rss_cond);
    snprintf(target, sizeof target, "< %.0f, +-%.0f MB", peak_rss_limit_mb, peak_rss_growth_mb);
    row("peak memory, -a", input, result, "-", "-", target,
        verdict(rss_cond_small < peak_rss_limit_mb &&
                std::abs(rss_cond_small - rss_cond) <= peak_rss_growth_mb));
    snprintf(target, sizeof target, "< %.0f MB", peak_rss_limit_mb);
    const double rss_side = median(reader_side_memory.peak_rss_mb);
    snprintf(input, sizeof input, "%.1f MB", memory_bytes / bytes_per_mb);
    snprintf(result, sizeof result, "%.2f MB (one run)", rss_side);
    row("peak memory, -s", input, result, "-", "-", target, verdict(rss_side < peak_rss_limit_mb));
    if (have_wav) {
        snprintf(input, sizeof input, "%.1f MB", card_bytes / bytes_per_mb);
        snprintf(result, sizeof result, "%.2f MB", rss_card);
        row("peak memory, stereo 44.1k WAV", input, result, "-", "-", target,
            verdict(rss_card < peak_rss_limit_mb));
        // the long recording's peak, and how far it lies from the short one's
        snprintf(target, sizeof target, "< %.0f, +-%.0f MB", peak_rss_limit_mb, peak_rss_growth_mb);
        for (size_t f = 0; f < stereo_form_count; ++f) {
            const double lo = stereo_rss[f][0], hi = stereo_rss[f][1];
            char what[64];
            snprintf(what, sizeof what, "peak memory, %s WAV", stereo_forms[f].name);
            snprintf(input, sizeof input, "%.1f MB", stereo_bytes[f][1] / bytes_per_mb);
            snprintf(result, sizeof result, "%.2f MB (%+.2f on %.1f MB)", hi, hi - lo,
                     stereo_bytes[f][0] / bytes_per_mb);
            row(what, input, result, "-", "-", target,
                verdict(lo < peak_rss_limit_mb && hi < peak_rss_limit_mb &&
                        std::abs(hi - lo) <= peak_rss_growth_mb));
        }
    }

    snprintf(input, sizeof input, "%.0f s audio", audio_seconds);
    snprintf(result, sizeof result, "%.0f x realtime", t_rl > 0 ? audio_seconds / t_rl : 0.0);
    row("realtime factor (22,050 Hz raw)", input, result, "-", "-", "-", "");

    print_report_cost(report_cost);
    print_side_cost(side_cost);
    print_side_memory(whole_side_memory);
    // the same runs' processor time (user and system), which the machine's
    // other work disturbs less than the wall time
    printf("\nprocessor time (user + system), medians of the same runs\n\n");
    row("measure", "input", "result", "floor", "ratio", "", "");
    const auto cpu_row = [](const char* what, const char* in, const Series& a, const Series& b) {
        const double ta = median(a.cpu_seconds), tb = median(b.cpu_seconds);
        char res[64], flo[64], rat[32];
        snprintf(res, sizeof res, "%.3f s", ta);
        snprintf(flo, sizeof flo, "%.3f s", tb);
        snprintf(rat, sizeof rat, "%.2f", tb > 0 ? ta / tb : 0.0);
        row(what, in, res, flo, rat, "", "");
    };
    snprintf(input, sizeof input, "%.1f MB", large_bytes / bytes_per_mb);
    cpu_row("tapereader -r, raw (floor: cat)", input, reader_large, cat_large);
    cpu_row("  the same, no output replaced", input, reader_new, cat_new);
    cpu_row("tapereader -r -a (floor: plain)", input, reader_cond, reader_large);
    snprintf(input, sizeof input, "%.1f KB P", large_p_bytes / 1e3);
    cpu_row("tapewriter (floor: dd bs=1M)", input, writer, zeros);
    cpu_row("tapewriter, 8-bit WAV (floor: dd)", input, writer_wav, wav_zeros);
    return 0;
}
