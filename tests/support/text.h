// Small helpers the end-to-end tests share: programs of random bytes and picking lines out of a run's output.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace zxtest {

// returns n bytes drawn from a generator seeded with seed (the same bytes on every machine).
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string p;
    p.reserve(n);
    for (size_t i = 0; i < n; ++i) p.push_back(static_cast<char>(gen() & 0xFF));
    return p;
}

// returns the lines of text that begin with prefix, newlines included.
inline std::string lines_starting(const std::string& text, const std::string& prefix) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, prefix.size(), prefix) == 0) out += text.substr(pos, end - pos);
        pos = end;
    }
    return out;
}

}  // namespace zxtest
