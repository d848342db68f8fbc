/*
 * Lets libsndfile work on a FILE* that the program opened. Each callback gets the SndfileStream
 * back as its user pointer, so that object and its file must outlive the libsndfile handle. Errors
 * are kept in its flags, which nothing here resets.
 */
#include "common/sndfile_io.h"

#include <sndfile.h>

#include "common/file_check.h"

namespace common {

namespace {

SndfileStream& stream_of(void* user) { return *static_cast<SndfileStream*>(user); }

sf_count_t io_length(void* user) { return stream_length(stream_of(user).file); }

sf_count_t io_seek(sf_count_t offset, int whence, void* user) {
    return stream_seek(stream_of(user).file, offset, whence);
}

sf_count_t io_read(void* ptr, sf_count_t count, void* user) {
    SndfileStream& s = stream_of(user);
    const size_t got = fread(ptr, 1, static_cast<size_t>(count), s.file);
    // A short count is also normal at the end of the file; only ferror makes it a failure.
    if (got < static_cast<size_t>(count) && ferror(s.file)) s.read_failed = true;
    return static_cast<sf_count_t>(got);
}

sf_count_t io_write(const void* ptr, sf_count_t count, void* user) {
    SndfileStream& s = stream_of(user);
    const size_t put = fwrite(ptr, 1, static_cast<size_t>(count), s.file);
    if (put < static_cast<size_t>(count)) s.write_failed = true;
    return static_cast<sf_count_t>(put);
}

sf_count_t io_tell(void* user) { return ftello(stream_of(user).file); }

}  // namespace

SF_VIRTUAL_IO* sndfile_stream_io() {
    // One table serves all streams because it holds no stream state; the entries must keep the
    // order of the SF_VIRTUAL_IO fields.
    static SF_VIRTUAL_IO io = {io_length, io_seek, io_read, io_write, io_tell};
    return &io;
}

}  // namespace common
