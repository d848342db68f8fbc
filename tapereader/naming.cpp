#include <cstdio>
#include <cstdlib>

#include "common/file_check.h"
#include "tapereader/decoder.h"

namespace {

// The extension scan looks at no more than this many characters from the end.
constexpr size_t extension_scan_chars = 4;

// returns the stage that an extension starting with letter selects ('\0': none).
StartStage stage_of_extension(char letter) {
    if (letter == 'b' || letter == 'B') return from_bit;
    if (letter == 'p' || letter == 'P') return from_p;
    return from_raw;
}

// returns the directory part of name: up to and including its last '\' or ':'
// at a position above 0, or empty when there is none.
std::string directory_part(const std::string& name) {
    for (size_t pos = name.size(); pos-- > 1;) {
        if (name[pos] == '\\' || name[pos] == ':') return name.substr(0, pos + 1);
    }
    return std::string();
}

}  // namespace

DecoderNames name_input(const std::string& input) {
    DecoderNames n;
    n.ZxName.clear();
    n.base_name = input;
    size_t len = n.base_name.size();
    for (size_t back = 1; back <= extension_scan_chars && back < len; ++back) {
        size_t pos = len - back;
        if (n.base_name[pos] != '.') continue;
        n.start = stage_of_extension(pos + 1 < len ? n.base_name[pos + 1] : '\0');
        n.base_name.resize(pos);
        break;
    }
    n.pathbuf = directory_part(n.base_name);
    n.war_path = join_path(n.base_name, nullptr, ".war");
    n.bit_path = join_path(n.base_name, nullptr, ".bit");
    return n;
}

std::string join_path(const std::string& base, const char* middle, const char* extension) {
    std::string path = base;
    if (middle) path += middle;
    if (extension) path += extension;
    return path;
}

int can_reuse(const DecoderOptions& opt, const std::string& path) {
    if (opt.restart) return 0;
    return path_exists(path) ? 1 : 0;
}

void fatal(const char* message) {
    fputs(message, stderr);
    fputc('\n', stderr);
    exit(1);
}
