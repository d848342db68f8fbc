// Checked file helpers shared by both programs.
#ifndef ZX81_COMMON_FILE_CHECK_H
#define ZX81_COMMON_FILE_CHECK_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace common {

// returns true when both paths name one existing file (also through another
// spelling or a link), false when they differ or either does not exist.
bool same_file(const std::string& a, const std::string& b);

// returns true when path names an existing entry (a file or a directory).
bool path_exists(const std::string& path);

// flushes and closes an output stream; returns false when a write, the flush
// or the close failed. The stream is closed in every case.
bool close_output(FILE* f);

// returns the length of the file behind f, keeping its position; -1 on failure.
int64_t stream_length(FILE* f);

// moves f to offset (from whence, as for fseek); returns the new position, -1 on failure.
int64_t stream_seek(FILE* f, int64_t offset, int whence);

// removes an output left incomplete by a failed read or write, so that a
// later run cannot reuse it; anything but a regular file is left alone.
void discard_output(const std::string& path);

}  // namespace common

#endif
