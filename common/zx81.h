// ZX81 facts shared by both programs and their tools: sample levels, the
// character codes and the tape signal's pulse shape.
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

// returns the ZX81 code of an ASCII character the ZX81's character set has
// (space, the signs " $ : ? ( ) > < = + - * / ; , . , digits and capitals), -1 for any other.
constexpr int char_code(char c) {
    if (c >= '0' && c <= '9') return code_first_digit + (c - '0');
    if (c >= 'A' && c <= 'Z') return code_first_letter + (c - 'A');
    switch (c) {
        case ' ': return 0;
        case '"': return 11;
        case '$': return 13;
        case ':': return 14;
        case '?': return 15;
        case '(': return 16;
        case ')': return 17;
        case '>': return 18;
        case '<': return 19;
        case '=': return 20;
        case '+': return 21;
        case '-': return 22;
        case '*': return 23;
        case '/': return 24;
        case ';': return 25;
        case ',': return 26;
        case '.': return 27;
        default: return -1;
    }
}

// Tape signal: pulses per bit.
constexpr int pulses_per_zero = 4;
constexpr int pulses_per_one = 9;

// The pulse shape at 22050 samples per second: two periods of a sine around
// the silence level (6.5 samples each), two pulses. A train of pulses repeats
// it; an odd pulse at the end is its first pulse_head samples.
constexpr unsigned char pulse_wave[13] = {128, 212, 224, 153, 60, 26, 81,
                                          175, 230, 196, 103, 32, 44};
constexpr int pulse_head = 6;

// returns the samples of a train of pulses pulses (58 for a '1', 26 for a '0').
constexpr int train_samples(int pulses) {
    return (pulses / 2) * static_cast<int>(sizeof pulse_wave) + (pulses % 2) * pulse_head;
}

}  // namespace zx81

#endif
