#include "common/temp_registry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace common {

namespace {

// One temporary file: its path, valid while in_use is set.
struct TempSlot {
    volatile sig_atomic_t in_use;
    char path[temp_registry_path_bytes];
};

// The registry is the one piece of process-wide mutable state in the
// programs: a signal handler can reach nothing else, and it may only read
// fixed memory and call async-signal-safe functions (unlink, raise).
TempSlot temp_slots[temp_registry_slots];
volatile sig_atomic_t handlers_installed = 0;

// The signals that remove the temporary files before they end the process.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// removes every temporary file recorded; async-signal-safe.
void remove_recorded() {
    for (TempSlot& slot : temp_slots)
        if (slot.in_use) unlink(slot.path);
}

// removes the temporary files, then ends the process by the same signal: the
// handler was installed with SA_RESETHAND, so the signal raised again, once
// the handler returns, takes its default action.
void on_signal(int sig) {
    remove_recorded();
    raise(sig);
}

// removes the temporary files a run leaves when it exits before renaming them.
void on_exit() {
    remove_recorded();
    for (TempSlot& slot : temp_slots) slot.in_use = 0;
}

// installs on_signal for each cleanup signal that is not ignored (a run under
// nohup keeps ignoring SIGHUP), and on_exit.
void install_handlers() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : cleanup_signals) sigaddset(&sa.sa_mask, sig);
    for (int sig : cleanup_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    atexit(on_exit);
    handlers_installed = 1;
}

}  // namespace

bool temp_registry_add(const std::string& path) {
    if (!handlers_installed) install_handlers();
    if (path.size() >= temp_registry_path_bytes) return false;
    for (TempSlot& slot : temp_slots) {
        if (slot.in_use) continue;
        memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.in_use = 1;  // set last: the handler never sees a half-written path
        return true;
    }
    return false;
}

void temp_registry_forget(const std::string& path) {
    for (TempSlot& slot : temp_slots)
        if (slot.in_use && path == slot.path) slot.in_use = 0;
}

bool temp_registry_holds(const std::string& path) {
    for (const TempSlot& slot : temp_slots)
        if (slot.in_use && path == slot.path) return true;
    return false;
}

}  // namespace common
