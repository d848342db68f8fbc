/*
 * Appends formatted text or complaint lines to the caller's string, after what it holds.
 */
#include "common/text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace common {

void appendf(std::string& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up args, so the writing pass needs this copy.
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        // Room for vsnprintf's closing NUL, which is not appended.
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        vsnprintf(buf.data(), buf.size(), format, again);
        out.append(buf.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

void complain(std::string& complaints, const char* what, const char* arg) {
    complaints += what;
    complaints += ' ';
    complaints += arg;
    complaints += '\n';
}

}  // namespace common
