/*
 * Reduces blocks of interleaved frames by averaging groups of factor frames, either into one
 * channel of bytes or into floats that keep the channels apart. The integer mixes share one
 * template that rounds means downwards, the float mix converts through byte_of_value, and the
 * float-frame calls share another template that clips after averaging. No state is kept between
 * calls, so a block whose length is no multiple of factor ends in a shorter group of its own.
 */
#include "tapereader/audio_frames.h"

#include <cstdint>
#include <cstdio>

namespace tapereader {

// Just above the limit the rounding decides: 96001 gives 192000 / 96000 = 2, where plain division
// would give 1 and leave the rate too high.
int reduction_factor(int rate) {
    if (rate <= max_decode_rate) return 1;
    // rounded up in 64 bits: a header may give any rate up to the largest int
    return static_cast<int>((int64_t{rate} + max_decode_rate - 1) / max_decode_rate);
}

// returns sum / d rounded towards minus infinity (d > 0).
static inline int64_t floor_div(int64_t sum, int64_t d) {
    // Integer division truncates towards zero, so a negative remainder means the quotient is one
    // too high: -3 / 2 gives -1, remainder -1, corrected to -2.
    int64_t q = sum / d;
    return (sum % d < 0) ? q - 1 : q;
}

// returns the 8-bit sample of the mean of count values of bits-bit data summing to sum.
template <int bits>
static inline unsigned char scale_mean(int64_t sum, int64_t count) {
    int64_t mean = count == 1 ? sum : floor_div(sum, count);
    // With 16 bits, -32768 shifts to -128 and gives 0, 32767 gives 127 + 128 = 255, and -1 stays
    // -1 and gives 127.
    return (unsigned char)((mean >> (bits - 8)) + 128);  // arithmetic shift: rounds down
}

// the shared walk of mix_short and mix_int.
template <int bits, typename T>
static size_t mix_integer(const T* in, size_t frames, int channels, int factor, unsigned char* out) {
    if (channels == 1 && factor == 1) {
        for (size_t i = 0; i < frames; ++i) out[i] = scale_mean<bits>(in[i], 1);
        return frames;
    }
    size_t produced = 0;
    for (size_t f = 0; f < frames; f += (size_t)factor) {
        // Five frames reduced by 2 form groups of 2, 2 and 1; dividing by the values really summed
        // keeps the last sample at its true level. factor must be at least 1, or the walk would
        // not advance.
        size_t group = frames - f < (size_t)factor ? frames - f : (size_t)factor;
        const T* p = in + f * (size_t)channels;
        size_t values = group * (size_t)channels;
        int64_t sum = 0;
        for (size_t v = 0; v < values; ++v) sum += p[v];
        out[produced++] = scale_mean<bits>(sum, (int64_t)values);
    }
    return produced;
}

size_t mix_short(const short* in, size_t frames, int channels, int factor, unsigned char* out) {
    return mix_integer<16>(in, frames, channels, factor, out);
}

size_t mix_int(const int* in, size_t frames, int channels, int factor, unsigned char* out) {
    return mix_integer<32>(in, frames, channels, factor, out);
}

size_t mix_float(const float* in, size_t frames, int channels, int factor, unsigned char* out) {
    if (channels == 1 && factor == 1) {
        for (size_t i = 0; i < frames; ++i) out[i] = byte_of_value(in[i]);
        return frames;
    }
    size_t produced = 0;
    for (size_t f = 0; f < frames; f += (size_t)factor) {
        size_t group = frames - f < (size_t)factor ? frames - f : (size_t)factor;
        const float* p = in + f * (size_t)channels;
        size_t values = group * (size_t)channels;
        double sum = 0.0;
        // One NaN makes the whole sum NaN, so its entire group comes out as 128.
        for (size_t v = 0; v < values; ++v) sum += p[v];
        out[produced++] = byte_of_value(sum / (double)values);
    }
    return produced;
}

// returns the float value of v, clipped to full scale; NaN is 0.
static inline float clip_value(float v) {
    if (v != v) return 0.0f;
    return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
}

// the shared walk of the frames_* reductions; scale turns a value into full scale.
template <typename T>
static size_t frames_of(const T* in, size_t frames, int channels, int factor, float scale, float* out) {
    const size_t n = (size_t)channels;
    if (factor == 1) {
        for (size_t v = 0; v < frames * n; ++v) out[v] = clip_value((float)in[v] * scale);
        return frames;
    }
    size_t produced = 0;
    for (size_t f = 0; f < frames; f += (size_t)factor, ++produced) {
        size_t group = frames - f < (size_t)factor ? frames - f : (size_t)factor;
        for (size_t c = 0; c < n; ++c) {
            double sum = 0.0;
            for (size_t g = 0; g < group; ++g) {
                float v = (float)in[(f + g) * n + c];
                // A NaN adds nothing here but still counts in the divisor, so the other values of
                // the group survive, unlike in mix_float.
                sum += v != v ? 0.0 : v;
            }
            // Clipping the mean rather than the values lets 1.5 and 0.5 average to 1.0.
            out[produced * n + c] = clip_value((float)(sum / (double)group) * scale);
        }
    }
    return produced;
}

size_t frames_short(const short* in, size_t frames, int channels, int factor, float* out) {
    return frames_of(in, frames, channels, factor, 1.0f / 32768.0f, out);
}

size_t frames_int(const int* in, size_t frames, int channels, int factor, float* out) {
    // The largest int rounds to 2147483648 as a float, so it scales to exactly 1.0.
    return frames_of(in, frames, channels, factor, 1.0f / 2147483648.0f, out);
}

size_t frames_float(const float* in, size_t frames, int channels, int factor, float* out) {
    return frames_of(in, frames, channels, factor, 1.0f, out);
}

std::string describe_audio(common::AudioContainer c, int rate, int channels, const char* format, int factor) {
    char line[256];
    int len = snprintf(line, sizeof line, "audio file: %s, %d frames/s, %d channel%s, %s",
                       common::container_name(c), rate, channels, channels == 1 ? "" : "s", format);
    // snprintf returns the length the full text would need, so a cut line is taken at the buffer's
    // size less its terminator, and an error gives an empty text.
    std::string text(line, len < 0 ? 0 : (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
    if (factor > 1) {
        snprintf(line, sizeof line, ", reduced by %d to %d frames/s", factor, rate / factor);
        text += line;
    }
    return text + "\n";
}

}  // namespace tapereader
