// Where tapewriter's samples go: a raw sample file, or an audio file in the
// format its name's extension names (WAV, FLAC, AIFF, AU, CAF, W64, VOC, Ogg,
// Opus, MP3), mono, by default 8-bit at 22050 frames per second, holding the
// same samples; at another rate the signal is resampled (the audio sink).
#ifndef ZX81_TAPEWRITER_SAMPLE_SINK_H
#define ZX81_TAPEWRITER_SAMPLE_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/checked_file.h"
#include "tapewriter/audio_sink.h"

namespace tapewriter {

// The output name that stands for standard output (raw samples only).
constexpr const char* stdout_name = "-";

struct SampleSink {
    common::OutputFile out;  // the output file, removed unless the tape is finished
    SinkFormat format = sink_raw;
    SinkLayout layout;
    bool failed = false;                  // a write was refused
    std::vector<unsigned char> pending;   // one block of samples not yet handed on
    size_t pending_used = 0;              // samples of pending in use
    std::unique_ptr<AudioSink, AudioSinkFree> audio;  // an audio output's coder; none for raw samples
};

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
