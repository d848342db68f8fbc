// Fuzz target: the decoding pipeline on recordings of about one chunk and more, where chunks meet.
//
// Input: the three setting bytes of pipeline.h, a signed 16-bit length offset
// (little-endian), then a pattern. The recording is the pattern repeated to
// 2,000,000 samples plus the offset, or to twice that when the offset is -32768.
#include "pipeline.h"

using namespace tapereader;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t head = zxfuzz::pipeline_header_bytes + 2;
    if (size <= head) return 0;
    const DecoderOptions opt = zxfuzz::pipeline_options(data);
    const int16_t offset = static_cast<int16_t>(data[3] | (data[4] << 8));
    const size_t length = offset == INT16_MIN ? 2 * size_t{chunk_samples}
                                               : static_cast<size_t>(int64_t{chunk_samples} + offset);
    const std::string pattern(reinterpret_cast<const char*>(data + head), size - head);
    std::string recording;
    recording.reserve(length);
    while (recording.size() < length) recording += pattern;
    recording.resize(length);
    // a recording that happens to begin like an audio file is read as one
    const bool maybe_audio = zxfuzz::looks_like_audio(recording);
    const std::string raw = zxfuzz::scratch("long.raw");
    zxfuzz::write_bytes(raw, recording);
    zxfuzz::run_pipeline(opt, raw, length, maybe_audio);
    return 0;
}
