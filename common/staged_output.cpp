#include "common/staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/temp_registry.h"

namespace common {

namespace {

// Bytes written before a write-ahead hands them to the disk's write-back.
constexpr long long write_ahead_step = 8ll << 20;

// Links followed at most from an output's path to its final file.
constexpr int max_link_steps = 32;

// Characters kept of the final name and of the host name in a temporary
// name, so that it stays below the 255 bytes of a file name.
constexpr size_t temp_name_chars = 180;
constexpr size_t temp_host_chars = 40;

// The part of a temporary name between the final name and the host.
constexpr const char* temp_marker = ".tmp-";

// returns the folder part of path ("." when it has none), and its last part.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// returns the path of the entry name in the folder of final_path, spelt as
// staged_temp_path spells it.
std::string beside(const std::string& final_path, const std::string& name) {
    if (final_path.find('/') == std::string::npos) return name;
    const std::string folder = folder_of(final_path);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// returns this host's name as it goes into a temporary name: no '/' and no '-'.
std::string host_part() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') strcpy(host, "localhost");
    std::string h(host);
    if (h.size() > temp_host_chars) h.resize(temp_host_chars);
    for (char& c : h)
        if (c == '/' || c == '-') c = '_';
    return h;
}

// returns the start of every temporary name of final_path on this host, up to the pid.
std::string temp_prefix(const std::string& final_path) {
    std::string name = name_of(final_path);
    if (name.size() > temp_name_chars) name.resize(temp_name_chars);
    return "." + name + temp_marker + host_part() + "-";
}

// returns true when the process pid is known not to run any more.
bool process_gone(long pid) {
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// returns the stream of a file opened in place with the fopen mode.
FILE* open_in_place(StagedOutput& out, const char* mode) {
    out.temp_path.clear();
    out.file = fopen(out.path.c_str(), mode);
    return out.file;
}

}  // namespace

std::string staged_final_path(const std::string& path) {
    std::string at = path;
    for (int step = 0; step < max_link_steps; ++step) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t len = readlink(at.c_str(), &target[0], target.size());
        if (len <= 0) return at;
        target.resize(static_cast<size_t>(len));
        if (target[0] != '/' && at.find('/') != std::string::npos)
            target = folder_of(at) + "/" + target;
        at = target;
    }
    return at;
}

std::string staged_temp_path(const std::string& final_path) {
    return beside(final_path, temp_prefix(final_path) + std::to_string(static_cast<long>(getpid())));
}

int staged_remove_stale(const std::string& final_path) {
    const std::string folder = folder_of(final_path);
    const std::string prefix = temp_prefix(final_path);
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    int removed = 0;
    while (struct dirent* e = readdir(d)) {
        const char* name = e->d_name;
        if (strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        const char* digits = name + prefix.size();
        char* end = nullptr;
        errno = 0;
        const long pid = strtol(digits, &end, 10);
        if (end == digits || *end != '\0' || errno != 0) continue;
        const std::string path = beside(final_path, name);
        if (pid == static_cast<long>(getpid()) ? !temp_registry_holds(path) : process_gone(pid)) {
            if (unlink(path.c_str()) == 0) removed += 1;
        }
    }
    closedir(d);
    return removed;
}

FILE* staged_open(StagedOutput& out, const std::string& path, const char* mode) {
    out = StagedOutput();
    out.path = path;
    out.final_path = path;
    // no name to rename onto, or a name that ends in a folder separator
    if (path.empty() || path.back() == '/') return open_in_place(out, mode);
    out.final_path = staged_final_path(path);
    struct stat st;
    const bool exists = stat(out.final_path.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return open_in_place(out, mode);
        // a file that cannot be written is refused as a plain open refuses it
        const int probe = open(out.final_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0) return open_in_place(out, mode);
        close(probe);
    } else if (errno != ENOENT) {
        return open_in_place(out, mode);
    }
    staged_remove_stale(out.final_path);
    out.temp_path = staged_temp_path(out.final_path);
    // recorded before it exists, so that no signal can come between
    const bool recorded = temp_registry_add(out.temp_path);
    int fd = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && unlink(out.temp_path.c_str()) == 0)
        fd = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (recorded) temp_registry_forget(out.temp_path);
        return open_in_place(out, mode);  // no temporary file here: as a plain open would
    }
    if (exists) {
        // the replaced file's owner (where this user may give it) and mode bits
        if (fchown(fd, st.st_uid, st.st_gid) != 0) errno = 0;  // not ours to give: the file stays ours
        if (fchmod(fd, st.st_mode & 07777) != 0) errno = 0;
    }
    out.replaces = exists;
    out.file = fdopen(fd, mode);
    if (!out.file) {
        const int why = errno;
        close(fd);
        unlink(out.temp_path.c_str());
        temp_registry_forget(out.temp_path);
        out.temp_path.clear();
        errno = why;
    }
    return out.file;
}

bool staged_commit(StagedOutput& out) {
    if (!out.file) return false;
    FILE* f = out.file;
    out.file = nullptr;
    bool ok = fflush(f) == 0;
    if (ferror(f)) ok = false;
    if (fclose(f) != 0) ok = false;
    if (out.temp_path.empty()) return ok;
    if (ok && rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) ok = false;
    if (!ok) unlink(out.temp_path.c_str());
    temp_registry_forget(out.temp_path);
    out.temp_path.clear();
    return ok;
}

void staged_write_ahead(StagedOutput& out) {
#if defined(SYNC_FILE_RANGE_WRITE)
    if (!out.file || out.temp_path.empty() || !out.replaces) return;
    const off_t at = ftello(out.file);
    if (at < 0 || at - out.written_out < write_ahead_step || fflush(out.file) != 0) return;
    // only starts the writing: neither waits for it nor makes anything durable
    if (sync_file_range(fileno(out.file), out.written_out, at - out.written_out, SYNC_FILE_RANGE_WRITE) == 0)
        out.written_out = at;
#else
    (void)out;
#endif
}

void staged_abandon(StagedOutput& out) {
    if (out.file) fclose(out.file);
    out.file = nullptr;
    if (out.temp_path.empty()) return;
    unlink(out.temp_path.c_str());
    temp_registry_forget(out.temp_path);
    out.temp_path.clear();
}

}  // namespace common
