// Several programs onto one tape: the command line tapewriter a.p b.p ... out,
// each program under the saved name of its own file, pauses between them.
#ifndef ZX81_TAPEWRITER_COMPILATION_H
#define ZX81_TAPEWRITER_COMPILATION_H

namespace tapewriter {

// returns how many P files a command line of several programs names, 0 when
// it has another shape. It has that shape when at least three arguments come
// before the first one in option form ("-..." or "x=..."), and the second and
// every later one but the last of them name existing files ending in ".p"
// (either case); the last of them is the tape to write.
int compilation_inputs(int argc, const char* const* argv);

// runs tapewriter on a command line of inputs P files (as compilation_inputs
// counted them) and returns the exit status: 0 when the tape was written, -1
// for a saved name with a character outside the name alphabet, 1 when the
// tape would overwrite an existing P file or a file cannot be read or written.
int run_compilation(int argc, const char* const* argv, int inputs);

}  // namespace tapewriter

#endif
