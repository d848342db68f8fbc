// Test support: programs started in the background with bounded output size
// and run time, started together behind a barrier, and stopped at a point
// chosen by watching their files grow (inotify), never by waiting a while.
#ifndef ZX81_TESTS_SUPPORT_INTERRUPT_H
#define ZX81_TESTS_SUPPORT_INTERRUPT_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zxtest {

// Bounds of every program started here: the largest file it may write and
// the seconds it may run before SIGALRM ends it.
constexpr rlim_t spawn_file_limit_bytes = rlim_t{512} << 20;
constexpr unsigned spawn_time_limit_seconds = 60;

// The longest a watch waits for its event, in milliseconds, before it gives up.
constexpr int watch_limit_ms = 30000;

// A program started in the background.
struct Spawned {
    pid_t pid = -1;
    int status = 0;     // wait status, once reaped
    bool reaped = false;
};

// A barrier: children started behind it exec their program only once it opens.
class Barrier {
public:
    Barrier() {
        if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    }
    ~Barrier() { open_now(); if (fds_[0] >= 0) close(fds_[0]); }
    Barrier(const Barrier&) = delete;
    Barrier& operator=(const Barrier&) = delete;
    // in a child: blocks until the barrier opens.
    void wait_in_child() {
        close(fds_[1]);
        char c;
        while (read(fds_[0], &c, 1) < 0 && errno == EINTR) {
        }
        close(fds_[0]);
    }
    // lets every child behind the barrier go.
    void open_now() {
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// starts program with args in dir, its streams sent to /dev/null, bounded by
// spawn_file_limit_bytes and spawn_time_limit_seconds; behind barrier when given.
inline Spawned spawn_in(const std::string& dir, const std::string& program,
                        const std::vector<std::string>& args, Barrier* barrier = nullptr) {
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Spawned s;
    s.pid = fork();
    if (s.pid < 0) throw std::runtime_error("fork failed");
    if (s.pid == 0) {
        if (barrier) barrier->wait_in_child();
        // the signals a test sends end the program as they would at a terminal,
        // even where the test itself runs with them ignored
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
        // the lowest priority: on a busy machine the test, watching, still
        // gets its turn before the program runs far past the point it waits for
        if (nice(19) < 0) {
        }
        struct rlimit fsize = {spawn_file_limit_bytes, spawn_file_limit_bytes};
        setrlimit(RLIMIT_FSIZE, &fsize);
        alarm(spawn_time_limit_seconds);  // survives the exec
        int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return s;
}

// waits for s to end and keeps its status.
inline void reap(Spawned& s) {
    if (s.reaped) return;
    while (waitpid(s.pid, &s.status, 0) < 0 && errno == EINTR) {
    }
    s.reaped = true;
}

// returns true when s has ended (reaping it), without waiting.
inline bool has_ended(Spawned& s) {
    if (s.reaped) return true;
    if (waitpid(s.pid, &s.status, WNOHANG) == s.pid) s.reaped = true;
    return s.reaped;
}

// Events on the entries of one folder.
class FolderWatch {
public:
    // watches entries being made and written, and with reads also being read.
    explicit FolderWatch(const std::string& dir, bool reads = false) : dir_(dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const uint32_t mask = IN_CREATE | IN_MODIFY | IN_MOVED_TO | (reads ? IN_ACCESS : 0);
        if (fd_ < 0 || inotify_add_watch(fd_, dir.c_str(), mask) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~FolderWatch() { close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // waits until stop(name, mask) holds for an event, or s ends first; returns
    // true when the event came while s still ran.
    bool until(Spawned& s, const std::function<bool(const std::string&, uint32_t)>& stop) {
        alignas(struct inotify_event) char buf[65536];
        for (int waited = 0; waited < watch_limit_ms;) {
            ssize_t n;
            while ((n = read(fd_, buf, sizeof buf)) > 0) {
                for (char* p = buf; p < buf + n;) {
                    const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
                    const std::string name = e->len ? e->name : "";
                    if (stop(name, e->mask)) return !has_ended(s);
                    p += sizeof(struct inotify_event) + e->len;
                }
            }
            if (has_ended(s)) return false;
            struct pollfd pfd = {fd_, POLLIN, 0};
            const int slice_ms = 50;  // only a bound on each wait: an event ends it at once
            poll(&pfd, 1, slice_ms);
            waited += slice_ms;
        }
        return false;
    }

    // returns the size of the entry name of the folder, -1 when it is gone.
    long long size_of(const std::string& name) const {
        struct stat st;
        return stat((dir_ + "/" + name).c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }

private:
    std::string dir_;
    int fd_ = -1;
};

}  // namespace zxtest

#endif
