// Where tapewriter's samples go: a raw sample file, or an audio file in the
// format its name's extension names (WAV, FLAC, AIFF, AU, CAF, W64, VOC, Ogg,
// Opus, MP3), mono, by default 8-bit at 22050 frames per second, holding the
// same samples; at another rate the signal is resampled (libsoxr).
#ifndef ZX81_TAPEWRITER_SAMPLE_SINK_H
#define ZX81_TAPEWRITER_SAMPLE_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/checked_file.h"
#include "common/sndfile_io.h"

struct sf_private_tag;  // libsndfile's open file, SNDFILE (sndfile.h)
struct soxr;         // libsoxr's resampler (soxr.h)

namespace tapewriter {

// The rate an audio output is marked for playback at (frames per second).
constexpr int output_rate = 22050;

// The output name that stands for standard output (raw samples only).
constexpr const char* stdout_name = "-";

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

struct SampleSink {
    common::OutputFile out;  // the output file, removed unless the tape is finished
    SinkFormat format = sink_raw;
    SinkLayout layout;
    int sf_format = 0;                    // libsndfile's major format and subformat
    bool whole_bytes = false;             // the samples go out as they are (8-bit WAV)
    std::vector<short> wide;              // one part of the samples widened to 16 bits
    std::vector<float> in_floats, out_floats;  // the samples on their way through the resampler
    bool failed = false;                  // a write was refused
    std::vector<unsigned char> pending;   // one block of samples not yet handed on
    size_t pending_used = 0;              // samples of pending in use
    common::SndfileStream stream;         // what libsndfile writes through: out's stream
    sf_private_tag* sndfile = nullptr;    // an audio output, open in libsndfile
    soxr* resampler = nullptr;            // 22050 Hz to the layout's rate, when they differ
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

// opens (creates or empties) the output at path unless it names one of
// forbidden; returns false after writing refusal (a forbidden path) or
// " *** error ***   Can't open output file %s \n" (it cannot be opened).
// An audio output gets layout.
bool sample_sink_open(SampleSink& sink, const std::string& path,
                      const std::vector<std::string>& forbidden, const char* refusal,
                      const SinkLayout& layout = SinkLayout());

// appends n samples.
void sample_sink_write(SampleSink& sink, const unsigned char* samples, size_t n);

// appends one sample.
void sample_sink_put(SampleSink& sink, unsigned char sample);

// returns where the next n samples go when the block of pending samples has
// room for them all (null otherwise); sample_sink_commit then says how many
// of them were written there.
inline unsigned char* sample_sink_room(SampleSink& sink, size_t n) {
    return sink.pending.size() - sink.pending_used >= n ? sink.pending.data() + sink.pending_used : nullptr;
}

// appends the n samples written where sample_sink_room pointed.
inline void sample_sink_commit(SampleSink& sink, size_t n) { sink.pending_used += n; }

// finishes and commits the output; returns false when any write, the flush or
// the close failed, and the output is then removed.
bool sample_sink_close(SampleSink& sink);

// closes the output if it is still open and removes what it made (see
// common::OutputFile: a device or another file is left alone).
void sample_sink_discard(SampleSink& sink);

}  // namespace tapewriter

#endif
