#include "tapereader/band_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tapereader {

namespace {

// ---- frequencies (Hz) ----
constexpr double band_low_hz = 1500;  // band around the pulse frequency (about 3.3 kHz)
constexpr double band_high_hz = 5000;
// highest low-pass corner, as a fraction of the rate: at a low rate the band
// between the pulses and half the rate holds the aliases of their harmonics
// and the ringing of a resampler's filter, which would fill the gaps
constexpr double band_high_max_fraction = 1.0 / 3;
constexpr double pulse_hz = 1 / 300e-6;  // the pulses' own frequency

// returns a Butterworth section from its numerator (before scaling) and
// cos/alpha (b2 is b0 in every section made here, so the two are the same float).
Biquad make_section(double b0, double b1, double b2, double cosw, double alpha) {
    double a0 = 1 + alpha;
    Biquad f;
    f.b0 = static_cast<float>(b0 / a0);
    f.b1 = static_cast<float>(b1 / a0);
    f.b2 = static_cast<float>(b2 / a0);
    f.a1 = static_cast<float>(-2 * cosw / a0);
    f.a2 = static_cast<float>((1 - alpha) / a0);
    return f;
}

// returns the size of the response of f at hz, for a recording of rate samples per second.
double biquad_gain(const Biquad& f, double hz, double rate) {
    const std::complex<double> z = std::polar(1.0, -2 * M_PI * hz / rate);
    const double b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1, a2 = f.a2;
    return std::abs((b0 + (b1 + b2 * z) * z) / (1.0 + (a1 + a2 * z) * z));
}

}  // namespace

Biquad biquad_highpass(double cutoff_hz, double rate) {
    double w = 2 * M_PI * cutoff_hz / rate, cosw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    return make_section((1 + cosw) / 2, -(1 + cosw), (1 + cosw) / 2, cosw, alpha);
}

Biquad biquad_lowpass(double cutoff_hz, double rate) {
    double w = 2 * M_PI * cutoff_hz / rate, cosw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    return make_section((1 - cosw) / 2, 1 - cosw, (1 - cosw) / 2, cosw, alpha);
}

void biquad_settle(Biquad& f, float x) {
    float y = x * (f.b0 + f.b1 + f.b2) / (1 + f.a1 + f.a2);
    f.s2 = f.b2 * x - f.a2 * y;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
}

BandFilter band_filter_make(double rate) {
    BandFilter f;
    f.highpass = biquad_highpass(band_low_hz, rate);
    f.lowpass = biquad_lowpass(std::min(band_high_hz, band_high_max_fraction * rate), rate);
    return f;
}

double band_filter_pulse_share(double rate) {
    const double corner = band_high_max_fraction * rate;
    if (corner >= band_high_hz) return 1;
    // against the full corner's analogue Butterworth response (the rate may be too low for a digital one)
    const double full = 1 / std::sqrt(1 + std::pow(pulse_hz / band_high_hz, 4));
    return std::min(1.0, biquad_gain(biquad_lowpass(corner, rate), pulse_hz, rate) / full);
}

void band_filter_settle(BandFilter& f, float x) {
    // the low-pass section settles on what the settled high-pass gives, which
    // that first step moves: it is settled again
    biquad_settle(f.highpass, x);
    biquad_settle(f.lowpass, biquad_step(f.highpass, x));
    biquad_settle(f.highpass, x);
}

}  // namespace tapereader
