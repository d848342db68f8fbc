// Fuzz target: the saved-name reader and the P-file assembler on arbitrary bit-file bytes.
//
// Input: one flag byte (1 -i, 2 -o), then the bit file.
#include "pipeline.h"

using namespace tapereader;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    DecoderOptions opt;
    opt.unknown_as_zero = (data[0] & 1) ? 1 : 0;
    opt.unknown_as_one = (data[0] & 2) ? 1 : 0;
    const std::string bits(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string bit_path = zxfuzz::scratch("in.bit"), p_path = zxfuzz::scratch("out.p");
    zxfuzz::clear_scratch({"out.p"});
    zxfuzz::write_bytes(bit_path, bits);
    zxfuzz::check_assembly(opt, bit_path, bits, p_path);
    return 0;
}
