// tapewriter's settings record.
#ifndef ZX81_TAPEWRITER_ENCODER_H
#define ZX81_TAPEWRITER_ENCODER_H

#include <cstdint>
#include <string>

struct EncoderOptions {
    int32_t gap_before_one = 29;   // p=: silence samples before each '1' bit
    int32_t gap_before_zero = 29;  // q=: silence samples before each '0' bit
    int32_t extra_rate_one = 76;   // 1=: extra samples per hundred '1' bits
    int32_t extra_rate_zero = 76;  // 0=: extra samples per hundred '0' bits
    int32_t intro_silence = 22;    // i=: thousands of silence samples before the signal
    int32_t outro_silence = 22;    // o=: thousands of silence samples after the signal
    std::string saved_name;        // -fZXNAME, else from the P-file path; ZX81 codes once encoded
};

#endif
