// Fuzz target: the whole decoding pipeline on arbitrary raw recordings.
#include "pipeline.h"

using namespace tapereader;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < zxfuzz::pipeline_header_bytes) return 0;
    const DecoderOptions opt = zxfuzz::pipeline_options(data);
    const std::string raw = zxfuzz::scratch("rec.raw");
    const size_t samples = size - zxfuzz::pipeline_header_bytes;
    const std::string recording(reinterpret_cast<const char*>(data) + zxfuzz::pipeline_header_bytes,
                                samples);
    // a raw file that happens to begin like an audio file is read as one
    const bool maybe_audio = zxfuzz::looks_like_audio(recording);
    zxfuzz::write_bytes(raw, recording);
    zxfuzz::run_pipeline(opt, raw, samples, maybe_audio);
    return 0;
}
