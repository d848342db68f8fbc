#include "tapereader/decoder.h"

// (to be built) usage text and option reader
void print_usage(const char*) {}
void parse_options(int, char**, DecoderOptions&) {}
