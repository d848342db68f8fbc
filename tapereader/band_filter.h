// The band-limiting filter of the conditioning: Butterworth sections around
// the tape's pulse frequency (about 3.3 kHz), which also take out the silence
// level, DC and hum.
#ifndef ZX81_TAPEREADER_BAND_FILTER_H
#define ZX81_TAPEREADER_BAND_FILTER_H

namespace tapereader {

// One second-order section, transposed direct form II.
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float s1 = 0, s2 = 0;
};

// returns a Butterworth high-pass section with its corner at cutoff_hz.
Biquad biquad_highpass(double cutoff_hz, double rate);

// returns a Butterworth low-pass section with its corner at cutoff_hz.
Biquad biquad_lowpass(double cutoff_hz, double rate);

// sets the state of f as if x had been its input forever.
void biquad_settle(Biquad& f, float x);

// returns the filtered value of x and advances the state of f.
inline float biquad_step(Biquad& f, float x) {
    float y = f.b0 * x + f.s1;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
    f.s2 = f.b2 * x - f.a2 * y;
    return y;
}

// The band around the pulse frequency: a high-pass and a low-pass section in a row.
struct BandFilter {
    Biquad highpass, lowpass;
};

// returns the band filter for a recording of rate samples per second, at rest.
BandFilter band_filter_make(double rate);

// returns the share of the pulses' level that the band at rate keeps against
// the band with its full low-pass corner: 1 where the corner is not lowered.
double band_filter_pulse_share(double rate);

// sets the state of f as if x had been its input forever.
void band_filter_settle(BandFilter& f, float x);

// returns the filtered value of x and advances the state of f, a section
// whose b2 is its b0 (as every high-pass and low-pass section made here):
// the same value as biquad_step, with one multiplication fewer.
inline float biquad_step_even(Biquad& f, float x) {
    const float bx = f.b0 * x;  // = f.b2 * x
    const float y = bx + f.s1;
    f.s1 = f.b1 * x - f.a1 * y + f.s2;
    f.s2 = bx - f.a2 * y;
    return y;
}

// returns the band-limited value of x and advances the state of f (made by
// band_filter_make, or of sections made by biquad_highpass and biquad_lowpass).
inline float band_filter_step(BandFilter& f, float x) {
    return biquad_step_even(f.lowpass, biquad_step_even(f.highpass, x));
}

}  // namespace tapereader

#endif
