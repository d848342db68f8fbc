// The decimal option reader shared by both programs' command lines.
#ifndef ZX81_COMMON_DECIMAL_H
#define ZX81_COMMON_DECIMAL_H

#include <cstdint>

namespace common {

// returns the number at text: leading blanks, an optional sign, then decimal
// digits up to the first other character; 0 when there are no digits. The
// value wraps like a 32-bit signed integer when it is too large.
int32_t read_decimal(const char* text);

// returns true when text holds at least one digit after its blanks and sign.
bool has_decimal_digits(const char* text);

}  // namespace common

#endif
