// Shared pieces of the fuzz targets: a scratch folder per process, whole-file
// reads and writes, quiet standard streams, and the checks that every target
// makes on what the stages leave behind.
#ifndef ZX81_FUZZ_FUZZ_SUPPORT_H
#define ZX81_FUZZ_FUZZ_SUPPORT_H

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zxfuzz {

// marks a checking function of the targets themselves: left out of the
// coverage that guides the fuzzer, so that its loops cost no more than plain code.
#define ZXFUZZ_PLAIN __attribute__((no_sanitize("coverage")))

// stops the run with a message on standard error; libFuzzer saves the input.
[[noreturn]] inline void fail(const char* what) {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

#define ZXFUZZ_CHECK(cond) \
    do {                   \
        if (!(cond)) ::zxfuzz::fail(#cond); \
    } while (0)

// removes every entry of dir (no subfolders are made there), then dir itself.
inline void remove_folder(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") remove((dir + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// returns this process's scratch folder, made on first use and removed at exit.
inline const std::string& scratch_dir() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zxfuzz.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) fail("cannot make a scratch folder");
        dir = buf.data();
        atexit([] { remove_folder(scratch_dir()); });
    }
    return dir;
}

// returns the path of name inside the scratch folder.
inline std::string scratch(const std::string& name) { return scratch_dir() + "/" + name; }

// replaces path by the given bytes.
inline void write_bytes(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) fail("cannot write a scratch file");
    if (size && fwrite(data, 1, size, f) != size) fail("short write of a scratch file");
    if (fclose(f) != 0) fail("cannot close a scratch file");
}

// replaces path by the bytes of data.
inline void write_bytes(const std::string& path, const std::string& data) {
    write_bytes(path, data.data(), data.size());
}

// returns true and the whole content of path in data, false when it cannot be opened.
inline bool read_bytes(const std::string& path, std::string& data) {
    data.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return true;
}

// returns true when path names an existing entry.
inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// removes the named scratch files so that each input starts from an empty folder.
inline void clear_scratch(const std::vector<std::string>& names) {
    for (const auto& n : names) remove(scratch(n).c_str());
}

// sends standard output to /dev/null: the stages' progress lines are not checked
// here and would only slow the run (standard error stays for the fuzzer's reports).
inline void quiet_stdout() {
    fflush(stdout);
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) {
        dup2(fd, 1);
        close(fd);
    }
}

// ---- independent checks of the file formats ----

// true when war holds only silence (0) and signal (240) bytes, then the end byte.
ZXFUZZ_PLAIN inline bool is_war_file(const std::string& war) {
    if (war.empty() || static_cast<unsigned char>(war.back()) != 255) return false;
    for (size_t i = 0; i + 1 < war.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(war[i]);
        if (c != 0 && c != 240) return false;
    }
    return true;
}

// true when bits holds only '0', '1', '?' in lines of 64 with no line end after the last.
ZXFUZZ_PLAIN inline bool is_bit_file(const std::string& bits) {
    size_t column = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        char c = bits[i];
        if (c == '\n') {
            if (column != 64 || i + 1 == bits.size()) return false;
            column = 0;
        } else if (c == '0' || c == '1' || c == '?') {
            if (++column > 64) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The tape byte stream that a bit file carries, worked out the plain way.
struct BitStream {
    std::string name;   // the saved name as file-name characters
    std::string bytes;  // every assembled byte after the skipped name bytes
    int errors = 0;     // '?' characters dropped
};

// returns the saved name of bits: ZxChars of each byte's low 6 bits, up to the
// byte with bit 7 set or 39 characters; '?' reads as 0.
ZXFUZZ_PLAIN inline std::string saved_name_of(const std::string& bits) {
    static const char zx_chars[] =
        "____________________________0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name;
    int acc = 0, count = 0;
    for (char c : bits) {
        if (name.size() >= 39) break;
        if (c != '0' && c != '1' && c != '?') continue;
        acc = acc * 2 + (c == '1' ? 1 : 0);
        if (++count == 8) {
            name += zx_chars[acc & 0x3F];
            if (acc & 0x80) break;
            acc = 0;
            count = 0;
        }
    }
    return name;
}

// returns the P-file bytes of bits after skip bytes, under the '?' rules of -i and -o.
ZXFUZZ_PLAIN inline BitStream p_bytes_of(const std::string& bits, bool unknown_as_zero, bool unknown_as_one,
                            size_t skip) {
    BitStream s;
    int acc = 0, count = 0;
    for (char c : bits) {
        int bit;
        if (c == '0') bit = 0;
        else if (c == '1') bit = 1;
        else if (c == '?') {
            if (unknown_as_zero) bit = 0;
            else if (unknown_as_one) bit = 1;
            else {
                ++s.errors;
                continue;
            }
        } else {
            continue;
        }
        acc = acc * 2 + bit;
        if (++count == 8) {
            if (skip > 0) --skip;
            else s.bytes += static_cast<char>(acc);
            acc = 0;
            count = 0;
        }
    }
    return s;
}

// returns the argument vector program, then the NUL-separated texts of data.
inline std::vector<std::string> split_arguments(const char* program, const uint8_t* data,
                                                size_t size) {
    std::vector<std::string> args = {program};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(current);
    return args;
}

}  // namespace zxfuzz

#endif
