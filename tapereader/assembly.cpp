#include "tapereader/decoder.h"

// (to be built) saved name and P-file assembly
bool read_saved_name(const std::string&, std::string&) { return true; }
void choose_p_path(const DecoderOptions&, DecoderNames&) {}
bool p_stage(const DecoderOptions&, const DecoderNames&, const std::string&) { return true; }
bool make_p_file(const DecoderOptions&, const std::string&, const std::string&, int32_t) {
    return true;
}
void clean_up_files(const DecoderNames&) {}
