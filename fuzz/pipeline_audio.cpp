// Fuzz target: the whole decoding pipeline on arbitrary audio-file bytes (WAV, FLAC, ...).
#include "pipeline.h"

using namespace tapereader;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly three bytes still run, with an empty recording; fewer could not fill the settings
    // that pipeline_options reads.
    if (size < zxfuzz::pipeline_header_bytes) return 0;
    const DecoderOptions opt = zxfuzz::pipeline_options(data);
    const std::string path = zxfuzz::scratch("rec.wav");
    zxfuzz::write_bytes(path, data + zxfuzz::pipeline_header_bytes,
                        size - zxfuzz::pipeline_header_bytes);
    // Passing true lets make_war_file refuse the bytes without failing a check, and skips the size
    // and plain-rule comparisons.
    zxfuzz::run_pipeline(opt, path, size - zxfuzz::pipeline_header_bytes, true);
    return 0;
}
