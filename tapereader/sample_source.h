// The recording as a stream of unsigned 8-bit samples, one per frame, read
// through one of the backends (a raw sample file, or an audio file such as
// WAV, AIFF, FLAC or Ogg); when conditioned, the backend's samples go at full
// precision through the conditioned source, which wraps any backend.
#ifndef ZX81_TAPEREADER_SAMPLE_SOURCE_H
#define ZX81_TAPEREADER_SAMPLE_SOURCE_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "tapereader/audio_backend.h"
#include "tapereader/audio_frames.h"
#include "tapereader/conditioned_source.h"
#include "tapereader/decoder.h"
#include "tapereader/raw_backend.h"
#include "tapereader/sample_backend.h"

namespace tapereader {

struct SampleSource {
    std::string path;
    FILE* file = nullptr;          // the recording, raw or audio
    bool read_failed = false;      // a read error (not the end of the recording) was met
    std::unique_ptr<SampleBackend> backend;
    RecordingFormat format;        // what the recording is, as its backend tells
    bool conditioning = false;     // on for every audio file, and for a raw file with -a
    ConditionedSource conditioned;
    ReportCollector* tap = nullptr;  // -v: the decode report sees every sample as read and every dropout
    bool quiet = false;  // no hints or dropout warnings: the recording is being read a second time
};

// opens the recording at path; returns false after writing
// " *** error ***   Can't read file %s \n" (or the audio file's reason) to
// standard error. With more_info an audio file is described on standard output.
bool sample_source_open(SampleSource& src, const std::string& path, const DecoderOptions& opt);

// turns conditioning on when opt asks for it (-a) or the recording is an
// audio file: every later read returns conditioned samples.
void sample_source_condition(SampleSource& src, const DecoderOptions& opt);

// returns the rate the conditioning works at (frames per second), 0 when the
// recording is not conditioned.
int sample_source_conditioned_rate(const SampleSource& src);

// returns the number of samples put into buf, up to n; fewer than n only at
// the end of the recording or on a read error (then read_failed is set).
size_t sample_source_read(SampleSource& src, unsigned char* buf, size_t n);

// closes the recording; with -m and conditioning, once the whole recording
// was read, first prints what the conditioning measured.
void sample_source_close(SampleSource& src);

}  // namespace tapereader

#endif
