// Writing an output so that its final name only ever holds a whole file: the
// bytes go to a temporary file beside the final one, which is renamed over
// it once complete and closed without error. Where a rename cannot serve, the
// output is written in place, as a plain open would.
#ifndef ZX81_COMMON_STAGED_OUTPUT_H
#define ZX81_COMMON_STAGED_OUTPUT_H

#include <cstdio>
#include <string>

namespace common {

// An output being written.
struct StagedOutput {
    std::string path;        // the path as given, which every message names
    std::string final_path;  // the file the output ends up as: path, or the target of the link at path
    std::string temp_path;   // the temporary file written; empty when written in place
    FILE* file = nullptr;
    bool replaces = false;   // the temporary file is to be renamed over an existing file
    long long written_out = 0;  // bytes already handed to the disk's write-back
};

// returns the file the output at path ends up as: path itself, or, when
// path is a symbolic link, the file at the end of its chain of links (which
// need not exist yet).
std::string staged_final_path(const std::string& path);

// returns the name of this process's temporary file for final_path: in the
// same folder, ".NAME.tmp-HOST-PID" (NAME and HOST shortened so that the
// name fits every file system).
std::string staged_temp_path(const std::string& final_path);

// removes the temporary files for final_path that processes of this host
// left and that no longer run; returns how many were removed. Nothing else
// is ever removed.
int staged_remove_stale(const std::string& final_path);

// opens the output for path with the fopen mode (creating or emptying it),
// through a temporary file when the final file is, or will be, a regular
// file that a rename may replace. Written in place are: a device, a FIFO or
// standard output; a file with other hard links (which must see the new
// contents); a file in a folder where no temporary file can be made. An
// existing file that cannot be written is not replaced: it is opened in
// place, and fails as such an open does. Returns the stream, or null when the
// output cannot be opened (errno tells why; no message is written).
FILE* staged_open(StagedOutput& out, const std::string& path, const char* mode);

// flushes and closes the output and, when written through a temporary file,
// renames that over the final file (keeping the replaced file's mode bits).
// Returns false when a write, the flush, the close or the rename failed; the
// temporary file is then removed and the final file is as it was. In place,
// the caller decides what to do with what was written.
bool staged_commit(StagedOutput& out);

// starts the disk's write-back of what was written so far when the output is
// to replace an existing file (some file systems, ext4 among them, write the
// whole of a file out while the rename that replaces another with it waits),
// in steps of several MiB. A hint: nothing written changes, a failure is ignored.
void staged_write_ahead(StagedOutput& out);

// closes the output and removes its temporary file; the final file stays as
// it was. In place, the caller decides what to do with what was written.
void staged_abandon(StagedOutput& out);

}  // namespace common

#endif
