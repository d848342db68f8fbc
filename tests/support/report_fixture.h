// Test support: the decode report's fixture, an exact tape signal of a
// program whose saved name and REM line hold markup and quotes, with one bit
// damaged at a known place, under a recording name that holds them too.
#ifndef ZX81_TESTS_SUPPORT_REPORT_FIXTURE_H
#define ZX81_TESTS_SUPPORT_REPORT_FIXTURE_H

#include <string>

#include "support/pfile_builder.h"

namespace zxtest {

// The pulse shape of a tape signal: two pulses starting at the silence level.
inline const unsigned char fixture_pulse_wave[13] = {128, 212, 224, 153, 60, 26, 81, 175, 230, 196, 103, 32, 44};

// returns the raw tape signal of the tape bytes: 1000 samples of lead-in,
// every bit as 29 samples of silence and a train of 26 ('0') or 58 ('1')
// samples, 1000 of lead-out. The bit numbered damaged (from 0) gets a train
// of 40 samples, which is neither.
inline std::string tape_signal(const Bytes& bytes, long damaged = -1) {
    std::string s(1000, static_cast<char>(128));
    long n = 0;
    for (unsigned char b : bytes)
        for (int m = 128; m; m >>= 1, ++n) {
            s.append(29, static_cast<char>(128));
            size_t len = (b & m) ? 58 : 26;
            if (n == damaged) len = 40;
            for (size_t i = 0; i < len; ++i) s.push_back(static_cast<char>(fixture_pulse_wave[i % 13]));
        }
    s.append(1000, static_cast<char>(128));
    return s;
}

// The saved name <SCRIPT>" as ZX81 codes (its last with bit 7), then the
// program: a REM line that holds <SCRIPT>"ALERT"</SCRIPT>, and a PRINT.
inline Bytes report_tape_bytes() {
    Bytes name = {19};
    for (unsigned char c : zx_text("SCRIPT")) name.push_back(c);
    name.push_back(18);
    name.push_back(11 | 0x80);
    PFile f;
    f.lines = {BasicLine(10).kw(tk_rem).text("<SCRIPT>\"ALERT\"</SCRIPT>"),
               BasicLine(20).kw(tk_print).text("\"HI\"")};
    Bytes p = f.build();
    name.insert(name.end(), p.begin(), p.end());
    return name;
}

// The damaged bit: bit 2 of the REM's letter L, P-file byte 131 (tape byte 140).
constexpr long damaged_bit = 140 * 8 + 2;

// The recording's name: markup, an ampersand and quotes reach the page only as text.
inline const std::string report_recording = "<b>&'q\".raw";
inline const std::string report_base = "<b>&'q\"";

}  // namespace zxtest

#endif
