// The -l listing: a P file as the ZX81 would LIST it.
#ifndef ZX81_TAPEREADER_LISTING_H
#define ZX81_TAPEREADER_LISTING_H

#include "tapereader/decoder.h"

// writes the listing of the run's P file beside it and prints its progress
// line. p_input is true when the run was handed a P file; then a file that is
// no ZX81 program is reported on standard error and the result is false.
bool listing_stage(const DecoderOptions& opt, const DecoderNames& names, bool p_input);

#endif
