// Fuzz target: the writer-to-reader round trip on arbitrary P files and saved names (input layout in writer_case.h).
#include "writer_case.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zxfuzz::run_writer_case(data, size, true);
    return 0;
}
