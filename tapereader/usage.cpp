// tapereader's usage text, printed for a bare run and for --help.
#include <cstdio>

#include "common/build_info.h"
#include "tapereader/options.h"

namespace tapereader {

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

}  // namespace

// Writes to standard output in three steps: the call syntax, the title with the build's date and
// time, then the fixed pieces in array order. program goes to a %s, so it must be a valid
// terminated string.
void print_usage(const char* program) {
    printf(" %s  filename.raw [n=NN] \n", program);
    // The format ends in two newlines, which leaves a blank line between the title and the
    // instructions.
    printf(" %s %s %s \n\n", "tapereader - ZX81 tape to P file", common::build_date(),
           common::build_time());
    // fputs writes each piece as it stands. The text contains "50% of", which printf would take as
    // the start of a conversion with no argument to match. Unlike puts, fputs adds no newline, so
    // a new entry in the array has to carry its own "\n", or the next entry continues on the same
    // line.
    for (const char* piece : usage_pieces) fputs(piece, stdout);
}

}  // namespace tapereader
