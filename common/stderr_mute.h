// Keeps a library's own diagnostics off the user's terminal: while a
// StderrMute lives, whatever is written to file descriptor 2 goes nowhere.
#ifndef ZX81_COMMON_STDERR_MUTE_H
#define ZX81_COMMON_STDERR_MUTE_H

namespace common {

struct StderrMute {
    int saved = -1;  // the real standard error while muted, -1 when not muted

    // mutes standard error when on is true (after flushing what is pending); else does nothing.
    explicit StderrMute(bool on);
    // gives standard error back.
    ~StderrMute();
    StderrMute(const StderrMute&) = delete;
    StderrMute& operator=(const StderrMute&) = delete;
};

}  // namespace common

#endif
