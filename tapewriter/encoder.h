// tapewriter's shared records: the run's settings and the saved name's alphabet.
#ifndef ZX81_TAPEWRITER_ENCODER_H
#define ZX81_TAPEWRITER_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tapewriter {

// The run's settings: filled once by parse_options, then only read.
struct EncoderOptions {
    int32_t gap_before_one = 29;   // p=: silence samples before each '1' bit
    int32_t gap_before_zero = 29;  // q=: silence samples before each '0' bit
    int32_t extra_rate_one = 76;   // 1=: extra samples per hundred '1' bits
    int32_t extra_rate_zero = 76;  // 0=: extra samples per hundred '0' bits
    int32_t intro_silence = 22;    // i=: thousands of silence samples before the signal
    int32_t outro_silence = 22;    // o=: thousands of silence samples after the signal
    int32_t program_gap = 66;      // g=: thousands of silence samples between programs
    std::string saved_name;        // -fZXNAME, else from the P-file path
    int32_t audio_rate = 0;        // r=: frames per second of an audio output (0: its format's default)
    int32_t audio_bits = 0;        // b=: bits per sample of an audio output (0: 8)
};

// The longest saved name the tape format carries, in characters.
constexpr size_t max_saved_name = 79;

// The characters a saved name may hold; the one at position k has ZX81 code 28 + k.
constexpr const char name_alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The saved name as the tape carries it: the ZX81 code of each character, in order.
using NameCodes = std::vector<unsigned char>;

}  // namespace tapewriter

#endif
