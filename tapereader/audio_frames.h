// An audio file's frames as the decoder takes them: the reduction of high
// rates, mixing to one channel of 8-bit samples, or frames of float values
// at full precision, and the -m line that describes the file.
#ifndef ZX81_TAPEREADER_AUDIO_FRAMES_H
#define ZX81_TAPEREADER_AUDIO_FRAMES_H

#include <cstddef>
#include <string>

#include "common/audio_signature.h"

namespace tapereader {

// Recordings above this rate are reduced before decoding (frames per second):
// the decoder counts its timing in samples and its period histogram ends at 511.
constexpr int max_decode_rate = 96000;

// returns the smallest factor that brings rate to max_decode_rate or below (1 if it is already).
int reduction_factor(int rate);

// returns the 8-bit sample of a value (full scale -1..1), clipped; NaN is silence.
inline unsigned char byte_of_value(double mean) {
    double x = mean * 128.0 + 128.0;
    if (x != x) return 128;
    if (x <= 0.0) return 0;
    if (x >= 255.0) return 255;
    return (unsigned char)x;  // x > 0: truncation rounds down
}

// Each mix_* turns frames interleaved frames of channels values into
// ceil(frames / factor) samples: every sample is the mean of factor
// consecutive frames over all their channels (the last one of what is left),
// scaled so that silence is 128 and full scale spans 0..255. Returns the count.

// 16-bit values (8-bit data as libsndfile widens it: value * 256, so 8-bit data keeps its values).
size_t mix_short(const short* in, size_t frames, int channels, int factor, unsigned char* out);

// 32-bit values (24- and 32-bit data, left-justified).
size_t mix_int(const int* in, size_t frames, int channels, int factor, unsigned char* out);

// float values, full scale -1.0..1.0; beyond it clips, NaN is silence.
size_t mix_float(const float* in, size_t frames, int channels, int factor, unsigned char* out);

// Each frames_* turns frames interleaved frames of channels values into
// ceil(frames / factor) frames of float values (full scale -1..1): every
// value the mean of factor consecutive frames of its channel (the last one
// of what is left); beyond full scale clips, NaN is 0. Returns the count.
size_t frames_short(const short* in, size_t frames, int channels, int factor, float* out);
size_t frames_int(const int* in, size_t frames, int channels, int factor, float* out);
size_t frames_float(const float* in, size_t frames, int channels, int factor, float* out);

// returns the -m line describing an audio file, newline included.
std::string describe_audio(common::AudioContainer c, int rate, int channels, const char* format, int factor);

}  // namespace tapereader

#endif
