// The programs found on a whole cassette side (-s): one plain record per
// program and per stretch of stray bytes, in the order of the side, as the
// run's table lists them and a report draws them.
#ifndef ZX81_TAPEREADER_SIDE_H
#define ZX81_TAPEREADER_SIDE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tapereader/decoder.h"

namespace tapereader {

// What the listing's integrity checks say of a program found on a side.
enum ProgramVerdict {
    verdict_whole,    // length, system variables and program end agree
    verdict_damaged,  // written, but the checks found something wrong
    verdict_cut_off,  // the recording ends before the program does
    verdict_reused,   // an existing P file was kept, not written again
};

// One program found on the side.
struct SideProgram {
    int32_t number = 0;           // 1, 2, ... in the order of the side
    std::string saved_name;       // the saved name as file-name characters (ZxName)
    uint64_t start_sample = 0;    // the first sample of its name in the recording
    uint64_t end_sample = 0;      // the sample after its last bit
    uint64_t start_bit = 0;       // the first bit of its name in the side's bit file
    uint64_t end_bit = 0;         // the bit after its last one
    int64_t bytes = 0;            // bytes of its P file (the name left out)
    int64_t unknown_bits = 0;     // '?' among its bits
    int64_t assembly_errors = 0;  // '?' left out while assembling (neither -i nor -o)
    int64_t repairs = 0;          // bits changed by repair from the program's structure
    ProgramVerdict verdict = verdict_whole;
    bool odd_layout = false;      // its system variables hold no saved program's layout (a 1K program may overlay them)
    std::string p_path;           // its P file
    bool written = false;         // true: written by this run; false: an existing one reused
    BitTiming timing;             // measured on its own stretch of the recording
};

// Bits on the side that belong to no program: noise that decoded as a few
// bits, or a fragment shorter than a name and the system variables.
struct StrayStretch {
    uint64_t start_sample = 0;
    uint64_t end_sample = 0;
    uint64_t start_bit = 0;
    uint64_t end_bit = 0;
    int64_t bytes = 0;  // whole bytes the stretch holds
};

// Everything -s found on one side.
struct SideResult {
    int32_t rate = 0;  // samples per second of the recording; 0 for a bit-file input
    std::vector<SideProgram> programs;
    std::vector<StrayStretch> strays;
};

// returns the verdict as the table writes it: "whole", "damaged", "cut off", "reused".
const char* verdict_word(ProgramVerdict v);

}  // namespace tapereader

#endif
