// Fuzz target: the whole decoding pipeline on arbitrary raw recordings.
#include "pipeline.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < zxfuzz::pipeline_header_bytes) return 0;
    const DecoderOptions opt = zxfuzz::pipeline_options(data);
    const std::string raw = zxfuzz::scratch("rec.raw");
    const size_t samples = size - zxfuzz::pipeline_header_bytes;
    // a raw file that happens to begin like an audio file is read as one
    const bool maybe_audio = samples >= 4 && (memcmp(data + 3, "RIFF", 4) == 0 ||
                                              memcmp(data + 3, "RIFX", 4) == 0 ||
                                              memcmp(data + 3, "RF64", 4) == 0 ||
                                              memcmp(data + 3, "FORM", 4) == 0 ||
                                              memcmp(data + 3, "fLaC", 4) == 0 ||
                                              memcmp(data + 3, "OggS", 4) == 0);
    zxfuzz::write_bytes(raw, data + zxfuzz::pipeline_header_bytes, samples);
    zxfuzz::run_pipeline(opt, raw, samples, maybe_audio);
    return 0;
}
