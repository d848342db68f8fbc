#include "tapereader/tone_envelope.h"

#include <algorithm>

namespace tapereader {

namespace {

constexpr double tone_hz = 3150;      // the pulses' frequency (300 to 360 us pulses: 2,750 to 3,350 Hz)
constexpr double highpass_hz = 1500;  // as the band's high-pass corner
constexpr double average_s = 625e-6;  // the products are averaged over this (5 samples at 8,000)

}  // namespace

ToneEnvelope tone_envelope_make(double rate) {
    ToneEnvelope t;
    t.highpass = biquad_highpass(highpass_hz, rate);
    const double w = 2 * M_PI * tone_hz / rate;
    t.cos_step = std::cos(w);
    t.sin_step = std::sin(w);
    t.len = std::max<size_t>(1, static_cast<size_t>(std::lround(average_s * rate)));
    t.re.assign(t.len, 0);
    t.im.assign(t.len, 0);
    // a tone of size A mixes down to A / 2; its rectified mean is 2 A / pi
    t.scale = static_cast<float>(4 / M_PI / static_cast<double>(t.len));
    return t;
}

size_t tone_envelope_delay(const ToneEnvelope& t) { return t.len / 2; }

void tone_envelope_settle(ToneEnvelope& t, float x) {
    biquad_settle(t.highpass, x);
    std::fill(t.re.begin(), t.re.end(), 0);
    std::fill(t.im.begin(), t.im.end(), 0);
    t.sum_re = t.sum_im = 0;
    t.pos = 0;
}

void tone_envelope_run(ToneEnvelope& t, const float* x, size_t n, float scale, float* out) {
    // (a loop of its own: the stores of out reach none of the state but the high-pass and the scale)
    for (size_t k = 0; k < n; ++k) out[k] = scale * tone_envelope_step(t, x[k]);
}

}  // namespace tapereader
