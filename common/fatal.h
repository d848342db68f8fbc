// Ending a program with a message: used only at the programs' edges (main).
#ifndef ZX81_COMMON_FATAL_H
#define ZX81_COMMON_FATAL_H

namespace common {

// writes message and a newline to standard error and ends the process with status 1.
[[noreturn]] void fatal(const char* message);

}  // namespace common

#endif
