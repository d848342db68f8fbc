// A compilation tape: several P files, each under its own saved name.
#include "tapewriter/compilation.h"

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tapewriter/encoder.h"
#include "tapewriter/options.h"
#include "tapewriter/swap_guard.h"
#include "tapewriter/synthesizer.h"

namespace tapewriter {

namespace {

// returns true when arg has the form of an option: "-..." or "x=...".
bool option_form(const char* arg) { return arg[0] == '-' || (arg[0] != '\0' && arg[1] == '='); }

// returns true when path names an existing regular file.
bool regular_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int compilation_inputs(int argc, const char* const* argv) {
    int names = 0;
    while (1 + names < argc && !option_form(argv[1 + names])) ++names;
    if (names < 3) return 0;
    for (int k = 2; k < names; ++k) {
        const char* path = argv[k];
        if (!swap_guard_is_p_name(path) || !regular_file(path)) return 0;
    }
    return names - 1;
}

int run_compilation(int argc, const char* const* argv, int inputs) {
    const char* out_path = argv[inputs + 1];
    EncoderOptions options;
    fputs(parse_options(options, argc, argv, inputs + 2).c_str(), stderr);
    for (int i = inputs + 2; i < argc; ++i)
        if (argv[i][0] == '-' && (argv[i][1] == 'f' || argv[i][1] == 'F'))
            fprintf(stderr, "option %s ignored: with several P files each is saved under its own file name\n",
                    argv[i]);
    options.saved_name.clear();
    std::vector<TapeProgram> programs;
    for (int k = 1; k <= inputs; ++k) {
        EncoderOptions one;
        fputs(derive_saved_name(one, argv[k]).c_str(), stderr);
        NameCodes codes;
        std::string complaint;
        if (!encode_saved_name(one.saved_name, codes, complaint)) {
            fputs(complaint.c_str(), stderr);
            return -1;
        }
        programs.push_back(TapeProgram{argv[k], codes});
    }
    // a forgotten tape name must not destroy the last program
    if (swap_guard_is_p_name(out_path) && regular_file(out_path)) {
        fprintf(stderr,
                " *** error ***   Output file %s is an existing P file (was the tape's name forgotten?) \n",
                out_path);
        return 1;
    }
    for (const TapeProgram& t : programs)
        if (!swap_guard_allows(t.p_path, out_path)) return 1;
    return write_programs(options, programs, out_path) ? 0 : 1;
}

}  // namespace tapewriter
