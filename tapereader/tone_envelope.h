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

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tapereader/band_filter.h"

namespace tapereader {

struct ToneEnvelope {
    Biquad highpass;                    // takes off the silence level, DC and hum
    double cos_step = 1, sin_step = 0;  // the mixer's turn per sample
    double cos_now = 1, sin_now = 0;    // and where it stands
    // the last len products (rings) in whole units of tone_unit, so that
    // their sums are exact: each sum is always the sum of its ring, however
    // long the recording (no rounding piles up)
    std::vector<int64_t> re, im;
    size_t len = 1, pos = 0;
    int64_t sum_re = 0, sum_im = 0;
    float scale = 1;                    // so that a tone's envelope is its rectified mean
    unsigned turns = 0;                 // steps since the mixer's size was last set back to 1
};

// The size of a product's whole unit (2^-40), and the most a product may be
// (far beyond any signal of full scale 1, and low enough that a ring of
// 2,048 of them sums within 64 bits).
constexpr double tone_unit = 1.0 / 1099511627776.0;
constexpr double tone_most = 4096.0;

// returns product r in whole units of tone_unit (towards 0).
inline int64_t tone_units(double r) {
    return static_cast<int64_t>(std::min(tone_most, std::max(-tone_most, r)) * (1 / tone_unit));
}

// returns the tone envelope for a recording of rate samples per second, at rest.
ToneEnvelope tone_envelope_make(double rate);

// returns how late the envelope describes its input (samples).
size_t tone_envelope_delay(const ToneEnvelope& t);

// sets the state of t as if x had been its input forever.
void tone_envelope_settle(ToneEnvelope& t, float x);

// returns the envelope after input x and advances the state of t.
inline float tone_envelope_step(ToneEnvelope& t, float x) {
    const double y = biquad_step(t.highpass, x);
    const int64_t r = tone_units(y * t.cos_now), i = tone_units(y * t.sin_now);
    t.sum_re += r - t.re[t.pos];
    t.sum_im += i - t.im[t.pos];
    t.re[t.pos] = r;
    t.im[t.pos] = i;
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
    const double sr = static_cast<double>(t.sum_re) * tone_unit, si = static_cast<double>(t.sum_im) * tone_unit;
    return t.scale * static_cast<float>(std::sqrt(sr * sr + si * si));
}

// puts scale times the envelope after each input x[0, n) into out[0, n)
// (scale times tone_envelope_step's value) and advances the state of t.
void tone_envelope_run(ToneEnvelope& t, const float* x, size_t n, float scale, float* out);

}  // namespace tapereader

#endif
