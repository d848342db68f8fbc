#include <cstdio>
#include <cstdlib>

#include "common/file_check.h"
#include "tapereader/decoder.h"

// (to be built) the naming step
DecoderNames name_input(const std::string& input) {
    DecoderNames n;
    n.base_name = input;
    n.war_path = join_path(input, nullptr, ".war");
    n.bit_path = join_path(input, nullptr, ".bit");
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
