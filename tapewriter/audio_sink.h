// The audio-file sink: the formats an output's name asks for, and an audio
// output written through libsndfile, mono, from tapewriter's 8-bit samples
// (resampled by libsoxr where its rate is not 22050). The only writer code
// that calls libsndfile or libsoxr.
#ifndef ZX81_TAPEWRITER_AUDIO_SINK_H
#define ZX81_TAPEWRITER_AUDIO_SINK_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace tapewriter {

// The rate an audio output is marked for playback at (frames per second).
constexpr int output_rate = 22050;

// The rates and sample sizes an audio output may be given (r=, b=).
constexpr int min_output_rate = 8000;
constexpr int max_output_rate = 192000;

// What the output file holds: raw samples, WAV, FLAC, another audio format
// that libsndfile writes, or an audio format this build cannot write.
enum SinkFormat { sink_raw, sink_wav, sink_flac, sink_audio, sink_unwritable };

// The layout of an audio output: frames per second and bits per sample.
struct SinkLayout {
    int rate = output_rate;
    int bits = 8;
};

// returns the format for an output path by its extension (any case): sink_wav
// for ".wav", sink_flac for ".flac", sink_audio for ".aif", ".aiff", ".au",
// ".snd", ".caf", ".w64", ".voc", ".ogg", ".oga", ".opus" and ".mp3",
// sink_unwritable for ".m4a", ".aac", ".wma" and ".mp2", sink_raw for any
// other name (and for every name in a build without libsndfile).
SinkFormat sink_format_for(const std::string& path);

// returns the layout an audio output at path gets when r= does not say:
// 22050 Hz 8-bit, but 48000 Hz for Opus, which takes no lower usual rate.
SinkLayout default_layout_for(const std::string& path);

// returns true when the coding of the audio output at path loses detail (Ogg Vorbis, Opus, MP3).
bool sink_is_lossy(const std::string& path);

// returns true when this build can write the output at path with layout
// (raw outputs always; audio formats as libsndfile and the resampler allow).
bool sink_can_write(const std::string& path, const SinkLayout& layout);

// An audio output being written (its coder, and the resampler where one is needed).
struct AudioSink;

// Ends an audio output's coder without finishing the file (for std::unique_ptr).
struct AudioSinkFree {
    void operator()(AudioSink* audio) const;
};

// starts the audio output named path, in the format its name asks for, with
// layout, written through file (open for writing); returns null when the
// coder or the resampler cannot be had.
AudioSink* audio_sink_open(FILE* file, const std::string& path, const SinkLayout& layout);

// codes n samples (8-bit, silence 128); returns false when a write failed.
bool audio_sink_write(AudioSink& audio, const unsigned char* samples, size_t n);

// writes what the resampler holds back and closes the coder; returns false
// when that or any earlier write failed.
bool audio_sink_finish(AudioSink& audio);

}  // namespace tapewriter

#endif
