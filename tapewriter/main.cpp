// tapewriter: a P file -> the tape signal.
#include <cstdio>
#include <string>

#include "common/cli_extras.h"
#include "tapewriter/compilation.h"
#include "tapewriter/encoder.h"
#include "tapewriter/options.h"
#include "tapewriter/swap_guard.h"
#include "tapewriter/synthesizer.h"

// runs tapewriter: usage text, options, the saved name, then the tape.
int main(int argc, char** argv) {
    using namespace tapewriter;
    // A negative status means the run goes on; zero or more ends it here with that exit status.
    int extra_status = common::run_cli_extras(argc, argv, "tapewriter", print_usage);
    if (extra_status >= 0) return extra_status;
    if (argc < 3) {
        print_usage(argc > 0 ? argv[0] : "tapewriter");
        return 0;
    }
    // This shape needs at least three names, so it is tested before argv[2] is taken as the
    // output: "a.p b.p out" gives 2, and argv[3] is the tape.
    const int inputs = compilation_inputs(argc, argv);
    if (inputs > 0) return run_compilation(argc, argv, inputs);
    EncoderOptions options;
    fputs(parse_options(options, argc, argv).c_str(), stderr);
    if (options.saved_name.empty()) fputs(derive_saved_name(options, argv[1]).c_str(), stderr);
    NameCodes name;
    std::string complaint;
    if (!encode_saved_name(options.saved_name, name, complaint)) {
        fputs(complaint.c_str(), stderr);
        return -1;
    }
    // The guard must come before write_tape, which creates or empties the output.
    if (!swap_guard_allows(argv[1], argv[2])) return 1;
    if (!write_tape(options, name, argv[1], argv[2])) return 1;
    return 0;
}
