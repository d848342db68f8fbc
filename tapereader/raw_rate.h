// The rate of a raw sample file, which states none: measured from the
// period of the tape's pulses in its first samples.
#ifndef ZX81_TAPEREADER_RAW_RATE_H
#define ZX81_TAPEREADER_RAW_RATE_H

#include <cstddef>

namespace tapereader {

// The rate taken for a raw sample file whose pulses show no clear period (samples per second).
constexpr int raw_assumed_rate = 22050;

// A raw recording's rate is measured from the pulses in its first samples, at most this many.
constexpr size_t rate_look_ahead = size_t{1} << 18;

// returns the sample rate of the raw 8-bit samples s[0, n), measured from
// the period of the tape's pulses in their loud parts and rounded to a usual
// rate when one is near; 0 when they show no clear pulse period.
int estimate_raw_rate(const unsigned char* s, size_t n);

}  // namespace tapereader

#endif
