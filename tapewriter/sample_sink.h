// Where tapewriter's samples go: a raw sample file, or a WAV or FLAC file
// (mono, unsigned 8-bit, 22050 frames per second) holding the same samples.
#ifndef ZX81_TAPEWRITER_SAMPLE_SINK_H
#define ZX81_TAPEWRITER_SAMPLE_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if ZX_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace tapewriter {

// The rate an audio output is marked for playback at (frames per second).
constexpr int output_rate = 22050;

// What the output file holds.
enum SinkFormat { sink_raw, sink_wav, sink_flac };

struct SampleSink {
    std::string path;
    FILE* file = nullptr;
    bool regular = false;  // the output is a regular file, identified by device and inode
    uint64_t device = 0;
    uint64_t inode = 0;
    SinkFormat format = sink_raw;
    bool failed = false;                  // a write was refused
    std::vector<unsigned char> pending;   // one block of samples not yet handed on
    size_t pending_used = 0;              // samples of pending in use
#if ZX_HAVE_SNDFILE
    SNDFILE* sndfile = nullptr;
#endif
};

// returns the format for an output path: sink_wav for a name ending in ".wav",
// sink_flac for ".flac" (either in any case), sink_raw for any other name.
SinkFormat sink_format_for(const std::string& path);

// opens (creates or empties) the output at path; returns false when it cannot
// be opened (the caller writes the message).
bool sample_sink_open(SampleSink& sink, const std::string& path);

// appends n samples.
void sample_sink_write(SampleSink& sink, const unsigned char* samples, size_t n);

// appends one sample.
void sample_sink_put(SampleSink& sink, unsigned char sample);

// finishes and closes the output; returns false when any write, the flush or
// the close failed.
bool sample_sink_close(SampleSink& sink);

// closes the output if it is still open and removes it when its path still
// names the regular file this sink wrote (a device or another file is left alone).
void sample_sink_discard(SampleSink& sink);

}  // namespace tapewriter

#endif
