// tapewriter's command line: the usage text, the option reader and the saved name.
#ifndef ZX81_TAPEWRITER_OPTIONS_H
#define ZX81_TAPEWRITER_OPTIONS_H

#include <string>

#include "tapewriter/encoder.h"

namespace tapewriter {

// writes the usage text, with program as the invoked name, to standard output.
void print_usage(const char* program);

// applies argv[first..argc-1] (the options after the two names, or after the
// last of several) to options; returns the complaints, one line each (empty
// when there are none): the run goes on whatever they say.
[[nodiscard]] std::string parse_options(EncoderOptions& options, int argc, const char* const* argv,
                                        int first = 3);

// fills saved_name from the file-name part of p_path, cut at its first '.';
// returns the complaint line about an empty result (empty when there is a
// name): the run goes on.
[[nodiscard]] std::string derive_saved_name(EncoderOptions& options, const char* p_path);

// returns the ZX81 code of c (either case) in the name alphabet, -1 if it has none.
int name_code(char c);

// fills codes with the ZX81 codes of name; returns false, with complaint the
// line that says why (and codes empty), for a name that is too long or the
// first character outside the name alphabet.
bool encode_saved_name(const std::string& name, NameCodes& codes, std::string& complaint);

}  // namespace tapewriter

#endif
