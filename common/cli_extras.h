// --help and --version: recognised only as a program's single argument.
#ifndef ZX81_COMMON_CLI_EXTRAS_H
#define ZX81_COMMON_CLI_EXTRAS_H

#include <string>

namespace common {

// What a command line asks for beyond a normal run.
enum CliExtra { cli_none, cli_help, cli_version };

// returns cli_help or cli_version when the only argument is exactly "--help"
// or "--version", cli_none for every other command line.
CliExtra cli_extra_of(int argc, const char* const* argv);

// returns true when the first argument is exactly "-h" and no file or
// folder of that name exists: then it asks for the help, as --help does.
bool short_help_asked(int argc, const char* const* argv);

// writes the help (the usage text through print_usage, then the extra
// section) to standard output; returns 0, or 1 after a message when standard
// output cannot be written.
int print_help(const char* argv0, const char* program, void (*print_usage)(const char*));

// returns the section --help prints after the usage text of program
// ("tapereader" or "tapewriter"); with_audio tells whether this build reads
// and writes audio files.
std::string help_extra_text(const std::string& program, bool with_audio);

// returns the --version line: the program's name, a blank, the project's
// version and a newline.
std::string version_line(const std::string& program);

// answers a lone --help (the usage text through print_usage, then the extra
// section) or --version on standard output; returns the exit status, 0, or 1
// after a message when standard output cannot be written. Returns -1 when
// the command line asks for neither, so the run goes on as usual.
int run_cli_extras(int argc, char** argv, const char* program,
                   void (*print_usage)(const char*));

}  // namespace common

#endif
