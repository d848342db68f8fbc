// tapereader's command line: the usage text and the option reader.
#ifndef ZX81_TAPEREADER_OPTIONS_H
#define ZX81_TAPEREADER_OPTIONS_H

#include <string>

#include "tapereader/decoder.h"

namespace tapereader {

// writes the usage text with program (argv[0]) in its first line to standard output.
void print_usage(const char* program);

// reads argv[2..argc-1] into opt; returns the complaints, one line each
// (empty when there are none): the run goes on whatever they say.
[[nodiscard]] std::string parse_options(int argc, char** argv, DecoderOptions& opt);

}  // namespace tapereader

#endif
