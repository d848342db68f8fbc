// ZX81 facts shared by both programs: sample levels and character code ranges.
#ifndef ZX81_COMMON_ZX81_H
#define ZX81_COMMON_ZX81_H

namespace zx81 {

// Sample levels (unsigned 8-bit samples).
constexpr int silence_level = 128;   // the silence level of a recording
constexpr unsigned char war_signal = 240;   // war file: signal sample
constexpr unsigned char war_silence = 0;    // war file: silence sample
constexpr unsigned char war_end = 255;      // war file: the end byte

// ZX81 character codes (low 6 bits of a byte; bit 7 marks inverse video).
constexpr int code_mask = 0x3F;
constexpr int inverse_bit = 0x80;
constexpr int code_first_digit = 28;   // '0'
constexpr int code_last_digit = 37;    // '9'
constexpr int code_first_letter = 38;  // 'A'
constexpr int code_last_letter = 63;   // 'Z'

// Tape signal: pulses per bit.
constexpr int pulses_per_zero = 4;
constexpr int pulses_per_one = 9;

}  // namespace zx81

#endif
