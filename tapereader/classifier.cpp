#include "tapereader/decoder.h"

// (to be built) the bit classifier
bool bit_stage(const DecoderOptions&, const DecoderNames&, const BitTiming&) { return true; }
bool make_bit_file(const DecoderOptions&, const BitTiming&, const std::string&,
                   const std::string&) {
    return true;
}
