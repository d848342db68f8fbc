// Building text to show: the pure pieces of both programs return what they
// have to say as text, and the programs' edges print it.
#ifndef ZX81_COMMON_TEXT_H
#define ZX81_COMMON_TEXT_H

#include <string>

namespace common {

// appends printf-style text to out (no locale changes a byte of it).
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace common

#endif
