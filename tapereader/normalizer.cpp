#include "tapereader/decoder.h"

// (to be built) the sample normalizer
bool make_war_file(const DecoderOptions&, const std::string&, const std::string&, BitTiming&) {
    return true;
}
void normalize_chunk(const DecoderOptions&, unsigned char*, uint32_t, BitTiming&) {}
