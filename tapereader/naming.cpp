// Names derived from the input: the base name, the directory part, the
// intermediate files, the start stage; and the reuse rule for earlier outputs.
#include "tapereader/naming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/file_check.h"

namespace tapereader {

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

// Symbolic links followed at most when looking for a file-descriptor link.
constexpr int max_link_steps = 16;

// returns true when path lies in a folder of file-descriptor links.
bool in_descriptor_folder(const std::string& path) {
    if (path.compare(0, 8, "/dev/fd/") == 0) return true;
    if (path.compare(0, 6, "/proc/") != 0) return false;
    const size_t slash = path.find('/', 6);
    return slash != std::string::npos && path.compare(slash, 4, "/fd/") == 0;
}

// returns true when path, or a symbolic link on the way from it, names a file-descriptor link.
bool through_descriptor_link(std::string path) {
    for (int step = 0; step < max_link_steps; ++step) {
        if (in_descriptor_folder(path)) return true;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
        const ssize_t len = readlink(path.c_str(), &target[0], target.size());
        if (len <= 0) return false;
        target.resize(static_cast<size_t>(len));
        if (target[0] != '/') {
            const size_t slash = path.rfind('/');
            if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    return false;
}

}  // namespace

const char* recording_path(const char* name) {
    return strcmp(name, stdin_name) == 0 ? "/dev/stdin" : name;
}

DecoderNames name_stream_input() {
    DecoderNames n;
    n.base_name = stream_base_name;
    n.war_path = join_path(n.base_name, nullptr, ".war");
    n.bit_path = join_path(n.base_name, nullptr, ".bit");
    n.stream_input = true;
    return n;
}

bool is_stream_input(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (!S_ISREG(st.st_mode)) return true;
    return through_descriptor_link(path);
}

DecoderNames name_input_path(const std::string& path) {
    DecoderNames n = name_input(path);
    if (n.start == from_raw && is_stream_input(path)) {
        n = name_stream_input();
        n.recording = path;
    }
    return n;
}

DecoderNames name_input(const std::string& input) {
    DecoderNames n;
    n.ZxName.clear();
    n.recording = input;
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

bool can_reuse(const DecoderOptions& opt, const std::string& path) {
    return !opt.restart && common::path_exists(path);
}

}  // namespace tapereader
