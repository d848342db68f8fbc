/*
 * Prints a message and leaves through exit, so stdio buffers are flushed but destructors of the
 * callers' local objects do not run.
 */
#include "common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace common {

void fatal(const char* message) {
    fputs(message, stderr);
    fputc('\n', stderr);
    exit(1);
}

}  // namespace common
