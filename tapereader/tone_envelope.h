// The tone envelope of the conditioning at a low rate: where a pulse spans
// under 3 samples (8,000 samples/s) the pulses' fundamental lies close to half
// the rate, and the rectified band has holes of a sample or two inside a
// burst. This envelope mixes the high-passed signal with a cosine and a sine
// at the pulses' frequency and averages each product over about two pulses:
// its magnitude follows the pulse train, not single samples, and the average
// rejects both the mixing's double frequency and the alias of the pulses'
// third harmonic. It only fills the holes of the rectified band (see the
// burst detector): its gaps hold too much of a resampler's ringing to judge them.
#ifndef ZX81_TAPEREADER_TONE_ENVELOPE_H
#define ZX81_TAPEREADER_TONE_ENVELOPE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "tapereader/band_filter.h"

namespace tapereader {

struct ToneEnvelope {
    Biquad highpass;                    // takes off the silence level, DC and hum
    double cos_step = 1, sin_step = 0;  // the mixer's turn per sample
    double cos_now = 1, sin_now = 0;    // and where it stands
    std::vector<float> re, im;          // the last len products (rings)
    size_t len = 1, pos = 0;
    double sum_re = 0, sum_im = 0;
    float scale = 1;                    // so that a tone's envelope is its rectified mean
    unsigned turns = 0;                 // steps since the mixer's size was last set back to 1
};

// returns the tone envelope for a recording of rate samples per second, at rest.
ToneEnvelope tone_envelope_make(double rate);

// returns how late the envelope describes its input (samples).
size_t tone_envelope_delay(const ToneEnvelope& t);

// sets the state of t as if x had been its input forever.
void tone_envelope_settle(ToneEnvelope& t, float x);

// returns the envelope after input x and advances the state of t.
inline float tone_envelope_step(ToneEnvelope& t, float x) {
    const double y = biquad_step(t.highpass, x);
    const double r = y * t.cos_now, i = y * t.sin_now;
    t.sum_re += r - t.re[t.pos];
    t.sum_im += i - t.im[t.pos];
    t.re[t.pos] = static_cast<float>(r);
    t.im[t.pos] = static_cast<float>(i);
    if (++t.pos == t.len) t.pos = 0;
    const double c = t.cos_now * t.cos_step - t.sin_now * t.sin_step;
    t.sin_now = t.sin_now * t.cos_step + t.cos_now * t.sin_step;
    t.cos_now = c;
    if (++t.turns == 4096) {
        // the turning mixer's size drifts with rounding: set it back to 1
        const double m = std::sqrt(t.cos_now * t.cos_now + t.sin_now * t.sin_now);
        t.cos_now /= m;
        t.sin_now /= m;
        t.turns = 0;
    }
    return t.scale * static_cast<float>(std::sqrt(t.sum_re * t.sum_re + t.sum_im * t.sum_im));
}

}  // namespace tapereader

#endif
