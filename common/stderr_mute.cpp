/*
 * Points descriptor 2 at /dev/null for an object's lifetime, then restores it from a duplicate.
 */
#include "common/stderr_mute.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace common {

StderrMute::StderrMute(bool on) {
    if (!on) return;
    fflush(stderr);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) return;
    saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        // Back to -1, so the destructor leaves descriptor 2 alone.
        saved = -1;
    }
    close(null_fd);
}

StderrMute::~StderrMute() {
    if (saved < 0) return;
    dup2(saved, STDERR_FILENO);
    close(saved);
}

}  // namespace common
