// tapereader's file names: the names and start stage derived from the input,
// and whether an earlier run's file may be reused.
#ifndef ZX81_TAPEREADER_NAMING_H
#define ZX81_TAPEREADER_NAMING_H

#include <string>

#include "tapereader/decoder.h"

namespace tapereader {

// returns the names and the start stage derived from the input name.
DecoderNames name_input(const std::string& input);

// Base name of the war and bit files of a recording read as a stream.
constexpr const char* stream_base_name = "stdin";

// returns the names of a recording read as a stream (standard input, a device,
// a FIFO): stdin.war and stdin.bit in the current folder, the bit file never reused.
DecoderNames name_stream_input();

// returns true when path names a device, a FIFO or a socket, or is reached
// through a file-descriptor link (/dev/stdin, /dev/fd/N): no folder of its own
// can take the war and bit files. A regular file, a folder or a missing path gives false.
bool is_stream_input(const std::string& path);

// returns the names for the input at path: name_input's, except that a
// recording that is a stream (is_stream_input) is named by name_stream_input.
DecoderNames name_input_path(const std::string& path);

// The recording name that stands for standard input.
constexpr const char* stdin_name = "-";

// returns the path to read the recording named on the command line from:
// standard input (/dev/stdin) for "-" alone, else the name itself.
const char* recording_path(const char* name);

// returns base, then middle and extension where they are given (may be null).
std::string join_path(const std::string& base, const char* middle, const char* extension);

// returns true when path may be reused instead of made again.
bool can_reuse(const DecoderOptions& opt, const std::string& path);

}  // namespace tapereader

#endif
