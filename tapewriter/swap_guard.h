// The guard against a command line with its two names swapped: a recording
// given as the P file, or an existing P file given as the tape to write.
#ifndef ZX81_TAPEWRITER_SWAP_GUARD_H
#define ZX81_TAPEWRITER_SWAP_GUARD_H

#include <string>

namespace tapewriter {

// returns true when path ends in ".p", in either case.
bool swap_guard_is_p_name(const std::string& path);

// returns false after its message on standard error when the P file begins
// with an audio container's signature, or when the output is an existing file
// whose name ends in ".p"; true otherwise. Opens no output; a P file that
// cannot be read is left to the tape writer to report.
bool swap_guard_allows(const std::string& p_path, const std::string& out_path);

}  // namespace tapewriter

#endif
