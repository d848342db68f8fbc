/*
 * Reads a signed decimal number from the start of a text. read_decimal gives 0 both for "0" and
 * for no digits at all; has_decimal_digits skips the same blanks and sign, and so tells the two
 * apart.
 */
#include "common/decimal.h"

namespace common {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* skip_blanks_and_sign(const char* p, bool* negative) {
    while (is_blank(*p)) ++p;
    *negative = false;
    // Takes one sign only: "--5" stops at the second '-' and counts as having no digits.
    if (*p == '+' || *p == '-') {
        *negative = (*p == '-');
        ++p;
    }
    return p;
}

}  // namespace

int32_t read_decimal(const char* text) {
    bool negative = false;
    const char* p = skip_blanks_and_sign(text, &negative);
    uint32_t value = 0;  // unsigned so that overflow wraps instead of being undefined
    while (*p >= '0' && *p <= '9') {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    // Negates modulo 2^32: "-12" becomes 4294967284, which converts to -12.
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

bool has_decimal_digits(const char* text) {
    bool negative = false;
    const char* p = skip_blanks_and_sign(text, &negative);
    return *p >= '0' && *p <= '9';
}

}  // namespace common
