/*
 * Wraps stat and stdio calls so that callers get a plain result instead of errno. The path helpers
 * follow symbolic links; the stream helpers use 64-bit results with -1 for failure.
 */
#include "common/file_check.h"

#include <sys/stat.h>

namespace common {

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    // Inode numbers repeat between file systems, so the device has to match too.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool close_output(FILE* f) {
    bool ok = fflush(f) == 0;
    // The stream remembers an earlier failed write even when this flush succeeds, so it is asked
    // before fclose discards it.
    if (ferror(f)) ok = false;
    if (fclose(f) != 0) ok = false;
    return ok;
}

void discard_output(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(path.c_str());
}

int64_t stream_length(FILE* f) {
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f);
    // Goes back to where the caller was; if that fails the length is withheld, since the position
    // is no longer the caller's.
    if (fseeko(f, here, SEEK_SET) != 0) return -1;
    return end;
}

int64_t stream_seek(FILE* f, int64_t offset, int whence) {
    if (fseeko(f, static_cast<off_t>(offset), whence) != 0) return -1;
    return ftello(f);
}

}  // namespace common
