// Test support: fresh temporary folders, whole-file reads and writes, and
// running a built program in a folder with its streams, status and files captured.
#ifndef ZX81_TESTS_SUPPORT_RUN_H
#define ZX81_TESTS_SUPPORT_RUN_H

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zxtest {

// A fresh, uniquely named folder under $TMPDIR (or /tmp), removed with its content.
class TempDir {
public:
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zx81test.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        // make everything removable again, then remove it
        nftw(path_.c_str(), [](const char* p, const struct stat*, int type, struct FTW*) {
            if (type == FTW_D || type == FTW_DNR) chmod(p, 0700);
            return 0;
        }, 16, FTW_PHYS);
        nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) {
            return remove(p);
        }, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string read_file(const std::string& path) {
    std::string data;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot read " + path);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

inline void write_file(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (!data.empty()) fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

inline bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Every entry below dir: relative path -> bytes; a folder maps to "<dir>".
using FileMap = std::map<std::string, std::string>;

inline void snapshot_into(const std::string& dir, const std::string& prefix, FileMap& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + "/" + name;
        std::string rel = prefix + name;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[rel] = "<dir>";
            snapshot_into(full, rel + "/", out);
        } else if (S_ISREG(st.st_mode)) {
            FILE* f = fopen(full.c_str(), "rb");
            out[rel] = f ? (fclose(f), read_file(full)) : std::string("<unreadable>");
        } else {
            out[rel] = "<other>";
        }
    }
    closedir(d);
}

inline FileMap snapshot(const std::string& dir) {
    FileMap files;
    snapshot_into(dir, "", files);
    return files;
}

struct RunResult {
    int status = -1;   // exit status as the shell sees it (0..255), -1 if killed
    std::string out;   // standard output
    std::string err;   // standard error
    FileMap files;     // every file in the folder after the run
    FileMap before;    // every file in the folder before the run
};

// The user the program runs as; keep_user runs it as the test itself.
struct RunAs {
    bool keep_user = true;
    uid_t uid = 0;
    gid_t gid = 0;
};

// runs program with args (argv[0] is argv0, or program when empty) in folder dir,
// as the user who; returns its streams, status and the folder before and after.
inline RunResult run_unaudited(const RunAs& who, const std::string& dir, const std::string& program,
                           const std::vector<std::string>& args, const std::string& argv0 = "") {
    TempDir capture;  // streams are kept outside the run's folder
    std::string out_path = capture.file("stdout"), err_path = capture.file("stderr");
    RunResult r;
    r.before = snapshot(dir);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(127);
        if (!who.keep_user &&
            (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0))
            _exit(126);
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> all;
        all.push_back(argv0.empty() ? program : argv0);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    r.files = snapshot(dir);
    return r;
}


// returns one line for every entry of the folder that the run created, changed
// or removed and that is not in allowed ("created x", "changed x", "removed x");
// empty when nothing but the allowed entries changed.
inline std::string unexpected_changes(const RunResult& r,
                                      const std::set<std::string>& allowed = {}) {
    std::string report;
    for (const auto& [path, bytes] : r.before) {
        if (allowed.count(path)) continue;
        auto after = r.files.find(path);
        if (after == r.files.end()) report += "removed " + path + "\n";
        else if (after->second != bytes) report += "changed " + path + "\n";
    }
    for (const auto& [path, bytes] : r.files)
        if (!allowed.count(path) && !r.before.count(path)) report += "created " + path + "\n";
    return report;
}


// ---- the file audit of every run of tapereader and tapewriter ----
//
// Every run of either program through run_in or run_as_in is checked against
// what the program may touch in its folder; a run that created, changed or
// removed anything else fails the test that made it. The rules are the
// programs' own: tapewriter writes its output file (and removes it again when
// the run fails); tapereader remakes the war file, writes the bit file when it
// is missing or with -b or -r, creates P files and listings, overwrites an
// existing P file only with -p or -r, an existing listing only with -l, and
// removes the war and bit file with -c. The input is never changed.

// Runs audited and runs that changed what they should not, for the summary.
struct AuditTally {
    int runs = 0;
    int unexpected = 0;
};

inline AuditTally& audit_tally() {
    static AuditTally tally;
    return tally;
}

// Prints the audit's figures once the whole suite has run.
class AuditSummary : public ::testing::Environment {
public:
    void TearDown() override {
        if (audit_tally().runs > 0)
            printf("file audit: %d runs of the programs checked, %d with unexpected file changes\n",
                   audit_tally().runs, audit_tally().unexpected);
    }
};

inline ::testing::Environment* const audit_summary =
    ::testing::AddGlobalTestEnvironment(new AuditSummary);

// returns the last component of path.
inline std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// returns path relative to dir when it lies inside it, path unchanged otherwise.
inline std::string inside(const std::string& dir, const std::string& path) {
    if (path.compare(0, 2, "./") == 0) return path.substr(2);  // ./- names the file -
    return path.compare(0, dir.size() + 1, dir + "/") == 0 ? path.substr(dir.size() + 1) : path;
}

// returns true when text ends with tail.
inline bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// returns tapereader's base name of input: cut at a '.' among its last four
// characters (never at position 0).
inline std::string reader_base_name(const std::string& input) {
    for (size_t back = 1; back <= 4 && back < input.size(); ++back)
        if (input[input.size() - back] == '.') return input.substr(0, input.size() - back);
    return input;
}

// returns true when arg has one of the option forms ("-X..." or "X=NN").
inline bool is_option_form(const std::string& arg) {
    return (!arg.empty() && arg[0] == '-') || (arg.size() > 1 && arg[1] == '=');
}

// returns true when path ends in an extension that names a recording (any case).
inline bool has_recording_extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    for (const char* e : {"raw", "wav", "flac", "aif", "aiff", "aifc", "ogg", "oga", "opus", "mp3", "au",
                          "snd", "caf", "w64", "voc"})
        if (ext == e) return true;
    return false;
}

// returns true when tapereader reads input (relative to dir) as a stream: "-",
// or an entry that is neither a regular file nor a folder.
inline bool reader_stream_input(const std::string& dir, const std::string& input) {
    if (input == "-") return true;
    const std::string full = !input.empty() && input[0] == '/' ? input : dir + "/" + input;
    struct stat st;
    return stat(full.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// returns what a run of the named program with args may have changed in dir,
// by the rules above, as a report of the entries it had no business with
// (empty when the run kept to them); programs of other names are not audited.
inline std::string audit_run(const std::string& dir, const std::string& program,
                             const std::vector<std::string>& args, const RunResult& r) {
    const std::string name = base_of(program);
    if (args.empty()) return unexpected_changes(r);
    const std::string input = inside(dir, args[0]);
    std::set<std::string> may_create, may_change, may_remove;
    if (name == "tapewriter") {
        if (args.size() < 2) return unexpected_changes(r);
        // several P files before the tape: the tape is the last name before the options
        size_t names = 0;
        while (names < args.size() && !args[names].empty() && args[names][0] != '-' &&
               !(args[names].size() > 1 && args[names][1] == '='))
            ++names;
        bool several = names >= 3;
        for (size_t k = 1; several && k + 1 < names; ++k) {
            const std::string& a = args[k];
            several = a.size() > 2 && a[a.size() - 2] == '.' && (a.back() | 0x20) == 'p' &&
                      r.before.count(inside(dir, a)) > 0;
        }
        const std::string out = inside(dir, args[several ? names - 1 : 1]);
        if (out != input) may_create = may_change = may_remove = {out};
    } else if (name == "tapereader") {
        bool b = false, p = false, rr = false, c = false, l = false, v = false;
        std::string given;
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a.size() < 2 || a[0] != '-') continue;
            switch (a[1] | 0x20) {
                case 'b': b = true; break;
                case 'p': p = true; break;
                case 'r': rr = true; break;
                case 'c': c = true; break;
                case 'l': l = true; break;
                case 'v': v = true; break;
                case 'f': given = inside(dir, a.substr(2)); break;
                default: break;
            }
        }
        // a recording read as a stream (standard input, a device, a FIFO) is named stdin
        std::vector<std::string> bases = {reader_stream_input(dir, args[0]) ? "stdin" : reader_base_name(input)};
        // further recordings, each decoded as if alone, when the first is one too
        const std::string first_base = reader_base_name(input);
        const char letter = first_base == input ? '\0' : static_cast<char>(input[first_base.size() + 1] | 0x20);
        const bool first_is_recording =
            (args[0] == "-" || !is_option_form(args[0])) && letter != 'b' && letter != 'p';
        for (size_t i = 1; first_is_recording && i < args.size(); ++i)
            if (!is_option_form(args[i]) && has_recording_extension(args[i]) &&
                r.before.count(inside(dir, args[i])) > 0)
                bases.push_back(reader_base_name(inside(dir, args[i])));
        for (const std::string& base : bases) {
            const std::string war = base + ".war", bit = base + ".bit";
            may_create.insert({war, bit});
            may_change.insert(war);
            if (b || rr) may_change.insert(bit);
            if (c) may_remove.insert({war, bit});
            if (v) {  // the report and its label track, made again on every run with -v
                for (const std::string& made : {base + ".html", base + ".labels.txt"}) {
                    may_create.insert(made);
                    may_change.insert(made);
                }
            }
        }
        for (const auto& [path, bytes] : r.files) {
            if (r.before.count(path)) continue;
            if (ends_with(path, ".p") || ends_with(path, ".lst") || path == given)
                may_create.insert(path);
        }
        for (const auto& [path, bytes] : r.before) {
            if ((p || rr) && (ends_with(path, ".p") || path == given)) may_change.insert(path);
            if (l && ends_with(path, ".lst")) may_change.insert(path);
        }
    } else {
        return std::string();
    }
    may_change.erase(input);  // never the input, whatever its name
    if (!(name == "tapereader" && input == reader_base_name(input) + ".bit")) may_remove.erase(input);

    std::string report;
    for (const auto& [path, bytes] : r.before) {
        auto after = r.files.find(path);
        if (after == r.files.end()) {
            // a temporary file left by a killed run goes with the next run writing that output
            const bool stale_temporary = base_of(path)[0] == '.' && path.find(".tmp-") != std::string::npos;
            if (!may_remove.count(path) && !stale_temporary) report += "removed " + path + "\n";
        } else if (after->second != bytes && !may_change.count(path)) {
            report += "changed " + path + "\n";
        }
    }
    for (const auto& [path, bytes] : r.files)
        if (!r.before.count(path) && !may_create.count(path)) report += "created " + path + "\n";
    return report;
}

// runs as run_unaudited does, and fails the current test when a run of
// tapereader or tapewriter touched a file it had no business with.
inline RunResult run_as_in(const RunAs& who, const std::string& dir, const std::string& program,
                           const std::vector<std::string>& args, const std::string& argv0 = "") {
    RunResult r = run_unaudited(who, dir, program, args, argv0);
    const std::string name = base_of(program);
    if (name == "tapereader" || name == "tapewriter") {
        audit_tally().runs += 1;
        const std::string report = audit_run(dir, program, args, r);
        if (!report.empty()) {
            audit_tally().unexpected += 1;
            ADD_FAILURE() << "file audit: " << name << " run in " << dir
                          << " touched files it should not:\n" << report;
        }
    }
    return r;
}

// runs program with args (argv[0] is program as given) in folder dir.
inline RunResult run_in(const std::string& dir, const std::string& program,
                        const std::vector<std::string>& args,
                        const std::string& argv0 = "") {
    return run_as_in(RunAs(), dir, program, args, argv0);
}

// returns the raw tape that the tapewriter at writer makes of the P file p saved as name.
inline std::string raw_tape_of(const std::string& writer, const std::string& p, const std::string& name) {
    TempDir dir;
    write_file(dir.file("in.p"), p);
    const RunResult w = run_in(dir.path(), writer, {"in.p", "t.raw", "-f" + name});
    EXPECT_EQ(w.status, 0);
    return w.files.count("t.raw") ? w.files.at("t.raw") : std::string();
}

}  // namespace zxtest

#endif
