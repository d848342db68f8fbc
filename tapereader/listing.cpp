#include "tapereader/listing.h"

bool listing_stage(const DecoderOptions&, const DecoderNames&, bool) { return true; }
