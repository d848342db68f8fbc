// The stream libsndfile reads or writes an audio file through: the
// program's own FILE*, so that a failed read or write is seen as one. Shared
// by both programs' audio-file backends, the only code that calls libsndfile.
#ifndef ZX81_COMMON_SNDFILE_IO_H
#define ZX81_COMMON_SNDFILE_IO_H

#include <cstdio>

struct SF_VIRTUAL_IO;  // libsndfile's table of I/O callbacks (sndfile.h)

namespace common {

struct SndfileStream {
    FILE* file = nullptr;
    bool read_failed = false;   // a read error (not the end of the file) was met
    bool write_failed = false;  // a write was cut short
};

// returns the callbacks through which libsndfile reads, writes and seeks a
// SndfileStream given to it as its user data.
SF_VIRTUAL_IO* sndfile_stream_io();

}  // namespace common

#endif
