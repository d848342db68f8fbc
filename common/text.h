// Building text to show: the pure pieces of both programs return what they
// have to say as text, and the programs' edges print it.
#ifndef ZX81_COMMON_TEXT_H
#define ZX81_COMMON_TEXT_H

#include <string>

namespace common {

// appends printf-style text to out (no locale changes a byte of it).
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// appends the complaint what about the command-line argument arg, as the
// line "what arg" and a newline.
void complain(std::string& complaints, const char* what, const char* arg);

// returns c made upper case when it is a letter a..z, else c unchanged (no locale).
inline char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace common

#endif
