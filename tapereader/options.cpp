#include <cstdio>

#include "common/decimal.h"
#include "common/file_check.h"
#include "tapereader/decoder.h"

namespace {

// The usage text after its first two lines, one piece per entry.
const char* const usage_pieces[] = {
    " use <your favorite wave-editor> to sample your old zx81 tape\n",
    " [8-bit mono and preferably 22KhZ (although other sample \n",
    " frequencies can be used)]. Remove all leading and trailing \n",
    " noise and silence (the first signal should represent the \n",
    " name of the program). Make sure recording level is > 50% of\n",
    " the maximum. The data MUST be save in RAW format (that is\n",
    " just a long sequence of 8-bit samples).\n\n",
    " command line arguments and options:\n",
    "   filename.raw       // the file with the raw data \n",
    "   n=NN               // threshold (0..239) default = 30 \n",
    "   k=NN               // default is 3 (higher, smaller tolerance)\n",
    "   -e                 // stop on unknown bits (default)\n",
    "   -i                 // set undeterminable bits to 0 (default is stop)\n",
    "   -o                 // set undeterminable bits to 1\n",
    "   -r                 // restart (overwrite intermediate files)\n",
    "   -p                 // overwrite P-file (default is use existing)\n",
    "   -b                 // overwrite Bit-file (default is use existing)\n",
    "   -z                 // use 'saved' name for p.file (default)\n",
    "   -ffilename.p       // use 'filename.p' for p.file\n",
    "   -l                 // generate listing 'name'.lst\n",
    "   -c                 // clean up intermediate files\n",
    "   -m                 // more information when processing\n",
    " intermediate files:\n",
    "    filename.war      // normalized raw file\n",
    "    filename.bit      // converted war file ('0','1','?')\n",
    "    'name'.p          // bit file => p file\n",
};

// returns c made upper case when it is a letter a..z, else c unchanged.
char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// applies one "-X..." option; returns false when its letter has no entry.
bool apply_dash_option(const char* arg, DecoderOptions& opt) {
    switch (upper_ascii(arg[1])) {
    case 'A': opt.condition = 1; return true;
    case 'B': opt.overwrite_bit = 1; return true;
    case 'C': opt.clean_up = 1; return true;
    case 'F':
        opt.use_given_name = 1;
        opt.use_saved_name = 0;
        opt.given_p_name = arg + 2;
        if (opt.given_p_name.empty()) fprintf(stderr, "missing p-filename %s\n", arg);
        return true;
    case 'I': opt.unknown_as_zero = 1; return true;
    case 'L': opt.listing = 1; return true;
    case 'M': opt.more_info = 1; return true;
    case 'O': opt.unknown_as_one = 1; return true;
    case 'P': opt.overwrite_p = 1; return true;
    case 'R': opt.restart = 1; return true;
    case 'Z': opt.use_saved_name = 1; return true;
    default: return false;
    }
}

// applies one "X=NN" option; returns false when its letter has no entry.
bool apply_number_option(const char* arg, DecoderOptions& opt) {
    int32_t value = read_decimal(arg + 2);
    switch (upper_ascii(arg[0])) {
    case 'N': opt.threshold = value; return true;
    case 'K':
        // the classifier divides by k, so 0 (also what k= and k=abc read as) is refused
        if (value == 0)
            fprintf(stderr, "tolerance divisor must not be 0 %s\n", arg);
        else
            opt.k = value;
        return true;
    default: return false;
    }
}

}  // namespace

void print_usage(const char* program) {
    printf(" %s  filename.raw [n=NN] \n", program);
    printf(" %s %s %s \n\n", "tapereader - ZX81 tape to P file", build_date(), build_time());
    for (const char* piece : usage_pieces) fputs(piece, stdout);
}

void parse_options(int argc, char** argv, DecoderOptions& opt) {
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        bool known = true;
        if (arg[0] == '-')
            known = apply_dash_option(arg, opt);
        else if (arg[0] != '\0' && arg[1] == '=')
            known = apply_number_option(arg, opt);
        if (!known) fprintf(stderr, "unknown option %s\n", arg);
    }
}
