// The checked-file layer both programs read and write through: opening an
// input, an output that refuses the paths it must not overwrite and removes
// itself unless it is committed, and the file messages, each defined once.
#ifndef ZX81_COMMON_CHECKED_FILE_H
#define ZX81_COMMON_CHECKED_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/staged_output.h"

namespace common {

// ---- the file messages (standard error, byte for byte; %s is the path) ----

constexpr const char* msg_cant_read = " *** error ***   Can't read file %s \n";
constexpr const char* msg_cant_read_name = " *** error ***   Can't read name from file %s \n";
constexpr const char* msg_cant_open_output = " *** error ***   Can't open output file %s \n";
constexpr const char* msg_cant_write = " *** error ***   Can't write file %s \n";
constexpr const char* msg_cant_write_output = " *** error ***   Can't write output file %s \n";
constexpr const char* msg_output_is_input = " *** error ***   Output file %s is the file being read \n";
constexpr const char* msg_input_is_war = " *** error ***   Input file %s is its own war file \n";
constexpr const char* msg_bit_over_input = " *** error ***   Bit file %s would overwrite the input file \n";
constexpr const char* msg_p_over_input = " *** error ***   P file %s would overwrite an input file \n";
constexpr const char* msg_listing_over_input = " *** error ***   Listing file %s would overwrite an input \n";
constexpr const char* msg_output_is_p = " *** error ***   Output file %s is the P file itself \n";
constexpr const char* msg_cant_decode_audio = " *** error ***   Can't decode audio file %s: %s \n";  // and the reason
constexpr const char* msg_report_refused = " *** error ***   Report file %s is an input or the P file: not written \n";

// writes message (one of the msg_ formats above) with path to standard error.
void report_file(const char* message, const std::string& path);

// returns true when path names the same existing file as one of others.
bool names_one_of(const std::string& path, const std::vector<std::string>& others);

// returns true after writing refusal with path when path names one of
// forbidden; false (and nothing written) when it names none of them.
bool refuse_output(const std::string& path, const std::vector<std::string>& forbidden,
                   const char* refusal);

// ---- inputs ----

// opens the input at path for reading; returns null after writing message
// with path. With refuse_directory a directory (which opens, but cannot be
// read) is refused the same way.
FILE* open_input(const std::string& path, const char* message = msg_cant_read,
                 bool refuse_directory = false);

// An input open for reading, closed when it goes out of scope.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { close(); }

    // opens path as open_input does; returns false after its message.
    bool open(const std::string& path, const char* message = msg_cant_read,
              bool refuse_directory = false);
    // returns the open stream (null before a successful open).
    FILE* get() const { return file_; }
    // returns true when a read of the stream has failed.
    bool read_failed() const;
    // closes the stream if it is open.
    void close();

private:
    FILE* file_ = nullptr;
};

// ---- outputs ----

// An output under its final path. It is opened knowing the paths it must
// not overwrite, written through get(), and kept only by commit(). A regular
// file is written under a temporary name beside it (common/staged_output.h)
// and renamed over the final name by commit(), so that a failed, killed or
// concurrent run never leaves a cut output under a final name; uncommitted
// or abandoned, only the temporary file goes. Where it is written in place
// (a device, a hard-linked file, a folder with no room for a temporary file)
// the file it made is removed instead; only a regular file that its path
// still names is ever removed, a device or a file put in its place meanwhile
// is left alone.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { abandon(); }

    // opens (creates or empties) path with the fopen mode, unless path names
    // one of forbidden; returns false after writing refusal (when path is
    // forbidden) or msg_cant_open_output (when it cannot be opened).
    bool open(const std::string& path, const std::vector<std::string>& forbidden,
              const char* refusal, const char* mode = "wb");
    // takes stream (standard output) as the output, under name in messages:
    // committed like a file, but never removed.
    void adopt(FILE* stream, const std::string& name);
    // returns the open stream (null when not open).
    FILE* get() const { return file_; }
    // returns the path the output was opened under.
    const std::string& path() const { return path_; }
    // starts the disk's write-back of what was written so far, where the
    // output is to replace a file (staged_write_ahead): a hint for large outputs.
    void write_ahead() {
        if (file_) staged_write_ahead(staged_);
    }
    // finishes the output: flushes and closes it, and keeps it under its
    // path. Returns false when a write, the flush or the close failed; the
    // output is then removed. Writes no message.
    bool commit();
    // closes the output if it is open and removes what it made.
    void abandon();

private:
    std::string path_;
    FILE* file_ = nullptr;
    StagedOutput staged_;   // the temporary file behind file_, if any
    bool regular_ = false;  // the output is a regular file, identified by device and inode
    uint64_t device_ = 0;
    uint64_t inode_ = 0;

    // removes path_ when it still names the regular file this output made.
    void remove_made();
};

}  // namespace common

#endif
