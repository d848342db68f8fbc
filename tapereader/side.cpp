// A whole cassette side: the programs found on it, in the order of the side.
#include "tapereader/side.h"

namespace tapereader {

const char* verdict_word(ProgramVerdict v) {
    switch (v) {
    case verdict_whole: return "whole";
    case verdict_damaged: return "damaged";
    case verdict_cut_off: return "cut off";
    case verdict_reused: return "reused";
    }
    return "damaged";
}

}  // namespace tapereader
